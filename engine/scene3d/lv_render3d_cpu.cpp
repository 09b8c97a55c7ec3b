// The point-cloud renderer on the processor: stratified splats of every cloud
// point, star sprites or point splats, the near-focus blur and the clamp. It
// is the reference the OpenGL renderer reproduces step for step.
//
// Each worker owns one accumulation buffer, so nothing is locked; the buffers
// are summed in worker order after the join, which makes a frame
// reproducible for a fixed thread count.
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_render3d.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

namespace lve {

namespace {

constexpr int kMaxThreads = 8;

// Everything a worker needs that is fixed for one frame.
struct Frame {
    int W = 1;
    int H = 1;
    Projector proj;
    CameraBasis card; // roll-free basis: the flat card faces the camera without its roll
    double focal = 0.0;
    double unit = 1.0;
    int samples = 1;
    double refD = 0.96;
    double invRefD = 1.0 / 0.96;
    double zMid = 0.0;
    double k3d = 1.0;
    double cellSize = 0.0;
    double pixelSize = 0.0;
    const Render3DParams* params = nullptr;
};

// One worker's accumulation buffer: W x H pixels of three interleaved floats
// (a splat touches all three channels of a pixel, so they share a cache line),
// plus the scratch of its wide splats.
struct Buffer {
    float* rgb = nullptr;
    int W = 1;
    int H = 1;
    // The rows [y0, y1) this buffer's owner writes: all of them, or one band of a frame whose one
    // buffer several threads fill (each pixel then gets its light in the same order as on one).
    int y0 = 0;
    int y1 = 1;
    std::vector<double> wx; // Gaussian factor per column of the current splat
    std::vector<double> wy; // and per row

