/*
 * Lays out the star table window and runs everything except the eraser's editing. Stars arrive
 * through setStars as one shared read-only list plus table rows. The model filters and sorts those
 * rows, and each shown row leads back to its star through starIndex. A change of current row or a
 * refresh ends in showDetailFor, which fills the sprite view and the text under it. The commands
 * for copying, saving, locating and exporting also start from shown rows, so row numbers here hold
 * only until the next sort, filter or refresh.
 */
#include "startools/StarTableWindow.h"

#include "editing/UndoStack.h"
#include "startools/StarSpriteView.h"
#include "startools/StarTableModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Exponent for values already divided by the peak. Being below 1 it lifts the faint parts: half
// the peak gives 0.73, which is byte 186 instead of 128.
constexpr double kGamma = 0.45454544;
constexpr double kFollowPx = 12.0; // a refresh keeps the selection on a star this close
const char kSpriteDirKey[] = "starTable/spriteSaveDir";

// Sprite size, channel count and peak when the planes hold the whole box and
// some sample is positive; false otherwise.
bool usableSprite(const lve::Star& s, long long& n, long long& c, float& peak) {
    // Both sides must be positive before they are multiplied, and the product is formed in 64 bits
    // so that a large box cannot overflow int. A channel count of zero or less is treated as one.
    if (s.spriteW <= 0 || s.spriteH <= 0) return false;
    n = static_cast<long long>(s.spriteW) * s.spriteH;
    c = std::max(1, s.spriteChannels);
    // Dividing the sample count by the channels avoids forming the larger product before it is
    // known to fit. A 10 by 10 sprite with 3 channels needs 300 colour samples: 299 / 3 gives 99,
    // which is below 100, so it is rejected. Alpha has one sample per pixel whatever the channel
    // count.
    if (static_cast<long long>(s.spriteColour.size()) / c < n ||
        static_cast<long long>(s.spriteAlpha.size()) < n)
        return false;
    // Starting at zero means a sprite with only zero or negative samples ends with no peak and is
    // refused, so callers can divide by the peak. A NaN sample never replaces the peak, because
    // the comparison inside std::max is false for it.
    peak = 0.0f;
    for (long long i = 0; i < n * c; ++i) peak = std::max(peak, s.spriteColour[size_t(i)]);
    return peak > 0.0f;
}

// The peak must be above zero, which usableSprite ensures for the callers here. Values outside 0
// to peak are clamped before the power, as a negative base with this exponent would give NaN.
int gammaByte(double v, double peak) {
    const double p = std::pow(std::clamp(v / peak, 0.0, 1.0), kGamma);
    return std::clamp(static_cast<int>(std::lround(255.0 * p)), 0, 255);
}

// The sprite beside its alpha (as grey), 4 grey pixels apart: for studying
// how the eraser and the detector shaped it.
QImage spriteToStudyImage(const lve::Star& s) {
    long long n = 0, c = 1;
    float peak = 0.0f;
    if (!usableSprite(s, n, c, peak)) return QImage();
    const QImage sprite = StarTableModel::spriteImage(s);
    if (sprite.isNull()) return QImage();
    const int w = s.spriteW, h = s.spriteH;
    // Sprite, gap and alpha share one row: for a width of 20 the image is 44 wide, the sprite
    // fills columns 0 to 19 and the alpha starts at column 24. The fill colour stays visible only
    // in the gap.
    QImage out(2 * w + 4, h, QImage::Format_RGB32);
    out.fill(QColor(96, 96, 96));
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        // The row is read as w packed 32-bit pixels, so spriteImage has to keep returning a 32-bit
        // format at the sprite's full size.
        const auto* src = reinterpret_cast<const QRgb*>(sprite.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            line[x] = src[x];
            const double a = std::clamp(double(s.spriteAlpha[size_t(y) * w + x]), 0.0, 1.0);
            const int g = std::clamp(static_cast<int>(std::lround(255.0 * a)), 0, 255);
            line[w + 4 + x] = qRgb(g, g, g);
        }
    }
    return out;
}

QString dash(double v, int decimals) {
    return startable::fixedOrDash(v, decimals);
}

} // namespace

