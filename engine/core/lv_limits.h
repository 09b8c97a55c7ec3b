// Bounds shared by every camera path of the program (2-D flyby scripts and
// 3-D flights), so that a script can never ask for more frames than memory
// holds and both languages stop at the same clip length.
#pragma once

namespace lve {

// The most frames (one camera each) that one compiled or expanded camera path
// may produce: about 11.5 hours at 24 frames per second.
inline constexpr int kMaxClipFrames = 1000000;

} // namespace lve
