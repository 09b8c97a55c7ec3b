/*
 * Serves table cells to a Qt view from rows computed beforehand. m_all holds every row, and
 * m_shown is derived from it by filtering and then sorting, inside a model reset so that the view
 * drops its old indexes. data looks a row up by its place in m_shown but reaches the star through
 * starIndex, which filtering and sorting leave unchanged. Thumbnails are cached under that same
 * index, until setRows replaces the stars.
 */
#include "startools/StarTableModel.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kThumb = 40;
// About 1 / 2.2, which lifts faint pixels: 0.1 of the peak is shown at about 0.35.
constexpr double kGamma = 0.45454544;
const QColor kThumbBack(12, 12, 16);

// Indexed by column number, so the order must match the Column enum.
const char* const kHeaders[StarTableModel::ColumnCount] = {
    "#",   "Sprite",        "Size (px)", "Source", "RA (deg)", "Dec (deg)", "Parallax (mas)",
    "Mag", "Distance (pc)", "Depth",     "X (px)", "Y (px)",   "Flux"};

// Sorting uses these numbers and not the displayed text. Size sorts by area, so 10x4 (40) comes
// before 7x7 (49) in ascending order, and Source sorts by its enum value.
double sortKey(const startable::Row& r, int column) {
    switch (column) {
    case StarTableModel::ColNumber:
        return r.number;
    case StarTableModel::ColSize:
        return double(r.spriteW) * double(r.spriteH);
    case StarTableModel::ColSource:
        return r.source;
    case StarTableModel::ColRa:
        return r.ra;
    case StarTableModel::ColDec:
        return r.dec;
    case StarTableModel::ColParallax:
        return r.parallax;
    case StarTableModel::ColMag:
        return r.mag;
    case StarTableModel::ColDistance:
        return r.distance;
    case StarTableModel::ColDepth:
        return r.depth;
    case StarTableModel::ColX:
        return r.x;
    case StarTableModel::ColY:
        return r.y;
    case StarTableModel::ColFlux:
        return r.flux;
    default:
        return 0.0;
    }
}

} // namespace

StarTableModel::StarTableModel(QObject* parent) : QAbstractTableModel(parent) {}

StarTableModel::~StarTableModel() = default;

int StarTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int StarTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags StarTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QVariant StarTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    return tr(kHeaders[section]);
}

// Erased takes precedence over both "not rendered" and "edited", so an erased star carries neither
// suffix. An unmatched star with solved coordinates and no depth reads "- (wcs) (not rendered)".
QString StarTableModel::sourceText(const startable::Row& r) {
    QString text = QLatin1String(startable::sourceName(r.source));
    if (std::isfinite(r.ra) && !r.coordFromCatalog) text += QStringLiteral(" (wcs)");
    if (r.erased)
        text += QStringLiteral(" (erased)");
    else if (!r.rendered)
        text += QStringLiteral(" (not rendered)");
    if (r.edited && !r.erased) text += QStringLiteral(" (edited)");
    return text;
}

