#include "lv_stars_exp.h"

#include "lv_engine_parallel.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_EXP_AVX2 1
#endif

namespace lve::stars_detail {

namespace {

void expPlain(const double* x, double* out, size_t i, size_t n) {
    for (; i < n; ++i) out[i] = std::exp(x[i]);
}

void argumentsPlain(const double* x, const double* y, size_t i, size_t n, double cx, double cy, double inv,
                    double* out) {
    for (; i < n; ++i) {
        const double d2 = (x[i] - cx) * (x[i] - cx) + (y[i] - cy) * (y[i] - cy);
        out[i] = -d2 * inv;
    }
}

void sumsPlain(const double* v, const double* w, const double* x, const double* y, size_t i, size_t n,
               double& sum, double& sx, double& sy) {
    for (; i < n; ++i) {
        const double wv = v[i] * w[i];
        sum += wv;
        sx += wv * x[i];
        sy += wv * y[i];
    }
}

#if LV_EXP_AVX2
// The products four at a time, their sums one after the other in the pixels' order (the target has
// no fused multiply-add, so nothing is contracted).
[[gnu::target("avx2")]] void sumsAvx2(const double* v, const double* w, const double* x, const double* y,
                                      size_t n, double& sum, double& sx, double& sy) {
    double a = sum, b = sx, c = sy;
    size_t i = 0;
    alignas(32) double wv[4], wx[4], wy[4];
    for (; i + 4 <= n; i += 4) {
        const __m256d p = _mm256_mul_pd(_mm256_loadu_pd(v + i), _mm256_loadu_pd(w + i));
        _mm256_store_pd(wv, p);
        _mm256_store_pd(wx, _mm256_mul_pd(p, _mm256_loadu_pd(x + i)));
        _mm256_store_pd(wy, _mm256_mul_pd(p, _mm256_loadu_pd(y + i)));
        for (int k = 0; k < 4; ++k) {
            a += wv[k];
            b += wx[k];
            c += wy[k];
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    sum = a;
    sx = b;
    sy = c;
    sumsPlain(v, w, x, y, i, n, sum, sx, sy);
}

// The target has no fused multiply-add: the products and sums stay apart, as in the plain loop.
[[gnu::target("avx2")]] void argumentsAvx2(const double* x, const double* y, size_t n, double cx, double cy,
                                           double inv, double* out) {
    const __m256d centreX = _mm256_set1_pd(cx), centreY = _mm256_set1_pd(cy), factor = _mm256_set1_pd(inv);
    const __m256d sign = _mm256_set1_pd(-0.0);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(x + i), centreX);
        const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(y + i), centreY);
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
        _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_xor_pd(d2, sign), factor));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    argumentsPlain(x, y, i, n, cx, cy, inv, out);
}

// The C library's exp (its FMA form): with N = 128, k = round(x N / ln 2) by the shift 1.5 x 2^52,
// r = x - k ln2 / N in two parts, and exp(x) = 2^(k / N) (1 + tail + r + r^2 (C2 + r C3) +
// r^4 (C4 + r C5)), 2^(k / N) from the table: tab[2j] the tail, tab[2j + 1] the bits of 2^(j / N)
// less j << 45, j = k mod N, the rest of k added to the exponent.
constexpr double kInvLn2N = 0x1.71547652b82fep0 * 128.0;
constexpr uint64_t kNegLn2HiN = 0xbf762e42fefa0000ull, kNegLn2LoN = 0xbd0cf79abc9e3b3aull;
constexpr uint64_t kC2 = 0x3fdffffffffffdbdull, kC3 = 0x3fc555555555543cull, kC4 = 0x3fa55555cf172b91ull,
                   kC5 = 0x3f81111167a4d017ull;
constexpr double kShift = 0x1.8p52;

