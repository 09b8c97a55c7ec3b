// The recent-file lists, their "Open Recent" submenu, the routing of a chosen or dropped file to the
// command that opens it, and the check of the lists behind --selftest-recent.
#include "documents/RecentFiles.h"

#include "ImageDecode.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace {

bool acceptsProject(const QString& s) {
    return s == QStringLiteral("lvproj");
}
bool acceptsImage(const QString& s) {
    return imageExts().contains(s);
}
bool acceptsScript(const QString& s) {
    return s == QStringLiteral("lvsc") || s == QStringLiteral("txt") || s == QStringLiteral("flyby");
}
bool acceptsColorDepth(const QString& s) {
    return s == QStringLiteral("lvcol") || s == QStringLiteral("lvcolor");
}
bool acceptsAny(const QString&) {
    return true;
}

constexpr char kProjectsSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M8 24 H30 L36 30 H72 V68 H8 Z" fill="#5DCAA5" fill-opacity="0.5" stroke="#1F2937" stroke-width="4" stroke-linejoin="round"/>
<path d="M56 26 V6 M48 14 L56 6 L64 14" fill="none" stroke="#0F6E56" stroke-width="5" stroke-linecap="round"/>
<path d="M30 62 V40 H38 a7 7 0 0 1 0 14 H30" fill="none" stroke="#1F2937" stroke-width="4"/></svg>)";
constexpr char kImagesSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M8 24 H30 L36 30 H72 V68 H8 Z" fill="#5DCAA5" fill-opacity="0.5" stroke="#1F2937" stroke-width="4" stroke-linejoin="round"/>
<path d="M56 26 V6 M48 14 L56 6 L64 14" fill="none" stroke="#0F6E56" stroke-width="5" stroke-linecap="round"/>
<circle cx="26" cy="44" r="4" fill="#0F6E56"/><path d="M16 62 L32 48 L42 56 L50 50 L64 62" fill="none" stroke="#0F6E56" stroke-width="4"/></svg>)";
constexpr char kPairsSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<rect x="8" y="10" width="42" height="38" rx="6" fill="#ED93B1" stroke="#1F2937" stroke-width="4"/>
<rect x="28" y="28" width="42" height="38" rx="6" fill="#D4537E" stroke="#1F2937" stroke-width="4"/>
<circle cx="44" cy="42" r="3" fill="#FBBF24"/><circle cx="56" cy="54" r="2.5" fill="#FBBF24"/>
<path d="M14 62 v12 M8 68 h12" stroke="#1F2937" stroke-width="4" stroke-linecap="round"/></svg>)";
constexpr char kDepthMapsSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<rect x="12" y="12" width="56" height="14" fill="#202020"/><rect x="12" y="26" width="56" height="14" fill="#5a5a5a"/>
<rect x="12" y="40" width="56" height="14" fill="#949494"/><rect x="12" y="54" width="56" height="14" fill="#d8d8d8"/>
<rect x="10" y="10" width="60" height="60" rx="3" fill="none" stroke="#1F2937" stroke-width="4"/></svg>)";
constexpr char kScriptsSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M16 8 H50 L64 22 V72 H16 Z" fill="#FAC775" stroke="#1F2937" stroke-width="4" stroke-linejoin="round"/>
<path d="M50 8 V22 H64" fill="none" stroke="#1F2937" stroke-width="4"/>
<path d="M34 36 L24 46 L34 56 M46 36 L56 46 L46 56" fill="none" stroke="#D85A30" stroke-width="5" stroke-linecap="round"/></svg>)";
constexpr char kColorDepthSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M40 8 C18 8 6 24 6 40 C6 58 20 72 38 72 C46 72 46 64 42 60 C38 55 42 50 48 50 H58 C68 50 74 44 74 36 C74 20 60 8 40 8 Z" fill="#5DCAA5" fill-opacity="0.5" stroke="#1F2937" stroke-width="4"/>
<circle cx="24" cy="40" r="5" fill="#D4537E"/><circle cx="30" cy="24" r="5" fill="#EF9F27"/>
<circle cx="48" cy="20" r="5" fill="#378ADD"/><circle cx="62" cy="32" r="5" fill="#FBBF24"/></svg>)";
constexpr char kOtherSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<circle cx="40" cy="40" r="30" fill="#5DCAA5" fill-opacity="0.5" stroke="#1F2937" stroke-width="4"/>
<path d="M40 40 V20 M40 40 L54 48" stroke="#0F6E56" stroke-width="5" stroke-linecap="round"/></svg>)";

