// The depth editor's tool-bar icons as SVG text. Dark strokes that follow the theme are written exactly
// #1F2937 or #303030 (applyToolTheme lightens those two in the dark theme); every other colour is drawn
// as written in both themes.
#pragma once

namespace depthicons {

// The nine tools in tool order: lasso, rectangle, ellipse, polygon, magic wand, selection brush, depth
// brush, move/rotate/resize gizmo, ruler (view box 80).
extern const char* const kTools[9];
extern const char* const kSelectAll;
// The 26-pixel buttons.
extern const char* const kFirst;
extern const char* const kPrevious;
extern const char* const kNext;
extern const char* const kLast;
extern const char* const kDelete;
extern const char* const kZoomOut;
extern const char* const kFit;
extern const char* const kZoomIn;
extern const char* const kClearAll;
extern const char* const kOverlay;
extern const char* const kUnderlay;
extern const char* const kUndo;
extern const char* const kRedo;

} // namespace depthicons
