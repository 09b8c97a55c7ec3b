// The AI star separation step: the model runs at most once per image, on demand, under the host's
// modal progress display; the stars-only image is the source minus the model's starless result. The star catalog set is opened here too, lazily and once per setting.
#include "pipeline/RenderPipeline.h"

#include "AppSettings.h"
#include "lv_aidepth.h"
#include "lv_starless_ai.h"

#include <QFileInfo>
#include <QScopedValueRollback>

#include <algorithm>

// Supplies the engine calls behind the pipeline and fills two caches on demand: the starless image
// with its star difference, and the open catalog. The separation reaches its model through the
// callables in Engines, so both its availability test and its run can be replaced together. Each
// ensure method returns whether its result can be used and is cheap to call again, because a
// success is kept and a failure is remembered under a key.
RenderPipeline::Engines RenderPipeline::realEngines() {
    Engines e;
    e.starlessAvailable = [] { return lve::StarlessAI::available(); };
    e.starlessRun = [](const lve::Image& src, lve::Image& out, std::string* why, const lve::TileProgress& p) {
        return lve::StarlessAI::run(src, out, why, p, 512, 64);
    };
    e.aiDepthPresent = [] { return lve::AiDepth::modelPresent(); };
    e.aiDepthCompute = [](const lve::Image& src, int w, int h, lve::Image& out, std::string* why) {
        return lve::AiDepth::compute(src, w, h, out, why);
    };
    return e;
}

bool RenderPipeline::aiStarlessMatchesSource() const {
    return aiStarless.usable() && aiStarless.width == doc.sourceImage.width &&
           aiStarless.height == doc.sourceImage.height;
}

bool RenderPipeline::ensureAiStarless() {
    if (doc.pairWithStarless()) return false;
    if (!settings.aiSeparation) return false;
    if (!engines.starlessAvailable || !engines.starlessAvailable()) return false;
    // Tested after the settings, so switching the separation off returns false but keeps the
    // finished result for when it is switched on again.
    if (aiStarlessValid) return true;
    if (!doc.imageLoaded()) return false;

    // A run that failed for this image and model is not repeated (with its minutes-long dialog) on
    // every later pass.
    const QString attemptKey = QString::number(doc.imageGeneration) + QLatin1Char('|') +
                               QString::fromStdString(lve::StarlessAI::modelPath());
    if (attemptKey == aiStarlessFailedKey) return false;

    // Restored to its earlier value on every way out, an exception included.
    const QScopedValueRollback<bool> preparing(inputsInProgress, true);

    std::string why;
    lve::Image result;
    ++counters.aiSeparations;
    bool ok = false;
    // Captures locals by reference and `ok` is read right after the hook returns, so the hook must
    // have finished the run by then. A hook that never calls it counts as a failed run.
    const auto run = [&](const lve::TileProgress& progress) {
        ok = engines.starlessRun && engines.starlessRun(doc.sourceImage, result, &why, progress);
    };
    if (hooks.modalAiRun)
        hooks.modalAiRun(run);
    else
        run({});
    if (ok) {
        aiStarless = std::move(result);
        // Emptied first: a result that fails the checks below then leaves no stars from an earlier
        // run.
        aiStars = lve::Image();
        if (aiStarlessMatchesSource() &&
            aiStarless.data.size() >= aiStarless.planeSize() * size_t(aiStarless.channels) &&
            doc.sourceImage.data.size() >= doc.sourceImage.planeSize() * size_t(doc.sourceImage.channels)) {
            aiStars = lve::Image(aiStarless.width, aiStarless.height, aiStarless.kind);
            const size_t n = aiStars.planeSize();
            const int planes = std::min(aiStars.channels, aiStarless.channels);
            for (int c = 0; c < planes; ++c) {
                // A source with fewer channels lends its first plane: one channel against a
                // three-channel result uses plane 0 three times.
                const float* s = doc.sourceImage.plane(c < doc.sourceImage.channels ? c : 0);
                const float* l = aiStarless.plane(c);
                float* o = aiStars.plane(c);
                // Source 0.8 over starless 0.3 leaves 0.5; where the model came out brighter than
                // the source, the negative difference becomes 0.
                for (size_t i = 0; i < n; ++i) o[i] = std::clamp(s[i] - l[i], 0.0f, 1.0f);
            }
        }
        aiStarlessValid = true;
        aiStarlessFailedKey.clear();
    } else {
        aiStarlessFailedKey = attemptKey;
        if (hooks.message)
            hooks.message(QStringLiteral("AI star separation failed: %1").arg(QString::fromStdString(why)), 0);
    }
    return aiStarlessValid;
}

bool RenderPipeline::ensureCatalog() {
    const QString path = appcfg::gaiaCatalogResolved();
    if (path.isEmpty()) {
        openedCatalogPath.clear();
        return false;
    }
    const QString packDir = appcfg::starPackScanDir();
    // Unchanged paths answer from the set already open, so a failed open is not retried until a
    // path changes.
    if (path == openedCatalogPath && packDir == openedPackDir) return catalogSet.fileCount() > 0;

    openedCatalogPath = path;
    openedPackDir = packDir;
    std::string err;
    ++counters.catalogOpens;
    const bool ok = catalogSet.open(path.toStdString(), &err, packDir.toStdString());
    catalogStatus.clear();
    if (ok && catalogSet.fileCount() > 1) {
        catalogStatus =
            QStringLiteral("%1M stars").arg(double(catalogSet.totalStars()) / 1000000.0, 0, 'f', 1);
        const QString message =
            QStringLiteral("Extended star catalog: %1 - %2.").arg(QFileInfo(path).fileName(), catalogStatus);
        if (hooks.message) hooks.message(message, 6000);
    }
    // Appended whether or not the open succeeded, so a star count and an error can share the
    // status, separated by a semicolon.
    if (!err.empty()) {
        if (!catalogStatus.isEmpty()) catalogStatus += QStringLiteral("; ");
        catalogStatus += QString::fromUtf8(err.c_str());
    }
    return ok;
}