StarTableWindow::StarTableWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Detected Stars"));
    // Qt leaves this window out when it decides whether the last window has closed, so an open
    // star table does not keep the application running.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(1000, 560);
    // The list pointer is never left null, so stars() and starOfRow can dereference it before the
    // first setStars.
    m_stars = std::make_shared<const std::vector<lve::Star>>();

    auto* main = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Show:"), this));
    m_filter = new QComboBox(this);
    // The position in this list is the number handed to the model's setFilter, so the order here
    // and the model's filter numbers must change together.
    m_filter->addItems(
        {tr("All stars"), tr("Matched only"), tr("Unmatched only"), tr("Not rendered"), tr("Edited")});
    top->addWidget(m_filter);
    m_count = new QLabel(this);
    top->addWidget(m_count);
    top->addStretch();
    auto* exportButton = new QPushButton(tr("Export..."), this);
    top->addWidget(exportButton);
    main->addLayout(top);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    main->addWidget(splitter, 1);

    m_model = new StarTableModel(this);
    m_table = new QTableView(splitter);
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(46);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(StarTableModel::ColSprite, 52);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    // Section -1 shows no sort arrow, in step with m_sortColumn, which also starts at -1.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);

    auto* pane = new QWidget(splitter);
    auto* detail = new QVBoxLayout(pane);
    detail->setContentsMargins(6, 0, 0, 0);
    m_sprite = new StarSpriteView(pane);
    detail->addWidget(m_sprite, 1);
    m_normalise = new QCheckBox(tr("Normalise brightness"), pane);
    m_normalise->setChecked(true);
    m_normalise->setToolTip(
        tr("<html>On: each sprite is scaled to its own peak, so the SHAPE is visible on every "
           "star.<br>Off: all sprites share one scale, so two stars can be compared - a faint "
           "one then looks faint.</html>"));
    detail->addWidget(m_normalise);
    m_detail = new QLabel(pane);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail->addWidget(m_detail);
    // Adds its group to the pane's layout, so the layout must already be set on the pane.
    buildEraser(pane);

    // The order fixes the indices used below: 0 is the table, which takes the extra width when the
    // window grows, and 1 is the detail pane.
    splitter->addWidget(m_table);
    splitter->addWidget(pane);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({720, 260});

    m_history = new UndoStack(this);
    m_history->setMaxEntries(100);

    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &StarTableWindow::onHeaderClicked);
    // Setting a model gives the view a new selection model, so this connection has to come after
    // setModel. A later setModel would leave it attached to the old one.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { showDetailFor(current); });
    connect(m_table, &QTableView::customContextMenuRequested, this, &StarTableWindow::showContextMenu);
    // Connected only after the items were added, since filling the combo box changes its index
    // from -1 to 0 and would run applyFilter too early.
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    connect(exportButton, &QPushButton::clicked, this, &StarTableWindow::exportCsv);
    connect(m_normalise, &QCheckBox::toggled, m_sprite, &StarSpriteView::setNormalised);
    auto shortcut = [this](const QKeySequence& keys, auto slot) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    // The two zoom factors are reciprocals (1.25 times 0.8 is 1), so one step in and one step out
    // cancel, limits aside.
    shortcut(QKeySequence::ZoomIn, [this] { m_sprite->zoomBy(1.25); });
    shortcut(QKeySequence(QStringLiteral("Ctrl+=")), [this] { m_sprite->zoomBy(1.25); });
    shortcut(QKeySequence::ZoomOut, [this] { m_sprite->zoomBy(0.8); });
    shortcut(QKeySequence(QStringLiteral("Ctrl+0")), [this] { m_sprite->zoomReset(); });
    shortcut(QKeySequence::Undo, [this] { m_history->undo(); });
    shortcut(QKeySequence::Redo, [this] { m_history->redo(); });

    // Needs the widgets from buildEraser and the history created above, because it connects
    // signals of both.
    connectEraser();
    m_sprite->setEraseEnabled(true);
    // The spin boxes got their values before anything was connected to them, so the view has to be
    // given the starting radius and feather by hand.
    m_sprite->setEraseRadius(m_radius->value());
    m_sprite->setEraseFeather(prospectiveFeatherPx());
    updateEraserButtons();
}

StarTableWindow::~StarTableWindow() = default;

// The reference is good only until the next setStars, which may drop the list it points into.
const std::vector<lve::Star>& StarTableWindow::stars() const {
    return *m_stars;
}

