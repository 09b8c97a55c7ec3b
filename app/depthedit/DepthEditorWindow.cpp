// The depth editor window's construction: the themed tool bar, the working-resolution list, the keyboard
// shortcuts, the parameter panels, the canvas and the bottom bar.
#include "depthedit/DepthEditorWindow.h"

#include "AppSettings.h"
#include "Theme.h"
#include "depthedit/DepthCanvas.h"
#include "depthedit/DepthEditorIcons.h"
#include "depthedit/DepthRulerDialog.h"
#include "depthedit/GradientAngleDial.h"
#include "editing/UndoStack.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The history's memory bound: the steps hold masks, which at full resolution reach tens of megabytes.
constexpr qint64 kHistoryBudget = 536870912;

// Builds the bevel from border colours alone: light top and left edges look raised, and the
// pressed and checked rule lights the bottom and right instead and reverses the gradient. All four
// rules weigh the same in a Qt style sheet, so where two match the later one wins; the disabled
// rule has to stay last.
QString buttonStyle(bool dark) {
    // Within a rule the border shorthand must come before border-top-color and its kin, because it
    // sets all four sides and would wipe out an edge colour written earlier.
    if (dark)
        return QStringLiteral(
            "QToolButton { border-radius: 3px; padding: 2px; border: 2px solid #23262b; border-top-color: "
            "#565a60;"
            " border-left-color: #4a4e54; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #43464c,"
            " stop:1 #303338); }"
            "QToolButton:pressed, QToolButton:checked { border-color: #23262b; border-bottom-color: #565a60;"
            " border-right-color: #4a4e54; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 "
            "#2a2c30,"
            " stop:1 #3a3d42); }"
            "QToolButton:hover { border-top-color: #63676e; background: qlineargradient(x1:0, y1:0, x2:0, "
            "y2:1,"
            " stop:0 #4c5057, stop:1 #383b40); }"
            "QToolButton:disabled { border-color: #26282c; color: #6a6f75; background: qlineargradient(x1:0, "
            "y1:0,"
            " x2:0, y2:1, stop:0 #34363b, stop:1 #2c2e32); }");
    return QStringLiteral(
        "QToolButton { border-radius: 3px; padding: 2px; border: 2px solid #a0a0a2; border-top-color: "
        "#f2f2f3;"
        " border-left-color: #ebebec; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ebebec,"
        " stop:1 #d4d4d6); }"
        "QToolButton:pressed, QToolButton:checked { border-color: #a0a0a2; border-bottom-color: #f2f2f3;"
        " border-right-color: #ebebec; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #d4d4d6,"
        " stop:1 #ebebec); }"
        "QToolButton:hover { border-top-color: #f8f8f8; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #f2f2f3, stop:1 #dcdcde); }"
        "QToolButton:disabled { border-color: #c0c0c2; border-top-color: #f0f0f1; border-left-color: #e8e8e9;"
        " color: #a0a0a2; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e8e8e9, stop:1 "
        "#d8d8da); }");
}

// One tool's identity and help text, kept apart from its icon; buildUi joins the two by index.
struct ToolDef {
    // Becomes the button's object name through QLatin1String, so it must stay plain Latin-1.
    const char* name;
    // Read as UTF-8. A text that starts with an html tag is shown by Qt as rich text, which wraps
    // long lines; the plain ones do not wrap by themselves.
    const char* tip;
};

