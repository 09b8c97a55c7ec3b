// The starless and stars-only layer views: synthetic catalog stars, a loaded pair, AI
// separation, or a classical detection that these views cache for themselves (without erasures).
#include "pipeline/RenderPipeline.h"

#include <algorithm>

namespace {

// Builds one of two pictures, the image without stars or the stars alone, from the first star
// source that applies, tried in a fixed order. The synthetic and AI branches draw the pipeline's
// shared star list, while the classical branch detects into its own list and starless image, so
// viewing a layer leaves the shared list alone. That private result is kept under a key and reused
// by both views. The caller gets false when there is no image or the chosen layer holds no usable
// pixels.
bool holdsPixels(const lve::Image& img) {
    return img.usable() && img.data.size() >= img.planeSize() * size_t(img.channels);
}

// Every star drawn flat (no parallax, scaling, occlusion or depth image) into an all-zero colour image.
lve::Image flatStars(const std::vector<lve::Star>& stars, int w, int h, double convergence) {
    // The third argument asks for colour; the residual further down passes 0 there to get a grey
    // image.
    lve::Image out(w, h, 1);
    lve::drawStarSprites(stars, out, 0.0, convergence, 0.0, 0.0, 0.0, 0.0, -1.0, -1.0);
    return out;
}

} // namespace

bool RenderPipeline::buildLayerView(OutputView view, lve::Image& out, QString* description) {
    if (!doc.imageLoaded()) return false;
    const auto describe = [description](const QString& text) {
        if (description) *description = text;
    };

    // The order of the tests matters: ensureCatalog() runs only once synthetic stars are on and a
    // sky solution exists.
    if (doc.params.syntheticStarsEnabled && doc.hasSkySolution() && ensureCatalog()) {
        // Must come before baseImage() and stars are read, since both are used here as this call
        // leaves them.
        prepareInputs();
        const lve::Image& base = baseImage();
        if (view == OutputView::Starless) {
            out = base;
            describe(QStringLiteral("Starless image  -  synthetic-stars base"));
        } else {
            out = flatStars(stars, base.width, base.height, doc.params.convergence);
            describe(QStringLiteral("Stars only  -  %1 synthetic stars").arg(stars.size()));
        }
        return true;
    }

    if (doc.pairWithStarless()) {
        if (view == OutputView::Starless) {
            out = doc.starlessLayer;
            describe(QStringLiteral("De-starred base  -  project starless"));
        } else {
            out = doc.starsLayer;
            describe(QStringLiteral("Detected stars  -  project stars layer"));
        }
        // The text is set before this check, so a description can come back together with false.
        return out.usable();
    }

    // An AI result of another size than the source cannot stand in for it.
    const bool ai = ensureAiStarless() && aiStarlessMatchesSource();
    const lve::Image* layer = nullptr;
    const std::vector<lve::Star>* found = nullptr;
    // Declared at function level because found may point to it until the end.
    const std::vector<lve::Star> none;
    if (ai) {
        layer = &aiStarless;
        found = &none;
    } else {
        const lve::StarDetectParams detect = settings.detect;
        // The key covers the image generation and the four detection settings, so a change in one
        // of them detects again. The usable() test below also forces a detection when the image
        // was released while the key still matched.
        const uint64_t key = StageKey()
                                 .add(doc.imageGeneration)
                                 .add(detect.backgroundScale)
                                 .add(detect.threshold)
                                 .add(detect.minBrightness)
                                 .add(detect.maxStarRadius)
                                 .value();
        if (key != layerViewKey || !layerViewStarless.usable()) {
            layerViewStars.clear();
            // The earlier value is put back rather than false, so a caller that had already raised
            // the flag keeps it raised.
            const bool was = inputsInProgress;
            inputsInProgress = true;
            lve::detectStars(doc.sourceImage, layerViewStars, layerViewStarless, detect, nullptr);
            inputsInProgress = was;
            ++counters.layerDetections;
            layerViewKey = key;
        }
        layer = &layerViewStarless;
        found = &layerViewStars;
    }
    if (!holdsPixels(*layer)) return false;

    if (view == OutputView::Starless) {
        out = *layer;
        describe(ai ? QStringLiteral("Starless image  -  AI star separation")
                    : QStringLiteral("Starless image  -  %1 stars removed").arg(found->size()));
        return true;
    }

    // cachedDepth() is called for its effects and its result is ignored; the star depths are read
    // only after it. Stars with a depth below 0 are not counted in k: with 500 stars, 300 of them
    // at 0 or more, the text says 300 of 500.
    if (ai) {
        prepareInputs();
        cachedDepth();
        out = flatStars(stars, doc.sourceImage.width, doc.sourceImage.height, doc.params.convergence);
        const size_t n = stars.size();
        const size_t k = size_t(
            std::count_if(stars.begin(), stars.end(), [](const lve::Star& s) { return s.depth >= 0.0f; }));
        describe(k != n ? QStringLiteral("Stars only  -  AI star separation, %1 of %2 stars (Max stars)")
                              .arg(k)
                              .arg(n)
                        : QStringLiteral("Stars only  -  AI star separation, %1 stars").arg(k));
        return true;
    }

    // The residual of the classical detection. A grey source gives a grey residual (a colour image
    // filled in its first plane only would show red stars).
    const int w = doc.sourceImage.width, h = doc.sourceImage.height;
    const bool colour = doc.sourceImage.channels >= 3 && layer->channels >= 3;
    lve::Image residual(w, h, colour ? 1 : 0);
    // The smallest channel count wins, so no plane is read or written that one of the three images
    // lacks.
    const int planes = std::min({layer->channels, doc.sourceImage.channels, residual.channels});
    const size_t n = residual.planeSize();
    // If the sizes differ or the source holds too few samples, the subtraction is skipped and the
    // residual stays as constructed.
    if (layer->width == w && layer->height == h &&
        doc.sourceImage.data.size() >= n * size_t(doc.sourceImage.channels)) {
        for (int p = 0; p < planes; ++p) {
            const float* s = doc.sourceImage.plane(p);
            const float* l = layer->plane(p);
            float* o = residual.plane(p);
            // Clamped at 0 where the filled-in background is brighter than the source: 0.8 - 0.3
            // gives 0.5, but 0.30 - 0.35 gives 0.
            for (size_t i = 0; i < n; ++i) o[i] = std::max(s[i] - l[i], 0.0f);
        }
    }
    out = std::move(residual);
    describe(QStringLiteral("Stars only  -  %1 found").arg(found->size()));
    return true;
}
