// Stereo metadata written into exported MP4, JPEG and PNG files. The first
// byte picks the writer, the rest is the file. Whatever the bytes: a writer
// that refuses leaves the file exactly as it was, and one that accepts only
// adds to it.
#include "export/Vr180.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratchPath() {
    static const std::string path = [] {
        char name[] = "/tmp/lv_stereo_meta_fuzz_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(fd >= 0 ? name : "");
    }();
    return path;
}

struct RemoveAtExit {
    ~RemoveAtExit() {
        if (!scratchPath().empty()) std::remove(scratchPath().c_str());
    }
} s_removeAtExit;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || scratchPath().empty()) return 0;
    const std::string& path = scratchPath();
    const std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(original.data(), std::streamsize(original.size()));
        if (!out) return 0;
    }
    bool ok = false;
    switch (data[0] % 4) {
    case 0: ok = vr180::injectSpatialMediaMp4(path); break;
    case 1: ok = vr180::injectAppleSpatialMp4(path, 63.5, 64.0, (data[0] & 4) != 0); break;
    case 2: ok = vr180::injectXmpJpeg(path, 64, 32); break;
    default: ok = vr180::injectXmpPng(path, 64, 32); break;
    }
    const std::string after = readAll(path);
    if (!ok)
        LV_FUZZ_CHECK(after == original);
    else
        LV_FUZZ_CHECK(after.size() > original.size());
    return 0;
}
