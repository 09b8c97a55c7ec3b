// Secondary labels after a theme change. A label that shows the muted style (of either theme, or the
// old palette(mid) style, or none) takes the muted style of the new theme; a label currently showing a
// coloured report (a green "matched" line, a red error) keeps its colour.
#pragma once

class QLabel;

// True when the label was re-styled; false for a null label or one showing a coloured report.
bool restyleMutedLabel(QLabel* label, bool dark, int pixelSize);
