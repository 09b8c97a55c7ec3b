// The "Sprite eraser" group of the star table window: a click into the
// magnified sprite adds an erasure disc; every edit makes a complete new list
// that is recorded in the bounded undo history, shown in the list and the
// sprite view, and sent to the main window with erasuresChanged.
#include "startools/StarTableWindow.h"

#include "editing/UndoStack.h"
#include "startools/StarSpriteView.h"
#include "startools/StarTableModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

// Creates the eraser's widgets and sets their starting values but connects nothing, so no handler
// runs while the group is half built. The pane must already have a layout, because the group is
// added to it at the end.
void StarTableWindow::buildEraser(QWidget* pane) {
    auto* group = new QGroupBox(tr("Sprite eraser"), pane);
    auto* v = new QVBoxLayout(group);
    v->setContentsMargins(8, 6, 8, 8);
    v->setSpacing(4);
    auto* hint = new QLabel(tr("Click an area in the sprite to erase it. The wheel zooms; Ctrl+wheel sets "
                               "the radius; right-drag pans."),
                            group);
    hint->setWordWrap(true);
    v->addWidget(hint);

    auto* sizes = new QHBoxLayout;
    sizes->addWidget(new QLabel(tr("Radius:"), group));
    m_radius = new QDoubleSpinBox(group);
    m_radius->setRange(0.5, 200.0);
    m_radius->setSingleStep(0.5);
    m_radius->setDecimals(1);
    m_radius->setValue(3.0);
    m_radius->setSuffix(tr(" px"));
    sizes->addWidget(m_radius);
    sizes->addWidget(new QLabel(tr("Feather:"), group));
    m_feather = new QSpinBox(group);
    m_feather->setRange(5, 100);
    m_feather->setSingleStep(5);
    m_feather->setValue(30);
    m_feather->setSuffix(tr("%"));
    m_feather->setToolTip(
        tr("Soft-edge width of NEW erasures, as a percentage of their radius. Existing erasures "
           "keep the feather they were made with."));
    sizes->addWidget(m_feather);
    sizes->addStretch();
    m_outlines = new QCheckBox(tr("Outlines"), group);
    m_outlines->setChecked(true);
    m_outlines->setToolTip(
        tr("Show each erasure as a ring over the sprite. Turn off to judge the result without them."));
    sizes->addWidget(m_outlines);
    v->addLayout(sizes);

    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(tr("New:"), group));
    m_mode = new QComboBox(group);
    // The combo position is an index into erasureModeOrder, not the mode number itself.
    // addErasureAt translates it back through the same list, so both must keep using that order.
    for (int mode : erasureModeOrder()) m_mode->addItem(erasureModeName(mode));
    m_mode->setToolTip(tr(
        "<html><b>Area removed</b>: the light is gone from the frame.<br><b>Area moved to background</b>: "
        "the light "
        "stays where it is as flat background - it simply stops being a separate object in 3D.<br><b>Area "
        "blended "
        "into glow</b>: for a companion sitting ON a bright star's glow. The other two modes act on "
        "coverage, which "
        "governs ALL the light in a pixel - so they either take the glow with the companion or keep both. "
        "This one "
        "keeps the coverage and replaces what is there with the glow's own level at that radius.<br>Set per "
        "erasure; existing ones can be changed in the list below.</html>"));
    modeRow->addWidget(m_mode, 1);
    v->addLayout(modeRow);

    m_list = new QTableWidget(0, 2, group);
    m_list->setHorizontalHeaderLabels({tr("Erasure"), tr("Mode")});
    m_list->setToolTip(tr("Right-click an erasure to change its mode or delete it."));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->verticalHeader()->hide();
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setMinimumHeight(90);
    v->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    m_undo = new QPushButton(tr("Undo"), group);
    m_redo = new QPushButton(tr("Redo"), group);
    m_delete = new QPushButton(tr("Delete"), group);
    m_clear = new QPushButton(tr("Clear all"), group);
    buttons->addWidget(m_undo);
    buttons->addWidget(m_redo);
    buttons->addStretch();
    buttons->addWidget(m_delete);
    buttons->addWidget(m_clear);
    v->addLayout(buttons);

    pane->layout()->addWidget(group);
}

