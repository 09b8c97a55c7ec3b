// The recent-file lists: seven categories, each a list of at most 20 absolute paths in the settings
// store, most recent first. Opening, saving and exporting file their paths here; the File menu's
// "Open Recent" submenu shows the lists.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

class QSettings;

enum RecentKind : int {
    RecentProjects = 0,
    RecentImages = 1,
    RecentPairs = 2,
    RecentDepthMaps = 3,
    RecentScripts = 4,
    RecentColorDepth = 5,
    RecentOther = 6,
};

struct RecentCat {
    int kind = RecentOther;
    const char* key = nullptr;   // settings key of the list
    const char* title = nullptr; // submenu title with its mnemonic
    const char* icon = nullptr;  // SVG of the submenu icon
    // Takes the lower-case suffix; null for the categories never chosen by suffix.
    bool (*accepts)(const QString& suffix) = nullptr;
};

// The categories in menu and classification order.
extern const std::array<RecentCat, 7> kRecentCats;
// Most entries a list keeps.
inline constexpr int kRecentCap = 20;

// The category of path by its lower-case suffix; "other files" when no other category takes it.
const RecentCat& catFor(const QString& path);
// The row of kind.
const RecentCat& recentCat(int kind);
// Puts entry first in cat's list, without duplicates, keeping at most 20 entries.
void pushRecentEntry(const QString& entry, const RecentCat& cat);
// The same in `settings`, written with whatever else the caller sets there before it lets them go.
void pushRecentEntry(QSettings& settings, const QString& entry, const RecentCat& cat);
// Files a starless + stars pair as one entry: the two absolute paths joined by a line feed.
void pushRecentPair(const QString& starless, const QString& stars);
// The stored list of cat.
QStringList recentList(const RecentCat& cat);
// The settings keys of the seven lists, in category order.
QStringList allCategoryKeys();
// The settings key of the old single list.
extern const QString kLegacyRecentKey;
// Moves the old single list into the category lists (oldest first, so the order holds) and removes it.
void migrateRecentLists();
