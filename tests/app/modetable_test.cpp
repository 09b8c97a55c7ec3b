// Dispatch rules of the command-line mode table: exact option match, minimum
// argument counts, optional arguments, rows that are not built yet.
#include "selftest/ModeTable.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QString>

#include <array>
#include <string_view>

namespace {

// Shared by both handlers below: each call overwrites it with the words that call received, so a
// test clears it first to be sure the content comes from its own call.
QStringList g_lastArgs;
// Returns 10 where recordB returns 20, so the status alone tells which handler a row pointed to.
int recordA(const QStringList& args) {
    g_lastArgs = args;
    return 10;
}
int recordB(const QStringList& args) {
    g_lastArgs = args;
    return 20;
}

// A table shaped like the real one: a longer option ahead of its own prefix,
// an optional argument, a row without a handler, a mode without arguments.
constexpr std::array<ModeRow, 5> kTestTable{{
    {"--selftest-solve-synth", 4, 0, recordA},
    {"--selftest-solve", 5, 0, recordB},
    {"--selftest-icons", 1, 1, recordA},
    {"--selftest-unbuilt", 0, 0, nullptr},
    {"--selftest-recent", 0, 0, recordB},
}};

// Puts a program path at index 0, so the option sits at index 1 and its arguments start at index
// 2. With no words the result still has one element, which is not the same input as an empty list.
QStringList argv(std::initializer_list<const char*> words) {
    QStringList list{QStringLiteral("/usr/bin/LumivistaStudio")};
    for (const char* w : words) list << QString::fromUtf8(w);
    return list;
}

TEST(ModeTable, FindsRowsByExactOptionAndArgumentCount) {
    struct Case {
        const char* name;
        QStringList args;
        const char* expectedOption; // nullptr: no row matches
    };
    // Counts exclude the path and the option. "--selftest-solve" needs 5, so "c i 1 2" gives 4 and
    // finds no row, while "--selftest-icons" needs 1 and matches with one word or two. Words
    // beyond the optional ones do not prevent a match.
    const Case kCases[] = {
        {"longer option with its count", argv({"--selftest-solve-synth", "c", "1", "2", "r"}),
         "--selftest-solve-synth"},
        {"prefix option with its count", argv({"--selftest-solve", "c", "i", "1", "2", "r"}),
         "--selftest-solve"},
        {"one argument short", argv({"--selftest-solve", "c", "i", "1", "2"}), nullptr},
        {"no arguments at all", argv({"--selftest-icons"}), nullptr},
        {"minimum met, optional absent", argv({"--selftest-icons", "sheet.png"}), "--selftest-icons"},
        {"optional present", argv({"--selftest-icons", "sheet.png", "dark"}), "--selftest-icons"},
        {"extra arguments ignored", argv({"--selftest-recent", "x", "y"}), "--selftest-recent"},
        {"zero-argument mode", argv({"--selftest-recent"}), "--selftest-recent"},
        {"capital letters", argv({"--SELFTEST-RECENT"}), nullptr},
        {"trailing space", argv({"--selftest-recent "}), nullptr},
        {"prefix of an option", argv({"--selftest-rec"}), nullptr},
        {"unknown option", argv({"--selftest-nothing", "a", "b"}), nullptr},
        {"row without handler", argv({"--selftest-unbuilt"}), nullptr},
        {"program path only", argv({}), nullptr},
        {"file argument", argv({"/home/me/photo.lvproj"}), nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ModeRow* row = findMode(kTestTable, c.args);
        if (!c.expectedOption) {
            EXPECT_EQ(row, nullptr);
        } else {
            // Leaves the test on a null row, since the next line dereferences it; the remaining
            // cases are then not run.
            ASSERT_NE(row, nullptr);
            EXPECT_STREQ(row->option, c.expectedOption);
        }
    }
    // A list without even a program path, which argv() cannot produce, must also give null.
    EXPECT_EQ(findMode(kTestTable, QStringList{}), nullptr);
}

TEST(ModeTable, HandlerReceivesTheWordsAfterTheOption) {
    const QStringList list = argv({"--selftest-icons", "sheet.png", "dark", "extra"});
    const ModeRow* row = findMode(kTestTable, list);
    ASSERT_NE(row, nullptr);
    g_lastArgs.clear();
    // mid(2) drops the path and the option, leaving three of the five words. The surplus "extra"
    // is passed on too, although the row declares one required and one optional argument.
    EXPECT_EQ(row->handler(list.mid(2)), 10);
    EXPECT_EQ(g_lastArgs, (QStringList{"sheet.png", "dark", "extra"}));
}

TEST(ModeTable, RealTableHoldsEveryOptionOnceInItsPlace) {
    const auto table = modeTable();
    // Fatal on mismatch because the checks below index the table up to 68, the last valid position
    // for 69 rows.
    ASSERT_EQ(table.size(), 69u);
    QSet<QString> seen;
    for (const ModeRow& row : table) {
        // Must come before the string_view, whose construction from a null pointer is undefined.
        ASSERT_NE(row.option, nullptr);
        const std::string_view option(row.option);
        SCOPED_TRACE(row.option);
        EXPECT_TRUE(option.starts_with("--selftest-") || option == "--spike3d");
        // Checked before the insert; the other way round, each option would find itself and fail.
        EXPECT_FALSE(seen.contains(QString::fromLatin1(row.option)));
        seen.insert(QString::fromLatin1(row.option));
        EXPECT_GE(row.minArgs, 0);
    }
    // The ends of the table and a few rows whose counts matter to callers.
    EXPECT_STREQ(table.front().option, "--selftest-solve-synth");
    EXPECT_STREQ(table.back().option, "--selftest-icons");
    struct Row {
        size_t index;
        const char* option;
        int minArgs;
        int optionalArgs;
    };
    const Row kRows[] = {
        {1, "--selftest-solve", 5, 0},   {2, "--selftest-ort", 1, 1},
        {31, "--spike3d", 3, 1},         {39, "--selftest-imageload", 1, 0},
        {58, "--selftest-ranges", 1, 0}, {64, "--selftest-catalogset", 5, 1},
        {68, "--selftest-icons", 1, 1},
    };
    // Ties each option to its index as well as its counts, so inserting or moving a row ahead of
    // one of these means updating kRows.
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.option);
        EXPECT_STREQ(table[r.index].option, r.option);
        EXPECT_EQ(table[r.index].minArgs, r.minArgs);
        EXPECT_EQ(table[r.index].optionalArgs, r.optionalArgs);
    }
}

TEST(ModeTable, DispatchRunsNothingWithoutAMatch) {
    struct Case {
        const char* name;
        QStringList args;
    };
    const Case kCases[] = {
        {"no argument", argv({})},
        {"unknown option", argv({"--selftest-nothing", "x"})},
        {"built mode without its argument", argv({"--selftest-imageload"})},
        {"built mode in capitals", argv({"--SELFTEST-IMAGELOAD", "x.png"})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // An arbitrary marker: finding -7 afterwards shows that a failed dispatch left the
        // caller's status untouched.
        int status = -7;
        EXPECT_FALSE(dispatchMode(c.args, &status));
        EXPECT_EQ(status, -7);
    }
}

} // namespace