alignas(32) constexpr uint64_t kTable[256] = {
    0x0000000000000000ull, 0x3ff0000000000000ull, 0x3c9b3b4f1a88bf6eull, 0x3feff63da9fb3335ull,
    0xbc7160139cd8dc5dull, 0x3fefec9a3e778061ull, 0xbc905e7a108766d1ull, 0x3fefe315e86e7f85ull,
    0x3c8cd2523567f613ull, 0x3fefd9b0d3158574ull, 0xbc8bce8023f98efaull, 0x3fefd06b29ddf6deull,
    0x3c60f74e61e6c861ull, 0x3fefc74518759bc8ull, 0x3c90a3e45b33d399ull, 0x3fefbe3ecac6f383ull,
    0x3c979aa65d837b6dull, 0x3fefb5586cf9890full, 0x3c8eb51a92fdeffcull, 0x3fefac922b7247f7ull,
    0x3c3ebe3d702f9cd1ull, 0x3fefa3ec32d3d1a2ull, 0xbc6a033489906e0bull, 0x3fef9b66affed31bull,
    0xbc9556522a2fbd0eull, 0x3fef9301d0125b51ull, 0xbc5080ef8c4eea55ull, 0x3fef8abdc06c31ccull,
    0xbc91c923b9d5f416ull, 0x3fef829aaea92de0ull, 0x3c80d3e3e95c55afull, 0x3fef7a98c8a58e51ull,
    0xbc801b15eaa59348ull, 0x3fef72b83c7d517bull, 0xbc8f1ff055de323dull, 0x3fef6af9388c8deaull,
    0x3c8b898c3f1353bfull, 0x3fef635beb6fcb75ull, 0xbc96d99c7611eb26ull, 0x3fef5be084045cd4ull,
    0x3c9aecf73e3a2f60ull, 0x3fef54873168b9aaull, 0xbc8fe782cb86389dull, 0x3fef4d5022fcd91dull,
    0x3c8a6f4144a6c38dull, 0x3fef463b88628cd6ull, 0x3c807a05b0e4047dull, 0x3fef3f49917ddc96ull,
    0x3c968efde3a8a894ull, 0x3fef387a6e756238ull, 0x3c875e18f274487dull, 0x3fef31ce4fb2a63full,
    0x3c80472b981fe7f2ull, 0x3fef2b4565e27cddull, 0xbc96b87b3f71085eull, 0x3fef24dfe1f56381ull,
    0x3c82f7e16d09ab31ull, 0x3fef1e9df51fdee1ull, 0xbc3d219b1a6fbffaull, 0x3fef187fd0dad990ull,
    0x3c8b3782720c0ab4ull, 0x3fef1285a6e4030bull, 0x3c6e149289cecb8full, 0x3fef0cafa93e2f56ull,
    0x3c834d754db0abb6ull, 0x3fef06fe0a31b715ull, 0x3c864201e2ac744cull, 0x3fef0170fc4cd831ull,
    0x3c8fdd395dd3f84aull, 0x3feefc08b26416ffull, 0xbc86a3803b8e5b04ull, 0x3feef6c55f929ff1ull,
    0xbc924aedcc4b5068ull, 0x3feef1a7373aa9cbull, 0xbc9907f81b512d8eull, 0x3feeecae6d05d866ull,
    0xbc71d1e83e9436d2ull, 0x3feee7db34e59ff7ull, 0xbc991919b3ce1b15ull, 0x3feee32dc313a8e5ull,
    0x3c859f48a72a4c6dull, 0x3feedea64c123422ull, 0xbc9312607a28698aull, 0x3feeda4504ac801cull,
    0xbc58a78f4817895bull, 0x3feed60a21f72e2aull, 0xbc7c2c9b67499a1bull, 0x3feed1f5d950a897ull,
    0x3c4363ed60c2ac11ull, 0x3feece086061892dull, 0x3c9666093b0664efull, 0x3feeca41ed1d0057ull,
    0x3c6ecce1daa10379ull, 0x3feec6a2b5c13cd0ull, 0x3c93ff8e3f0f1230ull, 0x3feec32af0d7d3deull,
    0x3c7690cebb7aafb0ull, 0x3feebfdad5362a27ull, 0x3c931dbdeb54e077ull, 0x3feebcb299fddd0dull,
    0xbc8f94340071a38eull, 0x3feeb9b2769d2ca7ull, 0xbc87deccdc93a349ull, 0x3feeb6daa2cf6642ull,
    0xbc78dec6bd0f385full, 0x3feeb42b569d4f82ull, 0xbc861246ec7b5cf6ull, 0x3feeb1a4ca5d920full,
    0x3c93350518fdd78eull, 0x3feeaf4736b527daull, 0x3c7b98b72f8a9b05ull, 0x3feead12d497c7fdull,
    0x3c9063e1e21c5409ull, 0x3feeab07dd485429ull, 0x3c34c7855019c6eaull, 0x3feea9268a5946b7ull,
    0x3c9432e62b64c035ull, 0x3feea76f15ad2148ull, 0xbc8ce44a6199769full, 0x3feea5e1b976dc09ull,
    0xbc8c33c53bef4da8ull, 0x3feea47eb03a5585ull, 0xbc845378892be9aeull, 0x3feea34634ccc320ull,
    0xbc93cedd78565858ull, 0x3feea23882552225ull, 0x3c5710aa807e1964ull, 0x3feea155d44ca973ull,
    0xbc93b3efbf5e2228ull, 0x3feea09e667f3bcdull, 0xbc6a12ad8734b982ull, 0x3feea012750bdabfull,
    0xbc6367efb86da9eeull, 0x3fee9fb23c651a2full, 0xbc80dc3d54e08851ull, 0x3fee9f7df9519484ull,
    0xbc781f647e5a3ecfull, 0x3fee9f75e8ec5f74ull, 0xbc86ee4ac08b7db0ull, 0x3fee9f9a48a58174ull,
    0xbc8619321e55e68aull, 0x3fee9feb564267c9ull, 0x3c909ccb5e09d4d3ull, 0x3feea0694fde5d3full,
    0xbc7b32dcb94da51dull, 0x3feea11473eb0187ull, 0x3c94ecfd5467c06bull, 0x3feea1ed0130c132ull,
    0x3c65ebe1abd66c55ull, 0x3feea2f336cf4e62ull, 0xbc88a1c52fb3cf42ull, 0x3feea427543e1a12ull,
    0xbc9369b6f13b3734ull, 0x3feea589994cce13ull, 0xbc805e843a19ff1eull, 0x3feea71a4623c7adull,
    0xbc94d450d872576eull, 0x3feea8d99b4492edull, 0x3c90ad675b0e8a00ull, 0x3feeaac7d98a6699ull,
    0x3c8db72fc1f0eab4ull, 0x3feeace5422aa0dbull, 0xbc65b6609cc5e7ffull, 0x3feeaf3216b5448cull,
    0x3c7bf68359f35f44ull, 0x3feeb1ae99157736ull, 0xbc93091fa71e3d83ull, 0x3feeb45b0b91ffc6ull,
    0xbc5da9b88b6c1e29ull, 0x3feeb737b0cdc5e5ull, 0xbc6c23f97c90b959ull, 0x3feeba44cbc8520full,
    0xbc92434322f4f9aaull, 0x3feebd829fde4e50ull, 0xbc85ca6cd7668e4bull, 0x3feec0f170ca07baull,
    0x3c71affc2b91ce27ull, 0x3feec49182a3f090ull, 0x3c6dd235e10a73bbull, 0x3feec86319e32323ull,
    0xbc87c50422622263ull, 0x3feecc667b5de565ull, 0x3c8b1c86e3e231d5ull, 0x3feed09bec4a2d33ull,
    0xbc91bbd1d3bcbb15ull, 0x3feed503b23e255dull, 0x3c90cc319cee31d2ull, 0x3feed99e1330b358ull,
    0x3c8469846e735ab3ull, 0x3feede6b5579fdbfull, 0xbc82dfcd978e9db4ull, 0x3feee36bbfd3f37aull,
    0x3c8c1a7792cb3387ull, 0x3feee89f995ad3adull, 0xbc907b8f4ad1d9faull, 0x3feeee07298db666ull,
    0xbc55c3d956dcaebaull, 0x3feef3a2b84f15fbull, 0xbc90a40e3da6f640ull, 0x3feef9728de5593aull,
    0xbc68d6f438ad9334ull, 0x3feeff76f2fb5e47ull, 0xbc91eee26b588a35ull, 0x3fef05b030a1064aull,
    0x3c74ffd70a5fddcdull, 0x3fef0c1e904bc1d2ull, 0xbc91bdfbfa9298acull, 0x3fef12c25bd71e09ull,
    0x3c736eae30af0cb3ull, 0x3fef199bdd85529cull, 0x3c8ee3325c9ffd94ull, 0x3fef20ab5fffd07aull,
    0x3c84e08fd10959acull, 0x3fef27f12e57d14bull, 0x3c63cdaf384e1a67ull, 0x3fef2f6d9406e7b5ull,
    0x3c676b2c6c921968ull, 0x3fef3720dcef9069ull, 0xbc808a1883ccb5d2ull, 0x3fef3f0b555dc3faull,
    0xbc8fad5d3ffffa6full, 0x3fef472d4a07897cull, 0xbc900dae3875a949ull, 0x3fef4f87080d89f2ull,
    0x3c74a385a63d07a7ull, 0x3fef5818dcfba487ull, 0xbc82919e2040220full, 0x3fef60e316c98398ull,
    0x3c8e5a50d5c192acull, 0x3fef69e603db3285ull, 0x3c843a59ac016b4bull, 0x3fef7321f301b460ull,
    0xbc82d52107b43e1full, 0x3fef7c97337b9b5full, 0xbc892ab93b470dc9ull, 0x3fef864614f5a129ull,
    0x3c74b604603a88d3ull, 0x3fef902ee78b3ff6ull, 0x3c83c5ec519d7271ull, 0x3fef9a51fbc74c83ull,
    0xbc8ff7128fd391f0ull, 0x3fefa4afa2a490daull, 0xbc8dae98e223747dull, 0x3fefaf482d8e67f1ull,
    0x3c8ec3bc41aa2008ull, 0x3fefba1bee615a27ull, 0x3c842b94c3a9eb32ull, 0x3fefc52b376bba97ull,
    0x3c8a64a931d185eeull, 0x3fefd0765b6e4540ull, 0xbc8e37bae43be3edull, 0x3fefdbfdad9cbe14ull,
    0x3c77893b4d91cd9dull, 0x3fefe7c1819e90d8ull, 0x3c5305c14160cc89ull, 0x3feff3c22b8f71f1ull,
};

double fromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Every operation is the library's: the fused ones as _mm256_fmadd_pd, the others alone; no
// product here feeds a sum outside a fused operation, so nothing is contracted either.
[[gnu::target("avx2,fma")]] void expAvx2Fma(const double* x, double* out, size_t n) {
    const __m256d invLn2N = _mm256_set1_pd(kInvLn2N), shift = _mm256_set1_pd(kShift);
    const __m256d negLn2HiN = _mm256_set1_pd(fromBits(kNegLn2HiN)),
                  negLn2LoN = _mm256_set1_pd(fromBits(kNegLn2LoN));
    const __m256d c2 = _mm256_set1_pd(fromBits(kC2)), c3 = _mm256_set1_pd(fromBits(kC3)),
                  c4 = _mm256_set1_pd(fromBits(kC4)), c5 = _mm256_set1_pd(fromBits(kC5));
    const __m256i low = _mm256_set1_epi64x(0x3c9), span = _mm256_set1_epi64x(0x3e),
                  top11 = _mm256_set1_epi64x(0x7ff), index = _mm256_set1_epi64x(0x7f);
    const long long* table = reinterpret_cast<const long long*>(kTable);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        // abstop - 0x3c9 as an unsigned number at most 0x3e: 2^-54 <= |x| < 512.
        const __m256i abstop = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(v), 52), top11);
        const __m256i off = _mm256_sub_epi64(abstop, low);
        // off > span as unsigned: off is in [-0x3c9, 0x436], so signed compares tell it.
        const __m256i outside =
            _mm256_or_si256(_mm256_cmpgt_epi64(off, span), _mm256_cmpgt_epi64(_mm256_setzero_si256(), off));
        if (!_mm256_testz_si256(outside, outside)) {
            expPlain(x, out, i, i + 4);
            continue;
        }
        __m256d kd = _mm256_fmadd_pd(v, invLn2N, shift);
        const __m256i ki = _mm256_castpd_si256(kd);
        kd = _mm256_sub_pd(kd, shift);
        __m256d r = _mm256_fmadd_pd(kd, negLn2HiN, v);
        r = _mm256_fmadd_pd(kd, negLn2LoN, r);
        const __m256i twice = _mm256_slli_epi64(_mm256_and_si256(ki, index), 1);
        const __m256i topBits = _mm256_slli_epi64(ki, 45);
        const __m256d tail = _mm256_castsi256_pd(_mm256_i64gather_epi64(table, twice, 8));
        const __m256i sbits = _mm256_add_epi64(_mm256_i64gather_epi64(table + 1, twice, 8), topBits);
        const __m256d p23 = _mm256_fmadd_pd(r, c3, c2);
        const __m256d tailR = _mm256_add_pd(r, tail);
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d p45 = _mm256_fmadd_pd(r, c5, c4);
        const __m256d lower = _mm256_fmadd_pd(p23, r2, tailR);
        const __m256d r4 = _mm256_mul_pd(r2, r2);
        const __m256d tmp = _mm256_fmadd_pd(r4, p45, lower);
        const __m256d scale = _mm256_castsi256_pd(sbits);
        _mm256_storeu_pd(out + i, _mm256_fmadd_pd(scale, tmp, scale));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    expPlain(x, out, i, n);
}

