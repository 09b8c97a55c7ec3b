// An encoded file read back before it may replace the user's older video. Whatever the bytes: the
// check ends, refuses with a reason (one sentence ending with a period) or accepts with a picture
// size and no more frames than the file has bytes.
#include "export/EncodedVideoCheck.h"
#include "fuzz_check.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const encodedvideo::Container c : {encodedvideo::Container::Mp4, encodedvideo::Container::Gif}) {
        QBuffer buffer(&bytes);
        LV_FUZZ_CHECK(buffer.open(QIODevice::ReadOnly));
        const encodedvideo::Inspection r = encodedvideo::inspect(buffer, c);
        if (!r.readable) {
            LV_FUZZ_CHECK(r.problem.endsWith(QLatin1Char('.')));
            continue;
        }
        LV_FUZZ_CHECK(r.problem.isEmpty());
        LV_FUZZ_CHECK(r.frames >= 0 && r.frames <= std::int64_t(size));
        LV_FUZZ_CHECK(r.width > 0 && r.height > 0);
    }
    return 0;
}
