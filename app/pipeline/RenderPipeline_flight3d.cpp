// The 3-D flight stage: compiling a flight, keeping its point-cloud scene in step with the playback
// depth, the base and the stars through the scene key, and rendering flight frames and stereo eyes
// on the processor.
#include "pipeline/RenderPipeline.h"

#include "pipeline/Flight3D.h"

#include "lv_render.h"

namespace {

bool usableImage(const lve::Image& image) {
    return image.width > 0 && image.height > 0 && image.channels > 0;
}

// A copy of the stars without their sprite colour and alpha (boxes and everything else kept): each
// star's sprite steps aside while the star is copied, and is back in place when this returns or throws.
std::vector<lve::Star> withoutSprites(std::vector<lve::Star>& stars) {
    std::vector<lve::Star> out;
    out.reserve(stars.size());
    for (lve::Star& s : stars) {
        std::vector<float> colour, alpha;
        std::swap(s.spriteColour, colour);
        std::swap(s.spriteAlpha, alpha);
        try {
            out.push_back(s);
        } catch (...) {
            std::swap(s.spriteColour, colour);
            std::swap(s.spriteAlpha, alpha);
            throw;
        }
        std::swap(s.spriteColour, colour);
        std::swap(s.spriteAlpha, alpha);
    }
    return out;
}

// Moves the sprites of `owner` into the same stars of `borrower` (the same list with other depths:
// both depth assignments set depths in place) for its lifetime; the destructor moves them back.
class SpritesLent {
public:
    SpritesLent(std::vector<lve::Star>& owner, std::vector<lve::Star>& borrower)
        : owner_(owner), borrower_(borrower), lent_(owner.size() == borrower.size()) {
        if (lent_) swapAll();
    }
    ~SpritesLent() {
        if (lent_) swapAll();
    }
    SpritesLent(const SpritesLent&) = delete;
    SpritesLent& operator=(const SpritesLent&) = delete;

private:
    void swapAll() noexcept {
        for (size_t i = 0; i < owner_.size(); ++i) {
            std::swap(owner_[i].spriteColour, borrower_[i].spriteColour);
            std::swap(owner_[i].spriteAlpha, borrower_[i].spriteAlpha);
        }
    }
    std::vector<lve::Star>& owner_;
    std::vector<lve::Star>& borrower_;
    bool lent_;
};

} // namespace

QString RenderPipeline::scene3DKey() const {
    const Flight3DStage& f = playback.flight3D;
    Scene3DKeyInputs in;
    in.finalDepthKey = finalDepthKey;
    in.imageGeneration = doc.imageGeneration;
    in.detectionKey = detectionKey;
    in.starCount = int(stars.size());
    in.scene = f.flight.scene;
    in.starDepthModel = doc.params.starDepthModel;
    in.starPlane = f.flight.starPlane;
    in.starRange = f.flight.starRange;
    in.starFloatation = f.flight.starFloatation;
    in.convergence = playback.convergence;
    return ::scene3DKey(in);
}

