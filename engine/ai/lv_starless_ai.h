// AI star separation: an ONNX image-to-image model removes the stars from an
// astrophotograph. Large images run in overlapping square tiles that are
// blended back with linear ramps, so any size works with bounded memory.
//
// Model contract: first input float [1, 3, H, W] (H and W multiples of 16,
// values 0..1 as they are); first output float whose last three dimensions are
// C >= 3, H, W; channels 0..2 are the starless red, green and blue.
#pragma once

#include "lv_engine.h"

#include <functional>
#include <string>
#include <vector>

namespace lve {

// Receives the number of finished tiles and the number of tiles in all.
using TileProgress = std::function<void(int done, int total)>;

class StarlessAI {
public:
    // The configured model file; by default "lv_stls.onnx" beside the executable.
    static const std::string& modelPath();
    // Stores a different path and releases the open session; an equal path
    // changes nothing. Only an absolute path can name a usable model.
    static void setModelPath(const std::string& path);
    // Releases the open session and its options; the runtime stays bound.
    static void reset();
    // True when ONNX Runtime is bound and the model file can be read; otherwise
    // false with the binding's reason or "no model file at <path>".
    static bool available(std::string* why = nullptr);
    // out becomes the starless image of src (3 channels, kind 1, src's size).
    // False with the reason in *why on failure; out is then untouched.
    static bool run(const Image& src, Image& out, std::string* why = nullptr,
                    const TileProgress& progress = {}, int tile = 512, int overlap = 64);
};

// ---- Tiling, shared by the model run and its benchmark ----------------------

// Tile geometry derived from a call's tile and overlap arguments.
struct StarlessTiling {
    int tile = 64;   // T = max(tile, 64)
    int overlap = 0; // 0 when negative, else min(overlap, T / 2)
    int stride = 64; // T - overlap
};
StarlessTiling starlessTiling(int tile, int overlap);

// Tile starts along an axis of length n (empty when n < 1).
std::vector<int> starlessTileStarts(int n, const StarlessTiling& t);

// Blend weight of index i within a tile extent of n: a linear ramp over the
// first and last `overlap` indices, 1 in between (1 everywhere when n < 2 or
// overlap < 1).
float starlessRamp(int i, int n, int overlap);

// One network pass on a padded tile: input holds 3 planes of pw x ph floats;
// output must receive at least 3 planes of pw x ph floats (channel-major).
// Returns false with *why set to stop the separation.
using TileModel = std::function<bool(const std::vector<float>& input, int pw, int ph,
                                     std::vector<float>& output, std::string* why)>;

// Runs the tiling, blending and normalisation of the separation around model.
// out receives the result only on success (3 channels, kind 1); on failure it
// is untouched. src must be usable ("empty source image." otherwise).
bool separateInTiles(const Image& src, Image& out, const TileModel& model, std::string* why,
                     const TileProgress& progress, int tile, int overlap);

} // namespace lve
