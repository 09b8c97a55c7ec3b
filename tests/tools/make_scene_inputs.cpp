// Writes the XISF inputs of the 3-D render modes' CTest cases into the folder
// named by its argument: a small colour star field over a nebula, its starless
// background as one grey plane, a starless image of the wrong size, and a larger
// star-rich field.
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
    lvtest::StarFieldSpec setup;
    setup.width = 240;
    setup.height = 160;
    setup.kind = 1;
    setup.count = 25;
    setup.seed = 25;
    setup.minSpacing = 14.0;
    setup.minSigma = 1.2;
    setup.maxSigma = 2.2;
    setup.background = 0.06;
    setup.cloudAmplitude = 0.2;
    setup.clouds = 3;
    const lvtest::StarField field = lvtest::makeStarField(setup);

    // The same background without the stars, in one grey plane.
    lve::Image starless(setup.width, setup.height, 0);
    lvtest::addSmoothBackground(starless, setup.background, setup.cloudAmplitude, setup.clouds,
                                setup.seed ^ 0x5eedull);
    const lve::Image wrongSize(setup.width / 2, setup.height, 0);

    // A larger, star-rich field for the 3-D preview modes: every parity check has stars to draw.
    lvtest::StarFieldSpec rich = setup;
    rich.width = 480;
    rich.height = 320;
    rich.count = 180;
    rich.seed = 180;
    rich.minSpacing = 12.0;
    const lvtest::StarField richField = lvtest::makeStarField(rich);

    const bool ok = save(dir + "/starfield.xisf", field.image) &&
                    save(dir + "/starrich.xisf", richField.image) &&
                    save(dir + "/starfield_starless.xisf", starless) &&
                    save(dir + "/starless_wrong_size.xisf", wrongSize);
    if (!ok) std::fprintf(stderr, "make_scene_inputs: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
