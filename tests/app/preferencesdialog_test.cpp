// Preferences window: building it writes nothing, each control stores its one setting at once, enabled
// states follow their boxes, the colour swatches, folding, "Restore defaults" and the toolbar groups.
// Settings and data folders are temporary per test.
#include "prefs/PreferencesDialog.h"

#include "AppSettings.h"
#include "TempSettings.h"
#include "Theme.h"
#include "prefs_prompts.h"
#include "widgets/CollapsibleBox.h"
#include "widgets/ScreenFit.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <vector>

namespace {

// Drives the real preferences dialog through its named child widgets and checks what reaches
// QSettings, the theme manager and the dialog's signals. A test stores its starting values first
// and then calls open(), since the controls take their state from the stored values when the
// dialog is built. It then finds controls with child(), operates them and reads the outcome back
// through keys(), QSettings or a signal spy. Colour choosers are answered from the queue in
// answers.state, which also records the title of a prompt that was shown.
class PreferencesDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(settings.isValid());
        // The theme manager is a shared instance, so it is loaded again once the temporary
        // settings are in place; otherwise a mode or accent set by an earlier test could carry
        // over.
        ThemeManager::instance()->load();
    }

    std::unique_ptr<PreferencesDialog> open() {
        return std::make_unique<PreferencesDialog>(nullptr, answers.prompts());
    }

    // A missing widget, or one of another type, is reported as a non-fatal failure and returned as
    // null, so a caller that goes on to use the pointer should assert on it first.
    template <class T> static T* child(QWidget& w, const char* name) {
        T* found = w.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Sorted, so that a comparison with an expected list does not depend on the order in which
    // QSettings returns its keys.
    static QStringList keys() {
        QSettings s;
        QStringList all = s.allKeys();
        all.sort();
        return all;
    }

    // A QSignalSpy is a QObject and can be neither copied nor moved, hence the pointers. A spy
    // counts only from its own construction on, so signals sent while the dialog was being built
    // are not seen.
    static std::vector<std::unique_ptr<QSignalSpy>> spyAll(PreferencesDialog* d) {
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        spies.push_back(std::make_unique<QSignalSpy>(d, &PreferencesDialog::aiModelChanged));
        spies.push_back(std::make_unique<QSignalSpy>(d, &PreferencesDialog::catalogChanged));
        spies.push_back(std::make_unique<QSignalSpy>(d, &PreferencesDialog::aiDepthModelChanged));
        spies.push_back(std::make_unique<QSignalSpy>(d, &PreferencesDialog::solveCatalogChanged));
        spies.push_back(std::make_unique<QSignalSpy>(d, &PreferencesDialog::toolbarGroupsChanged));
        return spies;
    }

    lvtest::TempSettings settings;
    lvtest::ScriptedPrefsPrompts answers;
};