void RenderPipeline::ensureScene3D() {
    Flight3DStage& f = playback.flight3D;
    const lve::Image& base = baseImage();
    // Cache workers read the scene while a build runs: it changes only between builds.
    if (playback.frames.building()) return;
    if (!doc.flight3DActive || !usableImage(base) || !usableImage(playbackDepth)) return;
    const QString key = scene3DKey();
    if (key == f.builtKey && f.hasScene()) return;
    // Workers still making frames read the scene.
    playback.frames.halt();

    // The window's star list and its caches stay as they are: the scene's star depths go on a copy,
    // with the flight's own star plane, range and floatation. The copy leaves out the sprites (the
    // depths read positions and brightness): the scene takes a copy of every sprite itself, and a
    // second one here would hold all the sprites three times at once (tens of thousands of stars).
    std::vector<lve::Star> copy = withoutSprites(stars);
    if (!copy.empty() && !syntheticActive) {
        lve::StarDepthParams sp;
        sp.model = doc.params.starDepthModel;
        sp.plane = f.flight.starPlane;
        sp.range = f.flight.starRange;
        sp.floatation = f.flight.starFloatation;
        sp.pop = float(settings.starPop);
        sp.keepBrightest = doc.params.starMaxRendered;
        bool placed = false;
        if (sp.model == 3 && doc.hasSkySolution() && ensureCatalog()) {
            lve::CatalogMatchResult result; // only the depths are wanted here
            placed =
                lve::assignCatalogStarDepths(playbackDepth, copy, sp, lve::catalogDepthParamsFor(doc.params),
                                             doc.wcs, catalogSet, 2016.0, &result, &catalogMatchCache);
        }
        if (!placed) lve::assignStarDepths(playbackDepth, copy, sp);
    }
    {
        // The window's sprites lent to the copy for the build, and given back however it ends.
        // The sprites step aside and come back as they were; the kept finiteness is dropped all the
        // same rather than trusted across the exchange.
        starListWritten();
        SpritesLent lent(stars, copy);
        lve::buildScene3D(base, playbackDepth, copy, flightSceneParams(f.flight, playback.convergence),
                          f.scene);
    }
    ++f.sceneBuilds;
    f.builtKey = key;
}

QString RenderPipeline::compileFlight3D(const QString& text) {
    Flight3DStage& f = playback.flight3D;
    if (playback.frames.building()) return playback.flybyStatus; // workers read the flight
    // The same text compiles to the same flight: frames being made from it go on.
    if (doc.flight3DActive && !f.cameras.empty() && text == f.compiledText) {
        ensureScene3D();
        return flight3DCompileStatus(text, true, std::string(), int(f.cameras.size()));
    }
    // Workers still making frames read the flight and its cameras.
    playback.frames.halt();
    lve::Script3D compiled; // starts from the flight defaults
    std::string error;
    if (!lve::parseScript3D(text.toStdString(), compiled, &error)) {
        doc.flight3DActive = false;
        f.cameras.clear();
        f.compiledText.clear();
        return flight3DCompileStatus(text, false, error, 0);
    }
    const bool rebuild = sceneShapingChanged(f.flight, compiled);
    f.flight = compiled;
    f.cameras = f.flight.cameras;
    f.compiledText = text;
    doc.flight3DActive = true;
    if (rebuild) f.builtKey.clear();
    ensureScene3D();
    return flight3DCompileStatus(text, true, std::string(), int(f.cameras.size()));
}

void RenderPipeline::leaveFlight3D() {
    if (playback.frames.building()) return; // workers read the flight
    playback.frames.halt();
    doc.flight3DActive = false;
    playback.flight3D.leave();
}

void RenderPipeline::render3DInto(int i, int w, int h, lve::Image& out, int threads) const {
    render3DInto(i, w, h, doc.params, out, threads);
}

void RenderPipeline::render3DInto(int i, int w, int h, const lve::LVParams& post, lve::Image& out,
                                  int threads, int bands, std::atomic<int>* progress) const {
    const Flight3DStage& f = playback.flight3D;
    if (i < 0 || size_t(i) >= f.cameras.size() || !f.hasScene()) return;
    lve::Render3DParams settings = flightRenderParams(f.flight, w, h, true);
    settings.threads = threads;
    settings.bands = bands;
    settings.progressPermille = progress;
    lve::render3D(f.scene, f.cameras[size_t(i)], settings, out);
    lve::applyPost(out, post);
}

void RenderPipeline::render3DEyeInto(int i, int w, int h, double eye, lve::Image& out, int threads) const {
    const Flight3DStage& f = playback.flight3D;
    if (i < 0 || size_t(i) >= f.cameras.size() || !f.hasScene()) return;
    const lve::Camera3D camera = stereoEyeCamera(f.cameras[size_t(i)], eye, double(doc.params.parallaxAmount),
                                                 double(f.flight.scene.refDist), h);
    lve::Render3DParams settings = flightRenderParams(f.flight, w, h, false);
    settings.threads = threads;
    lve::render3D(f.scene, camera, settings, out);
    lve::applyPost(out, doc.params);
}
