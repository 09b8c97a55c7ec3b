// The recent-file lists in the settings store: their categories, filing and the migration of the old
// single list. The "Open Recent" submenu and the routing of a chosen file live with the window.
#include "documents/RecentFiles.h"

#include "ImageDecode.h"

#include <QFileInfo>
#include <QSettings>

namespace {

// catFor lower-cases the suffix first, so these tests compare exactly and would miss an upper-case
// one.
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
// Takes even an empty suffix, so its row has to stand last in kRecentCats; catFor would not reach
// a row after it.
bool acceptsAny(const QString&) {
    return true;
}

// The icons are static arrays because RecentCat keeps bare pointers to them. A raw string ends at
// the first closing parenthesis followed by a quote, so the markup must not contain that pair.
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

} // namespace

QStringList allCategoryKeys() {
    QStringList keys;
    for (const RecentCat& cat : kRecentCats) keys << QLatin1String(cat.key);
    return keys;
}

const QString kLegacyRecentKey = QStringLiteral("recentFiles");

// catFor takes the first row that accepts, and both lookups fall back to the last row, so the
// order matters and the catch-all must stay at the end. Rows with a null accepts are reached by
// kind through recentCat. Changing a key string would leave behind the list stored under the old
// one.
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
    // suffix() is the part after the last dot: Work.LVPROJ gives lvproj and stops at the first
    // row.
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const RecentCat& cat : kRecentCats)
        if (cat.accepts && cat.accepts(suffix)) return cat;
    return kRecentCats.back();
}

// Searches by the kind field, so rows need not sit at the index of their enum value; an unknown
// kind gets the last row.
const RecentCat& recentCat(int kind) {
    for (const RecentCat& cat : kRecentCats)
        if (cat.kind == kind) return cat;
    return kRecentCats.back();
}

QStringList recentList(const RecentCat& cat) {
    // A key not yet written gives an empty list.
    return QSettings().value(QLatin1String(cat.key)).toStringList();
}

void pushRecentEntry(const QString& entry, const RecentCat& cat) {
    QSettings settings;
    pushRecentEntry(settings, entry, cat);
}

void pushRecentEntry(QSettings& settings, const QString& entry, const RecentCat& cat) {
    QStringList list = settings.value(QLatin1String(cat.key)).toStringList();
    // Removing before prepending moves a repeated entry to the front: A, B, C with C pushed
    // becomes C, A, B. The comparison is of exact text, so two spellings of one path count as two
    // entries. The loop below also shortens a stored list that was already over the cap.
    list.removeAll(entry);
    list.prepend(entry);
    while (list.size() > kRecentCap) list.removeLast();
    settings.setValue(QLatin1String(cat.key), list);
}

void pushRecentPair(const QString& starless, const QString& stars) {
    // Absolute paths keep the entry independent of the working directory. Starless comes first;
    // the same two files in the other order make a different entry.
    pushRecentEntry(QFileInfo(starless).absoluteFilePath() + QLatin1Char('\n') +
                        QFileInfo(stars).absoluteFilePath(),
                    recentCat(RecentPairs));
}

void migrateRecentLists() {
    QSettings settings;
    // The old key doubles as the marker that migration is still due, so later calls stop here.
    if (!settings.contains(kLegacyRecentKey)) return;
    const QStringList old = settings.value(kLegacyRecentKey).toStringList();
    // Each push prepends, so the walk starts from the oldest entry at the end: an old list A, B
    // pushes B, then A, and ends as A, B.
    for (qsizetype i = old.size() - 1; i >= 0; --i) {
        const QString absolute = QFileInfo(old[i]).absoluteFilePath();
        pushRecentEntry(absolute, catFor(absolute));
    }
    // Removed last, so a run cut off earlier can start again; entries already filed are moved, not
    // doubled.
    settings.remove(kLegacyRecentKey);
}
