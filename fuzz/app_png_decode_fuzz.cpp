// The direct decoder of PNG files, against the toolkit reader it stands in for. Whatever the bytes:
// the decoder leaves the file to the reader (outputs untouched), or the reader reads the same bytes
// into the very picture the decoder gave (format, pixels, resolution), and the engine image is the
// general conversion of that picture, bit for bit.
#include "ImageDecode.h"
#include "PngDecode.h"
#include "fuzz_check.h"

#include <QBuffer>
#include <QImageReader>

#include <zlib.h>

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

namespace {

// Most mutations break a chunk checksum, which the decoder refuses at once: odd-length inputs are
// given correct checksums first, so that the mutations reach the inflate and the filters too.
QByteArray withChecksumsMended(QByteArray bytes) {
    if (bytes.size() % 2 == 0) return bytes;
    qsizetype pos = 8;
    while (bytes.size() - pos >= 12) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData()) + pos;
        const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        if (length > quint32(bytes.size() - pos - 12)) break;
        const uLong crc = crc32(0, p + 4, uInt(length + 4));
        for (int i = 0; i < 4; ++i)
            bytes[pos + 8 + qsizetype(length) + i] = char((crc >> (24 - 8 * i)) & 0xff);
        pos += 12 + qsizetype(length);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    QByteArray bytes =
        withChecksumsMended(QByteArray(reinterpret_cast<const char*>(input), qsizetype(inputSize)));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t size = size_t(bytes.size());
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