// The window's weights and sums in one pass, eight pixels at a time: the arguments as
// argumentsAvx2 forms them (nothing contracted, hence no fp-contract here, where the target has
// FMA), their exponentials by expAvx2Fma's steps (its table read by plain loads), the products as sumsAvx2
// forms them, and the sums one after the other in the pixels' order. A block with an argument the vector
// steps leave to the library takes the library's exp for all of its eight. In one pass the exponentials of
// the next block are worked out while the additions of this one wait on each other; apart, each pass waited
// on its own (the exponentials were most of a star centre's time).
[[gnu::target("avx2,fma,avx512f,avx512vl"), gnu::optimize("fp-contract=off")]] void
centroidSumsAvx512(const double* x, const double* y, const double* v, size_t n, double cx, double cy,
                   double inv, double& sum, double& sx, double& sy) {
    const __m512d centreX = _mm512_set1_pd(cx), centreY = _mm512_set1_pd(cy), factor = _mm512_set1_pd(inv);
    const __m512d sign = _mm512_set1_pd(-0.0);
    const __m512d invLn2N = _mm512_set1_pd(kInvLn2N), shift = _mm512_set1_pd(kShift);
    const __m512d negLn2HiN = _mm512_set1_pd(fromBits(kNegLn2HiN)),
                  negLn2LoN = _mm512_set1_pd(fromBits(kNegLn2LoN));
    const __m512d c2 = _mm512_set1_pd(fromBits(kC2)), c3 = _mm512_set1_pd(fromBits(kC3)),
                  c4 = _mm512_set1_pd(fromBits(kC4)), c5 = _mm512_set1_pd(fromBits(kC5));
    const __m512i low = _mm512_set1_epi64(0x3c9), span = _mm512_set1_epi64(0x3e),
                  top11 = _mm512_set1_epi64(0x7ff), index = _mm512_set1_epi64(0x7f);
    // Every lane, through the masked forms: the plain ones start from an undefined register, which
    // this compiler takes for one read uninitialised.
    const __mmask8 all = 0xff;
    double a = sum, b = sx, c = sy;
    alignas(64) double arg[8], wv[8], wx[8], wy[8];
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d px = _mm512_loadu_pd(x + i), py = _mm512_loadu_pd(y + i);
        const __m512d dx = _mm512_sub_pd(px, centreX), dy = _mm512_sub_pd(py, centreY);
        const __m512d d2 = _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy));
        const __m512d t =
            _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(d2), _mm512_castpd_si512(sign))); // -d2
        const __m512d e = _mm512_mul_pd(t, factor);
        // abstop - 0x3c9 as an unsigned number at most 0x3e: 2^-54 <= |e| < 512.
        const __m512i abstop =
            _mm512_and_si512(_mm512_maskz_srli_epi64(all, _mm512_castpd_si512(e), 52), top11);
        const __mmask8 outside = _mm512_cmpgt_epu64_mask(_mm512_sub_epi64(abstop, low), span);
        __m512d weight;
        if (outside) {
            _mm512_store_pd(arg, e);
            alignas(64) double w8[8];
            for (int k = 0; k < 8; ++k) w8[k] = std::exp(arg[k]);
            weight = _mm512_load_pd(w8);
        } else {
            __m512d kd = _mm512_fmadd_pd(e, invLn2N, shift);
            const __m512i ki = _mm512_castpd_si512(kd);
            kd = _mm512_sub_pd(kd, shift);
            __m512d r = _mm512_fmadd_pd(kd, negLn2HiN, e);
            r = _mm512_fmadd_pd(kd, negLn2LoN, r);
            const __m512i j = _mm512_and_si512(ki, index);
            const __m512i topBits = _mm512_maskz_slli_epi64(all, ki, 45);
            // The table's entries by plain loads: a gather of eight values cost this processor about
            // forty cycles, more than the rest of eight exponentials.
            alignas(64) uint64_t at[8], tails[8], scales[8];
            _mm512_store_si512(at, j);
            for (int k = 0; k < 8; ++k) {
                tails[k] = kTable[2 * at[k]];
                scales[k] = kTable[2 * at[k] + 1];
            }
            const __m512d tail = _mm512_load_pd(tails);
            const __m512i sbits = _mm512_add_epi64(_mm512_load_si512(scales), topBits);
            const __m512d p23 = _mm512_fmadd_pd(r, c3, c2);
            const __m512d tailR = _mm512_add_pd(r, tail);
            const __m512d r2 = _mm512_mul_pd(r, r);
            const __m512d p45 = _mm512_fmadd_pd(r, c5, c4);
            const __m512d lower = _mm512_fmadd_pd(p23, r2, tailR);
            const __m512d r4 = _mm512_mul_pd(r2, r2);
            const __m512d tmp = _mm512_fmadd_pd(r4, p45, lower);
            const __m512d scale = _mm512_castsi512_pd(sbits);
            weight = _mm512_fmadd_pd(scale, tmp, scale);
        }
        const __m512d p = _mm512_mul_pd(_mm512_loadu_pd(v + i), weight);
        _mm512_store_pd(wv, p);
        _mm512_store_pd(wx, _mm512_mul_pd(p, px));
        _mm512_store_pd(wy, _mm512_mul_pd(p, py));
        for (int k = 0; k < 8; ++k) {
            a += wv[k];
            b += wx[k];
            c += wy[k];
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    for (; i < n; ++i) {
        const double d2 = (x[i] - cx) * (x[i] - cx) + (y[i] - cy) * (y[i] - cy);
        const double p = v[i] * std::exp(-d2 * inv);
        a += p;
        b += p * x[i];
        c += p * y[i];
    }
    sum = a;
    sx = b;
    sy = c;
}
#endif

} // namespace

