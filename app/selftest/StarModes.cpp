#include "selftest/StarModes.h"

#include "selftest/SelftestReport.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace starmodes {

lve::Image renderSources(int width, int height, double level, const std::vector<Src>& sources) {
    lve::Image img(width, height, 0);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            double v = level;
            for (const Src& s : sources) {
                const double dx = x - s.x, dy = y - s.y;
                v += s.amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * s.sigma * s.sigma));
            }
            img.data[size_t(y) * size_t(img.width) + size_t(x)] = float(std::min(v, 1.0));
        }
    }
    return img;
}

namespace {

// Index of (x, y) in the star's sprite, or -1 when the box does not hold it or
// the sprite lists are too short for it.
long spriteIndex(const lve::Star& s, int x, int y) {
    const int col = x - s.spriteX0, row = y - s.spriteY0;
    if (col < 0 || row < 0 || col >= s.spriteW || row >= s.spriteH) return -1;
    const size_t k = size_t(row) * size_t(s.spriteW) + size_t(col);
    if (s.spriteColour.size() < (k + 1) * size_t(std::max(s.spriteChannels, 1))) return -1;
    return long(k);
}

float spriteAlpha(const lve::Star& s, long k) {
    return s.spriteAlpha.empty() ? 1.0f
                                 : (size_t(k) < s.spriteAlpha.size() ? s.spriteAlpha[size_t(k)] : 0.0f);
}

} // namespace

float alphaAt(const std::vector<lve::Star>& stars, int x, int y) {
    float best = 0.0f;
    for (const lve::Star& s : stars) {
        const long k = spriteIndex(s, x, y);
        if (k >= 0) best = std::max(best, spriteAlpha(s, k));
    }
    return best;
}

float patchAt(const std::vector<lve::Star>& stars, int x, int y) {
    for (const lve::Star& s : stars) {
        const long k = spriteIndex(s, x, y);
        if (k >= 0 && spriteAlpha(s, k) > 0.01f) return s.spriteColour[size_t(k) * size_t(s.spriteChannels)];
    }
    return -1.0f;
}

float minAlpha(const std::vector<lve::Star>& stars) {
    float least = 0.0f;
    for (const lve::Star& s : stars)
        for (float a : s.spriteAlpha) least = std::min(least, a);
    return least;
}

lve::StarDetectParams sensitiveSettings() {
    lve::StarDetectParams p;
    p.backgroundScale = 6.0f;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    p.maxStarRadius = 14;
    return p;
}

} // namespace starmodes

using namespace starmodes;

namespace {

QString num4(double v) {
    return QString::number(v, 'f', 4);
}

lve::StarErasure disc(double x, double y, double radius, double feather, int kind) {
    lve::StarErasure e;
    e.x = x;
    e.y = y;
    e.radius = radius;
    e.feather = feather;
    e.kind = kind;
    return e;
}

// Scene A of the eraser table: a main star at (26, 32) with a companion at
// (38, 32) on a 0.05 level; scene B adds a broad halo around the main star.
lve::Image eraserScene(bool halo) {
    std::vector<Src> sources{{26, 32, 0.9, 2.2}, {38, 32, 0.55, 1.6}};
    if (halo) sources.push_back({26, 32, 0.35, 8.0});
    return renderSources(64, 64, 0.05, sources);
}

} // namespace

