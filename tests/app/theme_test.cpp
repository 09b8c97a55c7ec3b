// Theme manager: stored choices, when it applies and announces, the palette and style sheet it installs,
// and the glyph files of the dark theme. Settings and data folders are temporary per test.
#include "Theme.h"

#include "TempSettings.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Each test gets a new fixture object, but the ThemeManager it drives is one instance for the
// whole process. SetUp therefore reloads it from the fresh temporary store, and a test that needs
// a certain mode or colour sets it itself.
class ThemeTest : public ::testing::Test {
protected:
    // An ASSERT that fails here keeps the test body from running, so no test goes on to write to
    // an unusable settings store.
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(settings.isValid());
        // The manager lives for the whole process; start each test from the defaults of an empty store.
        theme()->load();
    }

    static ThemeManager* theme() { return ThemeManager::instance(); }
    // Reads through a new QSettings object, so it sees what was stored and not what the manager
    // holds in memory. A missing key gives an invalid QVariant, whose toInt() is 0, which is why
    // the tests for absence use contains() instead.
    static QVariant stored(const char* key) { return QSettings().value(QLatin1String(key)); }
    static QString sheet() { return qApp->styleSheet(); }
    // Only builds the path. The same text serves to load the picture and to find its url in the
    // style sheet, so folder and separators must match what the manager writes.
    QString glyph(const char* name) const {
        return settings.appDataDir() + QStringLiteral("/glyphs/") + name;
    }

    // As a member it is built before SetUp runs and destroyed after the body, so the temporary
    // store covers the manager's first load as well as its last save.
    lvtest::TempSettings settings;
};

TEST_F(ThemeTest, EmptyStoreGivesDefaults) {
    EXPECT_EQ(theme()->mode(), ThemeManager::Mode::System);
    EXPECT_EQ(theme()->accent(), QColor(QStringLiteral("#55aaff")));
    EXPECT_EQ(theme()->sectionTitleColor(), QColor(QStringLiteral("#fff8b1")));
    EXPECT_TRUE(theme()->effectiveDark());
}

TEST_F(ThemeTest, LoadKeepsUnknownModesAndRejectsBadColours) {
    QSettings s;
    // 7 matches none of the modes the tests store as 0, 1 and 2. The loader casts it without a
    // range check and keeps it.
    s.setValue(QStringLiteral("theme/mode"), 7);
    // This text does not parse as a colour, so the accent falls back to its default, while the
    // valid title colour beside it is still taken.
    s.setValue(QStringLiteral("theme/accent"), QStringLiteral("not a colour"));
    s.setValue(QStringLiteral("theme/sectionTitleColor"), QStringLiteral("#123456"));
    s.sync();
    theme()->load();
    EXPECT_EQ(static_cast<int>(theme()->mode()), 7);
    EXPECT_TRUE(theme()->effectiveDark());
    EXPECT_EQ(theme()->accent(), ThemeManager::defaultAccent());
    EXPECT_EQ(theme()->sectionTitleColor(), QColor(0x12, 0x34, 0x56));

    // Saving writes back what the manager now holds: the 7 survives the round trip, the bad accent
    // text is replaced by #55aaff, and the title colour returns in the same spelling.
    theme()->save();
    EXPECT_EQ(stored("theme/mode").toInt(), 7);
    EXPECT_EQ(stored("theme/accent").toString(), QStringLiteral("#55aaff"));
    EXPECT_EQ(stored("theme/sectionTitleColor").toString(), QStringLiteral("#123456"));
}

