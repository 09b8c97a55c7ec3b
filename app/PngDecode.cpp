#include "PngDecode.h"

#include "PngUnfilter.h"
#include "QtBridge.h"

#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <QElapsedTimer>
#include <QImageReader>
#include <cstdio>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// The largest width and height the PNG library behind the toolkit reader accepts by default.
constexpr uint32_t kMaxSide = 1000000;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct Chunk {
    const uint8_t* type = nullptr; // the 4 type bytes, followed by the data
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t crc = 0;
    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

struct Layout {
    uint32_t w = 0, h = 0;
    int channels = 0;    // 1 grey, 3 colour, 4 colour with alpha
    int sampleBytes = 0; // 1 or 2
    bool havePhys = false;
    uint32_t physX = 0, physY = 0;
    uint8_t physUnit = 0;
    std::vector<Chunk> idat;
    std::vector<Chunk> all;
    size_t pixelBytes() const { return size_t(channels) * size_t(sampleBytes); }
    size_t rowBytes() const { return 1 + size_t(w) * pixelBytes(); }
};

// The chunks of a file of the accepted kind, or false.
bool readLayout(std::span<const uint8_t> bytes, Layout& out) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
    size_t pos = 8;
    bool ended = false, idatDone = false;
    while (!ended) {
        if (bytes.size() - pos < 12) return false;
        Chunk c;
        c.length = be32(bytes.data() + pos);
        if (c.length > 0x7fffffffu || bytes.size() - pos - 12 < c.length) return false;
        c.type = bytes.data() + pos + 4;
        c.data = c.type + 4;
        c.crc = be32(c.data + c.length);
        pos += 12 + size_t(c.length);
        const bool first = out.all.empty();
        out.all.push_back(c);
        if (first != c.is("IHDR")) return false;
        if (c.is("IHDR")) {
            if (c.length != 13) return false;
            const uint8_t* d = c.data;
            out.w = be32(d);
            out.h = be32(d + 4);
            const uint8_t depth = d[8], colour = d[9];
            if (out.w < 1 || out.h < 1 || out.w > kMaxSide || out.h > kMaxSide) return false;
            if (depth != 8 && depth != 16) return false;
            out.sampleBytes = depth / 8;
            out.channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
            if (out.channels == 0 || d[10] != 0 || d[11] != 0 || d[12] != 0) return false;
        } else if (c.is("pHYs")) {
            if (out.havePhys || !out.idat.empty() || c.length != 9) return false;
            out.havePhys = true;
            out.physX = be32(c.data);
            out.physY = be32(c.data + 4);
            out.physUnit = c.data[8];
            if (out.physX > uint32_t(INT_MAX) || out.physY > uint32_t(INT_MAX) || out.physUnit > 1)
                return false;
        } else if (c.is("IDAT")) {
            if (idatDone) return false;
            out.idat.push_back(c);
        } else if (c.is("IEND")) {
            if (c.length != 0) return false;
            ended = true;
        } else {
            return false;
        }
        if (!out.idat.empty() && !c.is("IDAT")) idatDone = true;
    }
    return pos == bytes.size() && !out.idat.empty();
}

bool checksumsHold(const std::vector<Chunk>& chunks) {
    for (const Chunk& c : chunks) {
        uLong crc = crc32(0L, Z_NULL, 0);
        crc = crc32(crc, c.type, 4);
        const uint8_t* p = c.data;
        for (uint32_t left = c.length; left > 0;) {
            const uInt n = uInt(std::min<uint32_t>(left, 1u << 30));
            crc = crc32(crc, p, n);
            p += n;
            left -= n;
        }
        if (uint32_t(crc) != c.crc) return false;
    }
    return true;
}

// The image data inflated band after band, each band into memory of the caller's (still filtered:
// the unfiltering runs on another thread, see RowUnfilter).
class RowInflater {
public:
    // The stream is inflated raw: its checksum is read here but computed where the rows are unfiltered,
    // off the inflate's thread, which is the decode's longest part.
    explicit RowInflater(const Layout& layout) : L(layout) { ready = inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
    ~RowInflater() {
        if (ready) inflateEnd(&zs);
    }
    RowInflater(const RowInflater&) = delete;
    RowInflater& operator=(const RowInflater&) = delete;

    // The next `rows` rows (filter bytes first) into dst. False for damaged data or too little of it.
    bool next(uint8_t* dst, size_t rows) {
        if (!ready || ended) return false;
        if (!headerRead && !readHeader()) return false;
        const size_t rowBytes = L.rowBytes();
        zs.next_out = dst;
        zs.avail_out = uInt(rows * rowBytes);
        while (zs.avail_out > 0) {
            if (zs.avail_in == 0) {
                if (!nextChunk()) return false;
                continue;
            }
            const int ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                ended = true;
                if (zs.avail_out > 0) return false;
                break;
            }
            if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
        }
        return true;
    }

