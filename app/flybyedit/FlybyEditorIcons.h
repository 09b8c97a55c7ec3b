// Icons of the flyby editor's own tool buttons, as SVG text drawn in the light theme's colours
// (#1F2937 strokes turn light in the dark theme). Toolbar icons use an 80 x 80 view box, the
// navigation and Delete icons 24 x 24. Play, point preview, pause, stop, path load and save, undo,
// redo and export share the program's icons (ToolbarStyle::iconSvg).
#pragma once

namespace flybyicons {

#define LV_SVG80(body) "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 80 80\">" body "</svg>"
#define LV_SVG24(body) "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">" body "</svg>"
#define LV_STROKE(w)                                                                                         \
    " fill=\"none\" stroke=\"#1F2937\" stroke-width=\"" #w                                                   \
    "\" stroke-linecap=\"round\" stroke-linejoin=\"round\""

// Page with a folded corner and a sparkle.
inline constexpr char kNew[] = LV_SVG80("<path d=\"M18 8 H48 L62 22 V72 H18 Z\"" LV_STROKE(
    5) "/>"
       "<path d=\"M48 8 V22 H62\"" LV_STROKE(
           5) "/>"
              "<path d=\"M40 36 L43 45 L52 48 L43 51 L40 60 L37 51 L28 48 L37 45 Z\" "
              "fill=\"#E2B23C\" stroke=\"#5A2D0C\" stroke-width=\"2\"/>");
// Page with a folded corner and code brackets.
inline constexpr char kSwitchToScript[] =
    LV_SVG80("<path d=\"M18 8 H48 L62 22 V72 H18 Z\"" LV_STROKE(5) "/><path d=\"M48 8 V22 H62\"" LV_STROKE(
        5) "/>"
           "<path d=\"M33 38 L25 48 L33 58 M47 38 L55 48 L47 58\" fill=\"none\" stroke=\"#534AB7\" "
           "stroke-width=\"5\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>");
// Two circling arrows.
inline constexpr char kLoop[] = LV_SVG80("<path d=\"M16 40 A24 24 0 0 1 58 24\"" LV_STROKE(
    6) "/>"
       "<path d=\"M64 40 A24 24 0 0 1 22 56\"" LV_STROKE(
           6) "/>"
              "<path d=\"M58 10 L60 26 L44 28\"" LV_STROKE(6) "/>"
                                                              "<path d=\"M22 70 L20 54 L36 52\"" LV_STROKE(
                                                                  6) "/>");
// Magnifier with minus / plus.
inline constexpr char kZoomOut[] = LV_SVG80("<circle cx=\"34\" cy=\"34\" r=\"20\"" LV_STROKE(
    6) "/>"
       "<path d=\"M49 49 L70 70 M24 34 H44\"" LV_STROKE(6) "/>");
inline constexpr char kZoomIn[] = LV_SVG80("<circle cx=\"34\" cy=\"34\" r=\"20\"" LV_STROKE(
    6) "/>"
       "<path d=\"M49 49 L70 70 M24 34 H44 M34 24 V44\"" LV_STROKE(6) "/>");
// Square with corner marks.
inline constexpr char kFit[] = LV_SVG80("<rect x=\"26\" y=\"26\" width=\"28\" height=\"28\"" LV_STROKE(
    5) "/>"
       "<path d=\"M10 24 V10 H24 M56 10 H70 V24 M70 56 V70 H56 M24 70 H10 V56\"" LV_STROKE(6) "/>");
// Grid with two diagonal arrows.
inline constexpr char kScc[] =
    LV_SVG80("<path d=\"M10 30 H70 M10 50 H70 M30 10 V70 M50 10 V70\" fill=\"none\" "
             "stroke=\"#7F77DD\" stroke-width=\"3\"/>"
             "<path d=\"M16 64 L64 16 M64 16 H48 M64 16 V32 M16 64 H32 M16 64 V48\"" LV_STROKE(6) "/>");
// Dotted path, arrow, page.
inline constexpr char kConvert[] =
    LV_SVG80("<path d=\"M8 62 Q18 30 30 40\" fill=\"none\" stroke=\"#E2B23C\" stroke-width=\"5\" "
             "stroke-dasharray=\"2 7\" stroke-linecap=\"round\"/>"
             "<path d=\"M30 52 H44 M38 45 L45 52 L38 59\"" LV_STROKE(
                 5) "/>"
                    "<path d=\"M50 20 H64 L72 28 V70 H50 Z\"" LV_STROKE(
                        5) "/>"
                           "<path d=\"M55 40 H66 M55 50 H66 M55 60 H62\"" LV_STROKE(3) "/>");
// Wave between two dots.
inline constexpr char kWiggle[] =
    LV_SVG80("<circle cx=\"10\" cy=\"40\" r=\"6\" fill=\"#1F2937\"/>"
             "<circle cx=\"70\" cy=\"40\" r=\"6\" fill=\"#1F2937\"/>"
             "<path d=\"M20 40 Q27.5 20 35 40 T50 40 T60 40\" fill=\"none\" "
             "stroke=\"#534AB7\" stroke-width=\"6\" stroke-linecap=\"round\"/>");
// Navigation: bar and chevron, chevrons; Delete: red cross.
inline constexpr char kFirst[] = LV_SVG24("<path d=\"M6 5 V19 M17 5 L10 12 L17 19\"" LV_STROKE(2.4) "/>");
inline constexpr char kPrevious[] = LV_SVG24("<path d=\"M15 5 L8 12 L15 19\"" LV_STROKE(2.4) "/>");
inline constexpr char kNext[] = LV_SVG24("<path d=\"M9 5 L16 12 L9 19\"" LV_STROKE(2.4) "/>");
inline constexpr char kLast[] = LV_SVG24("<path d=\"M18 5 V19 M7 5 L14 12 L7 19\"" LV_STROKE(2.4) "/>");
inline constexpr char kDelete[] =
    LV_SVG24("<path d=\"M6 6 L18 18 M18 6 L6 18\" fill=\"none\" stroke=\"#D23C3C\" "
             "stroke-width=\"3\" stroke-linecap=\"round\"/>");

#undef LV_SVG80
#undef LV_SVG24
#undef LV_STROKE

} // namespace flybyicons
