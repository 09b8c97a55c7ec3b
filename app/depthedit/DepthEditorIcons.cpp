/*
 * Holds the depth editor's icons as complete SVG documents in constant strings; nothing is parsed
 * or drawn here. The tool pictures sit in one array and are told apart by their index alone, while
 * the other icons have a constant each. Two macros wrap the shapes in an 80 or a 24 unit box, and
 * every coordinate and stroke width below counts in the units of its own box.
 */
#include "depthedit/DepthEditorIcons.h"

namespace depthicons {

// The body must be a string literal, since the compiler joins it with the opening and closing
// tags. Attributes use single quotes so that the C++ strings need no escapes.
#define SVG80(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>" body "</svg>"
// Stroke widths do not carry over between the boxes: 3 units of 80 look as thick as 0.9 units of
// 24.
#define SVG24(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" body "</svg>"

// The order is the meaning: moving an entry changes which picture an index gives. With the size
// fixed at 9, a tenth entry would not compile, but a missing one would leave a null pointer at the
// end.
const char* const kTools[9] = {
    // Lasso: a dashed freehand loop with a light green fill and a green start dot.
    SVG80("<path d='M18 42 C10 22 40 8 58 18 C74 27 70 50 52 56 C38 61 30 52 22 58' fill='#76F2C1' "
          "fill-opacity='0.22' stroke='#1F2937' stroke-width='3' stroke-dasharray='4 5'/>"
          "<circle cx='22' cy='58' r='5' fill='#10B981'/>"),
    // Rectangle: dashed, light blue fill, a blue corner dot.
    SVG80("<rect x='14' y='18' width='52' height='44' fill='#93C5FD' fill-opacity='0.30' stroke='#1F2937' "
          "stroke-width='3' stroke-dasharray='4 5'/><circle cx='66' cy='62' r='5' fill='#2563EB'/>"),
    // Ellipse: dashed, pink fill, a pink dot.
    SVG80("<ellipse cx='40' cy='40' rx='28' ry='20' fill='#FBCFE8' fill-opacity='0.40' stroke='#1F2937' "
          "stroke-width='3' stroke-dasharray='4 5'/><circle cx='62' cy='56' r='5' fill='#EC4899'/>"),
    // Polygon: a dashed pentagon, orange fill, orange vertex dots.
    SVG80(
        "<polygon points='40,12 68,32 58,66 22,66 12,32' fill='#FED7AA' fill-opacity='0.35' stroke='#1F2937' "
        "stroke-width='3' stroke-dasharray='4 5'/><g fill='#F97316'><circle cx='40' cy='12' r='4'/>"
        "<circle cx='68' cy='32' r='4'/><circle cx='58' cy='66' r='4'/><circle cx='22' cy='66' r='4'/>"
        "<circle cx='12' cy='32' r='4'/></g>"),
    // Magic wand: a diagonal wand with a violet tip and a yellow star.
    SVG80("<rect x='34' y='10' width='10' height='62' rx='3' transform='rotate(45 40 40)' fill='#C7D2FE' "
          "stroke='#1F2937' stroke-width='3'/><rect x='34' y='10' width='10' height='14' rx='3' "
          "transform='rotate(45 40 40)' fill='#6366F1'/><polygon points='60,6 63,14 72,14 65,19 68,28 60,23 "
          "52,28 55,19 48,14 57,14' fill='#FACC15'/>"),
    // Selection brush: dark handle, grey ferrule, amber bristles.
    SVG80("<rect x='46' y='8' width='12' height='34' rx='4' transform='rotate(35 52 25)' fill='#1F2937'/>"
          "<rect x='34' y='36' width='14' height='10' transform='rotate(35 41 41)' fill='#6B7280'/>"
          "<path d='M30 46 L42 54 C36 66 26 72 12 72 C18 62 22 52 30 46 Z' fill='#F59E0B'/>"),
    // Depth brush: the same brush over a grey bar whose left half is lighter.
    SVG80("<rect x='8' y='62' width='32' height='12' fill='#D1D5DB'/><rect x='40' y='62' width='32' "
          "height='12' "
          "fill='#9CA3AF'/><rect x='46' y='4' width='12' height='30' rx='4' transform='rotate(35 52 19)' "
          "fill='#1F2937'/><rect x='34' y='30' width='14' height='9' transform='rotate(35 41 34)' "
          "fill='#6B7280'/>"
          "<path d='M30 38 L41 46 C36 55 27 60 16 60 C21 52 24 44 30 38 Z' fill='#F59E0B'/>"),
    // Gizmo: a brown circular arrow around a dark four-way move cross.
    SVG80("<path d='M62 24 A28 28 0 1 0 68 44' fill='none' stroke='#B45309' stroke-width='5'/>"
          "<polygon points='56,14 70,22 58,32' fill='#B45309'/><g stroke='#1F2937' stroke-width='4' "
          "fill='none'>"
          "<line x1='40' y1='24' x2='40' y2='56'/><line x1='24' y1='40' x2='56' y2='40'/></g>"
          "<g fill='#1F2937'><polygon points='40,18 35,26 45,26'/><polygon points='40,62 35,54 45,54'/>"
          "<polygon points='18,40 26,35 26,45'/><polygon points='62,40 54,35 54,45'/></g>"),
    // Ruler: tilted, pale yellow, with ticks and a green and an orange end dot.
    SVG80("<g transform='rotate(-30 40 40)'><rect x='6' y='30' width='68' height='20' fill='#FDE68A' "
          "fill-opacity='0.5' stroke='#1F2937' stroke-width='3'/><g stroke='#1F2937' stroke-width='2'>"
          "<line x1='18' y1='30' x2='18' y2='40'/><line x1='30' y1='30' x2='30' y2='37'/>"
          "<line x1='42' y1='30' x2='42' y2='40'/><line x1='54' y1='30' x2='54' y2='37'/>"
          "<line x1='66' y1='30' x2='66' y2='40'/></g></g><circle cx='12' cy='64' r='6' fill='#10B981'/>"
          "<circle cx='68' cy='16' r='6' fill='#EA580C'/>"),
};

// Select all: a dashed rectangle with light blue fill and blue corner brackets.
const char* const kSelectAll =
    SVG80("<rect x='16' y='16' width='48' height='48' fill='#93C5FD' fill-opacity='0.30' stroke='#1F2937' "
          "stroke-width='3' stroke-dasharray='4 5'/><g stroke='#2563EB' stroke-width='5' fill='none'>"
          "<path d='M8 22 V8 H22'/><path d='M58 8 H72 V22'/><path d='M72 58 V72 H58'/><path d='M22 72 H8 "
          "V58'/></g>");

// The bar stands on the side the chevron points to, which sets this icon apart from kPrevious.
const char* const kFirst =
    SVG24("<rect x='5' y='5' width='3' height='14' fill='#2e7d32'/><path d='M18 5 L10 12 L18 19' fill='none' "
          "stroke='#2e7d32' stroke-width='3'/>");
// Mirror image of kNext about x = 12: each x becomes 24 - x, so 15 and 8 here are 9 and 16 there.
// Change both together.
const char* const kPrevious =
    SVG24("<path d='M15 5 L8 12 L15 19' fill='none' stroke='#2e7d32' stroke-width='3'/>");
const char* const kNext =
    SVG24("<path d='M9 5 L16 12 L9 19' fill='none' stroke='#2e7d32' stroke-width='3'/>");
// Mirrors kFirst in the same way: the bar from 5 to 8 lands on 16 to 19, and the chevron's 18 and
// 10 become 6 and 14.
const char* const kLast =
    SVG24("<rect x='16' y='5' width='3' height='14' fill='#2e7d32'/><path d='M6 5 L14 12 L6 19' fill='none' "
          "stroke='#2e7d32' stroke-width='3'/>");
const char* const kDelete = SVG24(
    "<g stroke='#c0392b' stroke-width='3.5' stroke-linecap='round'><line x1='6' y1='6' x2='18' y2='18'/>"
    "<line x1='18' y1='6' x2='6' y2='18'/></g>");
// The handle starts about 22.6 units from the lens centre, within the rim, whose stroke covers
// radius 19 to 25, so the two join without a gap. Its cap ends at 76, still inside the 80 units.
const char* const kZoomOut = SVG80(
    "<circle cx='34' cy='34' r='22' fill='#DDD6FE' fill-opacity='0.25' stroke='#1F2937' stroke-width='6'/>"
    "<line x1='50' y1='50' x2='72' y2='72' stroke='#1F2937' stroke-width='8' stroke-linecap='round'/>"
    "<line x1='22' y1='34' x2='46' y2='34' stroke='#16A34A' stroke-width='6'/>");
// The green brackets end level with the frame's corners. Half their stroke width takes them out to
// 3.5 and 76.5, so moving them much further out would clip them at the box edge.
const char* const kFit =
    SVG80("<rect x='18' y='18' width='44' height='44' fill='none' stroke='#1F2937' stroke-width='5'/>"
          "<g stroke='#16A34A' stroke-width='5' fill='none'><path d='M6 18 V6 H18'/><path d='M62 6 H74 V18'/>"
          "<path d='M74 62 V74 H62'/><path d='M18 74 H6 V62'/></g>");
// Same lens, handle and bar as kZoomOut plus an upright bar, both bars centred on the lens at
// 34,34. A change to the lens belongs in both strings, or the pair stops matching.
const char* const kZoomIn = SVG80(
    "<circle cx='34' cy='34' r='22' fill='#DDD6FE' fill-opacity='0.25' stroke='#1F2937' stroke-width='6'/>"
    "<line x1='50' y1='50' x2='72' y2='72' stroke='#1F2937' stroke-width='8' stroke-linecap='round'/>"
    "<line x1='22' y1='34' x2='46' y2='34' stroke='#16A34A' stroke-width='6'/>"
    "<line x1='34' y1='22' x2='34' y2='46' stroke='#16A34A' stroke-width='6'/>");
// The red lines lean inwards by 0.5 over 7 units, close to the bin's sides, which lean by 1 over
// 13.
const char* const kClearAll =
    SVG24("<g fill='none' stroke='#303030' stroke-width='1.8'><path d='M5 7 H19'/><path d='M9 7 V4 H15 V7'/>"
          "<path d='M7 7 L8 20 H16 L17 7'/></g><g stroke='#c0392b' stroke-width='1.6'><line x1='10' y1='10' "
          "x2='10.5' y2='17'/><line x1='14' y1='10' x2='13.5' y2='17'/></g>");
// The control points at y = 5 and 19 are not on the curves: the lids reach only 6.75 and 17.25 at
// the middle. The pupil, from 8.5 to 15.5, therefore fits between them with little room to grow.
const char* const kOverlay =
    SVG24("<path d='M2 12 C6 5 18 5 22 12 C18 19 6 19 2 12 Z' fill='none' stroke='#20C4E0' stroke-width='2'/>"
          "<circle cx='12' cy='12' r='3.5' fill='#20C4E0'/>");
// The hills' base runs from 4 to 20 at y = 19, exactly the inner edge of the frame's 2 unit
// stroke, so no gap shows between them.
const char* const kUnderlay =
    SVG24("<rect x='3' y='4' width='18' height='16' fill='none' stroke='#2b2b2b' stroke-width='2'/>"
          "<circle cx='16' cy='9' r='2' fill='#2b2b2b'/><path d='M4 19 L10 11 L14 16 L16 14 L20 19 Z' "
          "fill='#2b2b2b'/>");
// The arc joins two points 10 units apart with radius 5, which makes it an exact half circle.
const char* const kUndo =
    SVG24("<path d='M8 9 H15 A5 5 0 0 1 15 19 H9' fill='none' stroke='#1F2937' stroke-width='2.2'/>"
          "<path d='M9 4 L4 9 L9 14' fill='none' stroke='#0F6E56' stroke-width='2.4'/>");
// Mirrors kUndo by x to 24 - x. The arc's sweep flag has to change from 1 to 0 as well, or the bow
// would bulge to the wrong side.
const char* const kRedo =
    SVG24("<path d='M16 9 H9 A5 5 0 0 0 9 19 H15' fill='none' stroke='#1F2937' stroke-width='2.2'/>"
          "<path d='M15 4 L20 9 L15 14' fill='none' stroke='#0F6E56' stroke-width='2.4'/>");

#undef SVG80
#undef SVG24

} // namespace depthicons
