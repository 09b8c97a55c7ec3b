// The depth editor's working-resolution and effects/blob/picture modes.
#include "selftest/DepthEditModes.h"

#include "depthedit/DepthEditorWindow.h"

#include "lv_depthedit.h"
#include "lv_depthedit_checks.h"

#include <QFile>
#include <QLayout>
#include <QPixmap>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Builds a test image row by row, so in an 800-wide image the pixel (3, 2) lands at index 1603.
// The value parameter is a plain function pointer, which accepts only lambdas without captures;
// that is why callers write limits such as 799 out instead of using W. Changing an image size
// means changing those numbers too.
lve::Image plane(int w, int h, float (*value)(int x, int y)) {
    lve::Image img(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.data[size_t(y) * size_t(w) + size_t(x)] = value(x, y);
    return img;
}

// Fills one edit action from loose values. The kind is a plain int so that loops can pass a
// counter, and the defaults give option 0 and the full amount of 1.0.
lve::DepthAction action(const lve::Image& mask, float feather, int grow, int kind, double p1, double p2,
                        int option = 0, double amount = 1.0) {
    lve::DepthAction a;
    a.coverage = mask;
    a.feather = feather;
    a.grow = grow;
    a.effect = kind;
    a.p1 = p1;
    a.p2 = p2;
    a.option = option;
    a.amount = amount;
    return a;
}

} // namespace

