// A run of the Preferences window from the main window's side: which announcements make the preview
// render again given the state at that moment, that each one drops what it invalidates, and that the
// value displays are refreshed however the window closes.
#include "prefs/PreferencesSession.h"

#include "AppSettings.h"
#include "TempSettings.h"
#include "lv_aidepth.h"
#include "prefs/PreferencesDialog.h"
#include "prefs_prompts.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Runs the preferences dialog through runPreferences() with hooks that only count, so each effect
// on the main window can be checked as a number. A test gives CountingHooks a fixed snapshot of
// the preview's state, and the callback passed to runPreferences() operates the dialog and closes
// it. The signals sent in between end up as calls to the hooks, and whether rerender() is among
// them depends on the snapshot. Counters belongs to the test and is read after the run.
struct Counters {
    int starModel = 0;
    int catalog = 0;
    int depthModel = 0;
    int toolbar = 0;
    int renders = 0;
    int valueDisplay = 0;
};

// Counts each effect and reports a fixed state.
class CountingHooks final : public PreferencesHooks {
public:
    // The counters are held by reference and must outlive the hooks, while the snapshot is copied,
    // so a temporary such as {} may be passed.
    CountingHooks(Counters& counts, const PreferencesSnapshot& shown) : n(counts), state(shown) {}
    PreferencesSnapshot snapshot() const override { return state; }
    void dropStarModelResults() override { ++n.starModel; }
    void dropCatalog() override { ++n.catalog; }
    void refreshDepthModel() override { ++n.depthModel; }
    void applyToolbarGroups() override { ++n.toolbar; }
    void rerender() override { ++n.renders; }
    void refreshValueDisplay() override { ++n.valueDisplay; }

private:
    Counters& n;
    PreferencesSnapshot state;
};

class PreferencesSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(settings.isValid());
        QDir().mkpath(settings.root() + QStringLiteral("/files"));
    }

    // Creates an empty file, or empties an existing one, and returns its path; the file closes
    // when f goes out of scope.
    QString file(const char* name) const {
        const QString path = settings.root() + QStringLiteral("/files/") + QLatin1String(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    lvtest::TempSettings settings;
    lvtest::ScriptedPrefsPrompts answers;
};

TEST_F(PreferencesSessionTest, ChangesRenderAgainOnlyWhenThePreviewUsesThem) {
    struct Case {
        const char* name;
        const char* control; // a "Load..." button answered with a file, or a toolbar box
        PreferencesSnapshot state;
        Counters expected; // valueDisplay is always 1
    };
    // As the case names show, a state lists AI separation, star depth (3 is real), synthetic stars
    // and depth weight. With {true, 2, false, 0.5} a new catalog is dropped but nothing renders,
    // since neither separation nor the weight concerns it.
    const Case cases[] = {
        {"star model, AI separation off", "aiLoad", {}, {1, 0, 0, 0, 0, 1}},
        {"star model, AI separation on", "aiLoad", {true, 0, false, 0.0}, {1, 0, 0, 0, 1, 1}},
        {"catalog, other star depth", "gaiaLoad", {true, 2, false, 0.5}, {0, 1, 0, 0, 0, 1}},
        {"catalog, real star depth", "gaiaLoad", {false, 3, false, 0.0}, {0, 1, 0, 0, 1, 1}},
        {"catalog, synthetic stars", "gaiaLoad", {false, 0, true, 0.0}, {0, 1, 0, 0, 1, 1}},
        {"depth model, weight 0", "aiDepthLoad", {true, 3, true, 0.0}, {0, 0, 1, 0, 0, 1}},
        {"depth model, weight above 0", "aiDepthLoad", {false, 0, false, 0.25}, {0, 0, 1, 0, 1, 1}},
        {"solving catalog", "solveLoad", {true, 3, true, 1.0}, {0, 0, 0, 0, 0, 1}},
        {"toolbar group", "toolbar_play", {true, 3, true, 1.0}, {0, 0, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counters n;
        CountingHooks hooks(n, c.state);
        // Queued for the toolbar case too, which asks for no file; the list is therefore cleared
        // after the run, so that a leftover cannot answer the next case.
        answers.state->files << file("chosen.file");
        runPreferences(nullptr, hooks, answers.prompts(), [&](PreferencesDialog& d) {
            if (auto* b = d.findChild<QPushButton*>(QLatin1String(c.control)))
                b->click();
            else if (auto* box = d.findChild<QCheckBox*>(QLatin1String(c.control)))
                box->toggle();
            else
                ADD_FAILURE() << "no control " << c.control;
            // Closed by rejecting on purpose: changes take effect when they are made, so the
            // counts must be the same without accepting.
            d.reject();
        });
        answers.state->files.clear();
        EXPECT_EQ(n.starModel, c.expected.starModel);
        EXPECT_EQ(n.catalog, c.expected.catalog);
        EXPECT_EQ(n.depthModel, c.expected.depthModel);
        EXPECT_EQ(n.toolbar, c.expected.toolbar);
        EXPECT_EQ(n.renders, c.expected.renders);
        EXPECT_EQ(n.valueDisplay, 1);
    }
}

TEST_F(PreferencesSessionTest, NewDepthModelReachesTheDepthModule) {
    const QString model = file("depth.onnx");
    answers.state->files << model;
    Counters n;
    CountingHooks hooks(n, {});
    runPreferences(nullptr, hooks, answers.prompts(), [](PreferencesDialog& d) {
        d.findChild<QPushButton*>(QStringLiteral("aiDepthLoad"))->click();
        d.accept();
    });
    // The path is read back from the depth module itself, since the hooks only count and pass
    // nothing on.
    EXPECT_EQ(QString::fromStdString(lve::AiDepth::modelPath()), model);
    EXPECT_EQ(n.depthModel, 1);
}

TEST_F(PreferencesSessionTest, ClosingWithoutChangesOnlyRefreshesTheValueDisplays) {
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "Close" : "window closed");
        Counters n;
        // This state would make a changed model or catalog render again, so a count of zero means
        // that no change was announced.
        CountingHooks hooks(n, {true, 3, true, 1.0});
        runPreferences(nullptr, hooks, answers.prompts(), [accept](PreferencesDialog& d) {
            if (accept)
                d.accept();
            else
                d.reject();
        });
        EXPECT_EQ(n.valueDisplay, 1);
        // The counters only go up, so a sum of zero means that each one is zero.
        EXPECT_EQ(n.renders + n.starModel + n.catalog + n.depthModel + n.toolbar, 0);
    }
}

} // namespace
