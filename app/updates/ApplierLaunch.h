// Hands a staged update over to LumivistaUpdater, which lives next to the
// program, waits for this process to end, applies the plan and starts the
// program again.
#pragma once

#include <QString>

namespace lvapply {

// "LumivistaUpdater" in the folder of the running executable.
QString helperPath();
// Whether helperPath() exists.
bool available();
// Starts the updater detached with the plan, this process's id and the
// program's path. On false *error (when given) holds the reason.
bool launch(const QString& planPath, QString* error);
// launch() with another updater and program path (tests start a stand-in).
bool launchWith(const QString& helper, const QString& planPath, const QString& programPath, QString* error);

// What finishInterruptedUpdate() found and did.
enum class UpdateRecovery {
    NothingToDo, // no update of this install was cut short
    Done,        // the updater finished or rolled back the interrupted update
    Incomplete,  // the journal is still there: the install is a mix of two releases
};

// When an update of the install in installDir was cut short (its journal is
// still there), runs that folder's updater with "--recover" and waits for it
// to finish or roll back the update. Incomplete when the updater is missing,
// failed, or could not gain the rights to change the folder.
UpdateRecovery finishInterruptedUpdate(const QString& installDir);

// The title and text that tell the user an interrupted update of the install
// in installDir is still unfinished and how to finish it.
QString incompleteInstallTitle();
QString incompleteInstallText(const QString& installDir);

} // namespace lvapply