TEST_F(PreferencesDialogTest, OpeningAndClosingWritesNothingAndEmitsNothing) {
    // Non-default values everywhere, so that a control that stores its value while being filled shows.
    appcfg::setPlaybackCacheRamPercent(40);
    appcfg::setPlayPointPreviewAhead(9);
    appcfg::setPlayPointPreviewToEnd(true);
    appcfg::setAutosaveEnabled(false);
    appcfg::setShowValuesAsPercent(false);
    ThemeManager::instance()->setMode(ThemeManager::Mode::Light);
    QSettings().setValue(QStringLiteral("ui/toolbar/flyby"), false);
    // Pushes the pending values to disk, because the test reads the file itself and not QSettings.
    // The same is done again after the dialog is gone.
    QSettings().sync();
    const QByteArray before = [&] {
        QFile f(settings.settingsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // A file that could not be opened also gives an empty array, so this stops the test before it
    // compares against nothing.
    ASSERT_FALSE(before.isEmpty());

    auto dialog = open();
    auto spies = spyAll(dialog.get());
    child<QPushButton>(*dialog, "ffmpegAutoDetect"); // built
    dialog->accept();
    // Destroyed before the second sync, so that a write made while closing or in the destructor
    // would show in the file too.
    dialog.reset();
    QSettings().sync();

    QFile f(settings.settingsFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0);
    EXPECT_TRUE(answers.state->titles.isEmpty());
}

TEST_F(PreferencesDialogTest, BoxesGreyTheirCountsAndStoreOnlyTheirOwnKey) {
    struct Case {
        const char* name;
        const char* box;
        const char* dependent;
        bool dependentEnabledWhenChecked;
        const char* key;
    };
    const Case cases[] = {
        {"play until the end", "playToEndBox", "pointsAheadSpin", false, "preview/playPointToEnd"},
        {"autosave", "autosaveBox", "autosaveMinutes", true, "autosave/enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no stored keys, so the exact list compared below can hold only
        // what this box wrote.
        QSettings().clear();
        auto dialog = open();
        auto* box = child<QCheckBox>(*dialog, c.box);
        auto* dependent = child<QSpinBox>(*dialog, c.dependent);
        ASSERT_TRUE(box && dependent);
        // Comparing the two flags covers both directions: with playToEndBox the flag is false, so
        // an unchecked box gives false == false and the spin box must be enabled; with autosaveBox
        // it is the other way round.
        EXPECT_EQ(dependent->isEnabled(), box->isChecked() == c.dependentEnabledWhenChecked);
        // Both values are worked out before the first change. A box that starts unchecked gives
        // {true, false}, so each step is a real change and the box ends as it began.
        for (bool on : {!box->isChecked(), box->isChecked()}) {
            box->setChecked(on);
            EXPECT_EQ(dependent->isEnabled(), on == c.dependentEnabledWhenChecked);
            EXPECT_EQ(keys(), QStringList{QLatin1String(c.key)});
            EXPECT_EQ(QSettings().value(QLatin1String(c.key)).toBool(), on);
        }
    }
}

TEST_F(PreferencesDialogTest, InvertedBoxesStoreTheOpposite) {
    struct Case {
        const char* name;
        const char* box;
        const char* key;
    };
    const Case cases[] = {
        {"ffmpeg warning", "ffmpegWarnBox", "ffmpeg/warnDismissed"},
        {"units", "unitsBox", "ui/showPercent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = open();
        auto* box = child<QCheckBox>(*dialog, c.box);
        ASSERT_TRUE(box);
        for (bool on : {!box->isChecked(), box->isChecked()}) {
            box->setChecked(on);
            // The box is worded the other way from its key: checking ffmpegWarnBox stores false
            // under ffmpeg/warnDismissed.
            EXPECT_EQ(QSettings().value(QLatin1String(c.key)).toBool(), !on);
        }
    }
}

TEST_F(PreferencesDialogTest, SwatchTextReadsOnItsColour) {
    struct Case {
        const char* name;
        const char* color;
        const char* text;
        const char* textColor;
    };
    // 0x8c is 140 and 0x8d is 141, and a grey's luma equals its channel value, so the first two
    // cases pin the switch from white to black text between these neighbours.
    const Case cases[] = {
        {"just below the luma threshold", "#8c8c8c", "#8C8C8C", "white"},
        {"just above the luma threshold", "#8d8d8d", "#8D8D8D", "black"},
        {"default accent", "#55aaff", "#55AAFF", "black"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThemeManager::instance()->setAccent(QColor(QLatin1String(c.color)));
        auto dialog = open();
        auto* swatch = child<QPushButton>(*dialog, "accentSwatch");
        ASSERT_TRUE(swatch);
        EXPECT_EQ(swatch->text(), QLatin1String(c.text));
        // The style keeps the colour name in lower case while the button text shows it in upper
        // case.
        EXPECT_EQ(
            swatch->styleSheet(),
            QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid #555;border-radius:3px;}")
                .arg(QLatin1String(c.color), QLatin1String(c.textColor)));
    }
}

TEST_F(PreferencesDialogTest, PickedColoursAreStoredCancelledOnesAreNot) {
    auto dialog = open();
    auto* swatch = child<QPushButton>(*dialog, "sectionTitleSwatch");
    ASSERT_TRUE(swatch);
    // No colour is queued yet, and the scripted prompt then answers as a cancelled chooser.
    swatch->click(); // cancelled
    EXPECT_EQ(ThemeManager::instance()->sectionTitleColor(), ThemeManager::defaultSectionTitleColor());
    answers.state->colors << QColor(QStringLiteral("#102030"));
    swatch->click();
    EXPECT_EQ(ThemeManager::instance()->sectionTitleColor(), QColor(QStringLiteral("#102030")));
    EXPECT_EQ(swatch->text(), QStringLiteral("#102030"));
    // Two titles show that the first click opened the chooser as well, so the unchanged colour
    // came from cancelling and not from a dead button.
    EXPECT_EQ(answers.state->titles,
              QStringList({QStringLiteral("Secondary color"), QStringLiteral("Secondary color")}));
}

TEST_F(PreferencesDialogTest, FoldingASectionShrinksTheDialogAfterTheEvent) {
    auto dialog = open();
    dialog->show();
    CollapsibleGroupBox* system = nullptr;
    for (auto* box : dialog->findChildren<CollapsibleGroupBox*>())
        if (box->title() == QStringLiteral("System")) system = box;
    ASSERT_NE(system, nullptr);
    ASSERT_TRUE(system->isCollapsed());

    system->setCollapsed(false);
    QCoreApplication::processEvents();
    // Made 200 taller than the size hint so that there is height to give back, and 30 wider so
    // that a change of width would be noticed.
    dialog->resize(dialog->width() + 30, dialog->sizeHint().height() + 200);
    QCoreApplication::processEvents();
    const QSize unfolded = dialog->size();
    EXPECT_EQ(dialog->size(), unfolded) << "unfolding does not shrink";

    system->setCollapsed(true);
    // The shrinking waits for the event loop, so the size must still be the old one here and
    // change only after processEvents().
    EXPECT_EQ(dialog->size(), unfolded) << "nothing happens inside the handler";
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->width(), unfolded.width());
    // The height is capped by the room on the screen, so the expectation also holds where the full
    // hint would not fit.
    EXPECT_EQ(dialog->height(), std::min(dialog->sizeHint().height(), roomOnScreen(dialog.get()).height()));
    EXPECT_LT(dialog->height(), unfolded.height());
}

TEST_F(PreferencesDialogTest, RestoreDefaultsResetsOnlyItsControls) {
    // Values other than the defaults are stored before the dialog opens, so each check after the
    // click sees a real change back.
    appcfg::setPlaybackCacheRamPercent(40);
    appcfg::setPlayPointPreviewToEnd(true);
    appcfg::setPlayPointPreviewAhead(9);
    appcfg::setStarTrueColor(false);
    appcfg::setShowValuesAsPercent(false);
    ThemeManager::instance()->setAccent(QColor(QStringLiteral("#123456")));
    auto dialog = open();
    const auto restore = dialog->findChildren<QPushButton*>();
    QPushButton* button = nullptr;
    for (auto* b : restore)
        if (b->text() == QStringLiteral("Restore defaults")) button = b;
    ASSERT_NE(button, nullptr);
    button->click();

    EXPECT_EQ(appcfg::playbackCacheRamPercent(), 80);
    EXPECT_FALSE(appcfg::playPointPreviewToEnd());
    EXPECT_EQ(appcfg::playPointPreviewAhead(), 4);
    EXPECT_TRUE(appcfg::starTrueColor());
    // Clearing "play until the end" must also enable the count again, not just reset the stored
    // values.
    EXPECT_TRUE(child<QSpinBox>(*dialog, "pointsAheadSpin")->isEnabled());
    EXPECT_EQ(ThemeManager::instance()->accent(), ThemeManager::defaultAccent());
    EXPECT_EQ(child<QPushButton>(*dialog, "accentSwatch")->text(), QStringLiteral("#55AAFF"));
    EXPECT_FALSE(appcfg::showValuesAsPercent()) << "units are not a default to restore";
}

TEST_F(PreferencesDialogTest, EachToolbarBoxWritesItsKeyAndAnnouncesOnce) {
    const char* groups[] = {"view", "loadSave", "export", "play", "flyby", "tools"};
    for (const char* g : groups) {
        SCOPED_TRACE(g);
        QSettings().clear();
        auto dialog = open();
        QSignalSpy spy(dialog.get(), &PreferencesDialog::toolbarGroupsChanged);
        // The joined name is a temporary that lives until the end of this full expression, so the
        // pointer stays valid during the lookup.
        auto* box = child<QCheckBox>(*dialog, (QByteArray("toolbar_") + g).constData());
        ASSERT_TRUE(box);
        ASSERT_TRUE(box->isChecked());
        box->setChecked(false);
        const QString key = QStringLiteral("ui/toolbar/") + QLatin1String(g);
        EXPECT_EQ(keys(), QStringList{key});
        EXPECT_FALSE(QSettings().value(key).toBool());
        EXPECT_EQ(spy.count(), 1);
    }
}

TEST_F(PreferencesDialogTest, ThemeNoteSaysWhatSystemDoes) {
    auto dialog = open();
    auto* note = child<QLabel>(*dialog, "themeNote");
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->text().contains(QStringLiteral("follows"))) << note->text().toStdString();
    EXPECT_TRUE(note->text().contains(QStringLiteral("dark theme")));
    EXPECT_TRUE(ThemeManager::instance()->effectiveDark()) << "System is dark, as the note says";
}

} // namespace
