// Carrying out a checked plan: staged files are copied into a private folder
// and verified there, then installed with ".lvold" backups and rolled back on
// the first error.
#pragma once

#include "applier_plan.h"

#include <string>
#include <vector>

enum class ApplyResult {
    Applied,
    VerifyFailed,      // a staged file did not match; nothing touched
    RolledBack,        // an action failed; every changed file put back
    RollbackIncomplete // an action failed and some old files stay as ".lvold"
};

// Copies every staged file of the plan's "replace" actions, as a regular file
// reached without links, into privateDir (which the caller made 0700),
// hashing while copying; sources receives the private copy per action (empty
// for "delete"). False, logged as a verification failure, on the first file
// that cannot be read that way or does not match its digest.
bool copyStagedPrivately(const Plan& plan, const std::string& privateDir, std::vector<std::string>* sources);

using RenameFn = int (*)(const char* from, const char* to);

// Applies the actions from the private copies. rename is the file-system
// rename (a test may pass one that fails).
ApplyResult applyPlan(const Plan& plan, const std::vector<std::string>& sources, RenameFn rename = ::rename);