    // True when the stream ends right after the last row, followed by its checksum (into `checksum`)
    // and nothing else.
    bool finish(uint32_t& checksum) {
        if (!ready || !headerRead) return false;
        uint8_t extra = 0;
        while (!ended) {
            if (zs.avail_in == 0) {
                if (!nextChunk()) return false;
                continue;
            }
            zs.next_out = &extra;
            zs.avail_out = 1;
            const int ret = inflate(&zs, Z_NO_FLUSH);
            if (zs.avail_out == 0) return false; // more data than the image holds
            if (ret == Z_STREAM_END)
                ended = true;
            else if (ret != Z_OK && ret != Z_BUF_ERROR)
                return false;
        }
        // A raw stream ends on a byte: the checksum's four bytes follow, big-endian.
        checksum = 0;
        for (int k = 0; k < 4; ++k) {
            uint8_t b = 0;
            if (!takeByte(b)) return false;
            checksum = (checksum << 8) | b;
        }
        if (zs.avail_in != 0) return false;
        // Data chunks after the end may only be empty: a writer may close the run with one.
        for (; chunk < L.idat.size(); ++chunk)
            if (L.idat[chunk].length != 0) return false;
        return true;
    }

private:
    bool nextChunk() {
        if (chunk == L.idat.size()) return false;
        zs.next_in = const_cast<Bytef*>(L.idat[chunk].data);
        zs.avail_in = L.idat[chunk].length;
        ++chunk;
        return true;
    }

    // One byte of the stream outside the inflate (the header and the checksum may straddle chunks).
    bool takeByte(uint8_t& b) {
        while (zs.avail_in == 0)
            if (!nextChunk()) return false;
        b = *zs.next_in++;
        --zs.avail_in;
        return true;
    }

    // The stream's two header bytes: deflate with a window of at most 32 KiB, no preset dictionary (a
    // PNG has none), and the header's own check.
    bool readHeader() {
        uint8_t cmf = 0, flg = 0;
        if (!takeByte(cmf) || !takeByte(flg)) return false;
        headerRead = (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
        return headerRead;
    }

    const Layout& L;
    z_stream zs{};
    bool ready = false, ended = false, headerRead = false;
    size_t chunk = 0;
};

// Undoes the filters of the inflated rows, band after band in order (each row reads the one above).
class RowUnfilter {
public:
    explicit RowUnfilter(const Layout& layout) : L(layout), prevRow(L.rowBytes() - 1) {}

    // The next `rows` rows (filter bytes first) at band, in place. False for an unknown filter.
    bool next(uint8_t* band, size_t rows) {
        const size_t rowBytes = L.rowBytes();
        // The stream's checksum covers the rows as inflated, in order.
        checksum = adler32_z(checksum, band, rows * rowBytes);
        // The row above the first one is all zeros (as the format has it) until a band was undone.
        if (!unfilterPngRows(band, rows, rowBytes, L.pixelBytes(), prevRow.data())) return false;
        // Kept aside: the band's memory may be refilled before the next band is unfiltered.
        std::memcpy(prevRow.data(), band + (rows - 1) * rowBytes + 1, rowBytes - 1);
        return true;
    }