QStringList allCategoryKeys() {
    QStringList keys;
    for (const RecentCat& cat : kRecentCats) keys << QLatin1String(cat.key);
    return keys;
}

const QString kLegacyKey = QStringLiteral("recentFiles");

} // namespace

const std::array<RecentCat, 7> kRecentCats = {{
    {RecentProjects, "recent/projects", "Recent &projects", kProjectsSvg, &acceptsProject},
    {RecentImages, "recent/images", "Recent &images", kImagesSvg, &acceptsImage},
    {RecentPairs, "recent/pairs", "Recent stars + &starless", kPairsSvg, nullptr},
    {RecentDepthMaps, "recent/depthmaps", "Recent &depth maps", kDepthMapsSvg, nullptr},
    {RecentScripts, "recent/scripts", "Recent s&cripts", kScriptsSvg, &acceptsScript},
    {RecentColorDepth, "recent/colordepth", "Recent color de&pth", kColorDepthSvg, &acceptsColorDepth},
    {RecentOther, "recent/other", "&Other recent files", kOtherSvg, &acceptsAny},
}};

const RecentCat& catFor(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const RecentCat& cat : kRecentCats)
        if (cat.accepts && cat.accepts(suffix)) return cat;
    return kRecentCats.back();
}

const RecentCat& recentCat(int kind) {
    for (const RecentCat& cat : kRecentCats)
        if (cat.kind == kind) return cat;
    return kRecentCats.back();
}

QStringList recentList(const RecentCat& cat) {
    return QSettings().value(QLatin1String(cat.key)).toStringList();
}

void pushRecentEntry(const QString& entry, const RecentCat& cat) {
    QSettings settings;
    QStringList list = settings.value(QLatin1String(cat.key)).toStringList();
    list.removeAll(entry);
    list.prepend(entry);
    while (list.size() > kRecentCap) list.removeLast();
    settings.setValue(QLatin1String(cat.key), list);
}

void pushRecentPair(const QString& starless, const QString& stars) {
    pushRecentEntry(QFileInfo(starless).absoluteFilePath() + QLatin1Char('\n') +
                        QFileInfo(stars).absoluteFilePath(),
                    recentCat(RecentPairs));
}

QString MainWindow::supportedImageExtList() {
    return imageExts().join(QLatin1Char(' '));
}

void MainWindow::addRecentFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    pushRecentEntry(absolute, catFor(absolute));
    buildRecentMenu();
}

void MainWindow::addRecentDepthMap(const QString& path) {
    pushRecentEntry(QFileInfo(path).absoluteFilePath(), recentCat(RecentDepthMaps));
    buildRecentMenu();
}

void MainWindow::addRecentPair(const QString& starless, const QString& stars) {
    pushRecentPair(starless, stars);
    buildRecentMenu();
}

void MainWindow::migrateRecentFiles() {
    QSettings settings;
    if (!settings.contains(kLegacyKey)) return;
    const QStringList old = settings.value(kLegacyKey).toStringList();
    for (qsizetype i = old.size() - 1; i >= 0; --i) {
        const QString absolute = QFileInfo(old[i]).absoluteFilePath();
        pushRecentEntry(absolute, catFor(absolute));
    }
    settings.remove(kLegacyKey);
}

bool MainWindow::pruneMissingRecent(const QString& entry, const QList<QString>& files) {
    QStringList missing;
    for (const QString& file : files)
        if (!QFileInfo::exists(file)) missing << file;
    if (missing.isEmpty()) return false;
    const QString what = missing.size() == 1 ? QStringLiteral("This file") : QStringLiteral("These files");
    prompts.warn(this, QStringLiteral("File Not Found"),
                 QStringLiteral("%1 could not be found:\n\n%2\n\nThe entry has been removed from the Open "
                                "Recent list.")
                     .arg(what, missing.join(QLatin1Char('\n'))));
    QSettings settings;
    for (const QString& key : allCategoryKeys()) {
        QStringList list = settings.value(key).toStringList();
        if (list.removeAll(entry) > 0) settings.setValue(key, list);
    }
    buildRecentMenu();
    return true;
}