TEST_F(ThemeTest, EffectiveDarkUnlessLight) {
    struct Case {
        const char* name;
        int mode;
        bool dark;
    };
    // The numbers are the stored form of the mode. Only 1 gives a light theme; system and an
    // unknown number both count as dark.
    const Case cases[] = {{"system", 0, true}, {"light", 1, false}, {"dark", 2, true}, {"unknown", 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing to the store and loading it lets a number outside the enum take the same way in
        // as the real modes.
        QSettings().setValue(QStringLiteral("theme/mode"), c.mode);
        theme()->load();
        EXPECT_EQ(theme()->effectiveDark(), c.dark);
    }
}

TEST_F(ThemeTest, UnchangedModeNeitherAppliesNorSaves) {
    theme()->setModeTransient(ThemeManager::Mode::Light); // the current mode, not stored
    // The transient call above has just installed a sheet. Emptying it here makes any later apply
    // visible, because applying would fill it again.
    qApp->setStyleSheet(QString());
    // Created after the transient call, which announces a change of its own and would otherwise be
    // counted.
    QSignalSpy spy(theme(), &ThemeManager::themeChanged);
    theme()->setMode(ThemeManager::Mode::Light);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("theme/mode")));
    EXPECT_TRUE(sheet().isEmpty());
}

TEST_F(ThemeTest, ChangedModeAppliesOnceAndSaves) {
    QSignalSpy spy(theme(), &ThemeManager::themeChanged);
    // After SetUp the mode is System, so Light is a real change: one announcement, and 1 in the
    // store.
    theme()->setMode(ThemeManager::Mode::Light);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(stored("theme/mode").toInt(), 1);
    EXPECT_FALSE(theme()->effectiveDark());
}

TEST_F(ThemeTest, TransientModeAppliesButLeavesTheStoredModeAlone) {
    theme()->setMode(ThemeManager::Mode::Light);
    // The spy starts after setMode, so the counts below belong to the transient calls alone.
    QSignalSpy spy(theme(), &ThemeManager::themeChanged);

    theme()->setModeTransient(ThemeManager::Mode::Light); // same mode: applies all the same
    EXPECT_EQ(spy.count(), 1);
    theme()->setModeTransient(ThemeManager::Mode::Dark);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(theme()->effectiveDark());
    EXPECT_TRUE(sheet().contains(QStringLiteral("QMenu{")));
    // Dark is in effect by now, yet the store still holds the 1 written by setMode. Code that
    // reads the mode back from settings would not see a transient choice.
    EXPECT_EQ(stored("theme/mode").toInt(), 1);
}

TEST_F(ThemeTest, InvalidOrUnchangedColoursAreIgnored) {
    QSignalSpy spy(theme(), &ThemeManager::themeChanged);
    // Four calls without effect: an invalid colour and the colour already held, for each of the
    // two setters. None may announce, and the accent setter may not create its key.
    theme()->setAccent(QColor());
    theme()->setAccent(ThemeManager::defaultAccent());
    theme()->setSectionTitleColor(QColor());
    theme()->setSectionTitleColor(ThemeManager::defaultSectionTitleColor());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("theme/accent")));

    theme()->setAccent(QColor(200, 10, 20));
    EXPECT_EQ(spy.count(), 1);
    // Colours are stored as lower-case #rrggbb: 200, 10 and 20 are c8, 0a and 14.
    EXPECT_EQ(stored("theme/accent").toString(), QStringLiteral("#c80a14"));
    theme()->setSectionTitleColor(QColor(1, 2, 3));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(stored("theme/sectionTitleColor").toString(), QStringLiteral("#010203"));
}

TEST_F(ThemeTest, RestoreDefaultsAlwaysAppliesAndSaves) {
    theme()->setMode(ThemeManager::Mode::Light);
    theme()->setAccent(QColor(1, 2, 3));
    QSignalSpy spy(theme(), &ThemeManager::themeChanged);
    theme()->restoreDefaults();
    // The second call finds the defaults already in place and still announces, unlike setMode with
    // an unchanged mode, so the count is 2.
    theme()->restoreDefaults();
    EXPECT_EQ(spy.count(), 2);
    // setMode stored 1 earlier, so a 0 here shows that the old value did not survive.
    EXPECT_EQ(stored("theme/mode").toInt(), 0);
    EXPECT_EQ(stored("theme/accent").toString(), QStringLiteral("#55aaff"));
    EXPECT_EQ(stored("theme/sectionTitleColor").toString(), QStringLiteral("#fff8b1"));
}