// Adds up the failure counts of four editor self-tests that share one text. That text goes to
// standard error only when the sum is not zero, so a passing run prints just the verdict line.
int runUndoDepthMode(const QStringList&) {
    QString text;
    int failures = 0;
    DepthEditorWindow history; // stays alive until the mode ends
    failures += history.selftestUndoRedo(&text);
    {
        // Each block destroys its window before the next is built, so no edit state passes from
        // one check to another.
        DepthEditorWindow w;
        failures += w.selftestDeferredEffect(&text);
    }
    {
        DepthEditorWindow w;
        failures += w.selftestPeakScale(&text);
    }
    {
        DepthEditorWindow w;
        failures += w.selftestAdjRow(&text);
    }
    if (failures != 0) {
        std::fputs(text.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    std::printf("undo-depth: history / None / deferred gizmo / peak scale / adjust rows %s\n",
                failures == 0 ? "OK" : "FAILED");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

int runContourMode(const QStringList&) {
    // The engine reports shape failures through this callback as they are found, while the panel
    // check gathers its text first. Both counts go into one sum. Messages pass through QString to
    // reach the console's local encoding.
    int failures = lve::checkContourShapes([](const std::string& message) {
        std::fprintf(stderr, "  %s\n", QString::fromStdString(message).toLocal8Bit().constData());
    });
    {
        DepthEditorWindow w;
        QString text;
        const int panel = w.selftestEffectCombo(&text);
        if (panel != 0) std::fputs(text.toLocal8Bit().constData(), stderr);
        failures += panel;
    }
    // Standard error is flushed before the verdict is printed, so the details come first when both
    // streams go to the same place.
    std::fflush(stderr);
    std::printf("contour: distance field / ramp / pinch / thin / smoothing / save / panel %s\n",
                failures == 0 ? "OK" : "FAILED");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

// Computes a reference depth straight from the action, then passes the same action through an
// editor at each working scale and recomputes from what the editor hands back. Both results are
// full size, so what differs comes from the trip through the working resolution.
int runDepthResMode(const QStringList&) {
    const int W = 800, H = 600;
    const lve::Image base = plane(W, H, [](int x, int) { return float(x) / 799.0f; });
    const lve::Image source = plane(W, H, [](int x, int) { return x <= 399 ? 0.15f : 0.85f; });
    const lve::Image mask =
        plane(W, H, [](int x, int y) { return x >= 200 && x <= 599 && y >= 150 && y <= 449 ? 1.0f : 0.0f; });
    const lve::DepthAction a = action(mask, 12, 8, int(lve::DepthEffect::Offset), 0.3, 0.5);
    lve::Image ref;
    lve::recomputeDepth(base, {a}, source, ref);
    int failures = 0;
    for (const double s : {1.0, 0.5, 0.25}) {
        DepthEditorWindow editor;
        editor.setWorkingScale(s);
        editor.openWith(base, source, {a});
        // The expected canvas widths are 800, 400 and 200. Scales from 0.999 up count as full size
        // and skip the rounding.
        const int want = s >= 0.999 ? W : int(std::lround(W * s));
        const bool widthOk = editor.workingBase().width == want;
        const std::vector<lve::DepthAction> acts = editor.fullResActions();
        const bool coverOk =
            !acts.empty() && acts.front().coverage.width == W && acts.front().coverage.height == H;
        // A feather of 12 should come back as about 12, whatever the scale; the test below accepts
        // values between 10.2 and 14.16. With no actions the ratio is a neutral 1.0, and coverOk
        // fails the scale instead.
        const double ratio = acts.empty() ? 1.0 : acts.front().feather / 12.0;
        lve::Image r;
        lve::recomputeDepth(base, acts, source, r);
        double mean = 0, worst = 0;
        // An empty result has no pixels to average, so the mean is set to 1, far over the 0.01
        // limit, and the scale fails.
        if (r.planeSize() == 0) {
            mean = 1;
        } else if (r.planeSize() == ref.planeSize()) {
            for (size_t i = 0; i < r.planeSize(); ++i) {
                const double d = std::fabs(double(r.data[i]) - double(ref.data[i]));
                mean += d;
                worst = std::max(worst, d);
            }
            mean /= double(r.planeSize());
        }
        // The mean decides, while the worst pixel is only printed. A few pixels along the mask's
        // soft edge may differ more after scaling without failing the check.
        const bool ok = ratio > 0.85 && ratio < 1.18 && widthOk && coverOk && mean < 0.01;
        if (!ok) ++failures;
        std::printf(
            "%s  scale %.2f  canvas %dx%d (want %d wide)  cover back %s  feather x%.2f  mean dR %.5f  "
            "worst %.3f\n",
            ok ? "ok  " : "FAIL", s, editor.workingBase().width, editor.workingBase().height, want,
            coverOk ? "full" : "WRONG", ratio, mean, worst);
        editor.close();
    }
    std::printf("\n%d failure(s)\n", failures);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

int runDepthEditMode(const QStringList& args) {
    // value() returns an empty string when the argument is absent, so the outputs would then be
    // named ".txt" and "_editor.png" in the current folder.
    const QString basePath = args.value(0);
    const QString reportPath = basePath + QStringLiteral(".txt");
    const QString picturePath = basePath + QStringLiteral("_editor.png");
    QString text;
    QTextStream out(&text);
    int failures = 0;

    const int W = 240, H = 180;
    const lve::Image base = plane(W, H, [](int x, int) { return float(x) / 239.0f; });
    const lve::Image source = plane(W, H, [](int x, int) { return x <= 119 ? 0.1f : 0.8f; });
    const lve::Image rect =
        plane(W, H, [](int x, int y) { return x >= 60 && x <= 179 && y >= 40 && y <= 139 ? 1.0f : 0.0f; });

    // Six effects over the rectangle.
    const char* names[] = {"Offset", "Blur", "Spherize", "BumpDark", "Flatten", "Gradient"};
    // Takes mean and variance over the 120 x 100 = 12000 pixels where rect is 1, the variance as
    // mean of squares minus squared mean. The loop limits repeat those of rect and must move with
    // them.
    const auto stats = [&](const lve::Image& d, double& mean, double& var) {
        double s = 0, s2 = 0;
        int n = 0;
        for (int y = 40; y <= 139; ++y)
            for (int x = 60; x <= 179; ++x) {
                const double v = d.data[size_t(y) * size_t(W) + size_t(x)];
                s += v;
                s2 += v * v;
                ++n;
            }
        mean = s / n;
        var = s2 / n - mean * mean;
    };
    // The counter is both the effect kind and the index into names, so the order of the names must
    // follow the effect numbers. Each round starts from a fresh copy of the base, which keeps one
    // effect from feeding the next.
    for (int t = 0; t <= 5; ++t) {
        const lve::DepthAction a = action(rect, 0, 0, t, 0.3, 0.5);
        lve::Image depth = base;
        double m0 = 0, v0 = 0, m1 = 0, v1 = 0;
        stats(depth, m0, v0);
        lve::Image derived;
        lve::deriveMask(a, derived);
        lve::applyActionTo(depth, a, derived, source);
        stats(depth, m1, v1);
        bool ok = true;
        // A NaN fails this test as well, since both comparisons are false for it.
        for (const float v : depth.data) ok = ok && v >= 0.0f && v <= 1.0f;
        // The ramp averages 0.5 over the rectangle, so Offset with 0.3 has to lift the mean above
        // 0.7. Flatten, effect 4, has to bring the variance of about 0.021 below half. The other
        // effects are held to the 0..1 range alone.
        if (t == 0) ok = ok && m1 > m0 + 0.2;
        if (t == 4) ok = ok && v1 < 0.5 * v0;
        if (!ok) ++failures;
        out << "  " << names[t] << ": meanBefore=" << QString::number(m0, 'f', 3)
            << " meanAfter=" << QString::number(m1, 'f', 3) << " var " << QString::number(v0, 'f', 4) << "->"
            << QString::number(v1, 'f', 4) << (ok ? "  OK" : "  FAIL") << "\n";
    }

    // The blob's round trip, and the same blob without its amounts.
    std::vector<lve::DepthAction> list;
    // The three actions differ in nearly every field: feather 0, 3, 6, grow -1, 0, 1, effect 0, 2,
    // 4 and amount 1.0, 0.75, 0.5. Entries that came back swapped or with a default in place would
    // show up.
    for (int k = 0; k < 3; ++k)
        list.push_back(action(rect, float(3 * k), k - 1, 2 * k, 0.1 * k, 0.2 + 0.1 * k, k, 1.0 - 0.25 * k));
    const std::vector<uint8_t> blob = lve::serializeActions(list, W, H);
    const bool magicOk =
        blob.size() >= 4 && blob[0] == 'V' && blob[1] == 'L' && blob[2] == 'D' && blob[3] == 'M';
    std::vector<lve::DepthAction> back;
    // The size test comes first and the loop runs only while roundTrip holds, so back is never
    // indexed unless it has three entries.
    bool roundTrip = lve::deserializeActions(blob.data(), blob.size(), W, H, back) && back.size() == 3;
    for (size_t k = 0; roundTrip && k < 3; ++k)
        roundTrip = back[k].effect == list[k].effect && back[k].grow == list[k].grow &&
                    back[k].feather == list[k].feather && std::fabs(back[k].p1 - list[k].p1) <= 1e-9 &&
                    std::fabs(back[k].amount - list[k].amount) <= 1e-9 && back[k].coverage.width == W &&
                    back[k].coverage.height == H;
    if (!(magicOk && roundTrip)) ++failures;
    out << "  LVDM blob: " << blob.size() << " B  magic=" << (magicOk ? "VLDM" : "BAD") << "  round-trip "
        << (roundTrip ? "OK" : "FAIL") << "\n";
    // Drops the last 32 bytes to imitate a blob saved without amounts. The size test keeps the
    // unsigned subtraction from wrapping on a shorter blob.
    const size_t cut = blob.size() >= 32 ? blob.size() - 32 : 0;
    std::vector<lve::DepthAction> old;
    bool fullyApplied = lve::deserializeActions(blob.data(), cut, W, H, old) && old.size() == 3;
    // The saved amounts were 1.0, 0.75 and 0.5, yet all must now read 1.0, while p1 still matches.
    // This shows that the shortened blob loses the amounts and keeps the rest.
    for (size_t k = 0; fullyApplied && k < 3; ++k)
        fullyApplied = std::fabs(old[k].amount - 1.0) <= 1e-12 && std::fabs(old[k].p1 - list[k].p1) <= 1e-9;
    if (!fullyApplied) ++failures;
    out << "  pre-Amount blob: " << cut << " B  opens fully applied " << (fullyApplied ? "OK" : "FAIL")
        << "\n";

    // An editor restored from a blob, grabbed whole.
    const std::vector<uint8_t> pictureBlob =
        lve::serializeActions({action(rect, 6, 0, int(lve::DepthEffect::Offset), 0.35, 0.5),
                               action(rect, 0, 0, int(lve::DepthEffect::Spherize), 0.6, 0.5)},
                              W, H);
    {
        DepthEditorWindow editor;
        // The picture is 900 x 640 even where the face would ask for more room.
        if (editor.layout()) editor.layout()->setSizeConstraint(QLayout::SetNoConstraint);
        editor.setMinimumSize(0, 0);
        editor.resize(900, 640);
        // Loading comes after the window has its fixed size, and the grab below paints the editor
        // without showing it.
        editor.loadActions(base, source, std::vector<unsigned char>(pictureBlob.begin(), pictureBlob.end()));
        const bool restored = !editor.regions().empty();
        if (!restored) ++failures;
        out << "  editor grab: " << (restored ? "2 actions restored" : "NO actions!") << "\n";
        // A picture nobody can look at is a failed check, not a silent loss.
        if (!editor.grab().save(picturePath)) {
            ++failures;
            out << "  the editor picture could not be written to " << picturePath << "\n";
            std::fprintf(stderr, "depthedit: cannot write %s\n", picturePath.toLocal8Bit().constData());
        }
    }

    if (failures == 0)
        out << "ALL PASS\n";
    else
        out << failures << " FAILURES\n";
    out.flush();
    QFile report(reportPath);
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed flush counts as not written, because a buffered file may show a
    // full disk only when flushed.
    const bool written = report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) &&
                         report.write(bytes) == bytes.size() && report.flush();
    if (!written) {
        // A verdict nobody can read is not a pass.
        std::fprintf(stderr, "depthedit: cannot write %s\n", reportPath.toLocal8Bit().constData());
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
