// Presets and colour-depth profiles in the main window: Edit > "Presets" lists the preset folders
// (signed presets marked) and applies an entry to the panel, the save commands write into the user's
// presets folder (one scope, or the combined dialog), and "Load/Save color depth profile..." round-trip
// the colour-depth section, also from the recent list and a drop, without the save question.
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"
#include "window/panels/ShapingPanel.h"

#include "documents/ColorDepthProfile.h"
#include "documents/PresetBundleDialog.h"
#include "documents/PresetMenu.h"
#include "panel_widgets.h"
#include "selftest/PresetModes.h"
#include "window_test.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives the preset menu and the color depth profile commands through a real main window whose
// modal prompts are replaced by lambdas that record what was asked and return scripted answers. A
// test puts values into the document, pushes them to the widgets with syncUiFromParams(), sets
// pick and replaceAnswer, triggers a menu action or calls the window directly, and then reads the
// status bar, settings, files and panel(). Menus are never opened on screen, so aboutToShow is
// emitted by hand before their entries or states are read. The recorded lists grow through a whole
// test, so a loop that counts entries per case clears them first.
class PresetWindowTest : public lvtest::WindowDirTest {
protected:
    // The base set-up runs first. A fatal assertion inside it leaves only that function, so
    // HasFatalFailure() is what keeps a window from being built on a failed set-up.
    void SetUp() override {
        lvtest::WindowDirTest::SetUp();
        if (HasFatalFailure()) return;
        w = std::make_unique<MainWindow>();
        // Title and text are joined with ": ", so expected warnings in the tests read like "Apply
        // Preset: Could not open:...".
        w->documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        // Answering Discard lets the command carry on, so an unwanted save question shows up as a
        // count above zero instead of a blocked test.
        w->documentPrompts().askSave = [this](QWidget*, const QString&, const QString&) {
            ++saveQuestions;
            return DocumentPrompts::Discard;
        };
        w->documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        // One answer serves both the question about a failing signature and the question about
        // replacing a file; the recorded text tells them apart.
        w->documentPrompts().askYesNo = [this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return replaceAnswer;
        };
        // Open and save dialogs both return pick, so a test sets it before triggering the command.
        w->documentPrompts().openFileName = [this](QWidget*, const QString& title, const QString&,
                                                   const QString&) {
            dialogTitles << title;
            return pick;
        };
        // The typed path is returned exactly as given, with no suffix added. A suffix that appears
        // on the saved file was therefore added by the window's own code.
        w->documentPrompts().saveFileName = [this](QWidget*, const QString& title, const QString& start,
                                                   const QString&, const QString& suffix) {
            dialogTitles << title;
            dialogStarts << start;
            suffixes << suffix;
            return pick;
        };
    }
    // The window is destroyed before the base tears down and before the fixture's members go. Its
    // prompt lambdas hold this, and the lists declared after w would otherwise be destroyed ahead
    // of it.
    void TearDown() override {
        w.reset();
        lvtest::WindowDirTest::TearDown();
    }

