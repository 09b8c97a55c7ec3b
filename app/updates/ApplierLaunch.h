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

} // namespace lvapply
