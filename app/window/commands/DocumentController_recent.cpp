// The window half of the recent-file lists: filing what the window opens, saves and exports, the
// "Open Recent" submenu and the routing of a chosen or dropped file to the command that opens it.
#include "documents/RecentFiles.h"

#include "ImageDecode.h"
#include "window/commands/DocumentController.h"

#include "documents/PresetsController.h"
#include "startools/StarPairController.h"
#include "window/PlaybackFlightController.h"
#include "window/commands/MenuBar.h"

#include <QFileInfo>
#include <QSettings>

QString DocumentController::supportedImageExtList() {
    return imageExts().join(QLatin1Char(' '));
}

void DocumentController::addRecentFile(const QString& path) {
    // Entries are filed by absolute path, so they still lead to the file when the program is later
    // started from another folder.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    {
        // One write for the open: the start folder of the Open command that is opening this file
        // goes with the list (see openImage).
        QSettings settings;
        // The remembered start folder is written once and then emptied, so filing a project or an
        // export later does not store it again.
        if (!pendingImageStart.isEmpty()) {
            settings.setValue(QStringLiteral("lastImagePath"), pendingImageStart);
            pendingImageStart.clear();
        }
        pushRecentEntry(settings, absolute, catFor(absolute));
    }
    buildRecentMenu();
}

void DocumentController::addRecentDepthMap(const QString& path) {
    pushRecentEntry(QFileInfo(path).absoluteFilePath(), recentCat(RecentDepthMaps));
    buildRecentMenu();
}

// A pair is filed as one entry holding both paths, not as two images, so choosing it later opens
// both layers together.
void DocumentController::addRecentPair(const QString& starless, const QString& stars) {
    pushRecentPair(starless, stars);
    buildRecentMenu();
}

void DocumentController::migrateRecentFiles() {
    migrateRecentLists();
}

// Returns true when something was missing and the entry has been removed, in which case the caller
// must not go on to open it. The entry and its files are separate arguments because a pair is one
// entry naming two files; one missing file is enough to drop the whole pair.
bool DocumentController::pruneMissingRecent(const QString& entry, const QList<QString>& files) {
    QStringList missing;
    for (const QString& file : files)
        if (!QFileInfo::exists(file)) missing << file;
    if (missing.isEmpty()) return false;
    const QString what = missing.size() == 1 ? QStringLiteral("This file") : QStringLiteral("These files");
    prompts.warn(host->window(), QStringLiteral("File Not Found"),
                 QStringLiteral("%1 could not be found:\n\n%2\n\nThe entry has been removed from the Open "
                                "Recent list.")
                     .arg(what, missing.join(QLatin1Char('\n'))));
    QSettings settings;
    // Every category is searched, so the entry also goes from a list other than the one it was
    // chosen from. A list is written back only if something was removed from it.
    for (const QString& key : allCategoryKeys()) {
        QStringList list = settings.value(key).toStringList();
        if (list.removeAll(entry) > 0) settings.setValue(key, list);
    }
    buildRecentMenu();
    return true;
}

void DocumentController::buildRecentMenu() {
    QList<MenuBar::RecentList> lists;
    for (const RecentCat& cat : kRecentCats) {
        const QString key = QLatin1String(cat.key);
        const QStringList list = recentList(cat);
        // A category without entries gets no section in the menu.
        if (list.isEmpty()) continue;
        MenuBar::RecentList shown;
        shown.title = QLatin1String(cat.title);
        shown.icon = cat.icon;
        for (const QString& entry : list) {
            if (cat.kind == RecentPairs) {
                // The two paths of a pair are joined by a line break, starless first:
                // "a.fits\nb.fits" splits into two parts and is shown as "a.fits  +  b.fits". An
                // entry with any other number of parts is passed over.
                const QStringList parts = entry.split(QLatin1Char('\n'));
                if (parts.size() != 2) continue;
                shown.entries.append(
                    {QStringLiteral("%1  +  %2")
                         .arg(QFileInfo(parts[0]).fileName(), QFileInfo(parts[1]).fileName()),
                     QStringLiteral("Starless: %1\nStars: %2").arg(parts[0], parts[1]),
                     [this, entry] { host->starPairs().openRecentPair(entry); }});
                continue;
            }
            if (cat.kind == RecentDepthMaps)
                shown.entries.append({QFileInfo(entry).fileName(), entry,
                                      [this, entry] { host->starPairs().openRecentDepthMap(entry); }});
            else
                shown.entries.append(
                    {QFileInfo(entry).fileName(), entry, [this, entry] { openRecentFile(entry); }});
        }
        // Clears this one category and rebuilds the menu; the function given to setRecentEntries()
        // below does the same for all categories.
        shown.clear = [this, key] {
            QSettings().remove(key);
            buildRecentMenu();
        };
        lists.append(shown);
    }
    menus.setRecentEntries(lists, [this] {
        QSettings settings;
        for (const QString& key : allCategoryKeys()) settings.remove(key);
        buildRecentMenu();
    });
}

void DocumentController::openRecentFile(const QString& path) {
    // The check for a missing file comes before the question about unsaved changes, so nobody is
    // asked to save for a file that cannot be opened.
    if (pruneMissingRecent(path, {path})) return;
    // The category follows from the path alone and decides which loader is used. Projects and
    // images replace the document and therefore ask about unsaved changes first; whatever is not a
    // project, profile or script is opened as an image.
    const QString key = QLatin1String(catFor(path).key);
    if (key == QStringLiteral("recent/projects")) {
        if (!maybeSaveChanges()) return;
        loadProjectFile(path);
        return;
    }
    // A colour-depth profile applies to the open document: no save question.
    if (key == QStringLiteral("recent/colordepth")) {
        host->presets().loadColorDepthProfileFile(path);
        return;
    }
    // A script applies to the open document: no save question.
    if (key == QStringLiteral("recent/scripts")) {
        host->playbackFlights().loadFlybyScriptFile(path);
        return;
    }
    if (!maybeSaveChanges()) return;
    loadImageFromPath(path);
}

// Recent pairs and depth maps open through their loaders (startools/StarPairController).