// The index is the tool number, shared with depthicons::kTools and m_toolButtons. Reordering one
// table without the others gives a button the wrong icon or tip, and also breaks the tool bar's
// grouping, which picks buttons by index.
const ToolDef kToolDefs[9] = {
    {"toolLasso", "Freehand lasso - drag to trace a region."},
    {"toolRectangle", "Rectangle - drag from one corner to the opposite corner."},
    {"toolEllipse", "Ellipse - drag out the bounding box."},
    {"toolPolygon", "Polygon - click vertices; double-click or click the first point to close."},
    {"toolWand", "Magic wand - click to select similar depths (Tolerance below)."},
    {"toolSelectionBrush",
     "<html><b>Selection brush</b> - paints a SELECTION, not pixels: a region anywhere on the canvas, no "
     "prior "
     "selection needed, that takes the current Feather, Grow/shrink and Effect like any other region. "
     "Further "
     "strokes add to it; each stroke is one undo step. Size, Softness and Opacity are the Brush sliders "
     "below.</html>"},
    {"toolDepthBrush",
     "<html><b>Depth brush</b> - paints DEPTH directly: lays the Level slider's gray straight onto the depth "
     "map, no selection involved, anywhere on the canvas. Softness fades the stroke's edge, Opacity blends "
     "it "
     "over what is there. Under the hood it is a region whose effect is Flatten at that level, so it can "
     "still "
     "be re-leveled, moved or deleted afterwards like any region.</html>"},
    {"toolGizmo",
     "Move / rotate / resize the current selection: drag inside to move, the corner/edge handles to resize, "
     "the top handle to rotate."},
    {"toolRuler", "Ruler - click a start then an end point; a cross-section window shows the depth profile "
                  "along the line. "
                  "Measurement only."},
};

} // namespace

// The history is created before buildUi so that the refreshes during and after construction find
// it in place. The two dialogs are installed as replaceable functions, which lets a caller answer
// them without a modal window.
DepthEditorWindow::DepthEditorWindow(QWidget* parent) : QWidget(parent) {
    // Keeps this a separate top-level window even when a parent is passed; otherwise it would be
    // embedded in the parent.
    setWindowFlag(Qt::Window);
    // Leaves this window out of Qt's count for quitting when the last window closes, so closing it
    // does not end the application and leaving it open does not keep it running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Lumivista - Depth Modelling Editor"));
    // No is the default button, and any result other than Yes counts as a refusal, so pressing
    // Enter by reflex keeps the regions.
    askDiscard = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    // exec blocks until the dialog is closed, so the dialog can live on the stack and the samples
    // reference stays valid for as long as it is shown.
    showRuler = [](QWidget* parent, const std::vector<float>& samples, double length) {
        DepthRulerDialog dialog(samples, length, parent);
        dialog.exec();
    };
    // Room for the first 64 outline points without reallocating; longer outlines still grow as
    // usual.
    m_outline.reserve(64);
    m_history = new UndoStack(this);
    // 536870912 bytes is 512 x 1024 x 1024, or 512 MiB. The limit is set before any step can be
    // pushed.
    m_history->setByteBudget(kHistoryBudget);
    buildUi();
    refreshUndoButtons();
}

// The widgets, shortcuts and history are children of the window and are deleted by Qt with it; the
// raw pointers in the class own nothing.
DepthEditorWindow::~DepthEditorWindow() = default;

// Plain text replacement, and case-sensitive: "#1F2937" turns into "#c9ccd2" but "#1f2937" would
// stay dark. The replacement colour contains neither search text, so the order of the two calls
// does not matter.
QString DepthEditorWindow::themedSvg(const char* svg, bool dark) {
    QString text = QString::fromLatin1(svg);
    if (dark) {
        text.replace(QLatin1String("#1F2937"), QLatin1String("#c9ccd2"));
        text.replace(QLatin1String("#303030"), QLatin1String("#c9ccd2"));
    }
    return text;
}

// Creates a button without an icon and records it in m_themed; applyToolTheme draws the icon and
// sets the style later. A button made any other way would miss both, at start and on every theme
// change.
QToolButton* DepthEditorWindow::makeToolButton(const char* svg, int size, const QString& toolTip,
                                               bool checkable) {
    auto* b = new QToolButton(this);
    // Clicking a tool leaves the keyboard focus where it was, for example in a value box.
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(size, size);
    b->setIconSize(QSize(size - 6, size - 6));
    b->setToolTip(toolTip);
    b->setCheckable(checkable);
    // Only the SVG pointer is stored, so the text must outlive the window, as the depthicons
    // constants do. The icon is 6 pixels smaller than the button: 28 in a 34-pixel button, 20 in a
    // 26-pixel one.
    m_themed.push_back({b, svg, size - 6});
    return b;
}

