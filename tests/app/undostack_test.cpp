// The editors' undo history: trimming by entry count and byte budget, cost bookkeeping, the busy guard
// against re-entrant pushes, redo discarding, clearing, labels and a throwing closure.
#include "editing/UndoStack.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// One operation of a scripted history. A step's closures append "u<n>" / "r<n>" to the run log, so
// each case can also check which edits were taken back or done again.
enum class Op { Push, PushNoUndo, PushNoRedo, Undo, Redo, Clear, SetMax, SetBudget, PushInside, UndoInside };

// Only the pushes and the two setters read arg, so {Op::Undo} can leave it at 0.
struct Action {
    Op op;
    qint64 arg = 0; // cost for pushes, the limit for setters
};

// The total covers both sides, since an undone step keeps its cost: push 3, then undo, gives
// undoCount 0, redoCount 1, total 3.
struct Expect {
    int undoCount;
    int redoCount;
    qint64 total;
    int changes; // changed() emissions over the whole script
};

// Plays scripts on one real stack. The closures capture this and write to log, so a Harness must
// stay where it was built for as long as its stack can run them.
struct Harness {
    UndoStack stack;
    std::vector<QString> log;
    int next = 0;

    // The id is taken before the stack decides about the step, so a dropped push still uses up a
    // number. A side switched off is passed as an empty std::function, and the stack then drops
    // the whole step.
    void push(qint64 cost, bool withUndo = true, bool withRedo = true) {
        const int id = ++next;
        std::function<void()> u = [this, id] { log.push_back(QStringLiteral("u%1").arg(id)); };
        std::function<void()> r = [this, id] { log.push_back(QStringLiteral("r%1").arg(id)); };
        stack.push(QStringLiteral("edit %1").arg(id), withUndo ? u : nullptr, withRedo ? r : nullptr, cost);
    }

    // A step whose undo closure tries to push, undo and redo: all ignored while busy.
    void pushReentrant(qint64 cost, bool undoInside) {
        const int id = ++next;
        stack.push(
            QStringLiteral("edit %1").arg(id),
            [this, id, undoInside] {
                log.push_back(QStringLiteral("u%1").arg(id));
                // In the table an older step lies below this one, so a nested undo() that got
                // through would add "u1" to the log next to "u2".
                if (undoInside) {
                    stack.undo();
                    stack.redo();
                } else {
                    // The inner closures log nothing, so only the counts and the total can betray
                    // this step: accepted, it would stand on a side where the table expects 0.
                    stack.push(
                        QStringLiteral("inner"), [] {}, [] {}, 1);
                }
            },
            [this, id] { log.push_back(QStringLiteral("r%1").arg(id)); }, cost);
    }

    void run(const Action& a) {
        switch (a.op) {
        case Op::Push:
            push(a.arg);
            break;
        case Op::PushNoUndo:
            push(a.arg, false, true);
            break;
        case Op::PushNoRedo:
            push(a.arg, true, false);
            break;
        case Op::Undo:
            stack.undo();
            break;
        case Op::Redo:
            stack.redo();
            break;
        case Op::Clear:
            stack.clear();
            break;
        case Op::SetMax:
            stack.setMaxEntries(int(a.arg));
            break;
        case Op::SetBudget:
            stack.setByteBudget(a.arg);
            break;
        case Op::PushInside:
            pushReentrant(a.arg, false);
            break;
        case Op::UndoInside:
            pushReentrant(a.arg, true);
            break;
        }
    }
};

std::vector<Action> repeat(Op op, qint64 arg, int n) {
    return std::vector<Action>(size_t(n), Action{op, arg});
}

