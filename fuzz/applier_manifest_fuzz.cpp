// The updater's strict manifest reader. Whatever the bytes, an accepted
// manifest has a version, safe unique paths and a 64-digit lower-case digest
// for every file it installs.
#include "applier_plan.h"
#include "fuzz_check.h"

#include <cstdint>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Manifest m;
    std::string reason;
    if (!parseManifest(bytes, &m, &reason)) {
        LV_FUZZ_CHECK(!reason.empty());
        return 0;
    }
    LV_FUZZ_CHECK(!m.version.empty());
    std::set<std::string> seen;
    for (const ManifestEntry& e : m.files) {
        LV_FUZZ_CHECK(isSafeRelativePath(e.path));
        LV_FUZZ_CHECK(seen.insert(e.path).second);
        if (!e.remove) {
            LV_FUZZ_CHECK(isHexDigest(e.sha256));
            for (char c : e.sha256) LV_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
        }
    }
    return 0;
}
