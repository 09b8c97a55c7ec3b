// A base catalog plus its numbered supplement files, queried as one.
#include "lv_catalog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace lve {

namespace fs = std::filesystem;

namespace {

// A supplement waiting to be opened. Numbers are unique within the list and later decide the order
// of the members.
struct Candidate {
    int number = 0;
    std::string path;
};

// Same folder however spelt (relative, with "..", through a symbolic link).
fs::path folderKey(const fs::path& dir) {
    // When the path cannot be resolved, the comparison falls back to its text with "." and ".."
    // folded away.
    std::error_code ec;
    fs::path canon = fs::weakly_canonical(dir, ec);
    return ec ? dir.lexically_normal() : canon;
}

// An error, such as a file that does not exist, counts as not the same.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// Adds the supplements of one folder whose number is not taken yet. Listing
// errors end the folder's scan silently. Names are visited in sorted order so
// that, of two names differing only in case, the same one wins every time.
void scanFolder(const fs::path& dir, const fs::path& basePath, std::vector<Candidate>& found) {
    if (dir.empty()) return;
    std::error_code ec;
    if (!fs::exists(dir, ec) || ec) return;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<std::pair<std::string, fs::path>> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!isCatalogSupplementName(name)) continue;
        std::error_code sec;
        if (!fs::is_regular_file(it->status(sec)) || sec) continue; // follows symbolic links
        entries.emplace_back(std::move(name), it->path());
    }
    // Capitals sort before small letters, so GAIA_LV_001.cat wins over gaia_lv_001.cat.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, path] : entries) {
        int number = 0;
        // The name passed this test above; the second call only fetches its number.
        isCatalogSupplementName(name, &number);
        if (sameFile(path, basePath)) continue; // the base is never its own supplement
        // The list is shared between folders, so a number found in an earlier folder also blocks
        // it here.
        const bool taken = std::any_of(found.begin(), found.end(),
                                       [number](const Candidate& c) { return c.number == number; });
        if (!taken) found.push_back({number, path.string()});
    }
}

} // namespace

// Accepts exactly 15 characters: prefix, three digits, suffix, with letters in either case.
// GAIA_LV_007.CAT gives 7; on false, number is left untouched.
bool isCatalogSupplementName(const std::string& fileName, int* number) {
    static constexpr char kPrefix[] = "gaia_lv_";
    static constexpr char kSuffix[] = ".cat";
    if (fileName.size() != 8 + 3 + 4) return false;
    // Folds ASCII letters only, so the result does not depend on the locale.
    auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch; };
    for (size_t i = 0; i < 8; ++i)
        if (lower(fileName[i]) != kPrefix[i]) return false;
    for (size_t i = 0; i < 4; ++i)
        if (lower(fileName[11 + i]) != kSuffix[i]) return false;
    int n = 0;
    for (size_t i = 8; i < 11; ++i) {
        const char ch = fileName[i];
        if (ch < '0' || ch > '9') return false;
        n = n * 10 + (ch - '0');
    }
    if (number) *number = n;
    return true;
}

// Only the base catalog must open. A supplement that fails is skipped and named in err while the
// result stays true, so after success a non-empty err lists the skipped files.
bool GaiaCatalogSet::open(const std::string& basePath, std::string* err, const std::string& extraDir) {
    // Cleared before anything can fail, so a failed open leaves an empty set and cone reports it
    // as not open.
    m_members.clear();

    GaiaCatalog base;
    std::string baseErr;
    if (!base.open(basePath, &baseErr)) {
        if (err) *err = baseErr;
        return false;
    }
    m_members.push_back(std::move(base));

    const fs::path basePathFs(basePath);
    const fs::path baseDir = basePathFs.parent_path();
    std::vector<Candidate> candidates;
    // The base folder goes first, so its supplements win over those in extraDir with the same
    // number.
    scanFolder(baseDir, basePathFs, candidates);
    if (!extraDir.empty()) {
        const fs::path extra(extraDir);
        // An empty baseDir was not scanned above, so there is nothing to compare with and extraDir
        // is scanned directly.
        if (baseDir.empty() || folderKey(extra) != folderKey(baseDir))
            scanFolder(extra, basePathFs, candidates);
    }
    // Sorting by number makes the member order independent of the folder each file came from.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.number < b.number; });

    std::string report;
    for (const Candidate& c : candidates) {
        GaiaCatalog cat;
        std::string catErr;
        if (cat.open(c.path, &catErr)) {
            m_members.push_back(std::move(cat));
            continue;
        }
        if (!report.empty()) report += "; ";
        report += fs::path(c.path).filename().string() + ": " + catErr;
    }
    // Overwrites any earlier text, with an empty string when every supplement opened.
    if (err) *err = report;
    return true;
}

bool GaiaCatalogSet::cone(double raDeg, double decDeg, double radiusDeg, double magLimit,
                          std::vector<GaiaRow>& out, std::string* err, double marginDeg) const {
    if (m_members.empty()) {
        if (err) *err = "catalog not open";
        return false;
    }
    // Rows are appended member by member, base first. The first failure ends the query, and rows
    // already added stay in out.
    for (const GaiaCatalog& member : m_members)
        if (!member.cone(raDeg, decDeg, radiusDeg, magLimit, out, err, marginDeg)) return false;
    return true;
}

uint64_t GaiaCatalogSet::totalStars() const {
    uint64_t total = 0;
    for (const GaiaCatalog& member : m_members) total += member.totalRows();
    return total;
}

// Depends on the member order as well as the paths; an empty set gives an empty string.
std::string GaiaCatalogSet::signature() const {
    std::string sig;
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (i) sig += '|';
        sig += m_members[i].path();
    }
    return sig;
}

} // namespace lve
