// The output views of the program, in the order of the View menu. The preview, the still export and
// the video export all go through the one dispatch over this enum (RenderPipeline::renderView).
#pragma once

#include <QString>

enum class OutputView : int {
    Source = 0,         // "Original"
    DepthMap = 1,       // "Depth map"
    Anaglyph = 2,       // "Anaglyph"
    SideBySide = 3,     // "Side-by-side"
    Starless = 4,       // "Starless"
    StarsOnly = 5,      // "Stars only"
    SyntheticStars = 6, // "Starless + synthetic stars"
};

inline constexpr int kOutputViewCount = 7;

// The view numbered n (0..6), or Anaglyph for any other number.
OutputView outputViewFromInt(int n);
// Status-bar and export name of a view; empty for a number outside 0..6.
QString outputViewName(int view);
// True for the views drawn from the depth map (depth map, anaglyph, side-by-side).
bool viewUsesDepth(OutputView view);
