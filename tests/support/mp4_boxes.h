// A strict walker of MP4 boxes for tests: the boxes of a range must fill it exactly, and the walk
// from moov down to the first video sample entry checks every level. Header-only, standard library
// and GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lvtest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t get32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string text(const Bytes& b, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(&b[at]), n);
}

struct Box {
    std::string type;
    std::size_t start = 0, size = 0;
};

// The boxes directly inside [from, to); fails the test when the children do not fill the range exactly.
inline std::vector<Box> children(const Bytes& b, std::size_t from, std::size_t to) {
    std::vector<Box> out;
    std::size_t at = from;
    while (at < to) {
        if (to - at < 8) {
            ADD_FAILURE() << "trailing bytes at " << at;
            return out;
        }
        const std::size_t size = get32(b, at);
        if (size < 8 || size > to - at) {
            ADD_FAILURE() << "bad box size " << size << " at " << at;
            return out;
        }
        out.push_back({std::string(reinterpret_cast<const char*>(&b[at + 4]), 4), at, size});
        at += size;
    }
    return out;
}

inline const Box* child(const std::vector<Box>& list, const std::string& type) {
    for (const Box& x : list)
        if (x.type == type) return &x;
    return nullptr;
}

// moov, the video track and its first sample entry, with the children of the track and of the entry
// (past the 78 bytes of a visual sample entry's fields).
struct Walk {
    Box moov, trak, stbl, entry;
    std::vector<Box> trakKids, entryKids;
    int width = 0, height = 0; // of the sample entry
};

// Walks moov down to the video sample entry, checking that every level's children add up to its size.
inline bool walkVideo(const Bytes& b, Walk& w) {
    const auto top = children(b, 0, b.size());
    const Box* moov = child(top, "moov");
    if (!moov) return false;
    w.moov = *moov;
    for (const Box& t : children(b, moov->start + 8, moov->start + moov->size)) {
        if (t.type != "trak") continue;
        const auto kids = children(b, t.start + 8, t.start + t.size);
        const Box* mdia = child(kids, "mdia");
        if (!mdia) return false;
        const auto mdiaKids = children(b, mdia->start + 8, mdia->start + mdia->size);
        const Box* hdlr = child(mdiaKids, "hdlr");
        if (!hdlr || hdlr->size < 20) return false;
        if (std::memcmp(&b[hdlr->start + 16], "vide", 4) != 0) continue;
        const Box* minf = child(mdiaKids, "minf");
        if (!minf) return false;
        const Box* stbl = child(children(b, minf->start + 8, minf->start + minf->size), "stbl");
        if (!stbl) return false;
        const Box* stsd = child(children(b, stbl->start + 8, stbl->start + stbl->size), "stsd");
        if (!stsd) return false;
        const auto entries = children(b, stsd->start + 16, stsd->start + stsd->size);
        if (entries.size() != 1 || entries[0].size < 8 + 78) return false;
        w.trak = t;
        w.trakKids = kids;
        w.stbl = *stbl;
        w.entry = entries[0];
        w.width = int(b[w.entry.start + 32]) << 8 | b[w.entry.start + 33];
        w.height = int(b[w.entry.start + 34]) << 8 | b[w.entry.start + 35];
        w.entryKids = children(b, w.entry.start + 8 + 78, w.entry.start + w.entry.size);
        return true;
    }
    return false;
}

} // namespace lvtest