// Black text on light accents, white on dark ones; the dark theme's check and dot glyphs and the selected
// menu item's text follow the same choice.
TEST_F(ThemeTest, AccentTextColourThreshold) {
    struct Case {
        const char* name;
        QColor accent;
        bool black;
    };
    // The limit lies between 140/255 = 0.549 and 141/255 = 0.553. The default accent comes out as
    // (0.299*85 + 0.587*170 + 0.114*255) / 255 = 0.605, and deep red as about 0.27, hence white
    // text.
    const Case cases[] = {
        {"default accent, luminance 0.605", QColor(0x55, 0xaa, 0xff), true},
        {"grey 140, luminance 0.549", QColor(140, 140, 140), false},
        {"grey 141, luminance 0.553", QColor(141, 141, 141), true},
        {"deep red", QColor(200, 10, 20), false},
    };
    // The first case sets the accent that is already held, which setAccent ignores, so its checks
    // rely on the sheet and palette installed here.
    theme()->setModeTransient(ThemeManager::Mode::Dark);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theme()->setAccent(c.accent);
        const QPalette palette = QApplication::palette();
        EXPECT_EQ(palette.color(QPalette::Highlight), c.accent);
        EXPECT_EQ(palette.color(QPalette::HighlightedText), c.black ? QColor(Qt::black) : QColor(Qt::white));
        const QString word = QLatin1String(c.black ? "black" : "white");
        EXPECT_TRUE(sheet().contains(QStringLiteral("/glyphs/check_%1.png").arg(word)));
        EXPECT_TRUE(sheet().contains(QStringLiteral("/glyphs/dot_%1.png").arg(word)));
        EXPECT_TRUE(
            sheet().contains(QStringLiteral("QMenu::item:selected{background-color:%1;color:%2;}")
                                 .arg(c.accent.name(), QLatin1String(c.black ? "#000000" : "#ffffff"))));
    }
}

TEST_F(ThemeTest, DarkSheetHoldsFourBlocksAndWritesGlyphs) {
    theme()->setSectionTitleColor(QColor(0x12, 0x34, 0x56));
    theme()->setModeTransient(ThemeManager::Mode::Dark);
    const QString s = sheet();
    EXPECT_TRUE(s.startsWith(QStringLiteral("QGroupBox{font-weight:bold;background-color:#34363b;"
                                            "border:1px solid #565a60;")));
    EXPECT_TRUE(s.contains(
        QStringLiteral("QSlider::handle:horizontal{background:#000000;border:2px solid #55aaff;")));
    EXPECT_TRUE(s.contains(QStringLiteral("QGroupBox::title{color:#123456;}")));
    EXPECT_TRUE(
        s.contains(QStringLiteral("QLineEdit[sliderEdit=\"true\"]{border:1px solid #a6acb4;border-radius:3px;"
                                  "background:#202225;padding:0 2px;}")));
    EXPECT_TRUE(s.contains(QStringLiteral("QRadioButton::indicator:checked")));
    // The sheet names the picture by its full path on disk, so the glyph files have to exist
    // wherever the sheet points.
    EXPECT_TRUE(
        s.contains(QStringLiteral("QMenu::right-arrow{image:url(\"%1\");").arg(glyph("arrow_menu.png"))));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x2b, 0x2d, 0x30));

    // The two black glyphs belong to the default accent, which takes black text; the menu glyphs
    // have names without a colour word.
    for (const char* name :
         {"check_black.png", "dot_black.png", "check_menu.png", "dot_menu.png", "arrow_menu.png"}) {
        SCOPED_TRACE(name);
        const QImage image(glyph(name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(12, 12));
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // transparent background
    }
    // The menu dot is drawn in the menu text colour.
    const QColor dotCentre = QImage(glyph("dot_menu.png")).pixelColor(6, 6);
    // The mask drops the alpha byte so that only the colour is compared. Opacity is checked apart,
    // with some slack for a centre pixel that is not fully opaque.
    EXPECT_EQ(dotCentre.rgb() & 0xffffff, QColor(0xe6, 0xe6, 0xe6).rgb() & 0xffffff);
    EXPECT_GT(dotCentre.alpha(), 200);
}