bool expOfEachIsVectored() {
#if LV_EXP_AVX2
    return detail::haveAvx2Fma();
#else
    return false;
#endif
}

void expOfEach(const double* x, double* out, size_t n) {
#if LV_EXP_AVX2
    if (detail::haveAvx2Fma()) return expAvx2Fma(x, out, n);
#endif
    expPlain(x, out, 0, n);
}

void windowWeights(const double* x, const double* y, size_t n, double cx, double cy, double inv,
                   double* out) {
#if LV_EXP_AVX2
    if (detail::haveAvx2())
        argumentsAvx2(x, y, n, cx, cy, inv, out);
    else
#endif
        argumentsPlain(x, y, 0, n, cx, cy, inv, out);
    expOfEach(out, out, n);
}

void windowSums(const double* v, const double* w, const double* x, const double* y, size_t n, double& sum,
                double& sx, double& sy) {
#if LV_EXP_AVX2
    if (detail::haveAvx2()) return sumsAvx2(v, w, x, y, n, sum, sx, sy);
#endif
    sumsPlain(v, w, x, y, 0, n, sum, sx, sy);
}

void windowCentroidSums(const double* x, const double* y, const double* v, size_t n, double cx, double cy,
                        double inv, double* weight, double& sum, double& sx, double& sy) {
#if LV_EXP_AVX2
    if (detail::haveAvx512Vl()) return centroidSumsAvx512(x, y, v, n, cx, cy, inv, sum, sx, sy);
#endif
    windowWeights(x, y, n, cx, cy, inv, weight);
    windowSums(v, weight, x, y, n, sum, sx, sy);
}

} // namespace lve::stars_detail
