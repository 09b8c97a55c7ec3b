// Stereo metadata written into exported MP4, JPEG and PNG files. The first
// byte picks the writer, the rest is the file. Whatever the bytes: a writer
// that refuses leaves the file exactly as it was, and one that accepts only
// adds to it; after an MP4 injection every track still has as many sample
// (chunk) offsets, and each points at the same bytes as before.
#include "export/Vr180.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Made first, so that the path outlives it and the file is still named when it goes.
struct RemoveAtExit {
    RemoveAtExit() { scratchPath(); }
    ~RemoveAtExit() {
        if (!scratchPath().empty()) std::remove(scratchPath().c_str());
    }
} s_removeAtExit;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t be(const std::string& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// The boxes directly inside [from, to) as (type, payload start, end); stops at
// the first one that does not fit.
struct Child {
    std::string type;
    size_t payload, end;
};
std::vector<Child> childrenOf(const std::string& b, size_t from, size_t to) {
    std::vector<Child> out;
    size_t at = from;
    while (to >= at + 8) {
        uint64_t size = be(b, at, 4);
        size_t header = 8;
        if (size == 1) {
            if (to - at < 16) break;
            size = be(b, at + 8, 8);
            header = 16;
            if (size < 16) break;
        } else if (size == 0) {
            size = to - at;
        } else if (size < 8) {
            break;
        }
        if (size > to - at) break;
        out.push_back({b.substr(at + 4, 4), at + header, at + size_t(size)});
        at += size_t(size);
    }
    return out;
}

// Every chunk offset of every track, track by track, table by table: what a
// player follows to reach the samples.
std::vector<std::vector<uint64_t>> chunkOffsets(const std::string& b) {
    std::vector<std::vector<uint64_t>> tracks;
    for (const Child& moov : childrenOf(b, 0, b.size())) {
        if (moov.type != "moov") continue;
        for (const Child& trak : childrenOf(b, moov.payload, moov.end)) {
            if (trak.type != "trak") continue;
            std::vector<uint64_t> offsets;
            for (const Child& mdia : childrenOf(b, trak.payload, trak.end))
                if (mdia.type == "mdia")
                    for (const Child& minf : childrenOf(b, mdia.payload, mdia.end))
                        if (minf.type == "minf")
                            for (const Child& stbl : childrenOf(b, minf.payload, minf.end))
                                if (stbl.type == "stbl")
                                    for (const Child& t : childrenOf(b, stbl.payload, stbl.end)) {
                                        const int width = t.type == "stco" ? 4 : t.type == "co64" ? 8 : 0;
                                        if (!width || t.end - t.payload < 8) continue;
                                        const uint64_t n = be(b, t.payload + 4, 4);
                                        for (uint64_t i = 0;
                                             i < n && t.payload + 8 + (i + 1) * width <= t.end; ++i)
                                            offsets.push_back(be(b, t.payload + 8 + i * width, width));
                                    }
            tracks.push_back(std::move(offsets));
        }
    }
    return tracks;
}

// Where the first moov box starts (the file's size when it has none).
size_t moovStart(const std::string& b) {
    for (const Child& c : childrenOf(b, 0, b.size()))
        if (c.type == "moov") return c.payload - (be(b, c.payload - 8, 4) == 1 ? 16 : 8);
    return b.size();
}

// The bytes a sample offset points at: up to 16, fewer at the end of the file
// and before moov (which the injection rewrites).
std::string bytesAt(const std::string& b, uint64_t offset, uint64_t stop) {
    if (offset >= b.size()) return {};
    const uint64_t n = offset < stop ? std::min<uint64_t>(16, stop - offset) : 16;
    return b.substr(size_t(offset), size_t(n));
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
    case 0:
        ok = vr180::injectSpatialMediaMp4(path);
        break;
    case 1:
        ok = vr180::injectAppleSpatialMp4(path, 63.5, 64.0, (data[0] & 4) != 0);
        break;
    case 2:
        ok = vr180::injectXmpJpeg(path, 64, 32);
        break;
    default:
        ok = vr180::injectXmpPng(path, 64, 32);
        break;
    }
    const std::string after = readAll(path);
    if (!ok) {
        LV_FUZZ_CHECK(after == original);
    } else {
        LV_FUZZ_CHECK(after.size() > original.size());
        if (data[0] % 4 < 2) {
            const auto before = chunkOffsets(original);
            const auto now = chunkOffsets(after);
            const size_t moov = moovStart(original);
            LV_FUZZ_CHECK(before.size() == now.size());
            for (size_t t = 0; t < before.size() && t < now.size(); ++t) {
                LV_FUZZ_CHECK(before[t].size() == now[t].size());
                for (size_t i = 0; i < before[t].size() && i < now[t].size(); ++i) {
                    const std::string was = bytesAt(original, before[t][i], moov);
                    const uint64_t at = std::min<uint64_t>(now[t][i], after.size());
                    LV_FUZZ_CHECK(was == after.substr(size_t(at), was.size()));
                }
            }
        }
    }
    return 0;
}
