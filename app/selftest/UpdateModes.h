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

// --selftest-fullupdate <base address> <install> <staging> <updater> <report>:
// checks the repository, stages the offered update into the staging folder
// and runs the updater on its plan, which must leave "payload.txt" in the
// install folder reading "UPDATED CONTENT". Report: "haveInfo=V version=X
// checkErr=X dlOk=V applyRc=N installContent="X"", then "ALL PASS" or "FAIL".
// Status 0 or 1.
int runFullUpdateMode(const QStringList& args);

// --selftest-updatecheck <base address>: the window's manual update check
// against that repository with its boxes held back. Findings go to standard
// output (all well) or standard error, then "updatecheck: fetch / verify /
// compare / report OK" or "FAILED". Status 0 or 1.
int runUpdateCheckMode(const QStringList& args);
