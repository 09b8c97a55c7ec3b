// Colour-depth profiles as a user's file brings them. Whatever the bytes:
// load either refuses and leaves the record as it was, or fills the four
// numbers with finite values; a profile saved from the result loads back bit
// for bit.
#include "documents/ColorDepthProfile.h"
#include "fuzz_check.h"

#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    if (!dir.isValid()) return 0;
    const QString path = dir.filePath(QStringLiteral("in.lvcol"));
    {
        std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) return 0;
    }
    lve::LVParams params;
    params.colorDepthWeight = 0.25f;
    params.colorDepthEntries = "unchanged";
    QString error;
    if (!lvcol::load(path, params, &error)) {
        LV_FUZZ_CHECK(!error.isEmpty());
        LV_FUZZ_CHECK(params.colorDepthWeight == 0.25f && params.colorDepthEntries == "unchanged");
        return 0;
    }
    for (float v : {params.colorDepthWeight, params.colorDepthSmoothness, params.colorDepthGaussian,
                    params.colorDepthGamma})
        LV_FUZZ_CHECK(std::isfinite(v));
    const QString saved = dir.filePath(QStringLiteral("out.lvcol"));
    LV_FUZZ_CHECK(lvcol::save(saved, params, nullptr));
    lve::LVParams again;
    LV_FUZZ_CHECK(lvcol::load(saved, again, nullptr));
    LV_FUZZ_CHECK(again.colorDepthWeight == params.colorDepthWeight);
    LV_FUZZ_CHECK(again.colorDepthSmoothness == params.colorDepthSmoothness);
    LV_FUZZ_CHECK(again.colorDepthGaussian == params.colorDepthGaussian);
    LV_FUZZ_CHECK(again.colorDepthGamma == params.colorDepthGamma);
    return 0;
}
