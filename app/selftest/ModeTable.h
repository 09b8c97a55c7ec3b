// The command-line modes of LumivistaStudio: an ordered table of options that
// the program checks before its desktop start-up.
//
// Adding a mode:
//   1. Write its body in app/selftest/<Group>.cpp/.h as
//        int runSomethingMode(const QStringList& args);
//      where args holds the words after the option (args[0] is the first
//      argument of the mode). The dispatcher guarantees args.size() >= the
//      row's minArgs; optional arguments may be absent. Convert numbers with
//      QString::toDouble / toInt (unparsable text gives 0). The returned value
//      becomes the process exit status.
//   2. In ModeTable.cpp include the group header and replace the nullptr of
//      the mode's row with the function. Do not reorder or remove rows.
//   3. Register a CTest case for it in tests/selftest_modes.cmake with
//      lv_add_selftest_mode(...) (documented at the top of that file).
// A row whose handler is nullptr behaves like an option that is not in the
// table.
#pragma once

#include <QStringList>

#include <cstddef>
#include <span>

// Body of one mode: receives the arguments after the option, returns the
// process exit status.
using ModeHandler = int (*)(const QStringList& args);

// Marks a row whose mode takes any number of further files after its minimum.
inline constexpr int kAnyMoreArgs = -1;

struct ModeRow {
    const char* option = nullptr; // exact, case-sensitive text of the first argument
    int minArgs = 0;              // arguments that must follow the option
    int optionalArgs = 0;         // further optional arguments (kAnyMoreArgs: any number)
    ModeHandler handler = nullptr;
};

// All command-line modes in the order in which they are tested.
std::span<const ModeRow> modeTable();

// The first row of table whose option equals argv[1] exactly and for which at
// least minArgs arguments follow it (argv[0] is the program). Rows without a
// handler never match. Returns nullptr when no row matches.
const ModeRow* findMode(std::span<const ModeRow> table, const QStringList& argv);

// Runs the mode that argv selects from modeTable(). Returns false when none
// matches (the caller goes on with the desktop start-up); otherwise stores the
// mode's exit status in *status and returns true.
bool dispatchMode(const QStringList& argv, int* status);