// The left piece is taken by value, so it can be extended and returned. A bare braced list cannot
// stand beside +, hence the spelled-out std::vector<Action>{...} in the table.
std::vector<Action> operator+(std::vector<Action> a, const std::vector<Action>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case plays its script on a new Harness, so ids start at 1 again, and then compares counts,
// total, signal count and closure log.
TEST(UndoStackTest, LimitsCostsAndGuards) {
    struct Case {
        const char* name;
        std::vector<Action> script;
        Expect expect;
        std::vector<const char*> log; // closures run, in order
    };
    // Trimming takes the oldest undo steps, stops at one and leaves the redo side alone. In the
    // last case four steps of 100 and two of 1000 make 2400; two undos move the 1000s to the redo
    // side, and a budget of 500 then removes three 100s, leaving 100 + 2000 = 2100, still over the
    // budget. Its 8 emissions are six pushes and two undos: the limit setters add none. A total
    // equal to the budget is kept, as two steps of 12288 under 24576 show.
    const Case kCases[] = {
        {"budget 24576, eight pushes of 12288 leave two",
         std::vector<Action>{{Op::SetBudget, 24576}} + repeat(Op::Push, 12288, 8),
         {2, 0, 24576, 8},
         {}},
        {"one push above the budget stays", {{Op::SetBudget, 100}, {Op::Push, 1000}}, {1, 0, 1000, 1}, {}},
        {"entry limit 1 keeps only the newest",
         std::vector<Action>{{Op::SetMax, 1}} + repeat(Op::Push, 10, 4),
         {1, 0, 10, 4},
         {}},
        {"cost -5 stores 0", {{Op::Push, 7}, {Op::Push, -5}}, {2, 0, 7, 2}, {}},
        {"missing undo closure is dropped", {{Op::PushNoUndo, 5}}, {0, 0, 0, 0}, {}},
        {"missing redo closure is dropped", {{Op::PushNoRedo, 5}}, {0, 0, 0, 0}, {}},
        {"push inside a closure is ignored", {{Op::PushInside, 3}, {Op::Undo}}, {0, 1, 3, 2}, {"u1"}},
        {"undo and redo inside a closure are ignored",
         {{Op::Push, 1}, {Op::UndoInside, 2}, {Op::Undo}},
         {1, 1, 3, 3},
         {"u2"}},
        {"undo keeps the total, push drops the redo side",
         {{Op::Push, 10}, {Op::Push, 20}, {Op::Undo}, {Op::Push, 5}, {Op::Redo}},
         {2, 0, 15, 4},
         {"u2"}},
        {"undo then redo runs both closures",
         {{Op::Push, 4}, {Op::Undo}, {Op::Redo}},
         {1, 0, 4, 3},
         {"u1", "r1"}},
        {"undo and redo on empty sides do nothing", {{Op::Undo}, {Op::Redo}}, {0, 0, 0, 0}, {}},
        {"clear on an empty stack emits nothing", {{Op::Clear}}, {0, 0, 0, 0}, {}},
        {"clear on a held stack emits once", {{Op::Push, 3}, {Op::Undo}, {Op::Clear}}, {0, 0, 0, 3}, {"u1"}},
        {"setMaxEntries(2) over five drops three, raising brings none back",
         repeat(Op::Push, 1, 5) + std::vector<Action>{{Op::SetMax, 2}, {Op::SetMax, 10}},
         {2, 0, 2, 5},
         {}},
        {"lowered budget with costly redo steps evicts down to one",
         repeat(Op::Push, 100, 4) +
             std::vector<Action>{
                 {Op::Push, 1000}, {Op::Push, 1000}, {Op::Undo}, {Op::Undo}, {Op::SetBudget, 500}},
         {1, 2, 2100, 8},
         {"u6", "u5"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Connected before the script starts, so emissions from setters and ignored calls would be
        // counted too.
        QSignalSpy changed(&h.stack, &UndoStack::changed);
        for (const Action& a : c.script) h.run(a);
        EXPECT_EQ(h.stack.undoCount(), c.expect.undoCount);
        EXPECT_EQ(h.stack.redoCount(), c.expect.redoCount);
        EXPECT_EQ(h.stack.canUndo(), c.expect.undoCount > 0);
        EXPECT_EQ(h.stack.canRedo(), c.expect.redoCount > 0);
        EXPECT_EQ(h.stack.totalBytes(), c.expect.total);
        EXPECT_EQ(changed.count(), c.expect.changes);
        EXPECT_FALSE(h.stack.isBusy());
        std::vector<QString> want;
        for (const char* s : c.log) want.push_back(QString::fromLatin1(s));
        EXPECT_EQ(h.log, want);
    }
}

// Two pushes and one undo leave one step on each side, so each label has exactly one step it can
// name.
TEST(UndoStackTest, LabelsNameTheNextStepOnEachSide) {
    Harness h;
    EXPECT_EQ(h.stack.undoText(), QString());
    EXPECT_EQ(h.stack.redoText(), QString());
    h.push(1);
    h.push(1);
    h.stack.undo();
    EXPECT_EQ(h.stack.undoText(), QStringLiteral("edit 1"));
    EXPECT_EQ(h.stack.redoText(), QStringLiteral("edit 2"));
}

// The step being undone has already left the undo side and joins the redo side only after its
// closure has run. So "b" sees 1, for "a" alone, and 0.
TEST(UndoStackTest, ClosureSeesItsStepOnNeitherSide) {
    UndoStack stack;
    // -1 is no possible count, so a closure that did not run cannot pass for one that saw 0.
    int seenUndo = -1, seenRedo = -1;
    stack.push(
        QStringLiteral("a"), [] {}, [] {}, 0);
    stack.push(
        QStringLiteral("b"),
        [&] {
            seenUndo = stack.undoCount();
            seenRedo = stack.redoCount();
            EXPECT_TRUE(stack.isBusy());
        },
        [] {}, 0);
    stack.undo();
    EXPECT_EQ(seenUndo, 1);
    EXPECT_EQ(seenRedo, 0);
}

// A step whose closure throws is gone from both sides and its cost with it: 3 + 40 falls back to
// 3. The exception still reaches the caller of undo() or redo().
TEST(UndoStackTest, ThrowingClosureDropsItsStepAndClearsBusy) {
    struct Case {
        const char* name;
        bool throwOnUndo;
    };
    const Case kCases[] = {{"undo throws", true}, {"redo throws", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        UndoStack stack;
        stack.push(
            QStringLiteral("keep"), [] {}, [] {}, 3);
        const auto fail = [] { throw std::runtime_error("no"); };
        if (c.throwOnUndo)
            stack.push(
                QStringLiteral("bad"), fail, [] {}, 40);
        else
            stack.push(
                QStringLiteral("bad"), [] {}, fail, 40);
        // A redo closure can run only for a step that was undone, so this case first moves "bad"
        // across with its empty undo closure.
        if (!c.throwOnUndo) stack.undo();
        EXPECT_THROW(c.throwOnUndo ? stack.undo() : stack.redo(), std::runtime_error);
        EXPECT_FALSE(stack.isBusy());
        EXPECT_EQ(stack.undoCount(), 1);
        EXPECT_EQ(stack.redoCount(), 0);
        EXPECT_EQ(stack.totalBytes(), 3);
        EXPECT_EQ(stack.undoText(), QStringLiteral("keep"));
    }
}

} // namespace