QVariant StarTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_shown.size())) return QVariant();
    const startable::Row& r = m_shown[size_t(index.row())];
    const int col = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (col) {
        case ColNumber:
            return r.number;
        case ColSprite:
            return QVariant();
        case ColSize:
            if (r.spriteW >= 1 && r.spriteH > 0) return QStringLiteral("%1x%2").arg(r.spriteW).arg(r.spriteH);
            return QString(QChar(0x2014));
        case ColSource:
            return sourceText(r);
        case ColRa:
            return startable::fixedOrDash(r.ra, 6);
        case ColDec:
            return startable::fixedOrDash(r.dec, 6);
        case ColParallax:
            return startable::fixedOrDash(r.parallax, 4);
        case ColMag:
            return startable::fixedOrDash(r.mag, 3);
        case ColDistance:
            return startable::fixedOrDash(r.distance, 3);
        case ColDepth:
            return startable::fixedOrDash(r.depth, 4);
        case ColX:
            return startable::fixedOrDash(r.x, 2);
        case ColY:
            return startable::fixedOrDash(r.y, 2);
        case ColFlux:
            return startable::fixedOrDash(r.flux, 4);
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        // The bounds check matters because setRows does not verify that the rows and the star list
        // belong together.
        if (col != ColSprite || !m_stars || r.starIndex < 0 || r.starIndex >= int(m_stars->size()))
            return QVariant();
        return thumbnail(r.starIndex);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(
            Qt::Alignment((col == ColSource ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter));
    case Qt::ToolTipRole:
        if (col == ColRa)
            return r.coordFromCatalog ? tr("From the matched catalog row")
                                      : tr("Derived from the plate solution");
        if (col == ColSource || col == ColDepth) {
            if (r.erased)
                return tr("The sprite eraser removed this sprite entirely. The row stays so edits never "
                          "renumber the table; deleting the erasure brings the star back");
            if (!r.rendered)
                return tr("Not composited: dropped by the Max stars cap, or unmatched with Omit selected");
            if (col == ColSource && r.edited) return tr("A sprite eraser area reaches into this sprite");
        }
        return QVariant();
    default:
        return QVariant();
    }
}

// Synthetic rows count as unmatched, since their distance does not come from a catalog. An unknown
// mode lets no row through.
bool StarTableModel::passes(const startable::Row& r, int mode) {
    const bool matched = r.source == startable::SourceGaia || r.source == startable::SourceHipparcos;
    switch (mode) {
    case AllStars:
        return true;
    case MatchedOnly:
        return matched;
    case UnmatchedOnly:
        return !matched;
    case NotRendered:
        return !r.rendered;
    case Edited:
        return r.edited;
    default:
        return false;
    }
}

void StarTableModel::rebuildShown() {
    m_shown.clear();
    if (m_filter == AllStars) {
        m_shown = m_all;
        return;
    }
    for (const startable::Row& r : m_all)
        if (passes(r, m_filter)) m_shown.push_back(r);
}

// Column -1 means no sort was chosen, and the rows stay as they are. Ties keep the order m_shown
// already has: star order after rebuildShown, the previous sort's order after a new call to sort.
void StarTableModel::resort() {
    if (m_sortColumn < 0 || m_shown.empty()) return;
    const int column = m_sortColumn;
    const bool ascending = m_sortOrder == Qt::AscendingOrder;
    std::stable_sort(m_shown.begin(), m_shown.end(),
                     [column, ascending](const startable::Row& a, const startable::Row& b) {
                         const double ka = sortKey(a, column), kb = sortKey(b, column);
                         // Finiteness is settled first because NaN compares false with everything.
                         // It would seem equal to every value, which breaks the consistent
                         // ordering std::stable_sort requires.
                         const bool fa = std::isfinite(ka), fb = std::isfinite(kb);
                         if (fa != fb) return fa; // rows without a value sink to the bottom either way
                         if (!fa) return false;
                         // Descending swaps the operands instead of negating the result, so equal
                         // keys still compare false and stay stable.
                         return ascending ? ka < kb : kb < ka;
                     });
}

void StarTableModel::setRows(std::vector<startable::Row> rows, StarList stars) {
    beginResetModel();
    m_all = std::move(rows);
    m_stars = std::move(stars);
    // The cache is keyed by star index, and the same index may now mean a different star.
    m_thumbnails.clear();
    rebuildShown();
    resort();
    endResetModel();
}

void StarTableModel::setRows(const std::vector<startable::Row>& rows, const std::vector<lve::Star>& stars) {
    setRows(rows, std::make_shared<const std::vector<lve::Star>>(stars));
}

void StarTableModel::setFilter(int mode) {
    beginResetModel();
    m_filter = mode;
    // Refiltering starts from m_all in its own order, so the sort must be applied again
    // afterwards.
    rebuildShown();
    resort();
    endResetModel();
}

