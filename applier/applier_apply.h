// Carrying out a checked plan without ever leaving a mixed install: each new
// file is copied from the staging folder beside its target under a temporary
// name, verified while copying, synced, and renamed into place; the old one
// is kept as ".lvold" until the apply is committed. A journal in the install
// folder, synced before the first rename, lets the next run finish or undo an
// apply that was cut short.
#pragma once

#include "applier_journal.h"
#include "applier_plan.h"

#include <string>

enum class ApplyResult {
    Applied,
    VerifyFailed,      // a staged file did not match; the install is as before
    RolledBack,        // an action failed; every changed file put back
    RollbackIncomplete // an action failed and some old files stay as ".lvold"
};

// Applies the plan from the staging folder open at stagingFd. rename is the
// file-system rename (a test may pass one that fails). logDir is recorded in
// the journal so that a later recovery logs beside this run.
ApplyResult applyPlan(const Plan& plan, int stagingFd, const std::string& logDir = {},
                      RenameFn rename = ::rename);
