// The depth editor's own checks, run by the program's self-test modes: each passes on the real window,
// with a report and without one, and the seeding the occupancy check uses records one undo step.
#include "depth_editor.h"

#include "editing/UndoStack.h"

namespace {

class DepthEditorChecksTest : public lvtest::DepthEditorTest {};

TEST_F(DepthEditorChecksTest, EveryCheckPassesOnTheRealWindow) {
    struct Case {
        const char* name;
        int (DepthEditorWindow::*check)(QString*);
    };
    const Case kCases[] = {
        {"history", &DepthEditorWindow::selftestUndoRedo},
        {"effect None and the deferred gizmo", &DepthEditorWindow::selftestDeferredEffect},
        {"peak steps", &DepthEditorWindow::selftestPeakScale},
        {"effect list and panels", &DepthEditorWindow::selftestEffectCombo},
        {"adjustment rows", &DepthEditorWindow::selftestAdjRow},
    };
    for (const Case& c : kCases) {
        for (const bool withReport : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withReport ? " with a report" : " without one"));
            DepthEditorWindow window;
            QString report;
            EXPECT_EQ((window.*c.check)(withReport ? &report : nullptr), 0);
            EXPECT_TRUE(report.isEmpty()) << report.toStdString();
        }
    }
}

TEST_F(DepthEditorChecksTest, SeedingRecordsOneUndoStep) {
    EXPECT_FALSE(editor->selftestCanUndo());
    lve::Image base = lvtest::flatDepth(32, 24, 0.5f);
    editor->selftestSeedDocument(base, lvtest::rectMask(32, 24, 4, 4, 28, 20));
    EXPECT_EQ(editor->regions().size(), 1u);
    EXPECT_EQ(editor->regions()[0].effect, int(lve::DepthEffect::Offset));
    EXPECT_TRUE(editor->selftestCanUndo());
    editor->history()->clear();
    EXPECT_FALSE(editor->selftestCanUndo());
}

} // namespace