void MainWindow::buildRecentMenu() {
    if (!recentMenu) return;
    recentMenu->clear();
    recentMenu->setEnabled(true);
    recentMenu->menuAction()->setToolTip(QString());
    int filled = 0;
    for (const RecentCat& cat : kRecentCats) {
        const QString key = QLatin1String(cat.key);
        const QStringList list = recentList(cat);
        if (list.isEmpty()) continue;
        QMenu* sub = recentMenu->addMenu(QLatin1String(cat.title));
        sub->setToolTipsVisible(true);
        menuIcon(sub->menuAction(), cat.icon);
        for (const QString& entry : list) {
            if (cat.kind == RecentPairs) {
                const QStringList parts = entry.split(QLatin1Char('\n'));
                if (parts.size() != 2) continue;
                QAction* action =
                    sub->addAction(QStringLiteral("%1  +  %2")
                                       .arg(QFileInfo(parts[0]).fileName(), QFileInfo(parts[1]).fileName()));
                action->setToolTip(QStringLiteral("Starless: %1\nStars: %2").arg(parts[0], parts[1]));
                connect(action, &QAction::triggered, this, [this, entry] { openRecentPair(entry); });
                continue;
            }
            QAction* action = sub->addAction(QFileInfo(entry).fileName());
            action->setToolTip(entry);
            if (cat.kind == RecentDepthMaps)
                connect(action, &QAction::triggered, this, [this, entry] { openRecentDepthMap(entry); });
            else
                connect(action, &QAction::triggered, this, [this, entry] { openRecentFile(entry); });
        }
        sub->addSeparator();
        QAction* clear = sub->addAction(QStringLiteral("Clear this list"));
        connect(clear, &QAction::triggered, this, [this, key] {
            QSettings().remove(key);
            buildRecentMenu();
        });
        ++filled;
    }
    if (filled == 0) {
        recentMenu->addAction(QStringLiteral("(no recent files)"))->setEnabled(false);
        return;
    }
    recentMenu->addSeparator();
    QAction* clearAll = recentMenu->addAction(QStringLiteral("Clear all lists"));
    connect(clearAll, &QAction::triggered, this, [this] {
        QSettings settings;
        for (const QString& key : allCategoryKeys()) settings.remove(key);
        buildRecentMenu();
    });
}

void MainWindow::openRecentFile(const QString& path) {
    if (pruneMissingRecent(path, {path})) return;
    const QString key = QLatin1String(catFor(path).key);
    const QString name = QFileInfo(path).fileName();
    if (key == QStringLiteral("recent/projects")) {
        if (!maybeSaveChanges()) return;
        loadProjectFile(path);
        return;
    }
    // Flyby scripts and colour-depth profiles have no reader in this version: say so rather than ask
    // about saving for nothing or open them as pictures.
    if (key == QStringLiteral("recent/scripts") ||
        key == QStringLiteral("recent/colordepth")) {
        busyStatus(QStringLiteral("Opening this kind of file is not available yet in this version: %1 was "
                                  "not opened.")
                       .arg(name));
        return;
    }
    if (!maybeSaveChanges()) return;
    loadImageFromPath(path);
}

void MainWindow::openRecentPair(const QString& entry) {
    const QStringList parts = entry.split(QLatin1Char('\n'));
    if (parts.size() != 2 || pruneMissingRecent(entry, parts)) return;
    busyStatus(QStringLiteral("Loading starless + stars pairs is not available yet in this version."));
}

void MainWindow::openRecentDepthMap(const QString& path) {
    if (pruneMissingRecent(path, {path})) return;
    busyStatus(QStringLiteral("Loading external depth maps is not available yet in this version: %1 was "
                              "not opened.")
                   .arg(QFileInfo(path).fileName()));
}