// Draws every icon afresh from its SVG text instead of recolouring the previous pixmap, so
// switching themes back and forth loses nothing. It reaches just the buttons already in m_themed,
// hence buildUi calls it after the last one is made.
void DepthEditorWindow::applyToolTheme() {
    const bool dark = ThemeManager::instance()->effectiveDark();
    const QString style = buttonStyle(dark);
    for (const ThemedButton& t : m_themed) {
        QSvgRenderer renderer(themedSvg(t.svg, dark).toLatin1());
        QPixmap pm(t.iconSize, t.iconSize);
        // A new QPixmap holds undefined pixels; without this fill the icon's background would be
        // garbage.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        renderer.render(&p);
        // Painting must be finished before the pixmap is handed to the icon.
        p.end();
        t.button->setIcon(QIcon(pm));
        t.button->setStyleSheet(style);
    }
}

// Order matters throughout. Stored states are put into the widgets before their signals are
// connected, so that loading them triggers no handler; buildRows creates the panels before the
// main layout takes them; the line-edit search runs once all boxes exist; and the theme and the
// refreshes come last, when there is something to act on.
void DepthEditorWindow::buildUi() {
    // Tool buttons, Select all and the small buttons.
    for (int i = 0; i < 9; ++i) {
        QToolButton* b = makeToolButton(depthicons::kTools[i], 34, QString::fromUtf8(kToolDefs[i].tip), true);
        b->setObjectName(QLatin1String(kToolDefs[i].name));
        // All nine buttons share one slot and pass it no index. The connection is to clicked,
        // which setChecked does not emit, so checking a button from code never runs the slot.
        connect(b, &QToolButton::clicked, this, &DepthEditorWindow::onToolClicked);
        m_toolButtons[size_t(i)] = b;
    }
    // Matches the initial m_tool of 0, the lasso.
    m_toolButtons[0]->setChecked(true);
    m_selectAllButton = makeToolButton(
        depthicons::kSelectAll, 34,
        QStringLiteral(
            "<html>Select the whole canvas - a region covering every pixel, created in one click. Takes "
            "the current Feather, Grow/shrink and Effect settings like any other new region.</html>"),
        false);
    m_selectAllButton->setObjectName(QStringLiteral("selectAll"));
    connect(m_selectAllButton, &QToolButton::clicked, this, &DepthEditorWindow::onSelectAll);

    // The 26-pixel variant of makeToolButton, which also sets the object name.
    const auto small = [this](const char* svg, const char* name, const QString& tip, bool checkable) {
        QToolButton* b = makeToolButton(svg, 26, tip, checkable);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    m_firstButton = small(depthicons::kFirst, "first", QStringLiteral("First selection."), false);
    m_prevButton = small(depthicons::kPrevious, "previous", QStringLiteral("Previous selection."), false);
    m_nextButton = small(depthicons::kNext, "next", QStringLiteral("Next selection."), false);
    m_lastButton = small(depthicons::kLast, "last", QStringLiteral("Last selection."), false);
    m_deleteButton =
        small(depthicons::kDelete, "delete", QStringLiteral("Delete the current selection."), false);
    QToolButton* zoomOut = small(depthicons::kZoomOut, "zoomOut", QStringLiteral("Zoom out."), false);
    QToolButton* fit =
        small(depthicons::kFit, "fit", QStringLiteral("Fit the depth map to the window."), false);
    QToolButton* zoomIn =
        small(depthicons::kZoomIn, "zoomIn",
              QStringLiteral("Zoom in. The wheel zooms at the cursor; middle-drag pans."), false);
    m_clearAllButton = small(depthicons::kClearAll, "clearAll",
                             QStringLiteral("Clear all selections, restoring the base depth."), false);
    m_overlayButton =
        small(depthicons::kOverlay, "overlay",
              QStringLiteral("<html>Show or hide the cyan selection overlay - useful to see what an "
                             "effect does underneath it.</html>"),
              true);
    m_underlayButton =
        small(depthicons::kUnderlay, "underlay",
              QStringLiteral(
                  "<html>Show or hide the source image under the depth map, to see what you are sculpting "
                  "against. Display only - it changes nothing about the depth map, the regions or the "
                  "effects. Its strength is the Source slider below.</html>"),
              true);
    m_undoButton = small(depthicons::kUndo, "undo", QStringLiteral("Undo (Ctrl+Z)"), false);
    m_redoButton = small(depthicons::kRedo, "redo", QStringLiteral("Redo (Ctrl+Shift+Z)"), false);
    // Checked before the toggled connections below. m_overlayShown starts true, so with the
    // handler already connected this line would rebuild the picture and repaint while m_canvas is
    // still null.
    m_overlayButton->setChecked(m_overlayShown);
    m_underlayButton->setChecked(m_underlayOn);

    // Codes for onNav: 0 first, 1 previous, 2 next, 3 last.
    connect(m_firstButton, &QToolButton::clicked, this, [this] { onNav(0); });
    connect(m_prevButton, &QToolButton::clicked, this, [this] { onNav(1); });
    connect(m_nextButton, &QToolButton::clicked, this, [this] { onNav(2); });
    connect(m_lastButton, &QToolButton::clicked, this, [this] { onNav(3); });
    connect(m_deleteButton, &QToolButton::clicked, this, &DepthEditorWindow::onDeleteAction);
    connect(m_clearAllButton, &QToolButton::clicked, this, &DepthEditorWindow::onClearAll);
    // Codes for onZoom: 0 out, 1 fit, 2 in.
    connect(zoomOut, &QToolButton::clicked, this, [this] { onZoom(0); });
    connect(fit, &QToolButton::clicked, this, [this] { onZoom(1); });
    connect(zoomIn, &QToolButton::clicked, this, [this] { onZoom(2); });
    // Connected to toggled, which fires for setChecked as well as for a click, so the flag and the
    // picture follow the button either way.
    connect(m_overlayButton, &QToolButton::toggled, this, [this](bool checked) {
        m_overlayShown = checked;
        rebuildBitmap();
        repaintCanvas();
    });
    connect(m_underlayButton, &QToolButton::toggled, this, [this](bool checked) {
        m_underlayOn = checked;
        updateUnderlayEnabled();
        rebuildBitmap();
        repaintCanvas();
        // While m_underlayEcho is raised the picture still updates but no signal goes out, so code
        // can set the button without announcing the change to listeners. On/off and strength
        // travel together, so a listener gets the whole state each time.
        if (!m_underlayEcho) emit sourceUnderlayChanged(m_underlayOn, m_underlayStrength);
    });
    connect(m_undoButton, &QToolButton::clicked, this, &DepthEditorWindow::onUndo);
    connect(m_redoButton, &QToolButton::clicked, this, &DepthEditorWindow::onRedo);

    // Shortcuts. Ctrl+Shift+Z is added only when the platform's Redo lacks it: registering a sequence
    // twice makes both shortcuts ambiguous, and neither fires.
    auto* undoKey = new QShortcut(QKeySequence::Undo, this, this, &DepthEditorWindow::onUndo);
    auto* redoKey = new QShortcut(QKeySequence::Redo, this, this, &DepthEditorWindow::onRedo);
    // Both shortcuts act only while this window is the active one, leaving other windows their own
    // undo.
    undoKey->setContext(Qt::WindowShortcut);
    redoKey->setContext(Qt::WindowShortcut);
    const QKeySequence ctrlShiftZ(QStringLiteral("Ctrl+Shift+Z"));
    // Where Redo is bound to Ctrl+Y alone, for instance, the extra shortcut is made; where the
    // list already has Ctrl+Shift+Z, it is skipped.
    if (!QKeySequence::keyBindings(QKeySequence::Redo).contains(ctrlShiftZ)) {
        auto* extra = new QShortcut(ctrlShiftZ, this, this, &DepthEditorWindow::onRedo);
        extra->setContext(Qt::WindowShortcut);
    }

    m_counter = new QLabel(QStringLiteral("0 / 0"), this);
    m_counter->setObjectName(QStringLiteral("regionCounter"));
    m_counter->setAlignment(Qt::AlignCenter);
    // A fixed width keeps the buttons to the right from shifting when "0 / 0" grows to "12 / 34".
    m_counter->setFixedWidth(52);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(3);
    // Select all is placed third, between rectangle and ellipse, although it is not a tool. The
    // position in the bar therefore differs from the tool number, which stays the index in
    // m_toolButtons.
    for (QWidget* w : {static_cast<QWidget*>(m_toolButtons[0]), static_cast<QWidget*>(m_toolButtons[1]),
                       static_cast<QWidget*>(m_selectAllButton)})
        toolbar->addWidget(w);
    // Ellipse, polygon, wand and the two brushes; the gizmo (7) and the ruler (8) follow as a
    // group of their own.
    for (int i = 2; i <= 6; ++i) toolbar->addWidget(m_toolButtons[size_t(i)]);
    toolbar->addSpacing(14);
    toolbar->addWidget(m_toolButtons[7]);
    toolbar->addWidget(m_toolButtons[8]);
    toolbar->addSpacing(14);
    toolbar->addWidget(m_firstButton);
    toolbar->addWidget(m_prevButton);
    toolbar->addWidget(m_counter);
    toolbar->addWidget(m_nextButton);
    toolbar->addWidget(m_lastButton);
    toolbar->addSpacing(4);
    toolbar->addWidget(m_deleteButton);
    toolbar->addSpacing(14);
    toolbar->addWidget(zoomOut);
    toolbar->addWidget(fit);
    toolbar->addWidget(zoomIn);
    toolbar->addSpacing(14);
    toolbar->addWidget(m_clearAllButton);
    toolbar->addSpacing(14);
    toolbar->addWidget(m_undoButton);
    toolbar->addWidget(m_redoButton);
    toolbar->addSpacing(14);
    toolbar->addWidget(m_overlayButton);
    toolbar->addSpacing(4);
    toolbar->addWidget(m_underlayButton);
    toolbar->addStretch(1);
    toolbar->addWidget(new QLabel(QStringLiteral("Res"), this));

    // Working resolution: the stored choice is taken as it is, without saving or rescaling anything.
    m_resList = new QComboBox(this);
    m_resList->setObjectName(QStringLiteral("resList"));
    // Each entry carries its percentage as item data, and 0 marks Optimized. Code reads the data,
    // not the text or the position.
    for (const auto& [text, percent] :
         {std::pair{"Optimized", 0}, {"100%", 100}, {"75%", 75}, {"50%", 50}, {"25%", 25}, {"10%", 10}})
        m_resList->addItem(QString::fromLatin1(text), percent);
    m_resList->setToolTip(QStringLiteral(
        "<html>Resolution the depth map is edited at. Lower makes every edit faster on a large image, at a "
        "coarser picture and coarser selection edges. <b>Apply always commits at full resolution</b>, with "
        "the "
        "regions and their pixel settings scaled to match.<br><br><b>Optimized</b> matches the size the "
        "canvas is "
        "displayed at, on the reasoning that a selection cannot be drawn finer than it can be "
        "seen.<br><br>Changing "
        "this rescales the regions you have already drawn, which cannot be stepped back through coherently, "
        "so it "
        "clears the undo history.</html>"));
    // findData returns -1 for a percentage that is not in the list, say 60, and the list then
    // falls back to index 0, Optimized.
    const int stored = m_resList->findData(appcfg::depthEditPreviewScalePercent());
    m_resList->setCurrentIndex(stored >= 0 ? stored : 0);
    // Percent to factor: 75 gives 0.75, while Optimized gives 0, which is a marker and not a
    // usable scale. The member is set directly because no document is loaded yet.
    m_scaleSetting = m_resList->currentData().toInt() * 0.01;
    // Connected only now because adding the first item and setCurrentIndex both can emit this
    // signal, and either would write the setting and call setWorkingScale.
    connect(m_resList, &QComboBox::currentIndexChanged, this, [this] {
        const int percent = m_resList->currentData().toInt();
        appcfg::setDepthEditPreviewScalePercent(percent);
        setWorkingScale(percent * 0.01);
    });
    toolbar->addWidget(m_resList);

    // Must run before the main layout below, which adds m_topStrip through m_posterizePanel; those
    // pointers start out null.
    buildRows();

    m_canvas = new DepthCanvas(this, this);
    m_canvas->setMinimumSize(560, 380);
    // Move events arrive even with no button held, which hover feedback needs.
    m_canvas->setAttribute(Qt::WA_MouseTracking);
    m_canvas->setFocusPolicy(Qt::NoFocus);
    // Right-button presses reach the canvas as ordinary mouse events and no context menu is raised
    // here or in the parent.
    m_canvas->setContextMenuPolicy(Qt::PreventContextMenu);

    m_statusLabel = new QLabel(QStringLiteral("No depth loaded."), this);
    m_statusLabel->setObjectName(QStringLiteral("status"));
    m_statusLabel->setStyleSheet(QStringLiteral("color: #808090;"));
    auto* reset = new QPushButton(QStringLiteral("Reset from cues"), this);
    reset->setObjectName(QStringLiteral("reset"));
    reset->setToolTip(
        QStringLiteral("Re-bake the depth map from the current cues and parameters, discarding edits here."));
    connect(reset, &QPushButton::clicked, this, &DepthEditorWindow::onReset);
    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    apply->setObjectName(QStringLiteral("apply"));
    apply->setToolTip(QStringLiteral("Apply the edited depth as the internal Depth Modelling map (composited "
                                     "after the External depth map)."));
    connect(apply, &QPushButton::clicked, this, &DepthEditorWindow::onUpdate);
    auto* close = new QPushButton(QStringLiteral("Close (Keep Edits)"), this);
    close->setObjectName(QStringLiteral("close"));
    close->setFixedWidth(140);
    close->setToolTip(QStringLiteral("<html>Closes the editor WITHOUT applying to the depth map. Your "
                                     "selections and effects stay right here - "
                                     "reopen the editor later to pick up where you left off, or click Apply "
                                     "first if you want this session's "
                                     "edits reflected in the depth map now.</html>"));
    // Hides the window instead of destroying it, so regions and history stay in memory for the
    // next opening.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    auto* bottom = new QHBoxLayout;
    // With a stretch of 100 against 1 for the gap before Close, the status text takes nearly all
    // the spare width.
    bottom->addWidget(m_statusLabel, 100);
    bottom->addSpacing(8);
    bottom->addWidget(reset);
    bottom->addSpacing(6);
    bottom->addWidget(apply);
    bottom->addStretch(1);
    bottom->addWidget(close);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(8, 8, 8, 8);
    main->setSpacing(6);
    main->addLayout(toolbar);
    main->addWidget(m_topStrip);
    main->addWidget(m_newRegionRow);
    main->addWidget(m_brushPanel);
    main->addWidget(m_effectRow);
    main->addWidget(m_histPanel);
    main->addWidget(m_outputPanel);
    main->addWidget(m_gradientPanel);
    main->addWidget(m_contourPanel);
    main->addWidget(m_posterizePanel);
    // The only item with a stretch factor, so extra window height goes to the canvas and the
    // panels keep their own height.
    main->addWidget(m_canvas, 100);
    main->addLayout(bottom);
    resize(900, 640);

    // Value boxes keep Ctrl+Z for their own text; the window's undo must still reach the regions.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->installEventFilter(this);

    applyToolTheme();
    // Enough for the Source row too: this and updateUnderlayEnabled both just call
    // updateAdjTopRow.
    updateToleranceEnabled();
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &DepthEditorWindow::applyToolTheme);
    refreshEffectControls();
    refreshActionUI();
}

// Installed on the line edits. Qt sends ShortcutOverride to the focused widget before it tries
// shortcuts, and a line edit accepts it for undo and redo keys, which would keep them for its own
// text. The filter takes those keys away from it; every other event passes through untouched.
bool DepthEditorWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence seq(key->keyCombination());
        // The explicit comparison covers platforms whose Redo bindings lack Ctrl+Shift+Z, the same
        // case in which buildUi adds the extra shortcut.
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
            seq == QKeySequence(QStringLiteral("Ctrl+Shift+Z"))) {
            // Left unaccepted, the key goes to the window's shortcuts instead of the line edit.
            event->ignore();
            // True stops the event before the line edit sees it; with false the edit would accept
            // it and the window's shortcut would not fire.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
