/*
 * Turns view numbers into enum values and names and tells which views need the depth map; a new
 * view needs a name here, a higher kOutputViewCount and, if drawn from depth, an entry in
 * viewUsesDepth.
 */
#include "pipeline/OutputView.h"

OutputView outputViewFromInt(int n) {
    return n >= 0 && n < kOutputViewCount ? OutputView(n) : OutputView::Anaglyph;
}

QString outputViewName(int view) {
    switch (view) {
    case 0:
        return QStringLiteral("Original");
    case 1:
        return QStringLiteral("Depth map");
    case 2:
        return QStringLiteral("Anaglyph");
    case 3:
        return QStringLiteral("Side-by-side");
    case 4:
        return QStringLiteral("Starless");
    case 5:
        return QStringLiteral("Stars only");
    case 6:
        return QStringLiteral("Starless + synthetic stars");
    default:
        return {};
    }
}

bool viewUsesDepth(OutputView view) {
    return view == OutputView::DepthMap || view == OutputView::Anaglyph || view == OutputView::SideBySide;
}