    void add(int i, int j, float r, float g, float b) {
        float* p = rgb + (size_t(j) * size_t(W) + size_t(i)) * 3;
        p[0] += r;
        p[1] += g;
        p[2] += b;
    }
};

// floor(v) as an int for v well inside the int range: truncation corrected
// for negative values (cheaper than std::floor on the baseline instruction set).
inline int floorToInt(double v) {
    const int i = int(v);
    return i - (v < double(i) ? 1 : 0);
}

// The four pixels of a bilinear splat: (i, j) at the top left and the
// weights of (i, j), (i + 1, j), (i, j + 1) and (i + 1, j + 1).
struct BilinearTap {
    int i = 0;
    int j = 0;
    float w[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Adds light (r, g, b) through the tap's weights; pixels outside the frame are skipped.
[[gnu::always_inline]] inline void depositBilinear(Buffer& buf, const BilinearTap& t, float r, float g,
                                                   float b) {
    const int W = buf.W, Y0 = buf.y0, Y1 = buf.y1, i = t.i, j = t.j;
    const float w00 = t.w[0], w10 = t.w[1], w01 = t.w[2], w11 = t.w[3];
    if (i >= 0 && i + 1 < W && j >= Y0 && j + 1 < Y1) {
        // The common case: all four pixels inside.
        float* p = buf.rgb + (size_t(j) * size_t(W) + size_t(i)) * 3;
        float* q = p + size_t(W) * 3;
        p[0] += r * w00, p[1] += g * w00, p[2] += b * w00;
        p[3] += r * w10, p[4] += g * w10, p[5] += b * w10;
        q[0] += r * w01, q[1] += g * w01, q[2] += b * w01;
        q[3] += r * w11, q[4] += g * w11, q[5] += b * w11;
        return;
    }
    const bool i0 = i >= 0 && i < W, i1 = i + 1 >= 0 && i + 1 < W;
    if (j >= Y0 && j < Y1) {
        if (i0) buf.add(i, j, r * w00, g * w00, b * w00);
        if (i1) buf.add(i + 1, j, r * w10, g * w10, b * w10);
    }
    if (j + 1 >= Y0 && j + 1 < Y1) {
        if (i0) buf.add(i, j + 1, r * w01, g * w01, b * w01);
        if (i1) buf.add(i + 1, j + 1, r * w11, g * w11, b * w11);
    }
}

// Deposits light (r, g, b) at screen position (sx, sy) with a radius below one
// pixel: bilinear over the four pixels around it, the whole light kept.
inline void splatBilinear(Buffer& buf, double sx, double sy, float r, float g, float b) {
    const double X = sx - 0.5, Y = sy - 0.5;
    if (!(X >= -2.0 && X <= double(buf.W) && Y >= -2.0 && Y <= double(buf.H))) return;
    BilinearTap t;
    t.i = floorToInt(X);
    t.j = floorToInt(Y);
    const float fx = float(X - double(t.i)), fy = float(Y - double(t.j));
    t.w[0] = (1.0f - fx) * (1.0f - fy);
    t.w[1] = fx * (1.0f - fy);
    t.w[2] = (1.0f - fx) * fy;
    t.w[3] = fx * fy;
    depositBilinear(buf, t, r, g, b);
}

// Deposits light (r, g, b) at screen position (sx, sy) with radius rad:
// bilinear below one pixel of radius, else a truncated Gaussian of sigma
// rad / 2 cut at the radius and not renormalised.
void splat(Buffer& buf, double sx, double sy, double rad, double r, double g, double b) {
    const int W = buf.W;
    if (!(rad >= 1.0)) {
        splatBilinear(buf, sx, sy, float(r), float(g), float(b));
        return;
    }
    const double c0 = std::max(0.0, std::floor(sx - rad));
    const double c1 = std::min(double(W - 1), std::ceil(sx + rad));
    const double r0 = std::max(double(buf.y0), std::floor(sy - rad));
    const double r1 = std::min(double(buf.y1 - 1), std::ceil(sy + rad));
    if (!(c0 <= c1 && r0 <= r1)) return;
    const int i0 = int(c0), i1 = int(c1), j0 = int(r0), j1 = int(r1);
    const double sigma = 0.5 * rad;
    const double inv2s2 = 1.0 / (2.0 * sigma * sigma);
    const double norm = 1.0 / (2.0 * std::numbers::pi * sigma * sigma);
    const double rad2 = rad * rad;
    // exp(-(dx^2 + dy^2) k) = exp(-dx^2 k) exp(-dy^2 k): one exponential per
    // column and per row instead of one per pixel.
    for (int i = i0; i <= i1; ++i) {
        const double dx = double(i) + 0.5 - sx;
        buf.wx[size_t(i - i0)] = std::exp(-dx * dx * inv2s2);
    }
    for (int j = j0; j <= j1; ++j) {
        const double dy = double(j) + 0.5 - sy;
        buf.wy[size_t(j - j0)] = std::exp(-dy * dy * inv2s2) * norm;
    }
    for (int j = j0; j <= j1; ++j) {
        const double dy = double(j) + 0.5 - sy;
        const double left = rad2 - dy * dy;
        if (left < 0.0) continue;
        const double wy = buf.wy[size_t(j - j0)];
        float* row = buf.rgb + size_t(j) * size_t(W) * 3;
        for (int i = i0; i <= i1; ++i) {
            const double dx = double(i) + 0.5 - sx;
            if (dx * dx > left) continue;
            const double k = buf.wx[size_t(i - i0)] * wy;
            float* p = row + size_t(i) * 3;
            p[0] += float(r * k);
            p[1] += float(g * k);
            p[2] += float(b * k);
        }
    }
}

// Four lanes of doubles, floats and 32-bit integers. The compiler maps them
// to whatever vector registers the target has (the loop is built twice, for
// the baseline and for AVX2, without fused multiply-adds); every lane does
// exactly the arithmetic of the one-sample formula, so the frame does not
// depend on the variant.
using V4d = double __attribute__((vector_size(32)));
using V4f = float __attribute__((vector_size(16)));
using V4u = uint32_t __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));

// One draw of four sample random streams (see SampleRandom::draw).
[[gnu::always_inline]] inline V4f drawLanes(V4u& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return __builtin_convertvector(s & 0xFFFFFFu, V4f) / 16777216.0f;
}

// All samples of cloud point p, four at a time: their positions are placed
// side by side, then each sample that is seen is splatted.
[[gnu::always_inline]] inline void drawCloudPoint(const Frame& f, Buffer& buf, const CloudPoint& pt,
                                                  uint32_t p) {
    const Render3DParams& rp = *f.params;
    const double thickness = rp.thickness;
    const bool spread = thickness > 0.0;
    const double nearFade = rp.nearFade;
    const bool fade = nearFade > 0.0;
    const int N = f.samples;
    const double invN = 1.0 / double(N);
    const double W = f.W, H = f.H;
    const Vec3d& F = f.proj.basis.forward;
    const Vec3d& R = f.proj.basis.right;
    const Vec3d& U = f.proj.basis.up;
    const Vec3d& pos = f.proj.pos;
    const double zBase = double(pt.z) - f.zMid;
    const double px = pt.x, py = pt.y;
    const double r = pt.r, g = pt.g, b = pt.b;
    const double exposure = rp.exposure, cloudSize = rp.cloudSize;

    for (int k0 = 0; k0 < N; k0 += 4) {
        const V4u k = V4u{0, 1, 2, 3} + uint32_t(k0);
        V4u s = p * 2654435761u + k * 40503u + 1u;
        V4d zDev = zBase - V4d{};
        if (spread) {
            const V4f u = (__builtin_convertvector(k, V4f) + drawLanes(s)) / float(N);
            zDev += (__builtin_convertvector(u, V4d) - 0.5) * thickness;
        }
        const V4d zz = f.zMid + zDev;
        const V4d scale = (zz + f.refD) * f.invRefD;
        const V4d fp = f.cellSize * scale;
        const V4d ox = px * scale + (__builtin_convertvector(drawLanes(s), V4d) - 0.5) * fp;
        const V4d oy = py * scale + (__builtin_convertvector(drawLanes(s), V4d) - 0.5) * fp;

        V4d wx = ox, wy = oy, wz = zz;
        if (f.k3d != 1.0) {
            // The flat card faces the camera and pivots about the plane z = zMid.
            const Vec3d& Rb = f.card.right;
            const Vec3d& Ub = f.card.up;
            const Vec3d& Fb = f.card.forward;
            const V4d bx = Rb.x * ox - Ub.x * oy + Fb.x * zDev;
            const V4d by = Rb.y * ox - Ub.y * oy + Fb.y * zDev;
            const V4d bz = Rb.z * ox - Ub.z * oy + Fb.z * zDev + f.zMid;
            wx = bx + (ox - bx) * f.k3d;
            wy = by + (oy - by) * f.k3d;
            wz = bz + (zz - bz) * f.k3d;
        }

        const V4d dx = wx - pos.x, dy = wy - pos.y, dz = wz - pos.z;
        const V4d cz = dx * F.x + dy * F.y + dz * F.z;
        const V4d inv = 1.0 / cz;
        const V4d sx = f.proj.halfW + f.focal * (dx * R.x + dy * R.y + dz * R.z) * inv;
        const V4d sy = f.proj.halfH - f.focal * (dx * U.x + dy * U.y + dz * U.z) * inv;
        const V4d q = cz / nearFade;
        const V4d spacing = f.focal * fp * inv;
        const V4d radius = cloudSize * spacing;
        const V4d light = exposure * spacing * spacing * invN;
        // Near fade: smoothstep of cz / nearFade below nearFade.
        const V4d one = V4d{} + 1.0;
        const V4d nearK = fade ? (cz < nearFade ? q * q * (3.0 - 2.0 * q) : one) : one;
        const V4d flux = light * nearK;

        // The bilinear splat's pixel, weights and light, for the lanes whose
        // radius stays below a pixel (positions far outside the frame, or not
        // numbers, are held near it first: those lanes are culled below).
        const V4d X = sx - 0.5, Y = sy - 0.5;
        const V4d lo = V4d{} - 4.0, hiX = V4d{} + (W + 4.0), hiY = V4d{} + (H + 4.0);
        const V4d Xc = X >= -4.0 ? (X <= W + 4.0 ? X : hiX) : lo; // NaN goes to lo
        const V4d Yc = Y >= -4.0 ? (Y <= H + 4.0 ? Y : hiY) : lo;
        V4i ix = __builtin_convertvector(Xc, V4i), iy = __builtin_convertvector(Yc, V4i);
        ix += __builtin_convertvector(Xc < __builtin_convertvector(ix, V4d), V4i); // floor for negatives
        iy += __builtin_convertvector(Yc < __builtin_convertvector(iy, V4d), V4i);
        const V4f fx = __builtin_convertvector(Xc - __builtin_convertvector(ix, V4d), V4f);
        const V4f fy = __builtin_convertvector(Yc - __builtin_convertvector(iy, V4d), V4f);
        const V4f w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
        const V4f w01 = (1.0f - fx) * fy, w11 = fx * fy;
        const V4f lr = __builtin_convertvector(r * flux, V4f);
        const V4f lg = __builtin_convertvector(g * flux, V4f);
        const V4f lb = __builtin_convertvector(b * flux, V4f);

        const int lanes = std::min(4, N - k0);
        for (int l = 0; l < lanes; ++l) {
            if (!(cz[l] > kMinViewDepth)) continue;
            if (fade && cz[l] < nearFade && !(q[l] > 0.0)) continue;
            const double x = sx[l], y = sy[l], rad = radius[l];
            if (!(x >= -rad && x <= W + rad && y >= -rad && y <= H + rad)) continue;
            if (rad < 1.0) {
                const BilinearTap tap{ix[l], iy[l], {w00[l], w10[l], w01[l], w11[l]}};
                depositBilinear(buf, tap, lr[l], lg[l], lb[l]);
            } else {
                splat(buf, x, y, rad, r * flux[l], g * flux[l], b * flux[l]);
            }
        }
    }
}

// Cloud points t, t + T, t + 2T, ... into one worker's buffer. The first worker's first band
// stores how far it got in the frame's progress counter, when there is one, every 65,536 points
// (the order of the points, and so the bytes, stay the same).
[[gnu::always_inline]] inline void drawCloudShare(const Frame& f, Buffer& buf,
                                                  const std::vector<CloudPoint>& cloud, size_t t, size_t T) {
    const size_t n = cloud.size();
    std::atomic<int>* progress = t == 0 && buf.y0 == 0 ? f.params->progressPermille : nullptr;
    constexpr size_t kPointsPerReport = size_t(1) << 16;
    size_t p = t;
    while (p < n) {
        const size_t stop = progress ? std::min(n, p + kPointsPerReport * T) : n;
        for (; p < stop; p += T) drawCloudPoint(f, buf, cloud[p], uint32_t(p));
        if (progress) progress->store(int(uint64_t(1000) * std::min(p, n) / n), std::memory_order_relaxed);
    }
}

void drawCloudShareBase(const Frame& f, Buffer& buf, const std::vector<CloudPoint>& cloud, size_t t,
                        size_t T) {
    drawCloudShare(f, buf, cloud, t, T);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void drawCloudShareAvx2(const Frame& f, Buffer& buf,
                                                const std::vector<CloudPoint>& cloud, size_t t, size_t T) {
    drawCloudShare(f, buf, cloud, t, T);
}
#endif

// Bilinear sample of a sprite plane with the neighbour clamped at the edge.
struct SpriteTap {
    size_t i00, i10, i01, i11; // pixel indices of the four neighbours
    double tx, ty;

    double of(const float* v, size_t stride, int c) const {
        const double a = v[i00 * stride + size_t(c)], b = v[i10 * stride + size_t(c)];
        const double d = v[i01 * stride + size_t(c)], e = v[i11 * stride + size_t(c)];
        const double top = a + (b - a) * tx;
        const double bottom = d + (e - d) * tx;
        return top + (bottom - top) * ty;
    }
};

void drawStar(const Frame& f, Buffer& buf, const StarPoint& st) {
    const Render3DParams& rp = *f.params;
    const double scale = (double(st.z) + f.refD) * f.invRefD;
    double sx = 0.0, sy = 0.0, cz = 0.0;
    if (!f.proj.project(double(st.x) * scale, double(st.y) * scale, double(st.z), sx, sy, cz)) return;
    const double want = f.focal * f.pixelSize * scale / cz;
    const double draw = std::min(want, double(rp.starMaxScale) * f.unit);

    const int bw = st.spriteW, bh = st.spriteH;
    const int ch = std::max(1, st.spriteChannels);
    const size_t n = bw > 0 && bh > 0 ? size_t(bw) * size_t(bh) : 0;
    // A colour list shorter than its box cannot be sampled: such a star is
    // drawn as a point. An alpha list shorter than the box counts as opaque,
    // as scene building treats it.
    const bool sprite = n > 0 && !st.spriteColour.empty() && st.spriteColour.size() / size_t(ch) >= n;
    const double sw = double(bw) * draw, sh = double(bh) * draw;
    if (sprite && sw >= 2.0 && sh >= 2.0) {
        const double x0 = sx - 0.5 * sw, y0 = sy - 0.5 * sh;
        const double ratio = want / draw;
        const double comp = ratio * ratio * double(rp.starExposure);
        const double c0 = std::max(0.0, std::floor(x0));
        const double c1 = std::min(double(f.W - 1), std::ceil(x0 + sw));
        const double r0 = std::max(double(buf.y0), std::floor(y0));
        const double r1 = std::min(double(buf.y1 - 1), std::ceil(y0 + sh));
        if (!(c0 <= c1 && r0 <= r1)) return;
        const bool masked = st.spriteAlpha.size() >= n;
        const float* colour = st.spriteColour.data();
        const float* alpha = st.spriteAlpha.data();
        const int c1i = ch >= 3 ? 1 : 0, c2i = ch >= 3 ? 2 : 0;
        const double invDraw = 1.0 / draw;
        for (int j = int(r0); j <= int(r1); ++j) {
            const double v = (double(j) + 0.5 - y0) * invDraw - 0.5;
            if (!(v >= -0.5 && v <= double(bh) - 0.5)) continue;
            const double vc = std::clamp(v, 0.0, double(bh - 1));
            const int vy = int(std::floor(vc));
            const int vy1 = std::min(vy + 1, bh - 1);
            for (int i = int(c0); i <= int(c1); ++i) {
                const double u = (double(i) + 0.5 - x0) * invDraw - 0.5;
                if (!(u >= -0.5 && u <= double(bw) - 0.5)) continue;
                const double edge = std::min({u + 0.5, v + 0.5, double(bw) - 0.5 - u, double(bh) - 0.5 - v});
                if (!(edge > 0.0)) continue;
                const double taper = std::min(edge, 1.0);
                const double uc = std::clamp(u, 0.0, double(bw - 1));
                const int ux = int(std::floor(uc));
                const int ux1 = std::min(ux + 1, bw - 1);
                const SpriteTap tap{size_t(vy) * size_t(bw) + size_t(ux),
                                    size_t(vy) * size_t(bw) + size_t(ux1),
                                    size_t(vy1) * size_t(bw) + size_t(ux),
                                    size_t(vy1) * size_t(bw) + size_t(ux1),
                                    uc - ux,
                                    vc - vy};
                double cov = 1.0;
                if (masked) {
                    const double a = tap.of(alpha, 1, 0);
                    if (!(a > 0.0)) continue;
                    cov = std::min(a, 1.0);
                }
                const double k = comp * cov * taper;
                const double r = tap.of(colour, size_t(ch), 0);
                const double g = tap.of(colour, size_t(ch), c1i);
                const double b = tap.of(colour, size_t(ch), c2i);
                buf.add(i, j, float(r * k), float(g * k), float(b * k));
            }
        }
        return;
    }

    const double rad = double(rp.starSize) * f.unit;
    if (!(sx >= -rad && sx <= f.W + rad && sy >= -rad && sy <= f.H + rad)) return;
    const double k = double(rp.starExposure) * want * want;
    splat(buf, sx, sy, rad, double(st.flux[0]) * k, double(st.flux[1]) * k, double(st.flux[2]) * k);
}

// One splat pass: each worker fills its own buffer, then the buffers are
// added into `out` in worker order.
// With T = 1 and bands above 1, the one buffer is filled by `bands` threads, each drawing every
// point and star in order into its own rows: the same bytes as one thread.
void splatPass(const Scene3D& scene, const Frame& f, int T, int bands, float* buffers, bool cloud, bool stars,
               Image& out) {
    const size_t pixels = size_t(f.W) * size_t(f.H);
    const size_t bufferFloats = pixels * 3;
    const size_t nStars = stars ? scene.stars.size() : 0;

    auto draw = [&](size_t t, int y0, int y1) {
        Buffer buf;
        buf.rgb = buffers + t * bufferFloats;
        buf.W = f.W;
        buf.H = f.H;
        buf.y0 = y0;
        buf.y1 = y1;
        buf.wx.resize(size_t(f.W) + 1);
        buf.wy.resize(size_t(f.H) + 1);
        if (cloud) {
#if defined(__x86_64__) && defined(__GNUC__)
            if (detail::haveAvx2())
                drawCloudShareAvx2(f, buf, scene.cloud, t, size_t(T));
            else
#endif
                drawCloudShareBase(f, buf, scene.cloud, t, size_t(T));
        }
        for (size_t s = t; s < nStars; s += size_t(T)) drawStar(f, buf, scene.stars[s]);
    };
    auto worker = [&](size_t t) {
        std::memset(buffers + t * bufferFloats, 0, bufferFloats * sizeof(float));
        draw(t, 0, f.H);
    };
    // With one thread worker 0 runs here; otherwise T - 1 threads start and
    // the calling thread takes a share too.
    const int B = T == 1 ? std::clamp(bands, 1, std::min(kMaxThreads, f.H)) : 1;
    if (B > 1) {
        std::memset(buffers, 0, bufferFloats * sizeof(float));
        detail::runBlocks(size_t(B), B, [&](size_t b) {
            draw(0, int(int64_t(f.H) * int64_t(b) / B), int(int64_t(f.H) * int64_t(b + 1) / B));
        });
    } else if (T == 1) {
        worker(0);
    } else {
        detail::runBlocks(size_t(T), T, worker);
    }

    // Sum in worker order t = 0 .. T - 1 for every pixel; pixel bands are
    // independent, so the bands may run on several threads.
    float* planes[3] = {out.plane(0), out.plane(1), out.plane(2)};
    detail::forRowBands(f.H, bufferFloats * size_t(T), [&](int y0, int y1) {
        const size_t b = size_t(y0) * size_t(f.W), e = size_t(y1) * size_t(f.W);
        for (int t = 0; t < T; ++t) {
            const float* src = buffers + size_t(t) * bufferFloats;
            for (size_t j = b; j < e; ++j) {
                planes[0][j] += src[j * 3];
                planes[1][j] += src[j * 3 + 1];
                planes[2][j] += src[j * 3 + 2];
            }
        }
    });
}

} // namespace

namespace render3d {

int threadCount(int threads) {
    int t = threads;
    if (t < 1) t = int(std::thread::hardware_concurrency());
    if (t > kMaxThreads) t = kMaxThreads;
    if (t < 2) t = 1;
    return t;
}

double focusBlurSigma(const Scene3D& scene, const Camera3D& camera, const Render3DParams& params) {
    if (!(params.focusBlur > 0.0f) || scene.cloud.empty()) return 0.0;
    const int H = std::clamp(params.height, 1, kMaxRenderSize);
    const CameraBasis basis = cameraBasis(camera);
    const double refD = scene.refDist > 0.001f ? double(scene.refDist) : 0.96;
    const double dRef = (0.0 - camera.posX) * basis.forward.x + (0.0 - camera.posY) * basis.forward.y +
                        (double(scene.zMid) - camera.posZ) * basis.forward.z;
    if (!(dRef > 0.001)) return 0.0;
    const double closeness = refD / dRef;
    const double onset = params.focusOnset > 0.001f ? double(params.focusOnset) : 1.0;
    const double fcl = closeness > onset ? 1.0 - onset / closeness : 0.0;
    const double sigma = double(H) * double(params.focusBlur) * fcl;
    return sigma >= 0.5 ? sigma : 0.0;
}

int boxBlurRadius(double sigma) {
    const double r = std::floor(0.5 * std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0));
    // A radius wider than any frame blurs no differently from one as wide.
    if (!(r < double(kMaxRenderSize))) return kMaxRenderSize;
    return std::max(1, int(r));
}

} // namespace render3d

void render3D(const Scene3D& scene, const Camera3D& camera, const Render3DParams& params, Image& out) {
    Frame f;
    // Sizes are lowered to the largest frame before anything is allocated.
    f.W = std::clamp(params.width, 1, kMaxRenderSize);
    f.H = std::clamp(params.height, 1, kMaxRenderSize);
    out = Image(f.W, f.H, 1);

    f.proj = Projector(camera, f.W, f.H);
    f.card = rollFreeBasis(camera);
    f.focal = f.proj.focal;
    f.unit = outputPixelUnit(scene, f.H);
    f.samples = std::max(1, params.samples);
    f.refD = scene.refDist > 0.001f ? double(scene.refDist) : 0.96;
    f.invRefD = 1.0 / f.refD;
    f.zMid = scene.zMid;
    const double k3d = params.structure3d;
    f.k3d = k3d >= 1.0 ? 1.0 : (k3d > 0.0 ? k3d : 0.0);
    f.cellSize = scene.cellSize;
    f.pixelSize = scene.pixelSize;
    f.params = &params;
    const int T = render3d::threadCount(params.threads);

    if (scene.cloud.empty() && scene.stars.empty()) return;

    const size_t bufferFloats = size_t(f.W) * size_t(f.H) * 3;
    detail::ScratchArray<float> buffers(bufferFloats * size_t(T));

    const double sigma = render3d::focusBlurSigma(scene, camera, params);
    if (sigma > 0.0) {
        splatPass(scene, f, T, params.bands, buffers.get(), true, false, out);
        if (f.W > 1 && f.H > 1)
            render3d::boxBlurPlanes(out.data.data(), 3, f.W, f.H, render3d::boxBlurRadius(sigma));
        splatPass(scene, f, T, params.bands, buffers.get(), false, true, out);
    } else {
        splatPass(scene, f, T, params.bands, buffers.get(), true, true, out);
    }

    for (float& v : out.data) v = (v > 0.0f && v < 1.0f) ? v : (v >= 1.0f ? 1.0f : 0.0f);
}

} // namespace lve
