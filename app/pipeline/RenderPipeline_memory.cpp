// Giving back the planes of an image that is no longer open: a new image's first render builds
// every one of them again, and while the old ones stay the session holds both images' planes at
// once (at 24 megapixels more than a gigabyte of planes nobody reads).
#include "pipeline/RenderPipeline.h"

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
}
