// The depth editor in the main window: opening it on the clean depth, Apply making its regions the
// document's depth model, its underlay and reset, a shown editor's base following the depth controls,
// and the model's way through saves, reopening, new documents, carried work and recovery.
#include "depth_editor.h"
#include "project_fixture.h"
#include "window_test.h"

#include "depthedit/DepthEditorController.h"
#include "depthedit/DepthEditorWindow.h"
#include "editing/UndoStack.h"
#include "panel_widgets.h"
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"
#include "window/panels/ShapingPanel.h"

#include <QFile>
#include <QLabel>
#include <QStatusBar>

namespace {

using Effect = lve::DepthEffect;

// Fixture that runs each test against a real main window in the temporary folder of the base
// class. The window's prompts are replaced with lambdas, so no modal dialog can halt a test. The
// helpers reach everything through w, so they keep working after a test swaps in a new window.
class DepthEditorInWindowTest : public lvtest::WindowDirTest {
protected:
    // Also called from inside a test to start over with a new window. If the base class failed
    // fatally, w is not created here.
    void SetUp() override {
        lvtest::WindowDirTest::SetUp();
        if (HasFatalFailure()) return;
        w = std::make_unique<MainWindow>();
        w->documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
            return DocumentPrompts::Discard;
        };
        // The lambda reads carryAnswer through this when the question comes up, so a test can
        // choose the answer after SetUp() has run.
        w->documentPrompts().askCarry = [this](QWidget*, const QString&, const QString&) {
            return carryAnswer;
        };
        w->documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
        w->documentPrompts().inform = [](QWidget*, const QString&, const QString&) {};
    }

    // Loads a w x h gradient image as the source.
    void loadImage(int width, int height, const QString& name = QStringLiteral("source.xisf")) {
        const QString path = dir.filePath(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lvproj::encodeXisf(lvtest::gradientImage(width, height, 3), nullptr));
        // Closing flushes the buffered bytes to disk before the window opens the same path.
        f.close();
        w->loadImageFromPath(path);
        ASSERT_EQ(w->document().sourceImage.width, width);
    }

    // The window has no editor until openDepthEditor() has run with an image or a project with a
    // readable depth model was loaded. Until then this would dereference null.
    DepthEditorWindow& editor() { return *w->depthEditor(); }

    // Adds an Offset region over a rectangle of the working size and applies the editor's regions.
    void addRegion(double fx0, double fy0, double fx1, double fy1, float feather = 0.0f) {
        // The rectangle is given in fractions of the working base, so one call fits every working
        // scale: 0.25 to 0.75 of a 120 x 80 base gives x 30 to 90 and y 20 to 60. The region
        // reaches the document when the test then calls onUpdate().
        const lve::Image& base = editor().workingBase();
        DepthEditorWindow::ActionParams p = editor().currentSettings();
        p.effect = int(Effect::Offset);
        p.p1 = 0.3;
        p.feather = feather;
        // This must come before addAction(), which is handed only a mask: the new region takes its
        // effect, value and feather from the current settings.
        editor().setCurrentSettings(p);
        editor().addAction(lvtest::rectMask(base.width, base.height, int(fx0 * base.width),
                                            int(fy0 * base.height), int(fx1 * base.width),
                                            int(fy1 * base.height)));
    }

    QString statusText() const {
        return lvtest::found<QLabel>(w->shapingTab(), "depthModelStatusLabel")->text();
    }

    float finalDepthAt(int x, int y) {
        const lve::Image& d = w->cachedDepth();
        // The depth is one float per pixel in row order: (60, 40) at width 120 is element 40 * 120
        // + 60 = 4860. There is no range check, so the point must lie inside the image.
        return d.data[size_t(y) * size_t(d.width) + size_t(x)];
    }

    QString save(const QString& name) {
        const QString path = dir.filePath(name);
        w->doSaveProject(path);
        return path;
    }

    static QByteArray storedModel(const QString& path) {
        lvproj::Project p;
        QString error;
        EXPECT_TRUE(lvproj::load(path, p, &error)) << error.toStdString();
        // A model the loader could not read sits in a field of its own, so this returns the stored
        // bytes whether or not they are usable.
        return p.depthModelDamaged ? p.damagedDepthModel : p.depthModel;
    }

    int carryAnswer = 1;
    std::unique_ptr<MainWindow> w;
};

TEST_F(DepthEditorInWindowTest, OpensOnlyWithAnImageOnTheSourcesSize) {
    w->openDepthEditor();
    // Without an image no editor is even created; the request ends in a status bar message.
    EXPECT_FALSE(w->depthEditor());
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Open an image first, then edit the depth map."));

    loadImage(120, 80);
    lvtest::found<QAction>(*w, "depthEditorAction")->trigger(); // the Window menu's entry
    ASSERT_TRUE(w->depthEditor());
    EXPECT_TRUE(editor().isVisible());
    EXPECT_EQ(editor().fullBase().width, 120);
    EXPECT_EQ(editor().fullBase().height, 80);
    EXPECT_TRUE(lvtest::found<QAction>(*w, "depthEditorAction")->isChecked());
    // A shown editor keeps the depth in use whatever the view.
    w->outputAction(0)->setChecked(true);
    EXPECT_TRUE(w->depthInUse());
}

