// The File and Edit commands whose names and enabling follow the document.
#include "window/commands/MenuBar.h"

#include <QAction>

// Keeps the wording and enabled state of the save, export and blend commands in step with the open
// document. Callers pass in the file name, view name or flag, and nothing is remembered here
// beyond the actions themselves. The naming methods do nothing while their action is null.
void MenuBar::enableSaveProject(bool on) {
    setCommandEnabled(saveProjectAction, on);
}

void MenuBar::nameSaveProject(const QString& projectFileName) {
    if (!saveProjectAction) return;
    if (projectFileName.isEmpty()) {
        saveProjectAction->setText(QStringLiteral("Save Pro&ject..."));
        saveProjectAction->setToolTip(
            QStringLiteral("No project file yet - this will ask where to save it."));
    } else {
        saveProjectAction->setText(QStringLiteral("Save Pro&ject"));
        saveProjectAction->setToolTip(QStringLiteral("Save over %1.").arg(projectFileName));
    }
}

// An empty view name gives the generic wording. Toolbar writes its fixed tip back on each change
// of the action, so a caller wanting the view name on the button must set it from the returned
// text afterwards.
QString MenuBar::nameExportCommand(const QString& viewName) {
    if (!exportViewAction) return QString();
    QString tip;
    if (!viewName.isEmpty()) {
        exportViewAction->setText(QStringLiteral("&Export ") + viewName + QStringLiteral("..."));
        tip = QStringLiteral("Export ") + viewName + QStringLiteral("... (full resolution)");
    } else {
        exportViewAction->setText(QStringLiteral("&Export Current View..."));
        tip = QStringLiteral("Export current view...");
    }
    // The toolbar button takes its tooltip from the action whenever the action changes.
    exportViewAction->setToolTip(tip);
    return tip;
}

void MenuBar::enableBlendStars(bool on) {
    setCommandEnabled(blendStarsAction, on);
}