// Makes the single copy of the caller's vector; from there on the window and the model share it.
void StarTableWindow::setStars(const std::vector<lve::Star>& stars, const std::vector<startable::Row>& rows) {
    setStars(std::make_shared<const std::vector<lve::Star>>(stars), rows);
}

void StarTableWindow::setStars(StarList stars, std::vector<startable::Row> rows) {
    if (!stars) stars = std::make_shared<const std::vector<lve::Star>>();
    QScrollBar* bar = m_table->verticalScrollBar();
    const int scroll = bar->value();
    const int current = currentRow();
    // The old position is copied out now because the row number means nothing once the rows are
    // replaced. Position is the only link between the old and the new star.
    const auto& shown = m_model->shownRows();
    const bool remembered = current >= 0 && current < int(shown.size());
    const double oldX = remembered ? shown[size_t(current)].x : 0.0;
    const double oldY = remembered ? shown[size_t(current)].y : 0.0;

    m_stars = std::move(stars);
    // One peak over the sprites of all stars, hidden ones included, so the shared brightness scale
    // does not change with the filter.
    float peak = 0.0f;
    for (const lve::Star& s : *m_stars)
        for (float v : s.spriteColour) peak = std::max(peak, v);
    m_spritePeak = peak;
    // The new stars are stored before the rows go in, because starIndex is looked up in m_stars.
    // In the other order, a selection signal during the change could pair new rows with old stars.
    m_model->setRows(std::move(rows), m_stars);
    // Runs before the search below, which looks only at shown rows: a star that the filter now
    // hides is not followed and the detail is cleared.
    applyFilter();
    m_sprite->setErasures(m_erasures);

    if (remembered) {
        // The limit is exclusive: a centre that moved 11.9 px is still followed, one that moved
        // exactly 12 px is not. Boxes are ignored, so a neighbour with a large sprite cannot take
        // the selection.
        const int r = rowForImagePoint(oldX, oldY, kFollowPx, false);
        if (r >= 0) {
            selectRow(r);
            // Called directly because the current row may have the same number as before. No
            // change would then be signalled, and the view would keep the old sprite.
            showDetailFor(m_model->index(r, 0));
            return;
        }
    }
    clearDetail();
    m_table->doItemsLayout(); // the scroll range of the new rows, not the old
    bar->setValue(std::min(scroll, bar->maximum()));
}

int StarTableWindow::currentRow() const {
    const QModelIndex index = m_table->currentIndex();
    return index.isValid() ? index.row() : -1;
}

void StarTableWindow::selectRow(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    m_table->selectRow(row);
    m_table->scrollTo(m_model->index(row, 0), QAbstractItemView::EnsureVisible);
}

// Goes from shown row to starIndex to the shared list, and gives null if either index is out of
// range. The pointer borrows from m_stars, so it must not be kept across setStars.
const lve::Star* StarTableWindow::starOfRow(int row) const {
    const auto& shown = m_model->shownRows();
    if (row < 0 || row >= int(shown.size())) return nullptr;
    const int i = shown[size_t(row)].starIndex;
    if (i < 0 || i >= int(m_stars->size())) return nullptr;
    return &(*m_stars)[size_t(i)];
}

int StarTableWindow::rowForImagePoint(double x, double y, double maxDistance, bool preferSpriteBox) const {
    // A box that holds the point wins over any centre that is merely close;
    // among several boxes, the nearest centre.
    const auto& shown = m_model->shownRows();
    // Serves both as the limit and as the best distance so far. Comparisons are strict, so on a
    // tie the earlier shown row wins.
    double best = maxDistance;
    int result = -1;
    bool boxHit = false;
    for (int i = 0; i < int(shown.size()); ++i) {
        const lve::Star* s = starOfRow(i);
        if (!s) continue;
        const startable::Row& r = shown[size_t(i)];
        const double d = std::hypot(x - r.x, y - r.y);
        // The box is half open: a sprite at x 10 with width 5 covers 10 up to but not including
        // 15, so boxes side by side never both claim a point.
        const bool inBox = preferSpriteBox && x >= s->spriteX0 && x < double(s->spriteX0) + s->spriteW &&
                           y >= s->spriteY0 && y < double(s->spriteY0) + s->spriteH;
        if (inBox) {
            // The first box hit is accepted whatever its distance, even beyond maxDistance. If a
            // bare centre at 3 px leads and a box with its centre at 20 px follows, the box wins
            // and best becomes 20. After that, only a box with a nearer centre can replace it.
            if (!boxHit || d < best) {
                result = i;
                best = d;
                boxHit = true;
            }
        } else if (!boxHit && d < best) {
            result = i;
            best = d;
        }
    }
    return result;
}