int MainWindow::selftestRecentFiles(QString* report) {
    int failures = 0;
    const auto fail = [&](const QString& line) {
        ++failures;
        if (report) *report += line + QLatin1Char('\n');
    };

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
            fail(QStringLiteral("  %1 filed under %2, expected %3")
                     .arg(QLatin1String(c.path), got, QLatin1String(c.key)));
    }
    for (const QString& ext : imageExts()) {
        if (QLatin1String(catFor(QStringLiteral("C:/x/a.") + ext).key) != QStringLiteral("recent/images"))
            fail(QStringLiteral("  supported image type .%1 is not filed under images").arg(ext));
    }

    // From here on every settings access goes to a store of its own.
    const QString appName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(appName + QStringLiteral("-selftest"));
    QSettings().clear();
    const QString imagesKey = QStringLiteral("recent/images");
    const auto list = [](const QString& key) { return QSettings().value(key).toStringList(); };

    for (int i = 0; i < 25; ++i) {
        const QString path = QFileInfo(QStringLiteral("C:/x/img_%1.png").arg(i)).absoluteFilePath();
        pushRecentEntry(path, catFor(path));
    }
    QStringList images = list(imagesKey);
    if (images.size() != kRecentCap)
        fail(QStringLiteral("  images list holds %1, expected %2").arg(images.size()).arg(kRecentCap));
    if (!images.isEmpty() && !images.first().endsWith(QStringLiteral("img_24.png")))
        fail(QStringLiteral("  most recent is %1, expected the last one pushed").arg(images.first()));

    const QString again = QFileInfo(QStringLiteral("C:/x/img_3.png")).absoluteFilePath();
    pushRecentEntry(again, catFor(again));
    images = list(imagesKey);
    if (images.size() != kRecentCap)
        fail(QStringLiteral("  re-push changed the list size to %1").arg(images.size()));
    if (images.isEmpty() || !images.first().endsWith(QStringLiteral("img_3.png")))
        fail(QStringLiteral("  re-pushed file did not move to the top (top is %1)")
                 .arg(images.isEmpty() ? QString() : images.first()));
    if (images.count(again) != 1) fail(QStringLiteral("  re-pushed file is duplicated in the list"));

    QSettings().clear();
    pushRecentEntry(QFileInfo(QStringLiteral("C:/x/dmap.png")).absoluteFilePath(),
                    recentCat(RecentDepthMaps));
    if (list(QStringLiteral("recent/depthmaps")).size() != 1)
        fail(QStringLiteral("  depth map was not recorded under its own kind"));
    if (!list(imagesKey).isEmpty()) fail(QStringLiteral("  depth map leaked into the images list"));

    QSettings().clear();
    pushRecentPair(QStringLiteral("C:/x/sl.xisf"), QStringLiteral("C:/x/st.xisf"));
    const QStringList pairs = list(QStringLiteral("recent/pairs"));
    if (pairs.size() != 1) {
        fail(QStringLiteral("  pair list holds %1 entries, expected 1").arg(pairs.size()));
    } else {
        const QStringList parts = pairs.first().split(QLatin1Char('\n'));
        const QStringList expected = {QFileInfo(QStringLiteral("C:/x/sl.xisf")).absoluteFilePath(),
                                      QFileInfo(QStringLiteral("C:/x/st.xisf")).absoluteFilePath()};
        if (parts != expected)
            fail(QStringLiteral("  pair entry does not split back into its two paths: %1")
                     .arg(parts.join(QStringLiteral(" | "))));
    }

    QSettings().clear();
    QSettings().setValue(kLegacyKey,
                         QStringList{QStringLiteral("C:/x/p.lvproj"), QStringLiteral("C:/x/i.png"),
                                     QStringLiteral("C:/x/s.lvsc"), QStringLiteral("C:/x/c.lvcol")});
    MainWindow::migrateRecentFiles();
    if (QSettings().contains(kLegacyKey)) fail(QStringLiteral("  the old flat list survived the migration"));
    const struct {
        const char* name;
        const char* key;
    } kMigrated[] = {{"p.lvproj", "recent/projects"},
                     {"i.png", "recent/images"},
                     {"s.lvsc", "recent/scripts"},
                     {"c.lvcol", "recent/colordepth"}};
    for (const auto& m : kMigrated) {
        const QStringList got = list(QLatin1String(m.key));
        if (got.size() != 1 || !got.first().endsWith(QLatin1String(m.name)))
            fail(QStringLiteral("  %1 did not migrate into %2 (got %3)")
                     .arg(QLatin1String(m.name), QLatin1String(m.key), got.join(QStringLiteral(", "))));
    }

    {
        QSettings settings;
        settings.clear();
        settings.sync();
    }
    QCoreApplication::setApplicationName(appName);
    return failures;
}
