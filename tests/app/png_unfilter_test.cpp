// PNG rows undone on several threads at once (PngUnfilterWave) come out byte for byte as on one
// thread (unfilterPngRows), for every pixel size and filter, runs of one filter and mixed ones, rows
// kept apart in memory as the decoder's bands are, and any number of threads.
#include "PngUnfilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Rows {
    size_t rowBytes = 0;
    std::vector<uint8_t> bytes; // every row, its filter byte first
};

// Noisy rows over a slope with the given filter bytes, as a photograph's rows are filtered.
Rows filteredRows(size_t width, size_t bpp, const std::vector<uint8_t>& filters, unsigned seed) {
    Rows r;
    r.rowBytes = 1 + width * bpp;
    r.bytes.resize(r.rowBytes * filters.size());
    std::mt19937 noise(seed);
    for (size_t y = 0; y < filters.size(); ++y) {
        uint8_t* row = r.bytes.data() + y * r.rowBytes;
        row[0] = filters[y];
        for (size_t i = 1; i < r.rowBytes; ++i) row[i] = uint8_t(i / 7 + y * 3 + (noise() & 15));
    }
    return r;
}

// Undone by `threads` threads taking runs, each row in memory of its own.
std::vector<uint8_t> undoneInWave(const Rows& in, size_t bpp, const std::vector<uint8_t>& above,
                                  int threads) {
    const size_t count = in.bytes.size() / in.rowBytes;
    std::vector<std::vector<uint8_t>> apart(count);
    std::vector<uint8_t*> rows;
    for (size_t y = 0; y < count; ++y) {
        apart[y].assign(in.bytes.begin() + std::ptrdiff_t(y * in.rowBytes),
                        in.bytes.begin() + std::ptrdiff_t((y + 1) * in.rowBytes));
        rows.push_back(apart[y].data());
    }
    PngUnfilterWave wave(rows, above.data(), in.rowBytes, bpp);
    EXPECT_TRUE(wave.sound());
    EXPECT_EQ(wave.rowsThrough(wave.runs() - 1), count);
    const auto work = [&] {
        for (size_t run = wave.take(); run < wave.runs(); run = wave.take()) wave.undo(run);
    };
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(work);
    work();
    for (std::thread& t : others) t.join();
    std::vector<uint8_t> out;
    for (const auto& row : apart) out.insert(out.end(), row.begin(), row.end());
    return out;
}

TEST(PngUnfilterWave, RowsComeOutAsOnOneThread) {
    struct Case {
        const char* name;
        std::vector<uint8_t> filters;
    };
    std::vector<uint8_t> mixed;
    for (int y = 0; y < 60; ++y) mixed.push_back(uint8_t((y * 7 + y / 5) % 5));
    const Case cases[] = {
        {"Paeth throughout, as photographs are written", std::vector<uint8_t>(23, 4)},
        {"runs of each filter, some longer than four",
         {4, 4, 4, 4, 4, 4, 1, 1, 3, 3, 3, 2, 2, 0, 0, 3, 4, 1, 1, 1, 1, 1, 2, 4, 4, 0, 3}},
        {"every filter mixed", mixed},
    };
    for (const size_t bpp : {1, 2, 3, 4, 6, 8}) {
        // Wide enough that a run is undone in several stretches between looks at the run above.
        const size_t width = 1100 / bpp + 37;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << bpp << " bytes a pixel");
            const Rows in = filteredRows(width, bpp, c.filters, unsigned(bpp * 31 + c.filters.size()));
            std::vector<uint8_t> above(in.rowBytes - 1);
            for (size_t i = 0; i < above.size(); ++i) above[i] = uint8_t(i * 13 + 5);
            std::vector<uint8_t> expected = in.bytes;
            ASSERT_TRUE(unfilterPngRows(expected.data(), c.filters.size(), in.rowBytes, bpp, above.data()));
            for (const int threads : {1, 3, 6}) {
                SCOPED_TRACE(threads);
                EXPECT_TRUE(undoneInWave(in, bpp, above, threads) == expected);
            }
        }
    }
}

TEST(PngUnfilterWave, AnUnknownFilterIsRefusedBeforeAnyRowIsUndone) {
    Rows in = filteredRows(50, 3, {4, 1, 5, 2}, 7);
    std::vector<uint8_t*> rows;
    for (size_t y = 0; y < 4; ++y) rows.push_back(in.bytes.data() + y * in.rowBytes);
    const std::vector<uint8_t> above(in.rowBytes - 1, 0);
    PngUnfilterWave wave(rows, above.data(), in.rowBytes, 3);
    EXPECT_FALSE(wave.sound());
    EXPECT_EQ(wave.runs(), 0u);
}

} // namespace
