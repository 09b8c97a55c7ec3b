/*
 * Reads the plan text and the manifest, and decides whether the plan may be applied. parsePlanText
 * is lenient and drops lines it cannot use, while parseManifest is strict about versions, paths
 * and digests; checkPlanAgainstManifest then holds the two against each other in both directions,
 * so whatever the lenient step lost or let through is judged there. The manifest is the authority,
 * so its signature has to be verified before parseManifest sees the bytes. Nothing here touches
 * the disk: digests of installed files come through a callback.
 */
#include "applier_plan.h"

#include "applier_json.h"

#include <algorithm>
#include <cmath>
#include <set>

// Splits each line at tabs and uses the first field as the keyword. Unknown keywords and lines
// with too few fields are skipped, extra fields are ignored, and a repeated "version", "install"
// or "staging" overwrites the earlier one. Missing values stay empty for the caller to check.
Plan parsePlanText(const std::string& text) {
    Plan plan;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack a newline; pos then moves past the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string line;
        // Dropping every carriage return lets files with CRLF line ends read the same.
        for (std::size_t i = pos; i < end; ++i)
            if (text[i] != '\r') line += text[i];
        pos = end + 1;
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::size_t s = 0;
        while (true) {
            const std::size_t t = line.find('\t', s);
            f.push_back(line.substr(s, t == std::string::npos ? std::string::npos : t - s));
            if (t == std::string::npos) break;
            s = t + 1;
        }
        if (f[0] == "version" && f.size() >= 2)
            plan.version = f[1];
        else if (f[0] == "install" && f.size() >= 2)
            plan.install = f[1];
        else if (f[0] == "staging" && f.size() >= 2)
            plan.staging = f[1];
        else if (f[0] == "replace" && f.size() >= 4)
            plan.actions.push_back({"replace", f[1], f[2], f[3]});
        else if (f[0] == "delete" && f.size() >= 2)
            plan.actions.push_back({"delete", f[1], "", ""});
    }
    return plan;
}

// A check of the text alone: it does not see symbolic links, which the caller has to look for on
// disk. Empty parts are refused too, so "a//b" and "a/" fail, while "a..b" passes because only a
// whole part of dots counts.
bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    std::size_t s = 0;
    while (true) {
        const std::size_t t = path.find('/', s);
        const std::string part = path.substr(s, t == std::string::npos ? std::string::npos : t - s);
        if (part.empty() || part == "." || part == "..") return false;
        if (t == std::string::npos) return true;
        s = t + 1;
    }
}

// 64 digits are the 32 bytes of a SHA-256. Both letter cases pass, so digests must be lowered
// before they are compared.
bool isHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A member of the wrong type counts as missing and gives the fallback.
std::string stringMember(const JsonValue& obj, const char* key, const std::string& fallback = {}) {
    const JsonValue* v = obj.member(key);
    return v && v->type == JsonValue::Type::String ? v->text : fallback;
}

bool refuse(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}

} // namespace

// Builds the result in a local Manifest and moves it to *out at the end, so a refusal leaves *out
// as it was. A missing "files" list is accepted and yields no entries.
bool parseManifest(const std::string& bytes, Manifest* out, std::string* reason) {
    if (bytes.size() > kManifestMaxBytes) return refuse(reason, "the manifest is too large");
    JsonValue doc;
    std::string err;
    if (!parseJson(bytes, &doc, &err)) return refuse(reason, "the manifest is not valid JSON (" + err + ")");
    if (doc.type != JsonValue::Type::Object) return refuse(reason, "the manifest is not a JSON object");
    Manifest m;
    m.product = stringMember(doc, "product");
    m.os = stringMember(doc, "os");
    m.arch = stringMember(doc, "arch");
    m.channel = stringMember(doc, "channel");
    m.version = stringMember(doc, "version");
    if (m.version.empty()) return refuse(reason, "the manifest names no version");
    std::set<std::string> seen;
    if (const JsonValue* files = doc.member("files"); files && files->type == JsonValue::Type::Array) {
        for (const JsonValue& f : files->items) {
            ManifestEntry e;
            e.path = f.type == JsonValue::Type::Object ? stringMember(f, "path") : std::string();
            // Entries that are not objects or have no path are skipped, not refused.
            if (e.path.empty()) continue;
            // Any action other than "delete", or none, means replace.
            e.remove = stringMember(f, "action", "replace") == "delete";
            // Stored in lower case, so later comparisons can use plain equality.
            e.sha256 = lower(stringMember(f, "sha256"));
            if (const JsonValue* x = f.member("executable"); x && x->type == JsonValue::Type::Bool)
                e.executable = x->boolean;
            if (!isSafeRelativePath(e.path)) return refuse(reason, "the manifest names an unsafe path");
            // Unique paths let checkPlanAgainstManifest take the one entry that matches.
            if (!seen.insert(e.path).second) return refuse(reason, "the manifest names " + e.path + " twice");
            if (!e.remove && !isHexDigest(e.sha256))
                return refuse(reason, "the manifest gives " + e.path + " no SHA-256 digest");
            m.files.push_back(std::move(e));
        }
    }
    *out = std::move(m);
    return true;
}

