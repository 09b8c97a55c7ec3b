// The star overlay: a coloured ring around every star the pipeline draws back (green for Gaia-based
// matches, cyan for bright-star table matches, amber otherwise), shown over the source in the preview
// (by the window) or painted into an image of at most 1800 pixels for export.
#include "pipeline/RenderPipeline.h"

#include "QtBridge.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {

// Turns the star list into coloured rings, then into a status line or a painted picture.
// collectStarRings() works in source pixels and knows nothing of the output size;
// buildStarOverlay() scales those rings to its reduced copy of the source. Rings and status both
// ask overlayCatalogMode() whether match kinds may be used, so they agree on the mode. A count of
// -1 means there is nothing to show and passes from the collector through to the status text.
constexpr uint32_t kGaiaRing = 0x1AFF33;
constexpr uint32_t kBrightTableRing = 0x00D9FF;
constexpr uint32_t kOtherRing = 0xFF9900;

StarRing ringOf(const lve::Star& s, uint32_t rgb) {
    StarRing r;
    r.x = float(s.x);
    r.y = float(s.y);
    // Half the longer sprite side plus 2 pixels, so the ring clears the star: a 10 by 6 sprite
    // gets radius 7.
    r.radius = float(std::max(s.spriteW, s.spriteH) / 2.0 + 2.0);
    r.rgb = rgb;
    return r;
}

} // namespace

bool RenderPipeline::overlayCatalogMode() const {
    // kinds is indexed in step with stars, so a list of another length cannot be used; the overlay
    // then falls back to plain rings.
    return doc.params.starDepthModel == 3 && catalogMatch.kinds.size() == stars.size();
}

int RenderPipeline::collectStarRings(std::vector<StarRing>& rings) const {
    rings.clear();
    // -1 means no stars at all, while 0 means there are stars but none passed the filter or depth
    // test.
    if (stars.empty()) return -1;
    rings.reserve(stars.size());
    const bool catalog = overlayCatalogMode();
    for (size_t i = 0; i < stars.size(); ++i) {
        const lve::Star& s = stars[i];
        if (!catalog) {
            if (s.depth >= 0.0f) rings.push_back(ringOf(s, kOtherRing));
            continue;
        }
        const uint8_t k = catalogMatch.kinds[i];
        // Only meaningful when k is not 0; the branches below test that before using it.
        const uint32_t matched = k == 2 ? kBrightTableRing : kGaiaRing;
        if (settings.starOverlayFilter == 1) {
            if (k != 0 && s.depth >= 0.0f) rings.push_back(ringOf(s, matched));
        } else if (settings.starOverlayFilter == 2) {
            // Unmatched stars get a ring whatever their depth, whereas matched ones need a depth
            // of 0 or more.
            if (k == 0) rings.push_back(ringOf(s, kOtherRing));
        } else if (k == 0) {
            rings.push_back(ringOf(s, kOtherRing));
        } else if (s.depth >= 0.0f) {
            rings.push_back(ringOf(s, matched));
        }
    }
    return int(rings.size());
}

QString RenderPipeline::starOverlayStatus(int n) const {
    if (n == -1) return QStringLiteral("Star overlay: no detected stars to show (turn on Star separation).");
    // Here n is ignored and the whole list is counted again without the overlay filter, so the
    // totals can exceed the rings drawn.
    if (overlayCatalogMode()) {
        int gaia = 0, bright = 0, unmatched = 0;
        for (size_t i = 0; i < stars.size(); ++i) {
            const uint8_t k = catalogMatch.kinds[i];
            if (k == 0)
                ++unmatched;
            else if (stars[i].depth >= 0.0f)
                ++(k == 2 ? bright : gaia);
        }
        return QStringLiteral("Real-depth star overlay  -  %1 Gaia-based, %2 Hipparcos, %3 unmatched")
            .arg(gaia)
            .arg(bright)
            .arg(unmatched);
    }
    return QStringLiteral("Star overlay  -  %1 detected star%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

int RenderPipeline::buildStarOverlay(QImage& out) {
    std::vector<StarRing> rings;
    const int n = collectStarRings(rings);
    if (n == -1) return -1;
    QImage image = lve_qt::toQImage(doc.sourceImage);
    if (image.width() <= 0 || image.height() <= 0) return -1;
    // A 6000 by 4000 source gives 0.3 and an 1800 by 1200 picture; smaller sources are never
    // enlarged.
    double s = 1800.0 / std::max(image.width(), image.height());
    if (s < 1.0) {
        image = image.scaled(std::max(1, int(image.width() * s)), std::max(1, int(image.height() * s)),
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
        s = 1.0;
    }
    if (image.format() != QImage::Format_RGB888 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    const double w = image.width(), h = image.height();
    const double penWidth = std::max(w / 600.0, 2.0);
    const double smallest = std::max(w / 200.0, 4.0);
    const double largest = std::max(w, h) / 6.0;
    {
        // The inner block ends the painter before the image is handed to out.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(0.6);
        painter.setBrush(Qt::NoBrush);
        for (const StarRing& ring : rings) {
            // The upper limit is applied last, so it wins on tiny images. At 1800 by 1200 the
            // limits are 9 and 300: a radius of 7 scaled by 0.3 is 2.1 and is raised to 9.
            const double r = std::min(std::max(ring.radius * s, smallest), largest);
            QPen pen(QColor::fromRgb(QRgb(0xFF000000u | ring.rgb)), penWidth, Qt::SolidLine, Qt::SquareCap,
                     Qt::BevelJoin);
            painter.setPen(pen);
            painter.drawEllipse(QPointF(ring.x * s, ring.y * s), r, r);
        }
    }
    out = image;
    return n;
}
