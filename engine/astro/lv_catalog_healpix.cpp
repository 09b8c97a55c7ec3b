// HEALPix in the NESTED numbering: pixel centres, points inside a pixel, the
// pixel of a position, and the pixels a disc can touch.
#include "lv_catalog.h"
#include "lv_catalog_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace lve {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegPerRad = 180.0 / kPi;
constexpr double kRadPerDeg = kPi / 180.0;

// Ring number of each base face's southernmost corner and its longitude, in
// units of nside and pi/4.
constexpr std::array<int64_t, 12> kJrll{2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
constexpr std::array<int64_t, 12> kJpll{1, 3, 5, 7, 0, 2, 4, 6, 1, 3, 5, 7};

// Even bits of v packed together (the x coordinate of a NESTED pixel).
uint64_t compressBits(uint64_t v) {
    v &= 0x5555555555555555ull;
    v = (v | (v >> 1)) & 0x3333333333333333ull;
    v = (v | (v >> 2)) & 0x0f0f0f0f0f0f0f0full;
    v = (v | (v >> 4)) & 0x00ff00ff00ff00ffull;
    v = (v | (v >> 8)) & 0x0000ffff0000ffffull;
    v = (v | (v >> 16)) & 0x00000000ffffffffull;
    return v;
}

uint64_t spreadBits(uint64_t v) {
    v &= 0x00000000ffffffffull;
    v = (v | (v << 16)) & 0x0000ffff0000ffffull;
    v = (v | (v << 8)) & 0x00ff00ff00ff00ffull;
    v = (v | (v << 4)) & 0x0f0f0f0f0f0f0f0full;
    v = (v | (v << 2)) & 0x3333333333333333ull;
    v = (v | (v << 1)) & 0x5555555555555555ull;
    return v;
}

struct FacePos {
    int face = 0;
    uint64_t ix = 0;
    uint64_t iy = 0;
};

FacePos facePos(int order, uint64_t pixel) {
    const uint64_t perFace = uint64_t(1) << (2 * order);
    const uint64_t inFace = pixel & (perFace - 1);
    return {int(pixel >> (2 * order)), compressBits(inFace), compressBits(inFace >> 1)};
}

// A position as z = sin(dec), the cosine of dec (computed without losing
// digits near the poles) and the longitude phi in radians.
struct ZPhi {
    double z = 0.0;
    double s = 1.0;
    double phi = 0.0;
};

double wrapDeg(double deg) {
    double d = std::fmod(deg, 360.0);
    if (d < 0.0) d += 360.0;
    if (d >= 360.0) d = 0.0;
    return d;
}

void toRaDec(const ZPhi& p, double& raDeg, double& decDeg) {
    raDeg = wrapDeg(p.phi * kDegPerRad);
    decDeg = std::atan2(p.z, p.s) * kDegPerRad;
}

// Continuous HEALPix projection: face coordinates (x, y) in pixel units
// (0 to nside) to the sphere.
ZPhi facePoint(int face, double nside, double x, double y) {
    const double t = double(kJrll[size_t(face)]) - (x + y) / nside;
    const double jp = double(kJpll[size_t(face)]);
    ZPhi p;
    if (t < 1.0 || t > 3.0) {
        // Polar cap: tt is the distance from the pole in ring units.
        const double tt = t < 1.0 ? t : 4.0 - t;
        const double oneMinusAbsZ = tt * tt / 3.0;
        p.z = t < 1.0 ? 1.0 - oneMinusAbsZ : oneMinusAbsZ - 1.0;
        p.s = std::sqrt(oneMinusAbsZ * (2.0 - oneMinusAbsZ));
        p.phi = tt > 0.0 ? (jp + (x - y) / (nside * tt)) * (kPi / 4.0) : jp * (kPi / 4.0);
    } else {
        p.z = (2.0 - t) * (2.0 / 3.0);
        p.s = std::sqrt((1.0 - p.z) * (1.0 + p.z));
        p.phi = (jp + (x - y) / nside) * (kPi / 4.0);
    }
    return p;
}

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

Vec3 toVec(const ZPhi& p) {
    return {p.s * std::cos(p.phi), p.s * std::sin(p.phi), p.z};
}

Vec3 toVecDeg(double raDeg, double decDeg) {
    const double ra = raDeg * kRadPerDeg, dec = decDeg * kRadPerDeg;
    const double c = std::cos(dec);
    return {c * std::cos(ra), c * std::sin(ra), std::sin(dec)};
}

// Angle between two unit vectors in radians, accurate for small angles too.
double angleBetween(const Vec3& a, const Vec3& b) {
    const double cx = a.y * b.z - a.z * b.y;
    const double cy = a.z * b.x - a.x * b.z;
    const double cz = a.x * b.y - a.y * b.x;
    const double dot = a.x * b.x + a.y * b.y + a.z * b.z;
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot);
}

