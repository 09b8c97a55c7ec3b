// External depth maps as "Load..." brings them, through the weighed reader that Open Image uses.
// Whatever the bytes: a map is refused with a message and the old one kept, or it is taken with a
// size the machine was found to hold (weighed before its pixels were decoded) and every sample a
// finite number. The machine is made small so that the weighing is what refuses large pictures.
#include "ImageDecode.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>

namespace {

using lvfuzz::scratch;
using lvfuzz::writeFile;

} // namespace

// The image plug-ins are found once, before the first input is timed: scanning the plug-in folders
// is the reader's start-up, not a property of any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QImageReader::supportedImageFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!scratch().isValid()) return 0;
    // 64 MB of memory: 32 MB to spare, about 600,000 pixels.
    setPhysicalMemoryForTests(quint64(64) << 20);
    const QString path = scratch().filePath(QStringLiteral("map"));
    if (!writeFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))) return 0;

    lve::Image map(2, 1, 0);
    map.data = {0.25f, 0.75f};
    const lve::Image before = map;
    QString error;
    bool tooLarge = false;
    if (!decodeDepthMapFile(path, map, &error, &tooLarge)) {
        LV_FUZZ_CHECK(error.startsWith(QStringLiteral("Could not load image:\n")));
        LV_FUZZ_CHECK(map.width == before.width && map.height == before.height && map.data == before.data);
        return 0;
    }
    LV_FUZZ_CHECK(!tooLarge);
    LV_FUZZ_CHECK(map.usable() && map.channels == 3);
    LV_FUZZ_CHECK(imageFitsInMemory(map.width, map.height, nullptr));
    LV_FUZZ_CHECK(map.data.size() == map.planeSize() * 3);
    for (float v : map.data) LV_FUZZ_CHECK(std::isfinite(v));
    return 0;
}