bool StarTableWindow::selftestDetailHasSprite() const {
    return m_sprite && m_sprite->hasSprite();
}

void StarTableWindow::clearDetail() {
    m_sprite->clear();
    m_detail->clear();
}

void StarTableWindow::showDetailFor(const QModelIndex& index) {
    if (!m_sprite) return;
    const auto& shown = m_model->shownRows();
    if (!index.isValid() || index.row() >= int(shown.size())) {
        clearDetail();
        return;
    }
    const startable::Row& r = shown[size_t(index.row())];
    const lve::Star* s = starOfRow(index.row());
    if (!s) {
        m_sprite->clear();
        return;
    }
    m_sprite->setStar(*s, m_spritePeak);
    QString source = QLatin1String(startable::sourceName(r.source));
    if (!r.rendered) source += tr(" (not rendered)");
    // The seven strings go in with one call, which fills %2 to %8 in a single pass, so a percent
    // sign inside one of them is not taken for a placeholder.
    m_detail->setText(
        QStringLiteral("<html><b>#%1</b> &nbsp; %2<br>Position %3, %4 px<br>Depth %5 &nbsp; Flux "
                       "%6<br>Mag %7 &nbsp; Distance %8 pc</html>")
            .arg(r.number)
            .arg(source, dash(r.x, 1), dash(r.y, 1), dash(r.depth, 4), dash(r.flux, 4), dash(r.mag, 2),
                 dash(r.distance, 1)));
}

void StarTableWindow::onHeaderClicked(int section) {
    QHeaderView* header = m_table->horizontalHeader();
    if (section != StarTableModel::ColSprite) {
        // A second click on the same column reverses the order; another column starts ascending
        // again. Clicking 3, 3, 4 gives ascending, descending, ascending.
        if (section == m_sortColumn)
            m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        else
            m_sortOrder = Qt::AscendingOrder;
        m_sortColumn = section;
        m_model->sort(section, m_sortOrder);
    }
    // The header flips its own indicator on a click; it shows the stored sort,
    // so a click on "Sprite" leaves it as it was.
    header->setSortIndicator(m_sortColumn, m_sortOrder);
}

void StarTableWindow::applyFilter() {
    m_model->setFilter(m_filter ? m_filter->currentIndex() : 0);
    m_count->setText(tr("%1 shown").arg(m_model->rowCount()));
    // Column by column, so that the sprite column never asks for thumbnails.
    for (int c = 0; c < StarTableModel::ColumnCount; ++c)
        if (c != StarTableModel::ColSprite) m_table->resizeColumnToContents(c);
    m_table->setColumnWidth(StarTableModel::ColSprite, 52);
}

QAction* StarTableWindow::runMenu(QMenu& menu, const QPoint& globalPos) {
    // The menu lives on the caller's stack, so a replacement runner must return its choice before
    // it ends and must not keep the menu.
    return m_runMenu ? m_runMenu(menu, globalPos) : menu.exec(globalPos);
}

void StarTableWindow::showContextMenu(const QPoint& pos) {
    const QModelIndex index = m_table->indexAt(pos);
    if (!index.isValid() || index.row() >= int(m_model->shownRows().size())) return;
    const int row = index.row();
    QMenu menu(this);
    QAction* locate = menu.addAction(tr("Locate in image"));
    QAction* copy = menu.addAction(tr("Copy sprite"));
    QAction* save = menu.addAction(tr("Save sprite as PNG..."));
    const bool hasStar = starOfRow(row) != nullptr;
    copy->setEnabled(hasStar);
    save->setEnabled(hasStar);
    QAction* chosen = runMenu(menu, m_table->viewport()->mapToGlobal(pos));
    // A replacement runner may return an action that a user could not have clicked, so the enabled
    // state is checked here as well.
    if (!chosen || !chosen->isEnabled()) return;
    if (chosen == locate)
        locateRow(row);
    else if (chosen == copy)
        copySprite(row);
    else if (chosen == save)
        saveSprite(row);
}

