#include "QtBridge.h"

#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"

#include <cstdint>
#include <limits>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace lve_qt {

namespace {

inline uchar toByte(float v) {
    const float t = v * 255.0f + 0.5f;
    // Comparisons fail for NaN, which therefore ends as 0.
    if (t >= 255.0f) return 255;
    if (t > 0.0f) return uchar(int(t));
    return 0;
}

void releaseBlock(void* block) {
    delete static_cast<lve::detail::ScratchBlock*>(block);
}

} // namespace

QImage blockImage(int w, int h, QImage::Format format) {
    const qint64 bits = qint64(QImage::toPixelFormat(format).bitsPerPixel());
    if (w <= 0 || h <= 0 || bits <= 0 || qint64(w) > (std::numeric_limits<qsizetype>::max() - 31) / bits)
        return QImage();
    // The toolkit's own row length for the format, so that the picture is laid out as one it makes.
    const qsizetype stride = qsizetype((qint64(w) * bits + 31) / 32 * 4);
    if (size_t(stride) > SIZE_MAX / size_t(h) || stride > std::numeric_limits<int>::max()) return QImage();
    lve::detail::ScratchBlock* block = nullptr;
    try {
        block = new lve::detail::ScratchBlock(size_t(stride) * size_t(h));
    } catch (const std::bad_alloc&) {
        return QImage();
    }
    // The image owns the block from here: releaseBlock runs when its last copy goes.
    QImage out(static_cast<uchar*>(block->data()), w, h, stride, format, releaseBlock, block);
    if (out.isNull()) delete block;
    return out;
}

QImage toQImage(const lve::Image& img) {
    QImage none;
    return toQImage(img, none);
}

namespace {

// Rows [y0, y1) of the planes r, g, b (rows counted from `first`, each w samples) into the picture
// rows [y0, y1) at bits.
#if defined(__x86_64__) && defined(__GNUC__)
#define LV_DISPLAY_AVX2 1
// toByte of eight samples at once: the same single-precision multiply and add (the target has no
// fused multiply-add, so nothing is contracted), the same truncation, and the same limits.
[[gnu::target("avx2")]] inline __m256i eightBytes(const float* p) {
    const __m256 t =
        _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p), _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f));
    const __m256 top = _mm256_cmp_ps(t, _mm256_set1_ps(255.0f), _CMP_GE_OQ);
    const __m256 above = _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_GT_OQ); // false for NaN
    const __m256i cut = _mm256_and_si256(_mm256_cvttps_epi32(t), _mm256_castps_si256(above));
    return _mm256_blendv_epi8(cut, _mm256_set1_epi32(255), _mm256_castps_si256(top));
}

// The pixels [0, n) of a row, eight at a time; returns how many it wrote.
[[gnu::target("avx2")]] int writeRowAvx2(const float* r, const float* g, const float* b, bool colour, int n,
                                         uchar* line) {
    int x = 0;
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    for (; x + 8 <= n; x += 8) {
        const __m256i red = eightBytes(r + x);
        const __m256i green = colour ? eightBytes(g + x) : red;
        const __m256i blue = colour ? eightBytes(b + x) : red;
        const __m256i px = _mm256_or_si256(_mm256_or_si256(red, _mm256_slli_epi32(green, 8)),
                                           _mm256_or_si256(_mm256_slli_epi32(blue, 16), alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + size_t(x) * 4), px);
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}

constexpr __mmask16 kEveryLane = 0xFFFF;

// eightBytes' steps on sixteen samples where the processor has AVX-512: the same single-precision
// multiply and add (contraction off: the target has fused multiply-add), the same truncation and the same
// limits (NaN fails both comparisons, so it ends as 0).
[[gnu::target("avx2,avx512f"), gnu::optimize("fp-contract=off"), gnu::always_inline]] inline __m512i
sixteenBytes(const float* p) {
    const __m512 t =
        _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(p), _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f));
    const __mmask16 top = _mm512_cmp_ps_mask(t, _mm512_set1_ps(255.0f), _CMP_GE_OQ);
    const __mmask16 above = _mm512_cmp_ps_mask(t, _mm512_setzero_ps(), _CMP_GT_OQ);
    return _mm512_mask_blend_epi32(top, _mm512_maskz_cvttps_epi32(above, t), _mm512_set1_epi32(255));
}

// writeRowAvx2 sixteen pixels at a time (the picture's conversion is a few hundredths of a change's
// work, bound by its instructions): the same bytes; the last pixels are writeRowAvx2's.
[[gnu::target("avx2,avx512f"), gnu::optimize("fp-contract=off")]] int
writeRowAvx512(const float* r, const float* g, const float* b, bool colour, int n, uchar* line) {
    int x = 0;
    const __m512i alpha = _mm512_set1_epi32(int(0xff000000u));
    for (; x + 16 <= n; x += 16) {
        const __m512i red = sixteenBytes(r + x);
        const __m512i green = colour ? sixteenBytes(g + x) : red;
        const __m512i blue = colour ? sixteenBytes(b + x) : red;
        // The masked shifts over every lane: the plain ones start from an undefined register, which
        // this compiler takes for one read uninitialised.
        const __m512i px =
            _mm512_or_si512(_mm512_or_si512(red, _mm512_maskz_slli_epi32(kEveryLane, green, 8)),
                            _mm512_or_si512(_mm512_maskz_slli_epi32(kEveryLane, blue, 16), alpha));
        _mm512_storeu_si512(line + size_t(x) * 4, px);
    }
    return x + writeRowAvx2(r + x, g + x, b + x, colour, n - x, line + size_t(x) * 4);
}
#endif

