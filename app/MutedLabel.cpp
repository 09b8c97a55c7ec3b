/*
 * Recognises a muted label purely by its style sheet text, then swaps in the new theme's style.
 */
#include "MutedLabel.h"

#include "Theme.h"

#include <QLabel>

bool restyleMutedLabel(QLabel* label, bool dark, int pixelSize) {
    if (!label) return false;
    const QString style = label->styleSheet();
    // The theme styles must match exactly, so one with extra rules appended counts as coloured.
    const bool muted = style.isEmpty() || style.contains(QStringLiteral("palette(mid)")) ||
                       style == ThemeManager::mutedLabelStyle(true, pixelSize) ||
                       style == ThemeManager::mutedLabelStyle(false, pixelSize);
    if (!muted) return false;
    label->setStyleSheet(ThemeManager::mutedLabelStyle(dark, pixelSize));
    return true;
}