    // The checksum of every row unfiltered so far.
    uint32_t sum() const { return uint32_t(checksum); }

private:
    const Layout& L;
    std::vector<uint8_t> prevRow;
    uLong checksum = adler32(0L, Z_NULL, 0);
};

// The picture format the toolkit reader gives for the layout.
QImage::Format pictureFormat(const Layout& L) {
    if (L.sampleBytes == 1)
        return L.channels == 1   ? QImage::Format_Grayscale8
               : L.channels == 3 ? QImage::Format_RGB32
                                 : QImage::Format_ARGB32;
    return L.channels == 1   ? QImage::Format_Grayscale16
           : L.channels == 3 ? QImage::Format_RGBX64
                             : QImage::Format_RGBA64;
}

// One row of unfiltered samples (ch samples of sb bytes per pixel, big-endian) into the picture's
// row and the engine planes. Written per kind of row, with nothing aliased, so that the compiler can
// keep the loops tight: at 24 megapixels this is a quarter of a second on one thread otherwise.
template <int ch, int sb>
void writeRow(const uint8_t* __restrict s, uchar* __restrict line, float* __restrict r, float* __restrict g,
              float* __restrict b, size_t w) {
    if constexpr (sb == 1) {
        const float scale = 1.0f / 255.0f;
        if constexpr (ch == 1) {
            std::memcpy(line, s, w);
            for (size_t x = 0; x < w; ++x) {
                const float v = float(s[x]) * scale;
                r[x] = v;
                g[x] = v;
                b[x] = v;
            }
        } else {
            uint32_t* __restrict out = reinterpret_cast<uint32_t*>(line);
            for (size_t x = 0; x < w; ++x) {
                const uint32_t pr = s[x * ch], pg = s[x * ch + 1], pb = s[x * ch + 2];
                const uint32_t alpha = ch == 4 ? uint32_t(s[x * ch + 3]) : 0xffu;
                out[x] = (alpha << 24) | (pr << 16) | (pg << 8) | pb;
                r[x] = float(pr) * scale;
                g[x] = float(pg) * scale;
                b[x] = float(pb) * scale;
            }
        }
    } else {
        const float scale = 1.0f / 65535.0f;
        uint16_t* __restrict out = reinterpret_cast<uint16_t*>(line);
        const auto sample = [s](size_t i) { return uint16_t((unsigned(s[2 * i]) << 8) | s[2 * i + 1]); };
        if constexpr (ch == 1) {
            for (size_t x = 0; x < w; ++x) {
                const uint16_t k = sample(x);
                out[x] = k;
                const float v = float(k) * scale;
                r[x] = v;
                g[x] = v;
                b[x] = v;
            }
        } else {
            for (size_t x = 0; x < w; ++x) {
                const uint16_t kr = sample(x * ch), kg = sample(x * ch + 1), kb = sample(x * ch + 2);
                out[4 * x] = kr;
                out[4 * x + 1] = kg;
                out[4 * x + 2] = kb;
                out[4 * x + 3] = ch == 4 ? sample(x * ch + 3) : uint16_t(0xffff);
                r[x] = float(kr) * scale;
                g[x] = float(kg) * scale;
                b[x] = float(kb) * scale;
            }
        }
    }
}

// Rows y0 .. y1 - 1 of the unfiltered data (starting at band, y0's filter byte) into the picture and
// the engine planes.
void writeRows(const Layout& L, const uint8_t* band, uchar* bits, size_t bytesPerLine, lve::Image& image,
               int y0, int y1) {
    using RowWriter = void (*)(const uint8_t*, uchar*, float*, float*, float*, size_t);
    const RowWriter write = L.sampleBytes == 1 ? (L.channels == 1   ? writeRow<1, 1>
                                                  : L.channels == 3 ? writeRow<3, 1>
                                                                    : writeRow<4, 1>)
                                               : (L.channels == 1   ? writeRow<1, 2>
                                                  : L.channels == 3 ? writeRow<3, 2>
                                                                    : writeRow<4, 2>);
    const size_t w = L.w;
    for (int y = y0; y < y1; ++y) {
        const size_t row = size_t(y) * w;
        write(band + size_t(y - y0) * L.rowBytes() + 1, bits + size_t(y) * bytesPerLine, image.plane(0) + row,
              image.plane(1) + row, image.plane(2) + row, w);
    }
}

} // namespace

