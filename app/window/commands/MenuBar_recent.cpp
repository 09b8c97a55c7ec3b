// File > Open Recent: the submenus of the recent-file lists, filled from what the document commands
// hand over (the lists themselves live in documents/RecentFiles).
#include "window/commands/MenuBar.h"

#include "window/MainWindow.h"

#include <QAction>
#include <QMenu>

// Rebuilds the whole Open Recent menu from the given lists on each call, one submenu per list,
// each ending in its own clear command. A command that clears all lists follows the submenus.
// Without any list the menu shows a single disabled line instead.
void MenuBar::setRecentEntries(const QList<RecentList>& lists, const std::function<void()>& clearAll) {
    if (!recentMenu) return;
    recentMenu->clear();
    recentMenu->setEnabled(true);
    // The menu is enabled again and its tooltip emptied, in case an earlier state left either one
    // set.
    recentMenu->menuAction()->setToolTip(QString());
    for (const RecentList& list : lists) {
        QMenu* sub = recentMenu->addMenu(list.title);
        sub->setToolTipsVisible(true);
        menuIcon(sub->menuAction(), list.icon);
        for (const RecentEntry& entry : list.entries) {
            QAction* action = sub->addAction(entry.text);
            action->setToolTip(entry.toolTip);
            // The connection keeps its own copy of the callback, and the window as context ends it
            // when the window is destroyed.
            QObject::connect(action, &QAction::triggered, &w, entry.open);
        }
        sub->addSeparator();
        QAction* clear = sub->addAction(QStringLiteral("Clear this list"));
        QObject::connect(clear, &QAction::triggered, &w, list.clear);
    }
    if (lists.isEmpty()) {
        recentMenu->addAction(QStringLiteral("(no recent files)"))->setEnabled(false);
        return;
    }
    recentMenu->addSeparator();
    QAction* clearAllAction = recentMenu->addAction(QStringLiteral("Clear all lists"));
    QObject::connect(clearAllAction, &QAction::triggered, &w, clearAll);
}
