// Command-line modes that check the update path without the window.
#pragma once

#include <QStringList>

// --selftest-update <manifest> <signature> <report>: the signature check on
// the manifest and on a copy with one bit flipped, and the version order.
// Report: "verify_good=V tamper_rejected=V version_compare=V", then "ALL PASS"
// or "FAIL". Status 0 all pass, 1 a check failed, 2 the report exists.
int runUpdateMode(const QStringList& args);

// --selftest-download <work folder> <report>: builds a local repository and
// install folder in the work folder and stages an update from it. The work
// folder is wiped first only when it is missing, empty or was made by this
// mode (it holds ".lvselftest-download"); otherwise status 2, untouched.
// Report: "ok=V stagedNew=V skippedCurrent=V planReplace=V planDelete=V", then
// "ALL PASS" or "FAIL". Status 0, 1, or 2 when the report exists.
int runDownloadMode(const QStringList& args);