TEST_F(DepthEditorInWindowTest, ApplyMakesTheRegionsTheDepthModel) {
    loadImage(120, 80);
    w->openDepthEditor();
    EXPECT_EQ(statusText(), QStringLiteral("No depth model."));
    const float before = finalDepthAt(60, 40);
    struct Case {
        const char* name;
        double x0, y0, x1, y1;
        const char* status;
    };
    // The cases build on each other: the window is not reset between them, so the second adds its
    // region to the first and the count reads 2.
    const Case kCases[] = {
        {"one region", 0.25, 0.25, 0.75, 0.75, "Model active (1 action)"},
        {"two regions", 0.0, 0.0, 0.2, 0.2, "Model active (2 actions)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        addRegion(c.x0, c.y0, c.x1, c.y1);
        editor().onUpdate();
        EXPECT_EQ(statusText(), QString::fromLatin1(c.status));
        for (const lve::DepthAction& a : w->document().depthActions) {
            EXPECT_EQ(a.coverage.width, 120);
            EXPECT_EQ(a.coverage.height, 80);
        }
    }
    // The pixel (60, 40) lies in the first region, x 30 to 90 and y 20 to 60, and outside the
    // second, which ends at x 24 and y 16. The region offsets by 0.3, and the check asks for a
    // rise of more than 0.1.
    EXPECT_GT(finalDepthAt(60, 40), before + 0.1f);
}

TEST_F(DepthEditorInWindowTest, UnderlayResetAndBaseFollowTheDocument) {
    loadImage(120, 80);
    w->openDepthEditor();
    // Rendering first settles pending work, so the counters read below change only through what
    // the test does next.
    w->renderNow();
    w->document().documentDirty = false;
    const int renders = w->renderScheduling().passCount();
    const int changes = w->renderScheduling().paramChangeCount();
    editor().setSourceUnderlay(true, 0.4);
    // setSourceUnderlay() sends no signal of its own, so the test sends the one a user's change
    // would cause. The underlay must mark the document dirty without costing a render pass.
    emit editor().sourceUnderlayChanged(true, 0.4);
    EXPECT_TRUE(w->document().documentDirty);
    EXPECT_TRUE(w->document().params.depthEditShowSource);
    EXPECT_FLOAT_EQ(w->document().params.depthEditSourceOpacity, 0.4f);
    EXPECT_EQ(w->renderScheduling().passCount(), renders);
    EXPECT_EQ(w->renderScheduling().paramChangeCount(), changes);

    // A depth control changed while the editor is shown sends one new base; hidden, none.
    const lve::Image firstBase = editor().fullBase();
    // Halving and adding 0.1 changes every weight except 0.2, so the depth changes without the
    // test knowing the default.
    w->document().params.luminanceWeight = w->document().params.luminanceWeight * 0.5f + 0.1f;
    w->renderNow();
    const QString key = w->depthEditing().syncKey();
    EXPECT_FALSE(lvtest::sameImage(editor().fullBase(), firstBase));
    const lve::Image secondBase = editor().fullBase();
    w->renderNow();
    // A second render with unchanged controls must keep the key; otherwise each render would send
    // the editor a base again.
    EXPECT_EQ(w->depthEditing().syncKey(), key);
    editor().hide();
    w->document().params.luminanceWeight = w->document().params.luminanceWeight * 0.5f + 0.05f;
    w->renderNow();
    EXPECT_EQ(w->depthEditing().syncKey(), key);
    EXPECT_TRUE(lvtest::sameImage(editor().fullBase(), secondBase));

    // Reset from cues: a new base and no regions.
    w->openDepthEditor();
    addRegion(0.25, 0.25, 0.75, 0.75);
    // With regions present a reset asks first, so the question is answered here in place of a
    // dialog.
    editor().askDiscard = [](QWidget*, const QString&, const QString&) { return true; };
    editor().onReset();
    EXPECT_TRUE(editor().regions().empty());
    EXPECT_EQ(editor().fullBase().width, 120);
}

TEST_F(DepthEditorInWindowTest, TheModelSurvivesSaveReopenAndRecovery) {
    loadImage(120, 80);
    w->openDepthEditor();
    addRegion(0.25, 0.25, 0.75, 0.75, 2.0f);
    addRegion(0.05, 0.05, 0.3, 0.3);
    editor().onUpdate();
    // Three sample points: (60, 40) is in the first region, (10, 10) only in the second, which
    // spans x 6 to 36 and y 4 to 24, and (110, 70) in neither.
    const float inside = finalDepthAt(60, 40), corner = finalDepthAt(10, 10), outside = finalDepthAt(110, 70);
    const QString first = save(QStringLiteral("model.lvproj"));
    const QByteArray bytes = storedModel(first);
    ASSERT_FALSE(bytes.isEmpty());

    // Reopened in a new window, edited at the Optimized working size.
    w = std::make_unique<MainWindow>();
    // This window did not go through SetUp(), so its warning prompt has to be silenced again.
    w->documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
    w->loadProjectFile(first);
    // Loading a project with a model creates the editor but leaves it hidden.
    ASSERT_TRUE(w->depthEditor());
    EXPECT_FALSE(editor().isVisible());
    ASSERT_EQ(w->document().depthActions.size(), 2u);
    EXPECT_EQ(w->document().depthActions[0].coverage.width, 120);
    EXPECT_EQ(statusText(), QStringLiteral("Model active (2 actions)"));
    EXPECT_FLOAT_EQ(finalDepthAt(60, 40), inside);
    EXPECT_FLOAT_EQ(finalDepthAt(10, 10), corner);
    EXPECT_FLOAT_EQ(finalDepthAt(110, 70), outside);
    // Scale 0.0 is the Optimized setting. Changing the working size must not touch the regions
    // kept in the document, so the next save has to yield the same bytes.
    editor().setWorkingScale(0.0);
    EXPECT_EQ(storedModel(save(QStringLiteral("again.lvproj"))), bytes);

    // The slim autosave carries the model and recovery restores it.
    lvproj::Project slim;
    w->buildSlimProject(slim);
    EXPECT_EQ(slim.depthModel, bytes);
    w->newDocument();
    // The document must be empty here, so that the two regions found after recovery can only come
    // from the slim project.
    EXPECT_TRUE(w->document().depthActions.empty());
    loadImage(120, 80, QStringLiteral("again.xisf"));
    w->applyRecoveredProject(slim);
    EXPECT_EQ(w->document().depthActions.size(), 2u);
    EXPECT_EQ(statusText(), QStringLiteral("Model active (2 actions)"));
}

TEST_F(DepthEditorInWindowTest, ADamagedBlobSurvivesASaveByteForByte) {
    const lvproj::Project p = lvtest::pairProject();
    const QString path = dir.filePath(QStringLiteral("damaged.lvproj"));
    QString error;
    ASSERT_TRUE(lvproj::save(path, p, &error)) << error.toStdString();
    w->loadProjectFile(path);
    EXPECT_TRUE(w->document().depthActions.empty());
    EXPECT_EQ(statusText(), QStringLiteral("No depth model."));
    w->openDepthEditor(); // the editor exists and is empty: it must not replace the blob
    EXPECT_EQ(storedModel(save(QStringLiteral("resaved.lvproj"))), p.depthModel);
}

TEST_F(DepthEditorInWindowTest, NewWorkForgetsOrCarriesTheModel) {
    struct Case {
        const char* name;
        int carry; // the answer to the carry-over question: 0 carry, 1 fresh start
        bool newDocument;
    };
    const Case kCases[] = {
        {"new document", 1, true},
        {"fresh-start image", 1, false},
        {"carried to twice the size", 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts in a new window, so no regions or undo steps leak from the case before.
        // carryAnswer is not reset by this and is set below.
        SetUp();
        loadImage(120, 80);
        w->openDepthEditor();
        editor().setWorkingScale(1.0);
        addRegion(0.25, 0.25, 0.5, 0.5, 3.0f);
        editor().onUpdate();
        // The sum of the coverage measures the region's area, partly covered pixels included. The
        // region spans x 30 to 60 and y 20 to 40, so roughly 600 here and 2400 once carried to
        // twice the size.
        const double area = [&] {
            double s = 0;
            for (float v : w->document().depthActions[0].coverage.data) s += v;
            return s;
        }();
        carryAnswer = c.carry;
        if (c.newDocument)
            w->newDocument();
        else
            loadImage(240, 160, QStringLiteral("twice.xisf"));
        EXPECT_FALSE(editor().isVisible());
        // This holds for the carried case too: the carried region is then in the document, while
        // the hidden editor has no regions and no undo steps of the old size.
        EXPECT_TRUE(editor().regions().empty());
        EXPECT_FALSE(editor().history()->canUndo());
        if (c.carry == 0) {
            ASSERT_EQ(w->document().depthActions.size(), 1u);
            const lve::DepthAction& a = w->document().depthActions[0];
            EXPECT_EQ(a.coverage.width, 240);
            // The feather is a length in pixels, so it doubles with the image, from 3 to 6.
            EXPECT_FLOAT_EQ(a.feather, 6.0f);
            double s = 0;
            for (float v : a.coverage.data) s += v;
            // Doubling both sides makes the area four times as large; the 2 % margin leaves room
            // for resampling at the edges.
            EXPECT_NEAR(s, 4 * area, 0.02 * 4 * area);
            EXPECT_EQ(statusText(), QStringLiteral("Model active (1 action)"));
        } else {
            EXPECT_TRUE(w->document().depthActions.empty());
            EXPECT_EQ(statusText(), QStringLiteral("No depth model."));
        }
    }
}

} // namespace