void StarTableWindow::connectEraser() {
    connect(m_sprite, &StarSpriteView::eraseAt, this, &StarTableWindow::addErasureAt);
    // The feather is a share of the radius, so a new radius changes both values in the view.
    connect(m_radius, &QDoubleSpinBox::valueChanged, this, [this](double r) {
        m_sprite->setEraseRadius(r);
        m_sprite->setEraseFeather(prospectiveFeatherPx());
    });
    connect(m_feather, &QSpinBox::valueChanged, this,
            [this] { m_sprite->setEraseFeather(prospectiveFeatherPx()); });
    // The radius can also change inside the sprite view. Blocking the spin box keeps its
    // valueChanged from sending the radius straight back. That also silences the handler above, so
    // the feather has to be passed on here.
    connect(m_sprite, &StarSpriteView::eraseRadiusChanged, this, [this](double r) {
        const QSignalBlocker block(m_radius);
        m_radius->setValue(r);
        m_sprite->setEraseFeather(prospectiveFeatherPx());
    });
    connect(m_outlines, &QCheckBox::toggled, m_sprite, &StarSpriteView::setOutlinesVisible);
    connect(m_list, &QTableWidget::customContextMenuRequested, this, &StarTableWindow::showErasureMenu);
    connect(m_list, &QTableWidget::itemSelectionChanged, this, &StarTableWindow::onErasureSelected);
    connect(m_delete, &QPushButton::clicked, this, &StarTableWindow::deleteSelectedErasure);
    connect(m_clear, &QPushButton::clicked, this, &StarTableWindow::clearErasures);
    connect(m_undo, &QPushButton::clicked, m_history, &UndoStack::undo);
    connect(m_redo, &QPushButton::clicked, m_history, &UndoStack::redo);
    // Covers changes that start in the history itself, so the Undo and Redo buttons follow it
    // without every caller having to refresh them.
    connect(m_history, &UndoStack::changed, this, &StarTableWindow::updateEraserButtons);
}

double StarTableWindow::prospectiveFeatherPx() const {
    // Percentage of the radius, but at least 1.5 px. At the starting values, 30% of 3.0 px is 0.9,
    // so 1.5 is used; 30% of 20 px gives 6. For very small discs the feather can therefore be
    // wider than the radius.
    return std::max(m_feather->value() / 100.0 * m_radius->value(), 1.5);
}

void StarTableWindow::setErasures(const std::vector<lve::StarErasure>& list) {
    m_erasures = list;
    // The recorded steps hold complete lists from before this one was adopted; undoing one of them
    // would bring those erasures back over the new list.
    m_history->clear();
    rebuildErasureList();
    m_sprite->setErasures(m_erasures);
    updateEraserButtons();
}

// The one path for every edit, including undo and redo, whose closures call it again with a
// complete list. Since each step stores whole lists and not differences, it restores the exact
// state whatever kind of edit it was.
void StarTableWindow::commitErasures(const std::vector<lve::StarErasure>& list, const QString& label) {
    // Has to be copied before m_erasures is overwritten, as this is the state that undo returns
    // to.
    const std::vector<lve::StarErasure> before = m_erasures;
    const bool busy = m_history->isBusy();
    m_erasures = list;
    // A call that comes from the history must not be recorded, or undoing would itself become a
    // new step. That is also why the closures can pass an empty label.
    if (!busy) {
        // Approximate bytes held by the step, counting both lists: going from 3 to 4 erasures
        // costs the size of 7.
        const qint64 cost = qint64(sizeof(lve::StarErasure)) * qint64(before.size() + list.size());
        m_history->push(
            label, [this, before] { commitErasures(before, QString()); },
            [this, after = list] { commitErasures(after, QString()); }, cost);
    }
    // The list is rebuilt before the buttons are updated, because they depend on its current row.
    // The signal goes last, so a receiver that calls back finds the window already consistent.
    rebuildErasureList();
    m_sprite->setErasures(m_erasures);
    updateEraserButtons();
    emit erasuresChanged(m_erasures);
}

void StarTableWindow::addErasureAt(double x, double y) {
    lve::StarErasure e;
    e.x = x;
    e.y = y;
    e.radius = m_radius->value();
    // Stored in pixels at the moment of the click, which is why moving the spin boxes later leaves
    // existing erasures alone.
    e.feather = prospectiveFeatherPx();
    const int index = m_mode->currentIndex();
    // Falls back to kind 0 when the combo box has no valid selection, for example index -1.
    e.kind = index >= 0 && index < erasureModeCount() ? erasureModeOrder()[size_t(index)] : 0;
    std::vector<lve::StarErasure> list = m_erasures;
    list.push_back(e);
    commitErasures(list, tr("erase companion"));
}

void StarTableWindow::setErasureMode(int index, int mode) {
    // Choosing the mode an erasure already has stops here, so it adds no undo step and emits
    // nothing.
    if (index < 0 || index >= int(m_erasures.size()) || m_erasures[size_t(index)].kind == mode) return;
    std::vector<lve::StarErasure> list = m_erasures;
    list[size_t(index)].kind = mode;
    commitErasures(list, tr("change erasure mode"));
}

void StarTableWindow::deleteSelectedErasure() {
    // The list has one row per erasure in the same order, so the row number is also the index into
    // m_erasures.
    const int r = m_list->currentRow();
    if (r < 0 || r >= int(m_erasures.size())) return;
    std::vector<lve::StarErasure> list = m_erasures;
    list.erase(list.begin() + r);
    commitErasures(list, tr("delete erasure"));
}

