// Secondary labels after a theme switch: muted ones take the new theme's muted style, coloured reports
// keep their colour.
#include "MutedLabel.h"

#include "TempSettings.h"
#include "Theme.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

TEST(MutedLabelTest, ThemeSwitchRestylesOnlyMutedLabels) {
    lvtest::ensureApp();
    // Here before is the sheet the label starts with, and restyled serves twice: as the expected
    // return value and as the choice between the two expected sheets.
    struct Case {
        const char* name;
        QString before;
        bool dark;
        bool restyled;
    };
    const Case cases[] = {
        {"unstyled, to dark", QString(), true, true},
        {"light muted, to dark", ThemeManager::mutedLabelStyle(false, 11), true, true},
        {"dark muted, to light", ThemeManager::mutedLabelStyle(true, 11), false, true},
        {"old palette(mid)", QStringLiteral("color: palette(mid); font-size:11px;"), false, true},
        {"green report", QStringLiteral("color: #6fcf6f;"), true, false},
        {"green report, small", QStringLiteral("color: #6fcf6f; font-size:11px;"), false, false},
        {"red report", QStringLiteral("color:#b04040; font-size:11px;"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel label(QStringLiteral("Current"));
        label.setStyleSheet(c.before);
        EXPECT_EQ(restyleMutedLabel(&label, c.dark, 11), c.restyled);
        // A restyled label must carry exactly the sheet built for the new theme. A coloured one
        // keeps its text unchanged, even when it shares the 11px size with a muted label, so size
        // alone must not decide.
        EXPECT_EQ(label.styleSheet(), c.restyled ? ThemeManager::mutedLabelStyle(c.dark, 11) : c.before);
    }
    // A null label is accepted and reported as not restyled.
    EXPECT_FALSE(restyleMutedLabel(nullptr, true, 11));
}

} // namespace
