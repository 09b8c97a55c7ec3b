// The direct decoder of PNG files, against the toolkit reader it stands in for. Whatever the bytes:
// the decoder leaves the file to the reader (outputs untouched), or the reader reads the same bytes
// into the very picture the decoder gave (format, pixels, resolution), and the engine image is the
// general conversion of that picture, bit for bit.
#include "ImageDecode.h"
#include "PngDecode.h"
#include "fuzz_check.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdint>
#include <cstring>
#include <new>
#include <span>

// The image plug-ins are found once, before the first input is timed; pictures are kept small.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QImageReader::supportedImageFormats();
    QImageReader::setAllocationLimit(16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QImage display(1, 1, QImage::Format_RGB32);
    display.fill(Qt::red);
    const QImage before = display;
    lve::Image image(1, 1, 0);
    bool decoded = false;
    try {
        decoded = decodeCommonPng(std::span<const uint8_t>(data, size), display, image);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!decoded) {
        LV_FUZZ_CHECK(display == before);
        LV_FUZZ_CHECK(image.width == 1 && image.height == 1 && image.data.size() == 1);
        return 0;
    }
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QImage want = reader.read();
    LV_FUZZ_CHECK(!want.isNull());
    LV_FUZZ_CHECK(display.format() == want.format());
    LV_FUZZ_CHECK(display == want);
    LV_FUZZ_CHECK(display.dotsPerMeterX() == want.dotsPerMeterX());
    LV_FUZZ_CHECK(display.dotsPerMeterY() == want.dotsPerMeterY());
    const lve::Image general = engineImageOf(want);
    LV_FUZZ_CHECK(image.width == general.width && image.height == general.height);
    LV_FUZZ_CHECK(image.channels == general.channels && image.data.size() == general.data.size());
    LV_FUZZ_CHECK(std::memcmp(image.data.data(), general.data.data(), image.data.size() * sizeof(float)) ==
                  0);
    return 0;
}
