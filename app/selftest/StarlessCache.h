// The AI starless cache that the flight render keeps beside an image, and the
// AI star separation step that fills it.
//
// The cache is "<image path>.starless.xisf", a plain XISF image. Beside it,
// "<image path>.starless.xisf.key" records which image it was made from (its
// size and a hash of its samples), so a cache left over from another version
// of the image is rebuilt instead of being mixed with it sample by sample.
#pragma once

#include "lv_engine.h"
#include "lv_starless_ai.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

// The cache file of an image: the image path with ".starless.xisf" appended.
QString starlessCachePath(const QString& imagePath);

// The key file of a cache file: its path with ".key" appended.
QString starlessCacheKeyPath(const QString& cachePath);

// A 64-bit hash of an image's size, channel count and samples (the same
// samples always give the same hash, on every run and machine).
uint64_t imageContentHash(const lve::Image& image);

// The text of the key that ties a cache to `source`: its size and content hash.
std::string starlessCacheKey(const lve::Image& source);

// Loads the cache of `source` from cachePath into `starless`. True when it
// reads and belongs to `source`: the key beside it names this image, and the
// cache has the image's width and height. Otherwise false with the reason in
// `reason` ("no key ...", "made from another image", the reader's message ...)
// and `starless` untouched.
bool loadStarlessCache(const QString& cachePath, const lve::Image& source, lve::Image& starless,
                       std::string& reason);

// Writes `starless` as the cache of `source`: the XISF file (truncated) and
// then its key. False when either cannot be written; a half-written pair is
// never taken for valid, because the key is written last and checked first.
bool saveStarlessCache(const QString& cachePath, const lve::Image& source, const lve::Image& starless);

// AI star separation as the flight render uses it: first asked whether it can
// run (the model "lv_stls.onnx" in the program's folder and the runtime),
// then run on an image in tiles of 512 with an overlap of 64. Both put the
// reason for a "no" or a failure in `reason`.
struct AiStarSeparation {
    std::function<bool(std::string& reason)> available;
    std::function<bool(const lve::Image& source, lve::Image& starless, std::string& reason,
                       const lve::TileProgress& progress)>
        run;
};

// The program's AI star separation for the flight render. Not connected to
// lve::StarlessAI yet: it reports itself unavailable.
AiStarSeparation programAiStarSeparation();