void StarTableWindow::clearErasures() {
    // Checked before the question, so an empty list neither prompts nor leaves an undo step that
    // changes nothing.
    if (m_erasures.empty()) return;
    if (!m_prompts.askYesNo(this, tr("Sprite eraser"), tr("Remove all %1 erasures?").arg(m_erasures.size())))
        return;
    commitErasures({}, tr("clear erasures"));
}

void StarTableWindow::rebuildErasureList() {
    // Refilling the list and restoring its current row can fire selection signals. The flag stops
    // onErasureSelected from treating them as a user's choice, which would move the table
    // selection and the preview after each edit.
    m_rebuilding = true;
    // Keeps the row number, not the erasure: after deleting row 1 of three, row 1 is current again
    // and now shows the former row 2.
    const int keep = m_list->currentRow();
    m_list->clearContents();
    m_list->setRowCount(int(m_erasures.size()));
    for (int i = 0; i < int(m_erasures.size()); ++i) {
        const lve::StarErasure& e = m_erasures[size_t(i)];
        auto* where =
            new QTableWidgetItem(QStringLiteral("%1, %2  r %3")
                                     .arg(QString::number(e.x, 'f', 1), QString::number(e.y, 'f', 1),
                                          QString::number(e.radius, 'f', 1)));
        where->setToolTip(tr("Image pixels. Select to find it in the table."));
        auto* mode = new QTableWidgetItem(erasureModeName(e.kind));
        mode->setForeground(erasureModeColor(e.kind));
        m_list->setItem(i, 0, where);
        m_list->setItem(i, 1, mode);
    }
    m_list->resizeColumnToContents(0);
    if (keep >= 0 && keep < m_list->rowCount()) m_list->setCurrentCell(keep, 0);
    m_rebuilding = false;
}

void StarTableWindow::updateEraserButtons() {
    const int r = m_list->currentRow();
    m_delete->setEnabled(r >= 0 && r < int(m_erasures.size()));
    m_clear->setEnabled(!m_erasures.empty());
    m_undo->setEnabled(m_history->canUndo());
    // The step's text is read only when there is a step to undo; otherwise the tooltip is emptied.
    m_undo->setToolTip(m_history->canUndo() ? tr("Undo %1").arg(m_history->undoText()) : QString());
    m_redo->setEnabled(m_history->canRedo());
    m_redo->setToolTip(m_history->canRedo() ? tr("Redo %1").arg(m_history->redoText()) : QString());
}

void StarTableWindow::onErasureSelected() {
    // Runs even during a rebuild, because the Delete button depends on the current row however it
    // changed.
    updateEraserButtons();
    if (m_rebuilding) return;
    const int r = m_list->currentRow();
    if (r < 0 || r >= int(m_erasures.size())) return;
    const lve::StarErasure& e = m_erasures[size_t(r)];
    // Copied because selecting a row below runs other handlers, and the final signal should not
    // depend on a reference into m_erasures.
    const double x = e.x, y = e.y;
    // A sprite box that holds the erasure wins however far its centre is; failing that, the
    // nearest centre under 64 px is taken. If the filter hides the star there may be no row, but
    // the position is still sent out.
    const int row = rowForImagePoint(x, y, 64.0, true);
    if (row >= 0) {
        selectRow(row);
        showDetailFor(m_model->index(row, 0));
    }
    emit locateRequested(x, y);
}

void StarTableWindow::showErasureMenu(const QPoint& pos) {
    // Only the height counts, so a click beside the columns still finds its row, while one below
    // the last row gives -1.
    const int r = m_list->rowAt(pos.y());
    if (r < 0 || r >= int(m_erasures.size())) return;
    // deleteSelectedErasure works on the current row, so the clicked row must become current
    // first. If that changes the selection, onErasureSelected also runs and locates the erasure.
    m_list->setCurrentCell(r, 0);
    QMenu menu(this);
    std::vector<std::pair<QAction*, int>> modes;
    for (int mode : erasureModeOrder()) {
        QAction* a = menu.addAction(erasureModeName(mode));
        a->setCheckable(true);
        a->setChecked(m_erasures[size_t(r)].kind == mode);
        modes.emplace_back(a, mode);
    }
    menu.addSeparator();
    QAction* remove = menu.addAction(tr("Delete erasure"));
    QAction* chosen = runMenu(menu, m_list->viewport()->mapToGlobal(pos));
    if (!chosen) return;
    if (chosen == remove) {
        deleteSelectedErasure();
        return;
    }
    // The pairs are a local copy, so the loop is unaffected when setErasureMode rebuilds the list.
    // An action matches at most one mode.
    for (const auto& [action, mode] : modes)
        if (action == chosen) setErasureMode(r, mode);
}
