/*
 * Renders a scripted 3D camera flight through one image to numbered PNG frames. The image is split
 * into a starless base and a star list; the base gives the depth map, the depth map places the
 * stars, and base, depth and stars together become the scene that is rendered once per camera. The
 * starless layer comes from the first source that works: a given file, the cache, the AI
 * separation, or classical detection on the raw image. Bad input returns 2, while a frame that
 * cannot be written or a lack of memory returns 1.
 */
#include "selftest/Spike3dMode.h"

#include "QtBridge.h"
#include "lv_flight3d.h"
#include "lv_render3d.h"
#include "lv_stars.h"
#include "lv_xisf.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

// For console messages only; the image loader gets its paths through toStdString(), which is
// UTF-8.
std::string local(const QString& s) {
    return s.toLocal8Bit().toStdString();
}

// The stars-only light of `source` over `starless`: max(0, source - starless)
// per pixel and plane, each image's plane index clamped to its own last plane
// (a grey starless layer serves all three colour planes). Colour when the
// source has more than two planes, else grey.
lve::Image starResidual(const lve::Image& source, const lve::Image& starless) {
    lve::Image out(source.width, source.height, source.channels > 2 ? 1 : 0);
    // The count comes from the source and indexes both images, so the starless layer must have the
    // same width and height. runSpike3D checks this for a given file and for the AI's result.
    const size_t n = out.planeSize();
    for (int c = 0; c < out.channels; ++c) {
        const float* s = source.plane(std::min(c, source.channels - 1));
        const float* l = starless.plane(std::min(c, starless.channels - 1));
        float* o = out.plane(c);
        for (size_t i = 0; i < n; ++i) o[i] = std::max(0.0f, s[i] - l[i]);
    }
    return out;
}

// True when the image's samples cover all its planes.
bool complete(const lve::Image& img) {
    // usable() is tested first so that an unusable image never reaches the division. A 100 x 100
    // image with three planes needs 30000 samples; with 20000 the quotient is 2 and the test
    // fails.
    return img.usable() && img.data.size() / img.planeSize() >= size_t(img.channels);
}

// Prints "  N%" at each tens step of the AI's tile progress, once each.
class TenStepProgress {
public:
    void operator()(int done, int total) {
        // The product is formed in 64 bits so that a large tile count cannot overflow. A total of
        // zero counts as 0%.
        const int p = total > 0 ? int(int64_t(done) * 100 / total) : 0;
        // Compares tens, not percentages: after 12 is printed, 19 stays silent and 20 prints. The
        // starting -1 also divides to 0, so nothing appears below 10%.
        if (p / 10 != last_ / 10) {
            last_ = p;
            std::printf("  %d%%\n", p);
            std::fflush(stdout);
        }
    }

private:
    int last_ = -1;
};

} // namespace