// A pixel's centre and an upper bound of the angle from it to any point of
// the pixel: the largest angle to one of its four corners, raised by 5 %.
// The farthest point of a HEALPix pixel from its centre is a corner (checked
// against dense sampling of every pixel up to order 6 and of a sample at
// order 8); the 5 % absorbs rounding and leaves a wide safety margin.
struct PixelDisc {
    Vec3 centre;
    double radius = 0.0; // radians
};

PixelDisc pixelDisc(int order, uint64_t pixel) {
    const FacePos fp = facePos(order, pixel);
    const double nside = double(uint64_t(1) << order);
    const double x0 = double(fp.ix), y0 = double(fp.iy);
    PixelDisc d;
    d.centre = toVec(facePoint(fp.face, nside, x0 + 0.5, y0 + 0.5));
    double minDot = 1.0;
    for (double fx : {0.0, 1.0})
        for (double fy : {0.0, 1.0}) {
            const Vec3 v = toVec(facePoint(fp.face, nside, x0 + fx, y0 + fy));
            minDot = std::min(minDot, d.centre.x * v.x + d.centre.y * v.y + d.centre.z * v.z);
        }
    d.radius = std::acos(std::clamp(minDot, -1.0, 1.0)) * 1.05;
    return d;
}

} // namespace

uint64_t healpixPixelCount(int order) {
    return uint64_t(12) << (2 * order);
}

void healpixNestCenter(int order, uint64_t pixel, double& raDeg, double& decDeg) {
    // The reference conversion: ring index jr and position jp along the ring
    // from the face's corner tables, then z and phi by polar cap or belt.
    const int64_t nside = int64_t(1) << order;
    const FacePos fp = facePos(order, pixel);
    const int64_t ix = int64_t(fp.ix), iy = int64_t(fp.iy);
    const int64_t nl4 = 4 * nside;
    const int64_t jr = kJrll[size_t(fp.face)] * nside - ix - iy - 1;
    const double ns2 = double(nside) * double(nside);

    int64_t nr = 0, kshift = 0;
    ZPhi p;
    if (jr < nside) {
        nr = jr;
        const double oneMinusZ = double(nr) * double(nr) / (3.0 * ns2);
        p.z = 1.0 - oneMinusZ;
        p.s = std::sqrt(oneMinusZ * (2.0 - oneMinusZ));
    } else if (jr > 3 * nside) {
        nr = nl4 - jr;
        const double onePlusZ = double(nr) * double(nr) / (3.0 * ns2);
        p.z = onePlusZ - 1.0;
        p.s = std::sqrt(onePlusZ * (2.0 - onePlusZ));
    } else {
        nr = nside;
        p.z = double(2 * nside - jr) * (2.0 / (3.0 * double(nside)));
        p.s = std::sqrt((1.0 - p.z) * (1.0 + p.z));
        kshift = (jr - nside) & 1;
    }
    int64_t jp = (kJpll[size_t(fp.face)] * nr + ix - iy + 1 + kshift) / 2;
    if (jp > nl4) jp -= nl4;
    if (jp < 1) jp += nl4;
    p.phi = (double(jp) - double(kshift + 1) * 0.5) * ((kPi / 2.0) / double(nr));
    toRaDec(p, raDeg, decDeg);
}

void healpixNestPoint(int order, uint64_t pixel, double fx, double fy, double& raDeg, double& decDeg) {
    const FacePos fp = facePos(order, pixel);
    const double nside = double(uint64_t(1) << order);
    toRaDec(facePoint(fp.face, nside, double(fp.ix) + fx, double(fp.iy) + fy), raDeg, decDeg);
}

