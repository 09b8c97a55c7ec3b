// Writes the XISF inputs of the 3-D render modes' CTest cases into the folder
// named by its argument: a small colour star field over a nebula, its starless
// background as one grey plane, and a starless image of the wrong size.
#include "lv_xisf.h"
#include "star_field.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool save(const std::string& path, const lve::Image& img) {
    std::vector<uint8_t> bytes;
    if (!lve::writeXisf(img, bytes)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_scene_inputs <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    lvtest::StarFieldSpec spec;
    spec.width = 240;
    spec.height = 160;
    spec.kind = 1;
    spec.count = 25;
    spec.seed = 25;
    spec.minSpacing = 14.0;
    spec.minSigma = 1.2;
    spec.maxSigma = 2.2;
    spec.background = 0.06;
    spec.cloudAmplitude = 0.2;
    spec.clouds = 3;
    const lvtest::StarField field = lvtest::makeStarField(spec);

    // The same background without the stars, in one grey plane.
    lve::Image starless(spec.width, spec.height, 0);
    lvtest::addSmoothBackground(starless, spec.background, spec.cloudAmplitude, spec.clouds,
                                spec.seed ^ 0x5eedull);
    const lve::Image wrongSize(spec.width / 2, spec.height, 0);

    const bool ok = save(dir + "/starfield.xisf", field.image) &&
                    save(dir + "/starfield_starless.xisf", starless) &&
                    save(dir + "/starless_wrong_size.xisf", wrongSize);
    if (!ok) std::fprintf(stderr, "make_scene_inputs: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