namespace {

// The leading ASCII digits of part as a number; 0 without digits or when it
// does not fit an int.
long long leadingInt(const std::string& part) {
    long long v = 0;
    std::size_t n = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // Tested after each digit, so v is at most 0x7fffffff before the next multiplication and
        // cannot overflow.
        if (v > 0x7fffffff) return 0;
        ++n;
    }
    return n == 0 ? 0 : v;
}

std::vector<std::string> splitDots(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = s.find('.', from);
        parts.push_back(s.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos) return parts;
        from = dot + 1;
    }
}

} // namespace

// Compares part by part as numbers, with missing parts as 0: "1.10" is above "1.9", and "1.2"
// equals "1.2.0". Text after a part's digits does not count, so "2.0-rc1" equals "2.0".
int compareVersions(const std::string& a, const std::string& b) {
    const std::vector<std::string> pa = splitDots(a), pb = splitDots(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const long long x = i < pa.size() ? leadingInt(pa[i]) : 0;
        const long long y = i < pb.size() ? leadingInt(pb[i]) : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

// Brings the system's spellings to the names that the manifest's arch is compared with. An unknown
// machine keeps its own name in lower case, so "i686" matches only a manifest that says the same.
std::string platformArch(const std::string& machine) {
    const std::string m = lower(machine);
    if (m.find("arm64") != std::string::npos || m.find("aarch64") != std::string::npos) return "arm64";
    if (m.find("x86_64") != std::string::npos || m.find("amd64") != std::string::npos) return "x64";
    return m;
}

// Writes to the plan as well: each replace action gets its executable flag here, so this must
// succeed before the plan is applied. After recovery changes the install, the check has to run
// again, since its last part depends on the installed files.
bool checkPlanAgainstManifest(Plan& plan, const Manifest& manifest, const std::string& installedVersion,
                              const std::function<std::string(const std::string&)>& installedDigest,
                              std::string* reason) {
    // Compared as exact text, so "1.2" does not match "1.2.0" here, although compareVersions calls
    // them equal.
    if (plan.version != manifest.version)
        return refuse(reason,
                      "the plan's version " + plan.version + " is not the manifest's " + manifest.version);
    // An old signed release must not be replayed over a newer install.
    if (compareVersions(plan.version, installedVersion) <= 0)
        return refuse(reason, "the plan's version " + plan.version + " is not newer than the installed " +
                                  installedVersion);
    std::set<std::string> planned;
    for (Action& a : plan.actions) {
        if (!isSafeRelativePath(a.path)) return refuse(reason, "unsafe path \"" + a.path + "\"");
        if (!planned.insert(a.path).second) return refuse(reason, a.path + " is named twice");
        const ManifestEntry* entry = nullptr;
        for (const ManifestEntry& e : manifest.files)
            if (e.path == a.path) entry = &e;
        if (entry == nullptr) return refuse(reason, a.path + " is not in the manifest");
        if (a.kind == "delete") {
            if (!entry->remove) return refuse(reason, "the manifest does not delete " + a.path);
            continue;
        }
        // From here on the action is a replace, the only other kind that parsePlanText creates.
        if (entry->remove) return refuse(reason, "the manifest deletes " + a.path);
        if (a.staged != a.path) return refuse(reason, "the staged copy of " + a.path + " has another name");
        if (!isHexDigest(a.sha256)) return refuse(reason, a.path + " has no SHA-256 digest");
        if (lower(a.sha256) != entry->sha256)
            return refuse(reason, "the digest of " + a.path + " is not the manifest's");
        // The plan text carries no such flag; the manifest alone decides it.
        a.executable = entry->executable;
    }
    // The other direction: an entry the plan does not name is accepted only if the installed file
    // already has the manifest's digest. This stops a shortened plan from leaving a mix of two
    // releases.
    for (const ManifestEntry& e : manifest.files) {
        if (planned.count(e.path)) continue;
        // A deletion has to be planned even when the file is already gone.
        if (e.remove) return refuse(reason, "the plan leaves out the deletion of " + e.path);
        // The callback must return lower-case hex, because the manifest's digest was lowered and
        // this is a plain comparison.
        if (installedDigest(e.path) != e.sha256) return refuse(reason, "the plan leaves out " + e.path);
    }
    return true;
}