int runEraserSelfTest(const QString& reportPath) {
    QFile file(reportPath);
    // An unwritable report loses the rows; the mode still measures and ends with 0.
    const bool open = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    QTextStream out(&file);
    auto row = [&](const QStringList& fields) {
        if (open) out << fields.join('\t') << '\n';
    };
    row({"case", "stars", "spriteAlphaAtComp", "baseAtComp", "keepBackAtComp", "minAlpha", "patchAtComp",
         "patchAtMirror"});

    const int cx = 38, cy = 32, mx = 14;
    const std::vector<lve::StarErasure> none;
    const std::vector<lve::StarErasure> remove{disc(38, 32, 4, 1.5, 0)};
    const std::vector<lve::StarErasure> keep{disc(38, 32, 4, 1.5, 1)};
    const std::vector<lve::StarErasure> blend{disc(38, 32, 4, 1.5, 2)};
    const std::vector<lve::StarErasure> overlap{disc(38, 32, 4, 1.5, 0), disc(39.5, 33, 4, 1.5, 0)};
    const lve::Image sceneA = eraserScene(false);
    const lve::Image sceneB = eraserScene(true);
    const lve::StarDetectParams settings = sensitiveSettings();

    auto classicalRow = [&](const char* name, const std::vector<lve::StarErasure>& erasures) {
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(sceneA, stars, starless, settings, &erasures);
        const bool haveStarless = starless.usable() && starless.width > cx && starless.height > cy;
        const double base =
            haveStarless ? starless.data[size_t(cy) * size_t(starless.width) + size_t(cx)] : -1.0;
        row({name, QString::number(stars.size()), num4(alphaAt(stars, cx, cy)), num4(base), "-",
             num4(minAlpha(stars))});
    };
    auto haloClassicalRow = [&](const char* name, const std::vector<lve::StarErasure>& erasures) {
        std::vector<lve::Star> stars;
        lve::Image starless;
        lve::detectStars(sceneB, stars, starless, settings, &erasures);
        row({name, QString::number(stars.size()), num4(alphaAt(stars, cx, cy)), "-", "-",
             num4(minAlpha(stars)), num4(patchAt(stars, cx, cy)), num4(patchAt(stars, mx, cy))});
    };

    classicalRow("classical_none", none);
    classicalRow("classical_remove", remove);
    classicalRow("classical_keep", keep);
    // The residual-detection rows (ai_none, ai_remove, ai_keep, ai_keep_pass1,
    // ai_keep_pass2, halo_none, halo_blend) belong here once residual detection
    // is part of the engine.
    haloClassicalRow("halo_none_classical", none);
    haloClassicalRow("halo_blend_classical", blend);
    classicalRow("classical_overlap", overlap);
    out.flush();
    return 0;
}

int runEraserMode(const QStringList& args) {
    return args.isEmpty() ? 0 : runEraserSelfTest(args.at(0));
}

int runEraseStableSelfTest(const QString& reportPath) {
    SelfTestReport report(reportPath);

    // Five stars in a row, brighter to the right; the first erasure covers the
    // middle star entirely, the second clips the last one.
    std::vector<Src> sources;
    for (int i = 0; i < 5; ++i) sources.push_back({20.0 + 30.0 * i, 32, 0.5 + 0.08 * i, 2.0});
    const std::vector<lve::StarErasure> erasures{disc(80, 32, 13, 3, 0), disc(142, 32, 1.5, 0.5, 0)};
    const lve::StarDetectParams defaults;

    // The checks on residual detection, depth assignment and splicing run
    // before these once residual detection and star depths are in the engine.

    // Classical detection of the same scene on a 0.05 level.
    const lve::Image classicalScene = renderSources(160, 64, 0.05, sources);
    std::vector<lve::Star> plain, erased;
    lve::Image starless;
    lve::detectStars(classicalScene, plain, starless, defaults, nullptr);
    lve::detectStars(classicalScene, erased, starless, defaults, &erasures);
    report.info("classicalCounts", QString::number(plain.size()) + '\t' + QString::number(erased.size()));
    report.check("classicalCountStable", !plain.empty() && plain.size() == erased.size());
    const bool flagged = std::any_of(erased.begin(), erased.end(), [](const lve::Star& s) {
        return s.excluded && s.spriteColour.empty() && s.depth < 0.0f;
    });
    report.check("classicalFullyErasedFlagged", flagged);
    return report.finish();
}

int runEraseStableMode(const QStringList& args) {
    return args.isEmpty() ? 0 : lvStatusForCount(runEraseStableSelfTest(args.at(0)));
}
