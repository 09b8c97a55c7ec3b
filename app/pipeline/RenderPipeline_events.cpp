// What the rest of the program tells the pipeline happened, and what each change drops from its caches.
#include "pipeline/RenderPipeline.h"

#include <algorithm>

// Each handler drops what its change makes stale by clearing a flag, zeroing a key or emptying an
// image, and leaves the rebuilding to a later pass. Handlers that can change the star list call
// starListWritten() after touching it, so nothing kept about the old list outlives it. The
// handlers differ in reach, from one depth key to the images, stars and playback state of a closed
// document.
void RenderPipeline::starLayersChanged() {
    layerStarsValid = false;
    aiStarlessValid = false;
    stars.clear();
    starListWritten();
}

void RenderPipeline::starLayersBlended() {
    starsLayerKey = 0;
    stars.clear();
    starListWritten();
    syntheticActive = false;
    detectionKey = 0;
    aiStarlessValid = false;
}

void RenderPipeline::sourceChanged() {
    aiStarlessValid = false;
    stars.clear();
    starListWritten();
}

void RenderPipeline::solutionChanged() {
    catalogMatchCache = lve::CatalogMatchCache();
    finalDepthKey = 0;
}

void RenderPipeline::depthEditsChanged() {
    // The old finalDepth image stays allocated; the zeroed key alone marks it out of date.
    finalDepthKey = 0;
}

void RenderPipeline::catalogFilesChanged() {
    dropCatalog();
    realDepthMessage.clear();
}

void RenderPipeline::documentClosed() {
    renderBase = lve::Image();
    stars.clear();
    starListWritten();
    aiStarlessValid = false;
    finalDepth = lve::Image();
    finalDepthKey = 0;
    clearDepthStages();
    playback.reset();
    layerStarsValid = false;
}

void RenderPipeline::projectOpened(bool haveSource) {
    // Left set, this would make compileFlyby() compile the preview script instead of the opened
    // project's.
    playback.pointPreviewActive = false;
    if (!haveSource) stars.clear();
    starListWritten();
    aiStarlessValid = false;
    renderBase = lve::Image();
    finalDepth = lve::Image();
    finalDepthKey = 0;
    playbackDepth = lve::Image();
}

void RenderPipeline::startPointPreview(const QString& partialScript, int from) {
    playback.pointPreviewActive = true;
    playback.pointPreviewScript = partialScript;
    playback.pointPreviewFrom = std::max(0, from);
}
