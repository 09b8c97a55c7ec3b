// The update manifest reader. Whatever the bytes, an accepted manifest has a
// version, safe unique paths and a 64-digit lower-case digest for every file
// it installs.
#include "fuzz_check.h"
#include "updates/UpdateInfo.h"

#include <QSet>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    lvupd::UpdateInfo info;
    if (lvupd::parseManifest(bytes, &info) != lvupd::ManifestRead::Ok) return 0;
    LV_FUZZ_CHECK(!info.version.isEmpty());
    LV_FUZZ_CHECK(info.manifestBytes == bytes);
    QSet<QString> seen;
    for (const lvupd::FileEntry& f : info.files) {
        LV_FUZZ_CHECK(lvupd::isSafeRelativePath(f.path));
        LV_FUZZ_CHECK(!seen.contains(f.path));
        seen.insert(f.path);
        if (f.action != QLatin1String("delete")) {
            LV_FUZZ_CHECK(lvupd::isHexDigest(f.sha256));
            LV_FUZZ_CHECK(f.sha256 == f.sha256.toLower());
        }
    }
    // A record the reader accepted is one the downloader may stage when its
    // version is plain.
    if (lvupd::isPlainVersion(info.version)) LV_FUZZ_CHECK(lvupd::stagingProblem(info).isEmpty());
    return 0;
}
