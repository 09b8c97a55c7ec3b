// The check behind --selftest-recent: the categories, the cap, re-filing and the migration of the old
// single list, in a settings store of its own.
#include "selftest/WindowChecks.h"

#include "ImageDecode.h"
#include "documents/RecentFiles.h"
#include "selftest/SelftestReport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

// Runs the checks in sequence and returns the number of failed ones; each failure also adds a line
// to report. Nothing returns early, because the application name changed halfway through has to be
// restored at the end. The filing checks come first since they read only the returned category
// key, while the later ones push entries and read the stored lists back.
int checkRecentFiles(QString* report) {
    SelftestNotes log(report);

    // The table covers the edge cases of filing by extension: PNG in capitals still counts as an
    // image, .lvcol and .lvcolor share one list, and both an unlisted type and a name without a
    // dot land in recent/other.
    const struct {
        const char* path;
        const char* key;
    } kCases[] = {
        {"C:/x/a.lvproj", "recent/projects"},  {"C:/x/a.xisf", "recent/images"},
        {"C:/x/a.png", "recent/images"},       {"C:/x/a.PNG", "recent/images"},
        {"C:/x/a.bmp", "recent/images"},       {"C:/x/a.lvsc", "recent/scripts"},
        {"C:/x/a.txt", "recent/scripts"},      {"C:/x/a.flyby", "recent/scripts"},
        {"C:/x/a.lvcol", "recent/colordepth"}, {"C:/x/a.lvcolor", "recent/colordepth"},
        {"C:/x/a.mp4", "recent/other"},        {"C:/x/noext", "recent/other"},
    };
    for (const auto& c : kCases) {
        const QString got = QLatin1String(catFor(QLatin1String(c.path)).key);
        if (got != QLatin1String(c.key))
            log.fail(QStringLiteral("  %1 filed under %2, expected %3")
                         .arg(QLatin1String(c.path), got, QLatin1String(c.key)));
    }
    // Ties the filing to the list of supported image types: an extension added to imageExts() but
    // not filed under images by catFor fails here without a new table row.
    for (const QString& ext : imageExts()) {
        if (QLatin1String(catFor(QStringLiteral("C:/x/a.") + ext).key) != QStringLiteral("recent/images"))
            log.fail(QStringLiteral("  supported image type .%1 is not filed under images").arg(ext));
    }

    // From here on every settings access goes to a store of its own.
    const QString appName = QCoreApplication::applicationName();
    // A default-constructed QSettings picks its store from the application name at that moment, so
    // the rename must precede the first access. The clear after it removes entries left by a run
    // that ended early.
    QCoreApplication::setApplicationName(appName + QStringLiteral("-selftest"));
    QSettings().clear();
    const QString imagesKey = QStringLiteral("recent/images");
    // Opens the store anew for each read; a key that is absent gives an empty list.
    const auto list = [](const QString& key) { return QSettings().value(key).toStringList(); };

    // Pushes 25 different files, img_0 to img_24, to fill the list up to its cap. The size check
    // after the loop therefore needs kRecentCap to be no more than 25; a larger cap needs more
    // pushes here.
    for (int i = 0; i < 25; ++i) {
        const QString path = QFileInfo(QStringLiteral("C:/x/img_%1.png").arg(i)).absoluteFilePath();
        pushRecentEntry(path, catFor(path));
    }
    QStringList images = list(imagesKey);
    if (images.size() != kRecentCap)
        log.fail(QStringLiteral("  images list holds %1, expected %2").arg(images.size()).arg(kRecentCap));
    if (!images.isEmpty() && !images.first().endsWith(QStringLiteral("img_24.png")))
        log.fail(QStringLiteral("  most recent is %1, expected the last one pushed").arg(images.first()));

    // Builds the path exactly as the loop did, since the duplicate count below compares whole
    // strings.
    const QString again = QFileInfo(QStringLiteral("C:/x/img_3.png")).absoluteFilePath();
    pushRecentEntry(again, catFor(again));
    images = list(imagesKey);
    if (images.size() != kRecentCap)
        log.fail(QStringLiteral("  re-push changed the list size to %1").arg(images.size()));
    if (images.isEmpty() || !images.first().endsWith(QStringLiteral("img_3.png")))
        log.fail(QStringLiteral("  re-pushed file did not move to the top (top is %1)")
                     .arg(images.isEmpty() ? QString() : images.first()));
    if (images.count(again) != 1) log.fail(QStringLiteral("  re-pushed file is duplicated in the list"));

    // By its extension dmap.png would be filed under images. Passing the depth map category
    // explicitly must override that, so one list gains the entry and the other stays empty.
    QSettings().clear();
    pushRecentEntry(QFileInfo(QStringLiteral("C:/x/dmap.png")).absoluteFilePath(),
                    recentCat(RecentDepthMaps));
    if (list(QStringLiteral("recent/depthmaps")).size() != 1)
        log.fail(QStringLiteral("  depth map was not recorded under its own kind"));
    if (!list(imagesKey).isEmpty()) log.fail(QStringLiteral("  depth map leaked into the images list"));

    QSettings().clear();
    // The pair goes in as two plain paths and is expected back as one entry: both absolute paths,
    // in the order given, joined by a line feed.
    pushRecentPair(QStringLiteral("C:/x/sl.xisf"), QStringLiteral("C:/x/st.xisf"));
    const QStringList pairs = list(QStringLiteral("recent/pairs"));
    if (pairs.size() != 1) {
        log.fail(QStringLiteral("  pair list holds %1 entries, expected 1").arg(pairs.size()));
    } else {
        const QStringList parts = pairs.first().split(QLatin1Char('\n'));
        const QStringList expected = {QFileInfo(QStringLiteral("C:/x/sl.xisf")).absoluteFilePath(),
                                      QFileInfo(QStringLiteral("C:/x/st.xisf")).absoluteFilePath()};
        if (parts != expected)
            log.fail(QStringLiteral("  pair entry does not split back into its two paths: %1")
                         .arg(parts.join(QStringLiteral(" | "))));
    }

    // Puts one file of each of four kinds into the old list. The store is emptied first so that
    // each new list must end up with exactly one entry.
    QSettings().clear();
    QSettings().setValue(kLegacyRecentKey,
                         QStringList{QStringLiteral("C:/x/p.lvproj"), QStringLiteral("C:/x/i.png"),
                                     QStringLiteral("C:/x/s.lvsc"), QStringLiteral("C:/x/c.lvcol")});
    migrateRecentLists();
    if (QSettings().contains(kLegacyRecentKey))
        log.fail(QStringLiteral("  the old flat list survived the migration"));
    const struct {
        const char* name;
        const char* key;
    } kMigrated[] = {{"p.lvproj", "recent/projects"},
                     {"i.png", "recent/images"},
                     {"s.lvsc", "recent/scripts"},
                     {"c.lvcol", "recent/colordepth"}};
    for (const auto& m : kMigrated) {
        const QStringList got = list(QLatin1String(m.key));
        // Compares only the end of the path, so the check does not depend on how the migration
        // writes the folder part.
        if (got.size() != 1 || !got.first().endsWith(QLatin1String(m.name)))
            log.fail(QStringLiteral("  %1 did not migrate into %2 (got %3)")
                         .arg(QLatin1String(m.name), QLatin1String(m.key), got.join(QStringLiteral(", "))));
    }

    {
        // Leaves the separate store empty. The inner block ends the settings object before the
        // name changes back, after which new QSettings objects open the application's usual store
        // again.
        QSettings settings;
        settings.clear();
        settings.sync();
    }
    QCoreApplication::setApplicationName(appName);
    return log.failures();
}
