// The common kind of PNG file decoded in one pass straight into the two forms an opened image is
// kept in: the picture the toolkit reader gives for it, and the engine image. A 24-megapixel PNG
// through the toolkit reader costs the inflate, a row-by-row copy into a fresh picture and then a
// second pass over it for the engine image; here the rows are inflated into one buffer and both
// forms are written from it on several threads.
#pragma once

#include "lv_engine.h"

#include <QImage>

#include <cstdint>
#include <span>

// Decodes `bytes` when they are a PNG file of the common kind: not interlaced, 8 or 16 bits per
// sample, grey, colour or colour with alpha, no chunks but IHDR, pHYs, IDAT (in one run) and IEND, every
// chunk's checksum and the compressed stream's checksum correct, exactly the stated amount of
// image data, and a picture within the toolkit reader's allocation limit. Then `display` is the
// picture the toolkit reader returns for the same bytes (same format, pixels and resolution) and
// `image` its engine image (samples k / 255 or k / 65535, three planes, alpha dropped), and the
// result is true. Otherwise false with both left as they were: the caller reads the file with the
// toolkit reader, which gives its own answer for every other file, damaged ones included.
// Throws std::bad_alloc when memory runs out.
bool decodeCommonPng(std::span<const uint8_t> bytes, QImage& display, lve::Image& image);

// How many decodes so far inflated their image data in segments side by side (for tests).
size_t pngDecodesInflatedInSegments();

// zlib's crc32(crc, bytes, n), the chunks' checksum, the same for every input; with carry-less
// multiplication where the processor has it.
uint32_t pngChunkCrc(uint32_t crc, const uint8_t* bytes, size_t n);

// zlib's adler32_z(adler, bytes, n), the compressed stream's checksum, the same for every input; 32
// bytes at a time where the processor has the wide steps.
uint32_t pngStreamAdler(uint32_t adler, const uint8_t* bytes, size_t n);
