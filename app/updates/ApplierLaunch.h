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

// When an update of the install in installDir was cut short (its journal is
// still there), runs that folder's updater with "--recover" and waits for it
// to finish or roll back the update. Whether it ran.
bool finishInterruptedUpdate(const QString& installDir);

} // namespace lvapply