TEST_F(ThemeTest, LightSheetHoldsTwoBlocksAndNoGlyphs) {
    theme()->setModeTransient(ThemeManager::Mode::Light);
    const QString s = sheet();
    EXPECT_TRUE(s.startsWith(QStringLiteral("QGroupBox{font-weight:bold;background-color:#e8e8e8;")));
    EXPECT_TRUE(s.contains(QStringLiteral("QSlider::groove:horizontal{height:4px;background:#c9c9c9;")));
    // Matching the end of the sheet shows that nothing is appended after the line edit rules, as
    // the dark theme does with its extra blocks.
    EXPECT_TRUE(s.endsWith(
        QStringLiteral("QLineEdit[sliderEdit=\"true\"]:disabled{border-color:#a0a0a0;color:#a0a0a0;}")));
    EXPECT_FALSE(s.contains(QStringLiteral("QGroupBox::title{color:")));
    EXPECT_FALSE(s.contains(QStringLiteral("QMenu")));
    EXPECT_FALSE(s.contains(QStringLiteral("QCheckBox")));
    // The data folder is new for each test, so an earlier dark test cannot have left glyphs here.
    // The check also requires that load() in SetUp writes none, although the default mode counts
    // as dark.
    EXPECT_FALSE(QFileInfo::exists(settings.appDataDir() + QStringLiteral("/glyphs")));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xf2, 0xf2, 0xf2));
}

TEST_F(ThemeTest, SectionTitleColourOnlyInTheDarkTheme) {
    theme()->setModeTransient(ThemeManager::Mode::Light);
    // The colour differs from the default, so the setter does apply and the sheet examined next is
    // a new one, still without the title colour.
    theme()->setSectionTitleColor(QColor(0x12, 0x34, 0x56));
    EXPECT_FALSE(sheet().contains(QStringLiteral("#123456")));
}

TEST_F(ThemeTest, BasePalette) {
    struct Case {
        const char* name;
        bool dark;
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QColor expected;
    };
    // The rows sample all three colour groups. The dark link colour 5a a9 ff is close to the
    // default accent 55 aa ff but is a value of its own.
    const Case cases[] = {
        {"dark base", true, QPalette::Active, QPalette::Base, QColor(0x23, 0x24, 0x27)},
        {"dark button", true, QPalette::Inactive, QPalette::Button, QColor(0x35, 0x37, 0x3b)},
        {"dark link", true, QPalette::Active, QPalette::Link, QColor(0x5a, 0xa9, 0xff)},
        {"dark disabled text", true, QPalette::Disabled, QPalette::Text, QColor(0x7a, 0x7a, 0x7a)},
        {"light tooltip text", false, QPalette::Active, QPalette::ToolTipText, QColor(0x20, 0x20, 0x20)},
        {"light disabled button text", false, QPalette::Disabled, QPalette::ButtonText,
         QColor(0xa0, 0xa0, 0xa0)},
        {"light bright text", false, QPalette::Active, QPalette::BrightText, QColor(Qt::red)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The palette is asked for by flag, so both themes can be checked without changing the
        // manager's mode.
        EXPECT_EQ(ThemeManager::basePaletteFor(c.dark).color(c.group, c.role), c.expected);
    }
}

TEST_F(ThemeTest, MutedLabelStyle) {
    EXPECT_EQ(ThemeManager::mutedLabelStyle(false, 0), QStringLiteral("color:#6a6f75;"));
    EXPECT_EQ(ThemeManager::mutedLabelStyle(true, 11), QStringLiteral("color:#d0d4da;font-size:11px;"));
    // A size of zero or less leaves out the font-size part, so the label keeps the font size it
    // has.
    EXPECT_EQ(ThemeManager::mutedLabelStyle(true, -3), QStringLiteral("color:#d0d4da;"));
}

} // namespace
