// Giving back the planes of an image that is no longer open: a new image's first render builds
// every one of them again, and while the old ones stay the session holds both images' planes at
// once (at 24 megapixels more than a gigabyte of planes nobody reads).
// Past the memory budget (keepsSpeedPlanes) the planes held only to make a later pass faster go
// too: memory before speed for an image as large as the machine can spare.
#include "pipeline/RenderPipeline.h"

#include "ImageDecode.h"
#include "MemoryGuard.h"
#include "MemoryReuse.h"
#include "QtBridge.h"

#include <QColorSpace>

void RenderPipeline::releaseImagePlanes() {
    // Workers still making frames read the playback depth, the scene and the scaled inputs.
    playback.frames.clearFrames();
    playback.clearScaledInputs();
    playback.flight3D.scene = lve::Scene3D();
    playback.flight3D.builtKey.clear();

    renderBase = lve::Image();
    baseIsStarless = false;
    aiStarless = lve::Image();
    aiStars = lve::Image();
    aiStarlessValid = false;
    detectionCache.clear();
    detectionCacheImage = -1;

    dropDepthPlanes();
    cueLightnessDiffers = std::vector<uint8_t>();
    cueLightnessImage = -1;
    aiDepth = lve::Image();
    aiDepthKey = 0;

    displaySpares[0] = displaySpares[1] = QImage();
    layerViewKey = 0;
    layerViewStarless = lve::Image();
    // The heap's free memory is given back by the caller (the open), beside the new image's render.
}

void RenderPipeline::releaseSourceDisplayPastBudget() {
    doc.sourceDisplayReleasedOf = nullptr; // a copy let go before was of another image
    if (!doc.imageLoaded() || keepsSpeedPlanes()) return;
    const QImage& shown = doc.sourceQImage;
    const lve::Image& image = doc.sourceImage;
    // Every 8-bit decode makes the image's samples k / 255 of the picture's bytes, which the display
    // conversion rounds back to k; a picture with a colour space of its own, alpha or grey levels is
    // not what it writes, and stays.
    if (shown.format() != QImage::Format_RGB32 || shown.colorSpace().isValid() || image.channels != 3 ||
        shown.width() != image.width || shown.height() != image.height)
        return;
    doc.sourceQImage = QImage();
    doc.sourceDisplayReleasedOf = image.data.data();
}

void RenderPipeline::releaseExportPlanes() {
    viewScratch = lve::Image();
    // The export's display picture is this turn's spare; the other one may be the preview's.
    displaySpares[displayTurn] = QImage();
}

bool RenderPipeline::keepsSpeedPlanes() const {
    // Measured against detection's kept background, a plane per channel of the source: the largest of
    // those planes.
    const lve::Image& source = doc.sourceImage;
    return speedPlanesFit(heldBytesForImage(source.width, source.height),
                          quint64(source.data.size()) * sizeof(float));
}

void RenderPipeline::releaseSpeedPlanes() {
    if (!doc.imageLoaded() || keepsSpeedPlanes()) return;
    // Read only when the cues are smoothed again, which then measures the lightness whole (an empty
    // mask of where the base differs from the source). The image stays the one measured, so that no
    // pass measures the source's lightness beside its detection again.
    cueSum = lve::Image();
    cueSumKey = 0;
    cueSumRange = lve::SampleRange();
    cueUnsmoothedSum = lve::Image();
    cueUnsmoothedSumKey = 0;
    cueLightness = lve::Image();
    cueLightnessKey = 0;
    cueLightnessDiffers = std::vector<uint8_t>();
}

bool RenderPipeline::releaseCueLightnessPastBudget() {
    if (!doc.imageLoaded() || keepsSpeedPlanes()) return false;
    cueLightness = lve::Image();
    cueLightnessKey = 0;
    cueLightnessDiffers = std::vector<uint8_t>();
    return true;
}

void RenderPipeline::releaseLightnessMaskPastBudget() {
    if (!doc.imageLoaded() || keepsSpeedPlanes()) return;
    cueLightnessDiffers = std::vector<uint8_t>();
}

void RenderPipeline::giveBackFreedPastBudget() {
    if (!doc.imageLoaded() || keepsSpeedPlanes()) return;
    returnAllFreedMemory();
}

void RenderPipeline::readyDisplayPastBudget(int width, int height) {
    if (!doc.imageLoaded() || keepsSpeedPlanes() || width < 1 || height < 1) return;
    // The picture the view's next turn writes, made from the planes the depth stages left kept
    // before they go back to the system: made after that, its pages were all mapped afresh (at 100
    // megapixels 400 MB, faulted in while the user waits for the picture). Every byte of it is
    // written by the view; one that serves as it is stays.
    QImage& next = displaySpares[displayTurn ^ 1];
    if (next.isDetached() && next.width() == width && next.height() == height &&
        next.format() == QImage::Format_RGBA8888)
        return;
    next = QImage(); // its blocks, when nobody else holds them, are kept for the new one
    next = lve_qt::blockImage(width, height, QImage::Format_RGBA8888);
}

void RenderPipeline::releaseCueDepthPastBudget() {
    if (!doc.imageLoaded() || keepsSpeedPlanes() || !finalDepth.usable()) return;
    // The keys stay: the stages are current but empty, and a build that reads them makes them again.
    cueDepth = lve::Image();
    anchoredDepth = lve::Image();
}

bool RenderPipeline::finalDepthCurrent() const {
    return finalStageKey() == finalDepthKey && finalDepth.usable();
}
