// Undoing the row filters of a PNG image (None, Sub, Up, Average, Paeth). Each filtered byte is
// predicted from the byte to its left, the one above and the one above-left, so a row can only be
// undone after the row above and each pixel after the pixel on its left: one row alone is a chain of
// dependent steps. Several rows with the same filter are therefore undone side by side, each a pixel
// behind the row above it, so the processor works on their chains at once; a pixel's bytes are
// predicted together in one vector register.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Undoes the filters of `rows` consecutive rows of `rowBytes` bytes each (the filter byte first,
// then the row's samples), in place. `above` is the row before the first one without its filter byte
// (all zeros for the first row of an image); `bpp` the bytes of one pixel (1 to 8). False when a row
// has a filter type no PNG has; rows before it are undone then, the rest left as they were.
bool unfilterPngRows(uint8_t* rowsStart, size_t rows, size_t rowBytes, size_t bpp, const uint8_t* above);

// Rows undone on several threads at once, as unfilterPngRows undoes them on one: the rows are taken in
// runs (a run of up to four rows with the same filter, as unfilterPngRows takes them, or one row of
// None or Up), each by one thread, which follows the run above it a few hundred pixels behind, so
// that the chain from row to row runs on as many threads as take runs. Every byte comes out as on one
// thread: only the order of independent steps differs.
class PngUnfilterWave {
public:
    // rows[i] points at row i's filter byte, followed by its rowBytes - 1 bytes; `above` is the row
    // before the first one without its filter byte; `bpp` the bytes of one pixel (1 to 8). The rows
    // and `above` must stay in place until every run is undone.
    PngUnfilterWave(std::vector<uint8_t*> rows, const uint8_t* above, size_t rowBytes, size_t bpp);

    // False when a row has a filter type no PNG has: then no run may be undone.
    bool sound() const { return isSound; }
    size_t runs() const { return runList.size(); }
    // The rows undone once runs 0 .. run are: rows 0 .. rowsThrough(run) - 1.
    size_t rowsThrough(size_t run) const { return runList[run].first + runList[run].count; }

    // The next run not taken yet, or runs() when every run is taken. Runs are taken in order, each
    // once; a run waits for the one above it, so a thread that takes one must undo it before it waits
    // for anything else.
    size_t take() { return next.fetch_add(1); }
    // The run take() gives next (runs() when every run is taken).
    size_t nextRun() const { return std::min(next.load(), runList.size()); }
    // Undoes the run (taken with take()), waiting for the run above it to get ahead where it must.
    void undo(size_t run);

private:
    struct Run {
        size_t first = 0;
        uint8_t count = 0, filter = 0;
    };
    // The pixels every row of a run has undone, on a cache line of its own: the run below reads it
    // while its own run writes the next.
    struct alignas(64) Progress {
        std::atomic<size_t> pixels{0};
    };
    void await(size_t run, size_t pixels) const;

    std::vector<uint8_t*> rowList;
    const uint8_t* firstAbove;
    size_t rowBytes, bpp, width;
    std::vector<Run> runList;
    std::unique_ptr<Progress[]> progress;
    std::atomic<size_t> next{0};
    bool isSound = true;
};
