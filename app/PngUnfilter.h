// Undoing the row filters of a PNG image (None, Sub, Up, Average, Paeth). Each filtered byte is
// predicted from the byte to its left, the one above and the one above-left, so a row can only be
// undone after the row above and each pixel after the pixel on its left: one row alone is a chain of
// dependent steps. Several rows with the same filter are therefore undone side by side, each a pixel
// behind the row above it, so the processor works on their chains at once; a pixel's bytes are
// predicted together in one vector register.
#pragma once

#include <cstddef>
#include <cstdint>

// Undoes the filters of `rows` consecutive rows of `rowBytes` bytes each (the filter byte first,
// then the row's samples), in place. `above` is the row before the first one without its filter byte
// (all zeros for the first row of an image); `bpp` the bytes of one pixel (1 to 8). False when a row
// has a filter type no PNG has; rows before it are undone then, the rest left as they were.
bool unfilterPngRows(uint8_t* rowsStart, size_t rows, size_t rowBytes, size_t bpp, const uint8_t* above);