void StarTableModel::sort(int column, Qt::SortOrder order) {
    // Sprites have no sort key, and a view may pass -1 for "no column"; both leave the current
    // order in place.
    if (column == ColSprite || column < 0 || column >= ColumnCount) return;
    beginResetModel();
    m_sortColumn = column;
    m_sortOrder = order;
    resort();
    endResetModel();
}

QImage StarTableModel::thumbnail(int starIndex) const {
    if (!m_stars || starIndex < 0 || starIndex >= int(m_stars->size())) return QImage();
    // The cache owns the pointer and may evict the image later, so it is returned by value; QImage
    // shares its pixels, which keeps this cheap.
    if (const QImage* kept = m_thumbnails.object(starIndex)) return *kept;
    QImage img = makeThumbnail((*m_stars)[size_t(starIndex)]);
    ++m_rendered;
    // The cache takes ownership of the new image. Each entry has the default cost of 1, so the
    // cache limit is a number of images, not bytes.
    m_thumbnails.insert(starIndex, new QImage(img));
    return img;
}

QImage StarTableModel::spriteImage(const lve::Star& star) {
    const long long w = star.spriteW, h = star.spriteH;
    if (w <= 0 || h <= 0) return QImage();
    const long long c = std::max(1, star.spriteChannels);
    const long long n = w * h;
    if (static_cast<long long>(star.spriteColour.size()) / c < n ||
        static_cast<long long>(star.spriteAlpha.size()) < n)
        return QImage();
    float peak = 0.0f;
    // One peak for all channels keeps the ratios between them, and so the star's hue.
    for (long long i = 0; i < n * c; ++i) peak = std::max(peak, star.spriteColour[size_t(i)]);
    // Also keeps the division by peak below away from zero.
    if (!(peak > 0.0f)) return QImage();
    QImage img(int(w), int(h), QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const long long i = y * w + x;
            // Samples are interleaved: pixel i starts at i * c.
            const float* px = star.spriteColour.data() + i * c;
            const double a = std::clamp(double(star.spriteAlpha[size_t(i)]), 0.0, 1.0);
            int out[3];
            for (int k = 0; k < 3; ++k) {
                // With fewer than three channels the first sample fills red, green and blue, which
                // gives grey.
                const double v = (c >= 3 ? px[k] : px[0]) / double(peak);
                const double g = std::pow(std::clamp(v, 0.0, 1.0), kGamma);
                // Alpha scales the value after gamma. A sample at a quarter of the peak becomes
                // about 0.53, and at alpha 0.5 it is stored as 68.
                out[k] = std::clamp(int(std::lround(g * a * 255.0)), 0, 255);
            }
            // The floor equals kThumbBack, so transparent sprite pixels merge with the margin
            // around a thumbnail.
            line[x] = qRgb(std::max(out[0], 12), std::max(out[1], 12), std::max(out[2], 16));
        }
    }
    return img;
}

QImage StarTableModel::makeThumbnail(const lve::Star& star) {
    QImage thumb(kThumb, kThumb, QImage::Format_RGB32);
    // A new QImage has undefined pixels; this fill is also the whole picture when the star has no
    // usable sprite.
    thumb.fill(kThumbBack);
    const QImage sprite = spriteImage(star);
    if (sprite.isNull()) return thumb;
    const int w = sprite.width(), h = sprite.height();
    // The smaller ratio fits the whole sprite and enlarges small ones: 80 x 20 becomes 40 x 10, 10
    // x 10 becomes 40 x 40.
    const double s = std::min(double(kThumb) / w, double(kThumb) / h);
    // A very long sprite could round to nothing: 400 x 4 scales to a height of 0.4, which is
    // raised to 1 so the scaled image is not null.
    const int tw = std::max(1, int(w * s)), th = std::max(1, int(h * s));
    const QImage scaled = sprite.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QPainter p(&thumb);
    // Centres the sprite; one 10 pixels high starts at row 15.
    p.drawImage((kThumb - tw) / 2, (kThumb - th) / 2, scaled);
    return thumb;
}
