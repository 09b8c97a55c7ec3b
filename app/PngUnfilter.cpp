#include "PngUnfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "lv_engine_parallel.h"

namespace {

// One row the plain way, byte by byte; prev is the row above without its filter byte.
void unfilterRowPlain(uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp, uint8_t filter) {
    switch (filter) {
    case 1:
        for (size_t i = bpp; i < n; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
        return;
    case 2:
        for (size_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
        return;
    case 3:
        for (size_t i = 0; i < bpp && i < n; ++i) cur[i] = uint8_t(cur[i] + (prev[i] >> 1));
        for (size_t i = bpp; i < n; ++i) cur[i] = uint8_t(cur[i] + ((unsigned(cur[i - bpp]) + prev[i]) >> 1));
        return;
    case 4:
        for (size_t i = 0; i < bpp && i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
        for (size_t i = bpp; i < n; ++i) {
            const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            cur[i] = uint8_t(cur[i] + pred);
        }
        return;
    default:
        return;
    }
}

#if defined(__SSE2__)

// A pixel's bytes as one integer. Read and written in pieces of the pixel's own size: a wider access
// through a buffer would stall on the bytes the row above wrote a moment before.
template <size_t bpp> inline uint64_t pixelBytes(const uint8_t* p) {
    if constexpr (bpp == 1) {
        return p[0];
    } else if constexpr (bpp == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (bpp == 3) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return uint64_t(v) | (uint64_t(p[2]) << 16);
    } else if constexpr (bpp == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (bpp == 6) {
        uint32_t v;
        uint16_t u;
        std::memcpy(&v, p, 4);
        std::memcpy(&u, p + 4, 2);
        return uint64_t(v) | (uint64_t(u) << 32);
    } else {
        static_assert(bpp == 8);
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
}

template <size_t bpp> inline void putPixelBytes(uint8_t* p, uint64_t x) {
    if constexpr (bpp == 1) {
        p[0] = uint8_t(x);
    } else if constexpr (bpp == 2) {
        const uint16_t v = uint16_t(x);
        std::memcpy(p, &v, 2);
    } else if constexpr (bpp == 3) {
        const uint16_t v = uint16_t(x);
        std::memcpy(p, &v, 2);
        p[2] = uint8_t(x >> 16);
    } else if constexpr (bpp == 4) {
        const uint32_t v = uint32_t(x);
        std::memcpy(p, &v, 4);
    } else if constexpr (bpp == 6) {
        const uint32_t v = uint32_t(x);
        const uint16_t u = uint16_t(x >> 32);
        std::memcpy(p, &v, 4);
        std::memcpy(p + 4, &u, 2);
    } else {
        std::memcpy(p, &x, 8);
    }
}

// The pixel's bytes widened to 16-bit lanes, so that sums and differences need no care.
template <size_t bpp> inline __m128i loadPixel(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128((long long)pixelBytes<bpp>(p)), _mm_setzero_si128());
}

template <size_t bpp> inline void storePixel(uint8_t* p, __m128i v) {
    putPixelBytes<bpp>(p, uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(v, v))));
}

inline __m128i absolute(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

inline __m128i choose(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The prediction of filter f from the left (a), upper (b) and upper-left (c) bytes, lane by lane.
template <int f> inline __m128i predict(__m128i a, __m128i b, __m128i c) {
    if constexpr (f == 1) {
        return a;
    } else if constexpr (f == 3) {
        return _mm_srli_epi16(_mm_add_epi16(a, b), 1);
    } else {
        static_assert(f == 4);
        // p = a + b - c; |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|. Ties go to
        // a, then b, as the format says.
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = absolute(bc), pb = absolute(ac), pc = absolute(_mm_add_epi16(bc, ac));
        const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        return choose(_mm_cmpeq_epi16(least, pa), a, choose(_mm_cmpeq_epi16(least, pb), b, c));
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_UNFILTER_PACKED 1
// predict<f> on four rows' pixels at once, one row to each 64-bit quarter.
template <int f> [[gnu::target("avx2")]] inline __m256i predictFour(__m256i a, __m256i b, __m256i c) {
    if constexpr (f == 1) {
        return a;
    } else if constexpr (f == 3) {
        return _mm256_srli_epi16(_mm256_add_epi16(a, b), 1);
    } else {
        static_assert(f == 4);
        const __m256i bc = _mm256_sub_epi16(b, c), ac = _mm256_sub_epi16(a, c);
        const __m256i pa = _mm256_abs_epi16(bc), pb = _mm256_abs_epi16(ac),
                      pc = _mm256_abs_epi16(_mm256_add_epi16(bc, ac));
        const __m256i least = _mm256_min_epi16(pc, _mm256_min_epi16(pa, pb));
        return _mm256_blendv_epi8(_mm256_blendv_epi8(c, b, _mm256_cmpeq_epi16(least, pb)), a,
                                  _mm256_cmpeq_epi16(least, pa));
    }
}

// Steps t .. end - 1 of four rows (all under way: 3 <= t, end <= the row width) of pixels of at most
// four bytes, as sideBySideSteps takes them, the four rows' pixels in one register. The pixel above
// row j's is the one row j - 1 undid at the step before, still in the register: only row 0 reads the
// row above from memory. a and c: each row's left and upper-left pixel, carried in and out.
template <size_t bpp, int f>
[[gnu::target("avx2")]] void fourRowsPacked(uint8_t* const* rows, const uint8_t* above, size_t t, size_t end,
                                            __m128i* a, __m128i* c) {
    static_assert(bpp <= 4);
    __m256i left = _mm256_setr_epi64x(_mm_cvtsi128_si64(a[0]), _mm_cvtsi128_si64(a[1]),
                                      _mm_cvtsi128_si64(a[2]), _mm_cvtsi128_si64(a[3]));
    __m256i upperLeft = _mm256_setr_epi64x(_mm_cvtsi128_si64(c[0]), _mm_cvtsi128_si64(c[1]),
                                           _mm_cvtsi128_si64(c[2]), _mm_cvtsi128_si64(c[3]));
    const __m256i low = _mm256_set1_epi16(0xff);
    uint8_t* const r0 = rows[0];
    uint8_t* const r1 = rows[1] - bpp;
    uint8_t* const r2 = rows[2] - 2 * bpp;
    uint8_t* const r3 = rows[3] - 3 * bpp;
    for (; t < end; ++t) {
        const size_t at = t * bpp; // row j's pixel t - j
        const __m256i b = _mm256_blend_epi32(_mm256_permute4x64_epi64(left, 0x90),
                                             _mm256_castsi128_si256(loadPixel<bpp>(above + at)), 0x03);
        const __m128i raw = _mm_setr_epi32(int(pixelBytes<bpp>(r0 + at)), int(pixelBytes<bpp>(r1 + at)),
                                           int(pixelBytes<bpp>(r2 + at)), int(pixelBytes<bpp>(r3 + at)));
        const __m256i v = _mm256_and_si256(
            _mm256_add_epi16(_mm256_cvtepu8_epi16(raw), predictFour<f>(left, b, upperLeft)), low);
        const __m256i bytes = _mm256_packus_epi16(v, v);
        const __m128i first = _mm256_castsi256_si128(bytes), second = _mm256_extracti128_si256(bytes, 1);
        putPixelBytes<bpp>(r0 + at, uint32_t(_mm_cvtsi128_si32(first)));
        putPixelBytes<bpp>(r1 + at, uint32_t(_mm_extract_epi32(first, 1)));
        putPixelBytes<bpp>(r2 + at, uint32_t(_mm_cvtsi128_si32(second)));
        putPixelBytes<bpp>(r3 + at, uint32_t(_mm_extract_epi32(second, 1)));
        left = v;
        upperLeft = b;
    }
    const __m128i l0 = _mm256_castsi256_si128(left), l1 = _mm256_extracti128_si256(left, 1);
    const __m128i u0 = _mm256_castsi256_si128(upperLeft), u1 = _mm256_extracti128_si256(upperLeft, 1);
    a[0] = _mm_move_epi64(l0);
    a[1] = _mm_unpackhi_epi64(l0, _mm_setzero_si128());
    a[2] = _mm_move_epi64(l1);
    a[3] = _mm_unpackhi_epi64(l1, _mm_setzero_si128());
    c[0] = _mm_move_epi64(u0);
    c[1] = _mm_unpackhi_epi64(u0, _mm_setzero_si128());
    c[2] = _mm_move_epi64(u1);
    c[3] = _mm_unpackhi_epi64(u1, _mm_setzero_si128());
    _mm256_zeroupper(); // see lv_engine_parallel.h
}
#endif

// Steps t0 .. t1 - 1 of K rows of filter f (row j starting at rows[j], filter byte skipped; row 0's row
// above is `above`, row j's the row j - 1), each a pixel behind the row above it: at step t row j
// undoes pixel t - j, whose upper neighbours the row above undid at the step before. All the rows take
// steps 0 .. width + K - 2; `left` and `upperLeft` carry each row's last pixels from one call to the
// next (zero before the first step).
template <size_t bpp, int f, int K>
void sideBySideSteps(uint8_t* const* rows, const uint8_t* above, size_t width, size_t t0, size_t t1,
                     __m128i* left, __m128i* upperLeft) {
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a[K], c[K]; // the left and upper-left pixels
    const uint8_t* up[K];
    for (int j = 0; j < K; ++j) {
        a[j] = left[j];
        c[j] = upperLeft[j];
        up[j] = j == 0 ? above : rows[j - 1];
    }
    const auto step = [&](int j, size_t x) {
        uint8_t* p = rows[j] + x * bpp;
        const __m128i b = loadPixel<bpp>(up[j] + x * bpp);
        const __m128i v = _mm_and_si128(_mm_add_epi16(loadPixel<bpp>(p), predict<f>(a[j], b, c[j])), low);
        storePixel<bpp>(p, v);
        a[j] = v;
        c[j] = b;
    };
    const size_t w = width;
    // Steps where some rows have not started or have already ended.
    const auto edgeStep = [&](size_t t) {
        for (int j = 0; j < K; ++j)
            if (t >= size_t(j) && t - size_t(j) < w) step(j, t - size_t(j));
    };
    const size_t ramp = size_t(K - 1);
    size_t t = t0;
    for (; t < std::min(t1, ramp); ++t) edgeStep(t);
#if LV_UNFILTER_PACKED
    if constexpr (K == 4 && bpp <= 4) {
        // About half the instructions per pixel: the four rows share each vector operation.
        static const bool packed = lve::detail::haveAvx2();
        if (packed && t < std::min(t1, w)) {
            fourRowsPacked<bpp, f>(rows, above, t, std::min(t1, w), a, c);
            t = std::min(t1, w);
        }
    }
#endif
    for (; t < std::min(t1, w); ++t) {
#pragma GCC unroll 4
        for (int j = 0; j < K; ++j) step(j, t - size_t(j));
    }
    for (; t < t1; ++t) edgeStep(t);
    for (int j = 0; j < K; ++j) {
        left[j] = a[j];
        upperLeft[j] = c[j];
    }
}

using SideBySideSteps = void (*)(uint8_t* const*, const uint8_t*, size_t, size_t, size_t, __m128i*, __m128i*);

template <size_t bpp, int f> SideBySideSteps stepsFor(size_t k) {
    switch (k) {
    case 1:
        return sideBySideSteps<bpp, f, 1>;
    case 2:
        return sideBySideSteps<bpp, f, 2>;
    case 3:
        return sideBySideSteps<bpp, f, 3>;
    default:
        return sideBySideSteps<bpp, f, 4>;
    }
}

template <size_t bpp> SideBySideSteps stepsFor(uint8_t filter, size_t k) {
    return filter == 1 ? stepsFor<bpp, 1>(k) : filter == 3 ? stepsFor<bpp, 3>(k) : stepsFor<bpp, 4>(k);
}

// The kernel for k rows of a filter that reads the left pixel (Sub, Average, Paeth), or null for a
// pixel size no PNG of the common kind has.
SideBySideSteps stepsFor(size_t bpp, uint8_t filter, size_t k) {
    switch (bpp) {
    case 1:
        return stepsFor<1>(filter, k);
    case 2:
        return stepsFor<2>(filter, k);
    case 3:
        return stepsFor<3>(filter, k);
    case 4:
        return stepsFor<4>(filter, k);
    case 6:
        return stepsFor<6>(filter, k);
    case 8:
        return stepsFor<8>(filter, k);
    default:
        return nullptr;
    }
}

#endif

constexpr size_t kSideBySideRows = 4;

} // namespace

bool unfilterPngRows(uint8_t* rowsStart, size_t rows, size_t rowBytes, size_t bpp, const uint8_t* above) {
    const size_t n = rowBytes - 1;
    for (size_t r = 0; r < rows;) {
        uint8_t* row = rowsStart + r * rowBytes;
        const uint8_t* prev = r > 0 ? row - rowBytes + 1 : above;
        const uint8_t filter = row[0];
        if (filter > 4) return false;
        if (filter == 0 || filter == 2) { // nothing to undo, or no chain along the row
            if (filter == 2) unfilterRowPlain(row + 1, prev, n, bpp, filter);
            ++r;
            continue;
        }
        // The run of rows that follow with the same filter, up to the number undone side by side.
        size_t k = 1;
        while (k < kSideBySideRows && r + k < rows && rowsStart[(r + k) * rowBytes] == filter) ++k;
#if defined(__SSE2__)
        if (const SideBySideSteps run = stepsFor(bpp, filter, k)) {
            uint8_t* starts[kSideBySideRows];
            for (size_t j = 0; j < k; ++j) starts[j] = rowsStart + (r + j) * rowBytes + 1;
            __m128i left[kSideBySideRows] = {}, upperLeft[kSideBySideRows] = {};
            run(starts, prev, n / bpp, 0, n / bpp + k - 1, left, upperLeft);
            r += k;
            continue;
        }
#endif
        for (size_t j = 0; j < k; ++j) {
            uint8_t* cur = rowsStart + (r + j) * rowBytes + 1;
            unfilterRowPlain(cur, j > 0 ? cur - rowBytes : prev, n, bpp, filter);
        }
        r += k;
    }
    return true;
}

PngUnfilterWave::PngUnfilterWave(std::vector<uint8_t*> rows, const uint8_t* above, size_t rowBytes,
                                 size_t bpp)
    : rowList(std::move(rows)), firstAbove(above), rowBytes(rowBytes), bpp(bpp), width((rowBytes - 1) / bpp) {
    for (size_t r = 0; r < rowList.size();) {
        const uint8_t filter = rowList[r][0];
        if (filter > 4) {
            isSound = false;
            runList.clear();
            return;
        }
        size_t k = 1;
        if (filter != 0 && filter != 2)
            while (k < kSideBySideRows && r + k < rowList.size() && rowList[r + k][0] == filter) ++k;
        runList.push_back({r, uint8_t(k), filter});
        r += k;
    }
    progress = std::make_unique<Progress[]>(runList.size());
}

void PngUnfilterWave::await(size_t run, size_t pixels) const {
    if (run == 0) return;
    const std::atomic<size_t>& above = progress[run - 1].pixels;
    pixels = std::min(pixels, width);
    // The run above is a few microseconds ahead on a thread of its own; should that thread have lost
    // its processor, this one gives its own up rather than spin through a time slice.
    for (int spins = 0; above.load(std::memory_order_acquire) < pixels; ++spins) {
        if (spins < 256) {
#if defined(__SSE2__)
            _mm_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

void PngUnfilterWave::undo(size_t run) {
    // Pixels undone between two looks at the run above: small enough that the runs below start soon
    // after it, large enough that the looks cost nothing beside the work.
    constexpr size_t kStride = 256;
    const Run& r = runList[run];
    std::atomic<size_t>& done = progress[run].pixels;
    const uint8_t* above = r.first == 0 ? firstAbove : rowList[r.first - 1] + 1;
    uint8_t* const row = rowList[r.first] + 1;
    if (r.filter == 0) {
        done.store(width, std::memory_order_release);
        return;
    }
    if (r.filter == 2) {
        for (size_t x0 = 0; x0 < width; x0 += kStride) {
            const size_t x1 = std::min(width, x0 + kStride);
            await(run, x1);
            for (size_t i = x0 * bpp; i < x1 * bpp; ++i) row[i] = uint8_t(row[i] + above[i]);
            done.store(x1, std::memory_order_release);
        }
        return;
    }
#if defined(__SSE2__)
    if (const SideBySideSteps steps = stepsFor(bpp, r.filter, r.count)) {
        uint8_t* starts[kSideBySideRows];
        for (size_t j = 0; j < r.count; ++j) starts[j] = rowList[r.first + j] + 1;
        __m128i left[kSideBySideRows] = {}, upperLeft[kSideBySideRows] = {};
        // Row 0 undoes pixel t at step t and reads the pixel above it; the last row is count - 1 behind.
        const size_t total = width + r.count - 1;
        for (size_t t0 = 0; t0 < total;) {
            const size_t t1 = std::min(total, t0 + kStride);
            await(run, t1);
            steps(starts, above, width, t0, t1, left, upperLeft);
            done.store(t1 >= total ? width : t1 + 1 - std::min<size_t>(t1 + 1, r.count),
                       std::memory_order_release);
            t0 = t1;
        }
        return;
    }
#endif
    await(run, width);
    for (size_t j = 0; j < r.count; ++j) {
        uint8_t* cur = rowList[r.first + j] + 1;
        unfilterRowPlain(cur, j > 0 ? rowList[r.first + j - 1] + 1 : above, rowBytes - 1, bpp, r.filter);
    }
    done.store(width, std::memory_order_release);
}