uint64_t healpixNestPixel(int order, double raDeg, double decDeg) {
    const int64_t nside = int64_t(1) << order;
    const double z = std::clamp(std::sin(decDeg * kRadPerDeg), -1.0, 1.0);
    const double za = std::fabs(z);
    double tt = wrapDeg(raDeg) * (4.0 / 360.0); // 0 .. 4, quarter turns
    if (tt >= 4.0) tt = 0.0;

    int face = 0;
    int64_t ix = 0, iy = 0;
    if (za <= 2.0 / 3.0) {
        // Equatorial belt: the two families of pixel edges are straight lines
        // in (phi, z); count the lines below the point in each.
        const double t1 = double(nside) * (0.5 + tt);
        const double t2 = double(nside) * (z * 0.75);
        const int64_t jp = int64_t(t1 - t2);
        const int64_t jm = int64_t(t1 + t2);
        const int64_t ifp = jp / nside, ifm = jm / nside;
        if (ifp == ifm)
            face = int(ifp == 4 ? 4 : ifp + 4);
        else if (ifp < ifm)
            face = int(ifp);
        else
            face = int(ifm + 8);
        ix = jm & (nside - 1);
        iy = nside - (jp & (nside - 1)) - 1;
    } else {
        int ntt = int(tt);
        if (ntt >= 4) ntt = 3;
        const double tp = tt - ntt;
        // Distance from the pole in ring units, from 1 - |z| without
        // cancellation near the pole.
        const double cosDec = std::cos(decDeg * kRadPerDeg);
        const double oneMinusZa = cosDec * cosDec / (1.0 + za);
        const double tmp = double(nside) * std::sqrt(3.0 * oneMinusZa);
        int64_t jp = int64_t(tp * tmp);
        int64_t jm = int64_t((1.0 - tp) * tmp);
        jp = std::min(jp, nside - 1);
        jm = std::min(jm, nside - 1);
        if (z >= 0) {
            face = ntt;
            ix = nside - jm - 1;
            iy = nside - jp - 1;
        } else {
            face = ntt + 8;
            ix = jp;
            iy = jm;
        }
    }
    return (uint64_t(face) << (2 * order)) + spreadBits(uint64_t(ix)) + (spreadBits(uint64_t(iy)) << 1);
}

void healpixNestQueryDisc(int order, double raDeg, double decDeg, double radiusDeg,
                          std::vector<PixelRange>& out) {
    if (!(radiusDeg > 0.0) || !std::isfinite(raDeg) || !std::isfinite(decDeg)) return;
    const uint64_t count = healpixPixelCount(order);
    auto emit = [&out](uint64_t first, uint64_t last) {
        if (!out.empty() && out.back().last + 1 == first)
            out.back().last = last;
        else
            out.push_back({first, last});
    };
    if (radiusDeg >= 180.0) {
        emit(0, count - 1);
        return;
    }
    const Vec3 q = toVecDeg(raDeg, decDeg);
    const double r = radiusDeg * kRadPerDeg;
    // Slack for rounding in the distances of the stars themselves.
    constexpr double kSlack = 1e-7;

    // Depth-first over the pixel hierarchy, children in NESTED order, so the
    // runs come out ascending. A pixel wholly inside the disc contributes all
    // its descendants at once.
    struct Item {
        int level;
        uint64_t pixel;
    };
    std::vector<Item> stack;
    stack.reserve(size_t(4 * (order + 1) + 12));
    for (int f = 11; f >= 0; --f) stack.push_back({0, uint64_t(f)});
    while (!stack.empty()) {
        const Item it = stack.back();
        stack.pop_back();
        const PixelDisc pd = pixelDisc(it.level, it.pixel);
        const double d = angleBetween(q, pd.centre);
        if (d - pd.radius > r + kSlack) continue;
        const int shift = 2 * (order - it.level);
        if (it.level == order || std::min(d + pd.radius, kPi) <= r) {
            emit(it.pixel << shift, ((it.pixel + 1) << shift) - 1);
            continue;
        }
        for (int c = 3; c >= 0; --c) stack.push_back({it.level + 1, it.pixel * 4 + uint64_t(c)});
    }
}

namespace catalog_detail {

SkyCentre skyCentre(double raDeg, double decDeg) {
    const double dec = decDeg * kRadPerDeg;
    return {raDeg, std::sin(dec), std::cos(dec)};
}

double distanceDeg(const SkyCentre& c, double raDeg, double decDeg) {
    const double dec = decDeg * kRadPerDeg;
    const double cosAngle =
        c.cosDec * std::cos(dec) * std::cos((c.ra - raDeg) * kRadPerDeg) + c.sinDec * std::sin(dec);
    return std::acos(std::clamp(cosAngle, -1.0, 1.0)) * kDegPerRad;
}

} // namespace catalog_detail

double angularDistanceDeg(double ra1Deg, double dec1Deg, double ra2Deg, double dec2Deg) {
    return catalog_detail::distanceDeg(catalog_detail::skyCentre(ra1Deg, dec1Deg), ra2Deg, dec2Deg);
}

} // namespace lve