void StarTableWindow::locateRow(int row) {
    const auto& shown = m_model->shownRows();
    if (row < 0 || row >= int(shown.size())) return;
    emit locateRequested(shown[size_t(row)].x, shown[size_t(row)].y);
}

// Each sprite is scaled to its own peak, independent of the view's brightness setting. Coverage
// goes only into the alpha channel, so the program that pastes the picture has to do the blending.
QImage StarTableWindow::spriteClipboardImage(const lve::Star& s) {
    long long n = 0, c = 1;
    float peak = 0.0f;
    if (!usableSprite(s, n, c, peak)) return QImage();
    const int w = s.spriteW, h = s.spriteH;
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const long long i = static_cast<long long>(y) * w + x;
            // Colour samples are interleaved by channel while alpha is not: in a sprite 10 wide
            // with 3 channels, pixel x 3, y 2 has index 23 and its colour starts at sample 69.
            const float* px = s.spriteColour.data() + i * c;
            const double a = std::clamp(double(s.spriteAlpha[size_t(i)]), 0.0, 1.0);
            const int alpha = std::clamp(static_cast<int>(std::lround(255.0 * a)), 0, 255);
            // With one or two channels the first is repeated, giving grey; channels past the third
            // are not used.
            line[x] = qRgba(gammaByte(px[0], peak), gammaByte(c >= 3 ? px[1] : px[0], peak),
                            gammaByte(c >= 3 ? px[2] : px[0], peak), alpha);
        }
    }
    return img;
}

void StarTableWindow::copySprite(int row) {
    const lve::Star* s = starOfRow(row);
    const QImage img = s ? spriteClipboardImage(*s) : QImage();
    if (img.isNull()) {
        m_prompts.inform(this, tr("Copy sprite"), tr("This star has no sprite data to copy."));
        return;
    }
    QApplication::clipboard()->setImage(img);
}

void StarTableWindow::saveSprite(int row) {
    const lve::Star* s = starOfRow(row);
    const QImage img = s ? spriteToStudyImage(*s) : QImage();
    if (img.isNull()) {
        m_prompts.inform(this, tr("Save sprite"), tr("This star has no sprite data to save."));
        return;
    }
    QSettings settings;
    QString folder = settings.value(QLatin1String(kSpriteDirKey)).toString();
    // The remembered folder may have been deleted or unmounted since, so it is used only while it
    // exists.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The row needs no further check: a non-null image means starOfRow accepted it.
    const int number = m_model->shownRows()[size_t(row)].number;
    const QString start = QDir(folder).filePath(QStringLiteral("sprite_%1.png").arg(number));
    const QString file =
        m_prompts.saveFileName(this, tr("Save Sprite"), start, tr("PNG image (*.png)"), QString());
    if (file.isEmpty()) return;
    // Stored before writing, so the folder is remembered even when the write fails.
    settings.setValue(QLatin1String(kSpriteDirKey), QFileInfo(file).absolutePath());
    // Through a temporary file: a failed write must not destroy the file the
    // user chose to replace.
    QSaveFile out(file);
    bool ok = out.open(QIODevice::WriteOnly);
    if (ok) {
        // The format is named outright, so the file is PNG whatever extension the user typed.
        QImageWriter writer(&out, "png");
        ok = writer.write(img);
        if (ok)
            ok = out.commit();
        else
            out.cancelWriting();
    }
    if (!ok) m_prompts.warn(this, tr("Save sprite"), tr("Could not write the file."));
}

void StarTableWindow::exportCsv() {
    if (m_model->shownRows().empty()) {
        m_prompts.inform(this, tr("Export"), tr("There is nothing to export."));
        return;
    }
    const QString file = m_prompts.saveFileName(
        this, tr("Export Star Table"), QStringLiteral("detected_stars.csv"),
        tr("Comma/tab files (*.csv);;Tab-separated (*.tsv);;Text files (*.txt)"), QString());
    if (file.isEmpty()) return;
    // Writes the shown rows, so the current filter and sort decide what is exported and in which
    // order.
    const QString text = startable::toDelimitedText(m_model->shownRows());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        m_prompts.warn(this, tr("Export"), tr("Could not write to that file."));
        return;
    }
    // The result needs no check here, because QSaveFile remembers a failed write and commit then
    // returns false and leaves an existing file alone.
    out.write(text.toUtf8());
    if (!out.commit()) m_prompts.warn(this, tr("Export"), tr("Could not save the file."));
}
