// XISF 1.0 images: reading the first image of a monolithic file (with its
// plate solution, when it carries one) and writing an engine image as a
// 32-bit float file with the solution as FITS keywords.
#pragma once

#include "lv_engine.h"
#include "lv_wcs.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lve {

// Memory a compressed image may need once decoded (its decoded block and the
// image made from it together), in MB: the limit the program sets for every
// image it decodes.
constexpr int kMaxDecodedImageMb = 4096;

// Reads the first image of the XISF file at `path` into `image` and, when the
// file carries a usable plate solution, stores it in `solution` (which is
// otherwise left as it was). False with one message in *error, `image` and
// `solution` untouched, when the file cannot be read.
bool loadXisf(const std::string& path, Image& image, Wcs& solution, std::string* error = nullptr);

// The same as loadXisf for the bytes of a whole XISF file held in memory
// (an image embedded in a project, for instance).
bool loadXisfFromMemory(std::span<const uint8_t> bytes, Image& image, Wcs& solution,
                        std::string* error = nullptr);
// The same, with planes made ahead (while the file was read, for one): when `room` has the shape of
// the image and its samples are stored uncompressed, they are written into it (every sample, so its
// values do not matter), and `room` is left empty; otherwise it is let go before the image is made.
bool loadXisfFromMemory(std::span<const uint8_t> bytes, Image& image, Wcs& solution, std::string* error,
                        Image&& room);

// The geometry the first Image element of an XISF file held in memory
// declares (width, height, channels), read from its header alone so that a
// caller can weigh what decoding would cost. False with the reader's message
// when the header cannot be read.
bool readXisfGeometry(std::span<const uint8_t> bytes, int64_t& width, int64_t& height, int64_t& channels,
                      std::string* error = nullptr);

// What the header of an XISF file declares, for weighing the file before it
// is read whole: the geometry of its first Image element, and how many bytes
// the file needs to hold its preamble, its header and every data block the
// header attaches (the furthest block's end).
struct XisfDeclared {
    int64_t width = 0, height = 0, channels = 0;
    uint64_t fileBytes = 0;
    bool compressed = false; // the image's samples are stored compressed
};

// How many of the file's first bytes readXisfDeclared needs (the 16-byte
// preamble and the header it announces), from at least its first 16 bytes;
// 16 when they are no valid preamble (readXisfDeclared then names why).
uint64_t xisfHeadBytes(std::span<const uint8_t> first);

// Reads what the header declares from `head`, the file's first bytes (at
// least xisfHeadBytes of them). False with the reader's message when the
// preamble, the header or the Image element's geometry cannot be read.
bool readXisfDeclared(std::span<const uint8_t> head, XisfDeclared& out, std::string* error = nullptr);

// True when a file of fileBytes is far larger than the declaredBytes its
// header accounts for (more than twice as large and 16 MiB more): the rest
// is no part of the image, only memory a whole-file read would spend.
bool xisfFarLargerThanDeclared(uint64_t fileBytes, uint64_t declaredBytes);

// Writes `image` as the bytes of an XISF file (uncompressed 32-bit float
// planes) into `out`, with the WCS keywords of `solution` when it is given
// and solved. False, `out` untouched, for an image without samples.
bool writeXisf(const Image& image, std::vector<uint8_t>& out, const Wcs* solution = nullptr);

// The escaping writeXisf applies to keyword texts: "&", "<", ">" and the
// double quote become entities; every other byte is copied.
std::string xisfEscape(const std::string& text);

} // namespace lve
