// One chunk of a PNG file as the format lays it out, for tests that write PNG files byte by byte.
#pragma once

#include <QByteArray>

#include <zlib.h>

namespace lvtest {

// Length, type, data and the checksum over type and data.
inline QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray out;
    const auto put32 = [&out](quint32 v) {
        for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xff);
    };
    put32(quint32(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    put32(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    return out;
}

} // namespace lvtest