    // A failed open is recorded without stopping the test. The file is closed when f goes out of
    // scope, so the bytes are on disk by the time the caller has the path.
    QString writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return QFileInfo(path).absoluteFilePath();
    }
    // Writing UTF-8 keeps the non-ASCII code points that some tests put into preset names.
    QString userPreset(const QString& name, const QString& text) {
        return writeFile(lvpreset::userDir() + QLatin1Char('/') + name, text.toUtf8());
    }
    // Removes plain files only, not subfolders. Without this, the entry of an earlier case would
    // still be listed when the next case searches the menu.
    void clearUserPresets() {
        QDir folder(lvpreset::userDir());
        for (const QString& name : folder.entryList(QDir::Files)) folder.remove(name);
    }
    // An ASSERT in this helper ends the helper and marks the test as failed, but the calling test
    // continues with its next line.
    void loadImage() {
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString png = dir.filePath(QStringLiteral("sky.png"));
        ASSERT_TRUE(picture.save(png));
        w->loadImageFromPath(png);
        ASSERT_TRUE(w->imageLoaded());
    }

    // The submenu of the Presets menu titled title, after the menu was about to show.
    QMenu* presetSubmenu(const QString& title) {
        // Signals the opening that never happens on screen. Tests call this helper again after
        // each change to the presets folder rather than keep an old submenu pointer.
        emit lvtest::found<QMenu>(*w, "presetsMenu")->aboutToShow();
        for (QAction* a : lvtest::found<QMenu>(*w, "presetsMenu")->actions())
            if (a->menu() && a->text() == title) return a->menu();
        // A missing submenu gives null, which entry() and texts() accept, so the test fails on an
        // assertion with a message instead of crashing.
        return nullptr;
    }
    // The whole text must match, including a suffix such as "   (signed)", so finding an entry
    // already proves how it is worded.
    static QAction* entry(QMenu* menu, const QString& text) {
        if (!menu) return nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    static QStringList texts(const QMenu* menu) {
        QStringList out;
        if (menu)
            for (const QAction* a : menu->actions()) out << a->text();
        return out;
    }
    // Looks only at the menu's top level and does not emit aboutToShow; a caller that depends on
    // enabled or visible states emits it first.
    static QAction* editCommand(MainWindow& win, const QString& text) {
        for (QAction* a : lvtest::found<QMenu>(win, "editMenu")->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    // The panel's values, read back into the record.
    const lve::LVParams& panel() {
        // Reading through the widgets proves that a value reached the panel and not just the
        // record. It also overwrites the record, so values set on the document without a following
        // syncUiFromParams() are lost here.
        w->syncParamsFromUi();
        // This is a reference to the live record, not a snapshot; a later sync changes what it
        // shows.
        return w->document().params;
    }

    std::unique_ptr<MainWindow> w;
    QStringList warnings, questions, dialogTitles, dialogStarts, suffixes;
    QString pick;
    // A test that switches this to false for one case sets it back, so that later cases get the
    // default answer.
    bool replaceAnswer = true;
    int saveQuestions = 0;
};

TEST_F(PresetWindowTest, TheEditMenuCommandsAreAvailable) {
    QAction* load = editCommand(*w, QStringLiteral("Load color depth profile..."));
    QAction* save = editCommand(*w, QStringLiteral("Save color depth profile..."));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(save, nullptr);
    ASSERT_NE(lvtest::found<QMenu>(*w, "presetsMenu"), nullptr);
    QAction* presets = lvtest::found<QMenu>(*w, "presetsMenu")->menuAction();
    for (QAction* a : {load, save, presets}) {
        SCOPED_TRACE(a->text().toStdString());
        EXPECT_TRUE(MenuBar::commandAvailable(a));
        EXPECT_NE(a->toolTip(), MenuBar::notAvailableYetText());
    }
    // Presets work with or without an image; the profile commands need one.
    EXPECT_TRUE(presets->isEnabled());
    // The command states are checked only after this signal, and it is emitted again after each
    // change: first without an image, then with one, then with the section on.
    emit lvtest::found<QMenu>(*w, "editMenu")->aboutToShow();
    EXPECT_FALSE(load->isEnabled());
    loadImage();
    emit lvtest::found<QMenu>(*w, "editMenu")->aboutToShow();
    EXPECT_TRUE(load->isEnabled());
    // Saving shows while the colour-depth section is on.
    lvtest::found<QGroupBox>(w->shapingTab(), "Color depth")->setChecked(true);
    emit lvtest::found<QMenu>(*w, "editMenu")->aboutToShow();
    EXPECT_TRUE(save->isVisible());
    EXPECT_TRUE(save->isEnabled());

    // The submenu reads from the top: the seven scopes, Combined, then the two folder commands.
    emit lvtest::found<QMenu>(*w, "presetsMenu")->aboutToShow();
    QStringList titles;
    for (QAction* a : lvtest::found<QMenu>(*w, "presetsMenu")->actions())
        if (!a->isSeparator()) titles << a->text();
    // The comparison covers wording and order, so adding, renaming or moving an entry in this menu
    // means changing this list too.
    EXPECT_EQ(titles, (QStringList{"Look", "Depth", "Narrowband", "Stars", "Stereo", "Synthetic stars",
                                   "Color depth", "Combined", "Open preset file...", "Open presets folder"}));
}

TEST_F(PresetWindowTest, APresetEntryAppliesToThePanelWithItsSignatureState) {
    QString edited = presetSignedFixture();
    // Changes one value and leaves the rest of the signed text alone, so the signature no longer
    // fits. The new value 1.5 differs from the signed 1.25, the unsigned 2.0 and the default 1, so
    // the panel shows which text was applied.
    edited.replace(QStringLiteral("postGamma=1.25"), QStringLiteral("postGamma=1.5"));
    lve::LVParams tenKeys;
    tenKeys.postGamma = 2.0f;
    lvpreset::Header header;
    header.name = QStringLiteral("x");
    const QString unsignedLook = lvpreset::write(tenKeys, lvpreset::Look, header);
    // An unsigned preset whose name imitates the signed state, with look-alike letters too.
    header.name = QStringLiteral("Nebula Punch   (signed)");
    const QString imitation = lvpreset::write(tenKeys, lvpreset::Look, header);
    // Holds a right-to-left override, a Cyrillic letter that looks like "s" and a check mark. The
    // menu is expected to show only "Nebula Punch".
    header.name = QStringLiteral("Nebula Punch \u202e [\u0455igned] \u2714");
    const QString lookAlike = lvpreset::write(tenKeys, lvpreset::Look, header);

    using lvpreset::SigState;
    struct Case {
        const char* name;
        QString text;
        const char* entryText;
        SigState mark;       // the icon beside the entry
        const char* tipLine; // the tooltip's signature line
        bool answer;         // to the question before applying a failing signature
        bool asked;
        float gamma;        // the panel's gamma afterwards (1 when not applied)
        const char* status; // empty when nothing was applied
    };
    const char* const kMismatch = "Applied look preset \"Signed Fixture\" (10 settings) - signature does not "
                                  "match - it was edited after "
                                  "signing, or signed by someone else";
    // The edited preset appears twice with opposite answers: accepted, it gives gamma 1.5 and the
    // mismatch status; declined, gamma stays 1 and the status stays empty.
    const Case cases[] = {
        {"signed", presetSignedFixture(), "Signed Fixture   (signed)", SigState::Valid,
         "by Halvorn Imaging (signature verified)", true, false, 1.25f,
         "Applied look preset \"Signed Fixture\" (10 settings) - signature verified"},
        {"edited after signing, applied", edited, "Signed Fixture   (signature does not match)",
         SigState::Mismatch, "by Halvorn Imaging (unverified)", true, true, 1.5f, kMismatch},
        {"edited after signing, declined", edited, "Signed Fixture   (signature does not match)",
         SigState::Mismatch, "by Halvorn Imaging (unverified)", false, true, 1.0f, ""},
        {"unsigned ten keys", unsignedLook, "x", SigState::Unsigned, "unverified (not signed)", true, false,
         2.0f, "Applied look preset \"x\" (10 settings)"},
        {"unsigned, named as if signed", imitation, "Nebula Punch", SigState::Unsigned,
         "unverified (not signed)", true, false, 2.0f, "Applied look preset \"Nebula Punch\" (10 settings)"},
        {"unsigned, look-alike letters", lookAlike, "Nebula Punch", SigState::Unsigned,
         "unverified (not signed)", true, false, 2.0f, "Applied look preset \"Nebula Punch\" (10 settings)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearUserPresets();
        userPreset(QStringLiteral("look.lvp"), c.text);
        // The look section is off and the panel shows the defaults.
        w->document().params = lve::LVParams();
        // Starting with the look off is what lets the later postEnabled check show that applying
        // the preset turned it on.
        w->document().params.postEnabled = false;
        // Without this the widgets would keep the previous case's values, and panel() would read
        // those back.
        w->syncUiFromParams();
        // The declined case expects an empty status bar, which a message left from the case before
        // would spoil.
        w->statusBar()->clearMessage();
        // Taken after the reset above, so that only changes made from here on count as the
        // preset's effect.
        const int changes = w->renderScheduling().paramChangeCount();
        questions.clear();
        replaceAnswer = c.answer;

        QMenu* look = presetSubmenu(QStringLiteral("Look"));
        QAction* a = entry(look, QLatin1String(c.entryText));
        ASSERT_NE(a, nullptr) << texts(look).join(QLatin1Char('|')).toStdString();
        // The state shows as a mark the program draws, which no name can bring along.
        const QImage mark = a->icon().pixmap(16).toImage();
        const QImage want = lvpreset::signatureIcon(c.mark).pixmap(16).toImage();
        // An unsigned entry must have no icon at all. The other states are compared as rendered
        // images, because QIcon has no equality operator.
        EXPECT_EQ(a->icon().isNull(), c.mark == SigState::Unsigned);
        EXPECT_EQ(mark, want);
        // Splitting into lines makes the signature line match as a whole; a longer line that
        // merely contains the expected words does not pass.
        EXPECT_TRUE(a->toolTip().split(QLatin1Char('\n')).contains(QLatin1String(c.tipLine)))
            << a->toolTip().toStdString();
        a->trigger();
        EXPECT_TRUE(warnings.isEmpty());
        // Fatal on purpose, since the next block calls first(), which needs a non-empty list.
        ASSERT_EQ(questions.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(questions.first(),
                      QStringLiteral("The signature of \"Signed Fixture\" does not verify "
                                     "(signature does not match): it was edited after signing, "
                                     "or signed by someone else.\n\nApply it anyway?"));
        }
        EXPECT_EQ(w->statusBar()->currentMessage(), QLatin1String(c.status));
        // An empty expected status stands for "not applied" and decides the checks that follow: no
        // counted change, look still off, gamma still 1.
        const bool applied = *c.status != '\0';
        // Only an increase is required, not an exact step, so applying one preset may count as
        // several changes.
        EXPECT_EQ(w->renderScheduling().paramChangeCount() > changes, applied)
            << "the document is marked changed";
        EXPECT_EQ(panel().postEnabled, applied) << "applying a look preset turns the look on";
        EXPECT_FLOAT_EQ(panel().postGamma, c.gamma);
    }
    // The signed and the failing mark differ from each other.
    EXPECT_NE(lvpreset::signatureIcon(SigState::Valid).pixmap(16).toImage(),
              lvpreset::signatureIcon(SigState::Mismatch).pixmap(16).toImage());
}

// Invisible code points and punctuation after the remark do not let an
// unsigned preset's entry read like the program's own suffix.
TEST_F(PresetWindowTest, AnUnsignedNameCannotImitateTheSignedSuffixInTheMenu) {
    struct Case {
        const char* name;
        QString given;
    };
    // Each name hides the imitated remark behind code points that do not show or behind
    // punctuation, and each must shrink to plain "Nebula Punch" in the menu.
    const Case cases[] = {
        {"combining grapheme joiner", QStringLiteral("Nebula Punch   (signed)\u034f")},
        {"Hangul filler", QStringLiteral("Nebula Punch   (signed)\u3164")},
        {"Hangul choseong and jungseong fillers", QStringLiteral("Nebula Punch   (signed)\u115f\u1160")},
        {"halfwidth Hangul filler", QStringLiteral("Nebula Punch   (signed)\uffa0")},
        {"variation selectors", QStringLiteral("Nebula Punch   (signed)\ufe0f\U000E0100")},
        {"Mongolian free variation selector", QStringLiteral("Nebula Punch   (signed)\u180b")},
        {"soft hyphen and word joiner", QStringLiteral("Nebula Punch   (signed)\u00ad\u2060")},
        {"tag characters", QStringLiteral("Nebula Punch   (signed)\U000E0041\U000E007F")},
        {"full stop", QStringLiteral("Nebula Punch   (signed).")},
        {"punctuation and a filler", QStringLiteral("Nebula Punch   (signed)!\u3164\u2026")},
        {"filler inside the brackets", QStringLiteral("Nebula Punch   (sig\u3164ned\u034f)")},
    };
    lve::LVParams tenKeys;
    tenKeys.postGamma = 2.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearUserPresets();
        lvpreset::Header header;
        header.name = c.given;
        userPreset(QStringLiteral("look.lvp"), lvpreset::write(tenKeys, lvpreset::Look, header));
        QMenu* look = presetSubmenu(QStringLiteral("Look"));
        QAction* a = entry(look, QStringLiteral("Nebula Punch"));
        // Records the failure with the entries found and moves on, so one name that slips through
        // does not hide the results for the others.
        if (!a) {
            ADD_FAILURE() << texts(look).join(QLatin1Char('|')).toStdString();
            continue;
        }
        EXPECT_TRUE(a->icon().isNull()) << "no seal beside an unsigned preset";
        EXPECT_FALSE(a->text().contains(QLatin1String("sign"))) << a->text().toStdString();
    }
    // A name that merely ends in a full stop keeps it.
    clearUserPresets();
    lvpreset::Header header;
    header.name = QStringLiteral("Orion, wide field.");
    userPreset(QStringLiteral("look.lvp"), lvpreset::write(tenKeys, lvpreset::Look, header));
    // Together with the "(signed)." case this fixes the rule: a trailing full stop goes when it
    // follows the imitated remark, but stays when it is an ordinary part of the name.
    EXPECT_NE(entry(presetSubmenu(QStringLiteral("Look")), QStringLiteral("Orion, wide field.")), nullptr);
}

TEST_F(PresetWindowTest, APresetThatCannotApplyWarnsAndChangesNothing) {
    struct Case {
        const char* name;
        const char* file;
        QByteArray bytes; // empty: no file
        const char* warningStart;
    };
    // The first file is never written, so opening it fails. The second sets postGamma=3, so a
    // value applied despite the refused format would show as 3 instead of 1 in the panel.
    const Case cases[] = {
        {"missing file", "gone.lvp", {}, "Apply Preset: Could not open:\n"},
        {"format 01", "old.lvp", "preset.format=01\npreset.scope=look\npostGamma=3\n",
         "Apply Preset: old.lvp\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one warning, so those of the case before must go.
        warnings.clear();
        pick = dir.filePath(QLatin1String(c.file));
        if (!c.bytes.isEmpty()) writeFile(pick, c.bytes);
        w->document().params = lve::LVParams();
        w->syncUiFromParams();
        emit lvtest::found<QMenu>(*w, "presetsMenu")->aboutToShow();
        QAction* open = entry(lvtest::found<QMenu>(*w, "presetsMenu"), QStringLiteral("Open preset file..."));
        ASSERT_NE(open, nullptr);
        open->trigger();
        EXPECT_EQ(dialogTitles.last(), QStringLiteral("Open Preset"));
        ASSERT_EQ(warnings.size(), 1);
        // Only the start is compared, because what follows depends on the path or on the reason
        // given.
        EXPECT_TRUE(warnings.first().startsWith(QLatin1String(c.warningStart)))
            << warnings.first().toStdString();
        EXPECT_FLOAT_EQ(panel().postGamma, 1.0f);
    }
}

TEST_F(PresetWindowTest, SavedPresetsLandUnderTheirScope) {
    // Choices made in the combined dialog when it opens; empty = the one-scope save.
    using Choice = QList<lvpreset::Scope>;
    // The submenu holding the command and the one listing the result are separate fields, because
    // a combined save of a single scope is listed under that scope and not under Combined.
    struct Case {
        const char* name;
        const char* command; // in the scope's submenu
        const char* submenu;
        Choice combined;
        const char* typed;
        const char* savedName;
        const char* listedUnder;
        const char* status;
    };
    // The typed names cover the suffix rule: "mine" becomes "mine.lvp", while "solo.LVP" is kept
    // because its suffix counts regardless of case.
    const Case cases[] = {
        {"one scope",
         "Save current look as...",
         "Look",
         {},
         "mine",
         "mine.lvp",
         "Look",
         "Saved look preset: mine.lvp"},
        {"combined of one scope",
         "Save combined preset...",
         "Combined",
         {lvpreset::Stars},
         "solo.LVP",
         "solo.LVP",
         "Stars",
         "Saved preset solo.LVP [stars]"},
        {"combined of two",
         "Save combined preset...",
         "Combined",
         {lvpreset::Look, lvpreset::Stereo},
         "pair",
         "pair.lvp",
         "Combined",
         "Saved preset pair.lvp [look,stereo]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearUserPresets();
        pick = lvpreset::userDir() + QLatin1Char('/') + QLatin1String(c.typed);
        QString summary;
        if (!c.combined.isEmpty()) {
            // Must be queued before trigger(), which does not return while the modal dialog is
            // open. The timer fires in the dialog's own event loop, and the captured locals are
            // still alive then.
            QTimer::singleShot(0, [&] {
                auto* d = qobject_cast<PresetBundleDialog*>(QApplication::activeModalWidget());
                if (!d) return;
                // Every box is set, on or off, because the dialog opens with a choice of its own,
                // such as stereo ticked.
                for (int i = 0; i < lvpreset::kScopeCount; ++i)
                    d->scopeBox(lvpreset::Scope(i))->setChecked(c.combined.contains(lvpreset::Scope(i)));
                // Read before accept(), while the dialog is certain to exist; it is compared after
                // the save.
                summary = d->summaryLabel()->text();
                d->accept();
            });
        }
        QAction* save = entry(presetSubmenu(QLatin1String(c.submenu)), QLatin1String(c.command));
        ASSERT_NE(save, nullptr);
        save->trigger();
        EXPECT_TRUE(warnings.isEmpty());
        EXPECT_EQ(suffixes.last(), QStringLiteral("lvp")) << "the dialog's overwrite question covers .lvp";
        EXPECT_EQ(w->statusBar()->currentMessage(), QLatin1String(c.status));
        const QString saved = lvpreset::userDir() + QLatin1Char('/') + QLatin1String(c.savedName);
        ASSERT_TRUE(QFileInfo::exists(saved));
        if (!c.combined.isEmpty()) {
            EXPECT_EQ(summary, lvpreset::bundleSummary(c.combined));
        }
        // Drops the last suffix only, so "mine.lvp" gives "mine". The entry is then matched by its
        // start, since a menu text may carry more than the name.
        const QString base = QFileInfo(saved).completeBaseName();
        QMenu* listed = presetSubmenu(QLatin1String(c.listedUnder));
        bool found = false;
        for (QAction* a : listed->actions()) found = found || a->text().startsWith(base);
        EXPECT_TRUE(found) << "listed under " << c.listedUnder;
    }
}

TEST_F(PresetWindowTest, TheCombinedDialogFollowsTheChoice) {
    lve::LVParams p;
    p.postEnabled = false;
    p.colorDepthEnabled = true;
    // With the look off and color depth on, the starting choice has to follow those two switches,
    // while stereo is ticked without being set here.
    PresetBundleDialog d(lvpreset::initialBundleChoice(p));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Save Combined Preset"));
    EXPECT_EQ(d.scopeBox(lvpreset::Look)->text(), QStringLiteral("Look   (10 settings)"));
    EXPECT_TRUE(d.scopeBox(lvpreset::Stereo)->isChecked()) << "stereo starts ticked";
    EXPECT_TRUE(d.scopeBox(lvpreset::ColorDepth)->isChecked());
    EXPECT_FALSE(d.scopeBox(lvpreset::Look)->isChecked());
    QPushButton* save = d.buttons()->button(QDialogButtonBox::Save);
    // Unticking updates the button and the summary at once through the checkbox signals, so the
    // checks below need no event processing.
    for (int i = 0; i < lvpreset::kScopeCount; ++i) d.scopeBox(lvpreset::Scope(i))->setChecked(false);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(d.summaryLabel()->text(), QStringLiteral("Nothing selected."));
    d.scopeBox(lvpreset::Depth)->setChecked(true);
    EXPECT_TRUE(save->isEnabled());
    // One ticked scope makes an ordinary preset of that scope, which the summary tells the user
    // before saving.
    EXPECT_EQ(d.summaryLabel()->text(), QStringLiteral("One section: a Depth preset, listed under Depth."));
}

TEST_F(PresetWindowTest, ACancelledCombinedSaveWritesNothing) {
    clearUserPresets();
    // A usable path is ready, so if the save went on after Cancel, both the dialog title and the
    // file would give it away.
    pick = lvpreset::userDir() + QStringLiteral("/never.lvp");
    // Queued ahead of the call below, because savePresetBundle() runs the modal dialog and the
    // timer has to fire inside it.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    w->savePresetBundle();
    EXPECT_TRUE(dialogTitles.isEmpty()) << "no file dialog after Cancel";
    EXPECT_FALSE(QFileInfo::exists(pick));
}

TEST_F(PresetWindowTest, AProfileRoundTripsThroughTheEditMenuRecentListAndDrops) {
    loadImage();
    w->document().params.colorDepthEnabled = true;
    w->document().params.colorDepthGamma = 2.5f;
    w->document().params.colorDepthWeight = 0.75f;
    // The section's box has to be on in the panel as well, since the menu offers saving only while
    // color depth is on.
    w->syncUiFromParams();

    // Save: the name typed without a suffix gets ".lvcol".
    pick = dir.filePath(QStringLiteral("nebula"));
    emit lvtest::found<QMenu>(*w, "editMenu")->aboutToShow();
    editCommand(*w, QStringLiteral("Save color depth profile..."))->trigger();
    // The settings are compared with this absolute path, including the suffix that was not typed.
    const QString profile = QFileInfo(pick + QStringLiteral(".lvcol")).absoluteFilePath();
    ASSERT_TRUE(QFileInfo::exists(profile));
    EXPECT_EQ(suffixes.last(), QStringLiteral("lvcol"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Saved color depth profile: nebula.lvcol"));
    EXPECT_EQ(QSettings().value(QStringLiteral("lastColorDepthPath")).toString(), profile);
    // value(0) gives an empty string for an empty list, so a missing recent entry fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(QSettings().value(QStringLiteral("recent/colordepth")).toStringList().value(0), profile);

    struct Case {
        const char* name;
        std::function<void()> load;
    };
    // Three routes lead to the same file and must leave the same panel values, status text and
    // unsaved state.
    const Case cases[] = {
        {"Edit menu",
         [&] {
             pick = profile;
             editCommand(*w, QStringLiteral("Load color depth profile..."))->trigger();
         }},
        {"recent list", [&] { w->openRecentFile(profile); }},
        {"dropped file", [&] { w->openDroppedFiles({profile}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Other values and the section off, with unsaved work.
        w->document().params.colorDepthEnabled = false;
        w->document().params.colorDepthGamma = 1.0f;
        w->document().params.colorDepthWeight = 0.25f;
        w->syncUiFromParams();
        // Set after the widgets were synced. An unsaved document is what would bring up the save
        // question if loading a profile were treated as opening another document.
        w->document().documentDirty = true;
        c.load();
        EXPECT_EQ(saveQuestions, 0) << "a profile applies to the open document";
        EXPECT_TRUE(warnings.isEmpty());
        EXPECT_TRUE(panel().colorDepthEnabled);
        EXPECT_FLOAT_EQ(panel().colorDepthGamma, 2.5f);
        EXPECT_FLOAT_EQ(panel().colorDepthWeight, 0.75f);
        EXPECT_EQ(w->statusBar()->currentMessage(),
                  QStringLiteral("Loaded color depth profile: nebula.lvcol"));
        // Loading a profile must not make the earlier unsaved work count as saved.
        EXPECT_TRUE(w->document().documentDirty);
    }
}

TEST_F(PresetWindowTest, ProfileFailuresWarnAndKeepEverything) {
    loadImage();
    const QString last = dir.filePath(QStringLiteral("last.lvcol"));
    // A known value in place beforehand shows whether a failed load or save overwrites the
    // remembered path.
    QSettings().setValue(QStringLiteral("lastColorDepthPath"), last);
    // The signature is refused for its lower case alone. The gamma of 2 would appear in the panel
    // if the content were applied anyway.
    const QString bad = writeFile(dir.filePath(QStringLiteral("bad.lvcol")), "lvcol01\ncolorDepthGamma=2\n");
    // The typed name "keep.lvcolor" does not end in ".lvcol", so saving turns it into
    // "keep.lvcolor.lvcol", which is this file. The dialog returned the shorter name, so the
    // window has to ask about replacing this one.
    const QString existing = writeFile(dir.filePath(QStringLiteral("keep.lvcolor.lvcol")), "LVCOL01\nx=1\n");

    struct Case {
        const char* name;
        std::function<void()> run;
        const char* warning;  // empty: none
        const char* question; // empty: none
    };
    const Case cases[] = {
        {"bad signature", [&] { w->loadColorDepthProfileFile(bad); },
         "Load Color Depth Profile: Could not load:\nNot a color depth profile (bad signature).", ""},
        {"unwritable folder",
         [&] {
             pick = dir.filePath(QStringLiteral("no/such/folder/p.lvcol"));
             w->saveColorDepthProfile();
         },
         "Save Color Depth Profile: Could not save:\nCannot write: ", ""},
        {"appended suffix over an existing file, declined",
         [&] {
             replaceAnswer = false;
             pick = dir.filePath(QStringLiteral("keep.lvcolor"));
             w->saveColorDepthProfile();
             // Restores the default, so the answer does not carry over to a case added after this
             // one.
             replaceAnswer = true;
         },
         "", "keep.lvcolor.lvcol already exists.\nDo you want to replace it?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        questions.clear();
        w->document().params.colorDepthGamma = 1.0f;
        w->syncUiFromParams();
        c.run();
        if (*c.warning) {
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.first().startsWith(QLatin1String(c.warning)))
                << warnings.first().toStdString();
        } else {
            EXPECT_TRUE(warnings.isEmpty());
        }
        // Comparing the whole list checks the wording and also that no further question was asked.
        EXPECT_EQ(questions, *c.question ? QStringList{QLatin1String(c.question)} : QStringList());
        EXPECT_FLOAT_EQ(panel().colorDepthGamma, 1.0f);
        EXPECT_EQ(QSettings().value(QStringLiteral("lastColorDepthPath")).toString(), last);
        // The recent list stays empty because a path belongs there only after a load or save has
        // succeeded.
        EXPECT_TRUE(QSettings().value(QStringLiteral("recent/colordepth")).toStringList().isEmpty());
    }
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The declined replacement must leave the old bytes untouched, so the file may not be opened
    // for writing before the answer is known.
    EXPECT_EQ(kept.readAll(), QByteArray("LVCOL01\nx=1\n"));
}

} // namespace
