// Tests reach the render pipeline's caches and results directly, to set a cache up or to spoil it
// on purpose: the program itself tells the pipeline what happened through its named operations.
//
//   lvtest::pipelineState(w.renderPipeline()).finalDepthKey = 0;
#pragma once

#include "pipeline/RenderPipeline.h"

struct PipelineProbe {
    // A test may rewrite the star list through what it is handed: the list counts as a new one.
    static PipelineState& state(RenderPipeline& pipeline) {
        pipeline.starListWritten();
        return pipeline;
    }
    static bool measuringSourceLightness(const RenderPipeline& pipeline) {
        return pipeline.sourceLightness.valid();
    }
};

namespace lvtest {

inline PipelineState& pipelineState(RenderPipeline& pipeline) {
    return PipelineProbe::state(pipeline);
}

// Whether the source's lightness is being measured beside the pass (or measured and not yet taken).
inline bool measuringSourceLightness(const RenderPipeline& pipeline) {
    return PipelineProbe::measuringSourceLightness(pipeline);
}

} // namespace lvtest