int runSpike3D(const QString& scriptPath, const QString& imagePath, const QString& outDir,
               const QString& starlessPath, const AiStarSeparation& ai) {
    QFile scriptFile(scriptPath);
    if (!scriptFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "spike3d: cannot read script %s\n", local(scriptPath).c_str());
        return 2;
    }
    const QByteArray scriptBytes = scriptFile.readAll();
    const std::string text(scriptBytes.constData(), size_t(scriptBytes.size()));
    // Tested before parsing so that a script of another mode gets this message instead of a parser
    // error.
    if (!lve::isFlight3DScript(text)) {
        std::fprintf(stderr, "spike3d: not a 3D path - path_start needs mode=3d\n");
        return 2;
    }
    lve::Script3D script;
    std::string error;
    if (!lve::parseScript3D(text, script, &error)) {
        std::fprintf(stderr, "spike3d: script error: %s\n", error.c_str());
        return 2;
    }

    lve::Image source;
    lve::Wcs wcs;
    if (!lve::loadXisf(imagePath.toStdString(), source, wcs, &error)) {
        std::fprintf(stderr, "spike3d: cannot load %s: %s\n", local(imagePath).c_str(), error.c_str());
        return 2;
    }

    const lve::StarDetectParams detect; // the engine defaults, for every detection here
    lve::Image base;
    std::vector<lve::Star> stars;
    bool haveStarless = false;
    if (!starlessPath.isEmpty()) {
        lve::Wcs unused;
        if (!lve::loadXisf(starlessPath.toStdString(), base, unused, &error)) {
            std::fprintf(stderr, "spike3d: cannot load starless %s: %s\n", local(starlessPath).c_str(),
                         error.c_str());
            return 2;
        }
        // Only width and height have to agree; a grey layer for a colour image is fine, as
        // starResidual clamps the plane index.
        if (base.width != source.width || base.height != source.height) {
            std::fprintf(stderr, "spike3d: starless size does not match the image\n");
            return 2;
        }
        std::printf("spike3d: starless layer from %s\n", local(QFileInfo(starlessPath).fileName()).c_str());
        haveStarless = true;
    }

    const QString cachePath = starlessCachePath(imagePath);
    // A starless file given by the caller wins, and the cache is then not looked at.
    if (!haveStarless && QFileInfo::exists(cachePath)) {
        std::string reason;
        // Whatever a failed load leaves in base does no harm: the AI result or the classical
        // fallback below replaces it.
        if (loadStarlessCache(cachePath, source, base, reason)) {
            std::printf("spike3d: reusing cached AI starless\n");
            haveStarless = true;
        } else {
            std::fprintf(stderr, "spike3d: cached starless unreadable (%s), re-running AI\n", reason.c_str());
        }
    }

    if (!haveStarless) {
        std::string reason;
        lve::Image aiStarless;
        // Both callables are tested for being set before available() is called. Any failure in
        // this block only prints its reason and leaves haveStarless false, which leads to the
        // classical detection.
        if (!ai.available || !ai.run || !ai.available(reason)) {
            std::fprintf(stderr, "spike3d: AI star separation unavailable (%s)\n", reason.c_str());
        } else {
            std::printf("spike3d: running AI star separation...\n");
            std::fflush(stdout);
            TenStepProgress progress;
            // The lambda refers to the one progress object, so its last printed step survives
            // however the callback is passed on.
            bool ok = ai.run(source, aiStarless, reason, [&](int done, int total) { progress(done, total); });
            if (ok && (!complete(aiStarless) || aiStarless.width != source.width ||
                       aiStarless.height != source.height)) {
                // A result of another size cannot be subtracted from the image.
                ok = false;
                reason = "its result does not match the image's size";
            }
            if (!ok) {
                std::fprintf(stderr, "spike3d: AI star separation failed (%s)\n", reason.c_str());
            } else {
                std::printf("spike3d: AI starless done\n");
                // A cache that cannot be written is not worth a message: the
                // next run separates again.
                if (saveStarlessCache(cachePath, source, aiStarless))
                    std::printf("spike3d: cached to %s\n", local(QFileInfo(cachePath).fileName()).c_str());
                // Moved only after the cache has been saved, because the move gives up the
                // contents of aiStarless.
                base = std::move(aiStarless);
                haveStarless = true;
            }
        }
    }

    if (haveStarless) {
        // With a starless base, what remains of the source is star light, so detection works on
        // that difference and not on the nebula behind it.
        const lve::Image residual = starResidual(source, base);
        lve::detectStarsFromResidual(residual, stars, detect);
    } else {
        std::printf("spike3d: falling back to classical star detection on the raw image\n");
        lve::Image starless;
        lve::detectStars(source, stars, starless, detect);
        // If the classical detection yields no usable starless image, the source itself becomes
        // the base, stars included.
        base = starless.usable() ? std::move(starless) : source;
    }

    // Setting the variable to any non-empty value skips the recolouring.
    if (qEnvironmentVariableIsEmpty("LV_NO_TRUECOLOR")) lve::recolorStarSpritesFromSource(stars, source);

    lve::Image depth;
    // Built from the base, not the source, so that removed stars do not shape the depth. It has to
    // come before assignStarDepths, which reads it.
    lve::buildDepthMap(base, lve::LVParams{}, lve::DepthInputs{}, depth);

    lve::StarDepthParams starDepth;
    starDepth.model = 2;
    // Plane, range and floatation follow the script; the other fields set here are fixed, so a
    // script cannot change them.
    starDepth.plane = script.starPlane;
    starDepth.range = script.starRange;
    starDepth.floatation = script.starFloatation;
    starDepth.pop = 0.0f;
    starDepth.keepBrightest = 0;
    lve::assignStarDepths(depth, stars, starDepth);

    lve::Scene3D scene;
    lve::buildScene3D(base, depth, stars, script.scene, scene);

    // The result is not tested here: a folder that could not be made shows up as a failed save of
    // the first frame.
    QDir().mkpath(outDir);
    QElapsedTimer clock;
    clock.start();
    // One frame per camera of the script. A script without cameras writes no picture and still
    // returns 0.
    const size_t frames = script.cameras.size();
    std::printf("spike3d: %dx%d source, %zu cloud particles, %zu stars, %zu frames\n", source.width,
                source.height, scene.cloud.size(), scene.stars.size(), frames);
    std::fflush(stdout);

    lve::Image frame;
    for (size_t i = 0; i < frames; ++i) {
        lve::render3D(scene, script.cameras[i], script.render, frame);
        const QImage picture = lve_qt::toQImage(frame);
        // The number is padded to four digits, as in frame_0012.png, so names sort in frame order
        // up to 9999. A file of the same name from an earlier run is replaced.
        const QString path =
            QStringLiteral("%1/frame_%2.png").arg(outDir).arg(qulonglong(i), 4, 10, QChar('0'));
        if (!picture.save(path)) {
            std::fprintf(stderr, "spike3d: cannot write %s\n", local(path).c_str());
            // Stops at the first frame that fails; the frames already written stay in the folder.
            return 1;
        }
        // Prints the first frame, every tenth after it and the last: of 25 frames, 1, 11, 21 and
        // 25.
        if (i % 10 == 0 || i + 1 == frames) {
            std::printf("  frame %zu/%zu\n", i + 1, frames);
            std::fflush(stdout);
        }
    }
    // The time covers rendering and saving only, as the clock starts after the scene is built.
    std::printf("spike3d: done in %.1f s -> %s\n", double(clock.elapsed()) / 1000.0, local(outDir).c_str());
    return 0;
}

int runSpike3DMode(const QStringList& args) {
    // Script, image and output folder are required; the fourth argument, a starless image, is
    // optional.
    if (args.size() < 3) return 2;
    try {
        return runSpike3D(args.at(0), args.at(1), args.at(2), args.size() > 3 ? args.at(3) : QString());
    } catch (const std::bad_alloc&) {
        // A large image or frame size can ask for more than the machine has:
        // say so instead of ending without a word.
        std::fprintf(stderr, "spike3d: not enough memory for this image and frame size\n");
        return 1;
    }
}
