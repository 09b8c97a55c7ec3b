// The smallest files that read back as videos of a given frame count, for stand-ins of ffmpeg that
// must "succeed": an MP4 whose one video track lists `frames` one-byte samples in one chunk of its
// media data, and a GIF of `frames` 1 x 1 images. Players would show nothing sensible; the
// program's check of an encoded file finds them whole. Header-only; Qt Core.
#pragma once

#include <QByteArray>

namespace lvtest {

namespace tinyvideo {

inline void put32(QByteArray& b, quint32 v) {
    b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}
inline void put16(QByteArray& b, quint16 v) {
    b.append(char(v >> 8)).append(char(v));
}
inline QByteArray box(const char* type, const QByteArray& payload) {
    QByteArray b;
    put32(b, quint32(8 + payload.size()));
    b.append(type, 4).append(payload);
    return b;
}
inline QByteArray fullBox(const char* type, const QByteArray& payload) {
    return box(type, QByteArray(4, '\0') + payload);
}

} // namespace tinyvideo

inline QByteArray tinyMp4(int frames, int width, int height) {
    using namespace tinyvideo;
    const QByteArray ftyp = box("ftyp", QByteArray("isom\0\0\x02\0isomiso2mp41", 20));
    const QByteArray mdat = box("mdat", QByteArray(frames, '\x42'));
    QByteArray hdlr(4, '\0');
    hdlr.append("vide").append(QByteArray(12, '\0')).append("VideoHandler\0", 13);
    QByteArray entry(6, '\0');
    put16(entry, 1); // data reference index
    entry.append(QByteArray(16, '\0'));
    put16(entry, quint16(width));
    put16(entry, quint16(height));
    entry.append(QByteArray(50, '\0'));
    QByteArray stsd;
    put32(stsd, 1);
    stsd.append(box("avc1", entry));
    QByteArray stsz;
    put32(stsz, 1); // every sample one byte
    put32(stsz, quint32(frames));
    QByteArray stco;
    put32(stco, 1);
    put32(stco, quint32(ftyp.size() + 8)); // the media data's first byte
    const QByteArray stbl =
        box("stbl", fullBox("stsd", stsd) + fullBox("stsz", stsz) + fullBox("stco", stco));
    const QByteArray trak = box("trak", box("mdia", fullBox("hdlr", hdlr) + box("minf", stbl)));
    return ftyp + mdat + box("moov", trak);
}

inline QByteArray tinyGif(int frames, int width, int height) {
    QByteArray b("GIF89a");
    b.append(char(width & 0xff))
        .append(char(width >> 8))
        .append(char(height & 0xff))
        .append(char(height >> 8));
    b.append('\x80').append('\0').append('\0'); // a global table of 2 colours
    b.append(QByteArray("\0\0\0\xff\xff\xff", 6));
    for (int i = 0; i < frames; ++i) {
        b.append(QByteArray("\x21\xf9\x04\x00\x04\x00\x00\x00", 8)); // graphic control, 4/100 s
        b.append(QByteArray("\x2c\0\0\0\0\x01\0\x01\0\0", 10));      // a 1 x 1 image
        b.append(QByteArray("\x02\x02\x44\x01\x00", 5));             // its pixel data
    }
    b.append('\x3b');
    return b;
}

} // namespace lvtest