bool decodeCommonPng(std::span<const uint8_t> bytes, QImage& display, lve::Image& image) {
    Layout L;
    if (!readLayout(bytes, L)) return false;
    // The reader refuses a picture above its allocation limit: such a file is left to it.
    const QImage::Format format = pictureFormat(L);
    const size_t bitsPerPixel = QImage::toPixelFormat(format).bitsPerPixel();
    const size_t pictureBytes = (size_t(L.w) * bitsPerPixel + 31) / 32 * 4 * size_t(L.h);
    const int limitMb = QImageReader::allocationLimit();
    if (limitMb > 0 && pictureBytes + (size_t(1) << 20) > size_t(limitMb) * (size_t(1) << 20)) return false;

    // One thread inflates band after band into a ring of small buffers; the others unfilter them (in band
    // order, each row reading the one above) and write them into the picture and the engine image, which one
    // thread makes (its zero fill is a large serial write) while the inflate starts, and then checks the
    // chunks' checksums. The inflate is the longest part, so nothing else runs on its thread until the ring
    // is full; then, and at the end, the inflating thread converts bands itself, so the work completes on any
    // number of threads.
    const size_t rowBytes = L.rowBytes();
    const size_t bandRows = std::max<size_t>(1, (size_t(256) << 10) / rowBytes);
    const size_t bands = (size_t(L.h) + bandRows - 1) / bandRows;
    const size_t work = size_t(L.w) * size_t(L.h) * 3;
    // Two converters keep pace with the inflate (measured at 24 megapixels: one unfilters a band while
    // the other writes the last); more only compete with it for the processor on a busy machine.
    const int converters = 2;
    // The ring holds what the inflate gets done while the picture and the engine image are made (tens
    // of milliseconds of fresh memory at 24 megapixels, more in a fresh process), so that it never
    // waits for them: 16 MiB of bands, at least a few per converter.
    const size_t ringSlots =
        std::min(bands, std::max(size_t(2 * converters + 2), (size_t(16) << 20) / (bandRows * rowBytes)));
    // Its pages are faulted in by the inflate as it first fills them (filled before they are read).
    const lve::detail::ScratchBlock ring(ringSlots * bandRows * rowBytes, lve::detail::Prefault::Later);
    uint8_t* const ringStart = static_cast<uint8_t*>(ring.data());
    const auto slot = [&](size_t band) { return ringStart + (band % ringSlots) * bandRows * rowBytes; };

    std::mutex m;
    std::condition_variable cv;
    size_t ready = 0, claimed = 0, frontier = 0;
    std::vector<char> converted(bands, 0);
    bool made = false, failed = false, inflaterDone = false, inflated = false, checked = false,
         noMemory = false;
    QImage picture;
    lve::Image planes;
    uchar* bits = nullptr;
    size_t bytesPerLine = 0;

    RowUnfilter unfilter(L);
    size_t unfiltered = 0; // bands unfiltered so far
    uint32_t expectedSum = 0;

    // Unfilters and converts a claimed band; called with the lock held, which it lets go meanwhile.
    const auto convert = [&](size_t band, std::unique_lock<std::mutex>& lock) {
        while (!failed && unfiltered != band) cv.wait(lock);
        if (failed) return;
        lock.unlock();
        const int y0 = int(band * bandRows);
        const int y1 = int(std::min(size_t(L.h), (band + 1) * bandRows));
        const bool clean = unfilter.next(slot(band), size_t(y1 - y0));
        lock.lock();
        if (!clean) {
            failed = true;
            cv.notify_all();
            return;
        }
        unfiltered = band + 1;
        cv.notify_all();
        lock.unlock();
        writeRows(L, slot(band), bits, bytesPerLine, planes, y0, y1);
        lock.lock();
        converted[band] = 1;
        while (frontier < bands && converted[frontier]) ++frontier;
        cv.notify_all();
    };
    const auto claimable = [&] { return made && claimed < ready; };

    const int threads = std::min(2 + converters, lve::detail::workerCount(work));
    lve::detail::runBlocks(size_t(2 + converters), threads, [&](size_t part) {
        if (part == 0) {
            try {
                // A fresh picture of a photograph is tens of thousands of 4 KiB pages that the
                // converters would fault in one by one: it is a large block (huge pages faulted in
                // here, beside the inflate), the memory of an earlier image's picture or plane where
                // one is kept, which needs no clearing by the system.
                picture = lve_qt::blockImage(int(L.w), int(L.h), format);
                if (!picture.isNull()) {
                    bits = picture.bits();
                    bytesPerLine = size_t(picture.bytesPerLine());
                    planes = lve::Image(int(L.w), int(L.h), 1);
                }
            } catch (const std::bad_alloc&) {
                picture = QImage();
            } catch (const std::length_error&) {
                picture = QImage();
            }
            {
                std::lock_guard<std::mutex> lock(m);
                made = !picture.isNull();
                noMemory = !made;
                failed = failed || noMemory;
                cv.notify_all();
            }
            checked = checksumsHold(L.all);
        } else if (part == 1) {
            RowInflater inflater(L);
            bool ok = true;
            std::unique_lock<std::mutex> lock(m);
            for (size_t band = 0; band < bands && ok && !failed; ++band) {
                while (!failed && band >= frontier + ringSlots) {
                    if (claimable())
                        convert(claimed++, lock);
                    else
                        cv.wait(lock);
                }
                if (failed) break;
                lock.unlock();
                const size_t rows = std::min(bandRows, size_t(L.h) - band * bandRows);
                ok = inflater.next(slot(band), rows);
                lock.lock();
                if (ok) ready = band + 1;
                cv.notify_all();
            }
            if (ok && !failed) {
                lock.unlock();
                ok = inflater.finish(expectedSum);
                lock.lock();
            }
            inflated = ok && !failed;
            failed = failed || !ok;
            inflaterDone = true;
            cv.notify_all();
            while (!failed && claimed < ready) {
                if (claimable())
                    convert(claimed++, lock);
                else
                    cv.wait(lock);
            }
        } else {
            std::unique_lock<std::mutex> lock(m);
            while (true) {
                while (!failed && !claimable() && !(inflaterDone && claimed >= ready)) cv.wait(lock);
                if (failed || !claimable()) break;
                convert(claimed++, lock);
            }
        }
    });
    if (noMemory) throw std::bad_alloc();
    if (!inflated || !checked || frontier != bands || unfilter.sum() != expectedSum) return false;

    if (L.havePhys && L.physUnit == 1) {
        picture.setDotsPerMeterX(int(L.physX));
        picture.setDotsPerMeterY(int(L.physY));
    }
    display = std::move(picture);
    image = std::move(planes);
    return true;
}