void writeRows(const float* r, const float* g, const float* b, bool colour, int w, int first, int y0, int y1,
               uchar* bits, qsizetype stride) {
#if LV_DISPLAY_AVX2
    const bool wide = lve::detail::haveAvx2();
    const bool wider = wide && lve::detail::haveAvx512Vl();
#endif
    for (int y = y0; y < y1; ++y) {
        uchar* line = bits + qsizetype(y) * stride;
        const size_t row = size_t(y - first) * size_t(w);
        int x = 0;
#if LV_DISPLAY_AVX2
        if (wider)
            x = writeRowAvx512(r + row, g + row, b + row, colour, w, line);
        else if (wide)
            x = writeRowAvx2(r + row, g + row, b + row, colour, w, line);
#endif
        for (; x < w; ++x) {
            const size_t i = row + size_t(x);
            uchar* px = line + size_t(x) * 4;
            px[0] = toByte(r[i]);
            px[1] = colour ? toByte(g[i]) : px[0];
            px[2] = colour ? toByte(b[i]) : px[0];
            px[3] = 255;
        }
    }
}

} // namespace

QImage& displayTarget(int width, int height, QImage& reuse, QImage& fresh) {
    // Every byte is written by the caller, so a picture nobody else holds serves as it is.
    const bool reusable = !reuse.isNull() && reuse.isDetached() && reuse.width() == width &&
                          reuse.height() == height && reuse.format() == QImage::Format_RGBA8888;
    if (reusable) return reuse;
    fresh = blockImage(width, height, QImage::Format_RGBA8888);
    return fresh;
}

void writeDisplayRows(const lve::Image& band, int y0, uchar* bits, qsizetype stride) {
    const bool colour = band.channels >= 3;
    const float* r = band.plane(0);
    writeRows(r, colour ? band.plane(1) : r, colour ? band.plane(2) : r, colour, band.width, y0, y0,
              y0 + band.height, bits, stride);
}

void writeDisplayRows(const float* red, const float* green, const float* blue, int width, int y0, int y1,
                      uchar* bits, qsizetype stride) {
    writeRows(red, green, blue, true, width, y0, y0, y1, bits, stride);
}

QImage toQImage(const lve::Image& img, QImage& reuse) {
    if (!img.usable()) return QImage();
    const int planes = img.channels >= 3 ? 3 : 1;
    const size_t n = img.planeSize();
    if (img.data.size() < n * size_t(planes)) return QImage();
    QImage fresh;
    // Written while it has no other holder, so taking its bits copies nothing.
    QImage& out = displayTarget(img.width, img.height, reuse, fresh);
    if (out.isNull()) return out; // too large to allocate
    const float* r = img.plane(0);
    const float* g = planes == 3 ? img.plane(1) : r;
    const float* b = planes == 3 ? img.plane(2) : r;
    // Taken once before the bands run: every band writes its own rows of the same buffer.
    uchar* bits = out.bits();
    const qsizetype stride = out.bytesPerLine();
    // A full-size preview is 24 million pixels on the user-interface thread: rows go out in bands.
    lve::detail::forRowBands(img.height, n * size_t(planes), [&](int y0, int y1) {
        writeRows(r, g, b, planes == 3, img.width, 0, y0, y1, bits, stride);
    });
    return out;
}

lve::Image fromQImage(const QImage& image) {
    if (image.isNull()) return lve::Image();
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) return lve::Image(); // the conversion could not allocate
    lve::Image out(rgb.width(), rgb.height(), 1);
    const float scale = 1.0f / 255.0f;
    float* r = out.plane(0);
    float* g = out.plane(1);
    float* b = out.plane(2);
    const int w = out.width;
    // An opened 24-megapixel photograph goes through here: rows in bands, each pixel on its own.
    lve::detail::forRowBands(out.height, out.planeSize() * 3, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uchar* line = rgb.constScanLine(y);
            const size_t row = size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) {
                const uchar* px = line + size_t(x) * 3;
                r[row + size_t(x)] = float(px[0]) * scale;
                g[row + size_t(x)] = float(px[1]) * scale;
                b[row + size_t(x)] = float(px[2]) * scale;
            }
        }
    });
    return out;
}

void registerMetaTypes() {
    qRegisterMetaType<lve::StarDetectParams>("lve::StarDetectParams");
    qRegisterMetaType<std::vector<lve::StarErasure>>("std::vector<lve::StarErasure>");
}

} // namespace lve_qt
