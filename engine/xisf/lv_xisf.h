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

// Writes `image` as the bytes of an XISF file (uncompressed 32-bit float
// planes) into `out`, with the WCS keywords of `solution` when it is given
// and solved. False, `out` untouched, for an image without samples.
bool writeXisf(const Image& image, std::vector<uint8_t>& out, const Wcs* solution = nullptr);

// The escaping writeXisf applies to keyword texts: "&", "<", ">" and the
// double quote become entities; every other byte is copied.
std::string xisfEscape(const std::string& text);

} // namespace lve
