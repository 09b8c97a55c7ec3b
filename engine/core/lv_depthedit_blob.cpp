// The saved form of a list of depth-edit actions: a little-endian header, one
// record per action with its coverage run-length coded, then trailers with the
// gradient angles and amounts. Project files keep it as an opaque byte array.
#include "lv_depthedit_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lve {
namespace {

constexpr uint32_t kMagic = 0x4D444C56u; // the bytes "VLDM"
constexpr uint32_t kVersion = 2;
constexpr size_t kHeaderBytes = 20;

// The largest stored mask the reader accepts (about a gigapixel, far beyond
// any depth map): a bigger one can only come from a damaged file.
constexpr int64_t kMaxMaskPixels = int64_t(1) << 30;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putI32(std::vector<uint8_t>& out, int32_t v) {
    putU32(out, uint32_t(v));
}
void putF32(std::vector<uint8_t>& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(out, bits);
}
void putF64(std::vector<uint8_t>& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    putU64(out, bits);
}
void putTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// The byte a coverage sample is stored as (NaN as 0).
uint8_t quantise(float v) {
    if (v < 0.0f) return 0;
    if (v > 1.0f) return 255;
    if (!(v >= 0.0f)) return 0;
    return uint8_t(double(v) * 255.0 + 0.5);
}

// Reads little-endian values from a byte range; every read fails, reading
// nothing, when fewer bytes remain than it needs.
class Reader {
public:
    Reader(const uint8_t* data, uint64_t size) : p_(data), left_(size) {}
    uint64_t left() const { return left_; }
    const uint8_t* here() const { return p_; }
    bool skip(uint64_t n) {
        if (n > left_) return false;
        p_ += n;
        left_ -= n;
        return true;
    }
    bool u32(uint32_t& v) {
        if (left_ < 4) return false;
        v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        return skip(4);
    }
    bool i32(int32_t& v) {
        uint32_t u;
        if (!u32(u)) return false;
        v = int32_t(u);
        return true;
    }
    bool f32(float& v) {
        uint32_t u;
        if (!u32(u)) return false;
        std::memcpy(&v, &u, 4);
        return true;
    }
    bool f64(double& v) {
        if (left_ < 8) return false;
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = u << 8 | uint64_t(p_[i]);
        std::memcpy(&v, &u, 8);
        return skip(8);
    }

private:
    const uint8_t* p_;
    uint64_t left_;
};

// Decodes `len` bytes of run-length data for an mw x mh mask straight into
// `plane`, the mask fitted to width x height by nearest sample: target pixel
// (x, y) takes stored column min(mw - 1, trunc(x mw / width)) and row
// min(mh - 1, trunc(y mh / height)). The stored mask itself is never built,
// so its size costs nothing; runs past mw x mh pixels are ignored and pixels
// no run reaches stay 0.
void decodeFitted(const uint8_t* runs, uint64_t len, int64_t mw, int64_t mh, int width, int height,
                  float* plane) {
    const int64_t total = mw * mh;
    std::vector<int64_t> col(size_t(width), 0);
    for (int x = 0; x < width; ++x)
        col[size_t(x)] = std::min<int64_t>(mw - 1, int64_t(double(x) * double(mw) / double(width)));
    // The stored pixels wanted, in target order, never go backwards except
    // when a target row repeats the stored row of the one before (then it is
    // copied), so one forward walk over the runs serves every target pixel.
    uint64_t pos = 0;     // next unread byte of the run data
    int64_t runStart = 0; // first stored pixel of the current run
    int64_t runEnd = 0;   // one past its last pixel
    float runValue = 0.0f;
    bool exhausted = false;
    int64_t prevRow = -1;
    for (int y = 0; y < height; ++y) {
        const int64_t sy = std::min<int64_t>(mh - 1, int64_t(double(y) * double(mh) / double(height)));
        float* row = plane + size_t(y) * size_t(width);
        if (sy == prevRow) {
            std::memcpy(row, row - width, sizeof(float) * size_t(width));
            continue;
        }
        prevRow = sy;
        for (int x = 0; x < width && !exhausted; ++x) {
            const int64_t want = sy * mw + col[size_t(x)];
            while (want >= runEnd) {
                if (len - pos < 2 || runEnd >= total) {
                    exhausted = true;
                    break;
                }
                const uint8_t n = runs[pos], value = runs[pos + 1];
                pos += 2;
                if (n == 0) continue;
                runStart = runEnd;
                runEnd = std::min(total, runStart + int64_t(n));
                runValue = float(value) / 255.0f;
            }
            if (exhausted) break;
            row[x] = runValue;
        }
    }
}

// A stored value that is not finite (infinity, not-a-number) becomes the
// fresh action's value of that field: later arithmetic on it (integer
// conversions, angle reduction) has no meaning.
void replaceNonFinite(DepthAction& a) {
    const DepthAction fresh;
    if (!std::isfinite(a.feather)) a.feather = fresh.feather;
    double DepthAction::*const fields[] = {&DepthAction::p1,      &DepthAction::p2,
                                           &DepthAction::p3,      &DepthAction::outLow,
                                           &DepthAction::outHigh, &DepthAction::gradientAngle,
                                           &DepthAction::amount};
    for (double DepthAction::*f : fields)
        if (!std::isfinite(a.*f)) a.*f = fresh.*f;
}

} // namespace

std::vector<uint8_t> serializeActions(const std::vector<DepthAction>& actions, int width, int height) {
    std::vector<uint8_t> out;
    if (actions.empty()) return out;
    putU32(out, kMagic);
    putU32(out, kVersion);
    putI32(out, width);
    putI32(out, height);
    putU32(out, uint32_t(actions.size()));
    for (const DepthAction& a : actions) {
        putF32(out, a.feather);
        putI32(out, a.grow);
        putI32(out, a.effect);
        putF64(out, a.p1);
        putF64(out, a.p2);
        putI32(out, a.option);
        putF64(out, a.p3);
        putF64(out, a.outLow);
        putF64(out, a.outHigh);
        const Image& c = a.coverage;
        // A coverage that holds no usable plane is stored as 0 x 0, which the
        // reader restores as empty coverage (an action over the whole image).
        if (!detail::hasWholePlane(c)) {
            putI32(out, 0);
            putI32(out, 0);
            putU32(out, 0);
            continue;
        }
        putI32(out, c.width);
        putI32(out, c.height);
        const size_t lenAt = out.size();
        putU32(out, 0);
        const float* p = c.plane(0);
        const size_t n = c.planeSize();
        for (size_t i = 0; i < n;) {
            const uint8_t b = quantise(p[i]);
            size_t run = 1;
            while (run < 255 && i + run < n && quantise(p[i + run]) == b) ++run;
            out.push_back(uint8_t(run));
            out.push_back(b);
            i += run;
        }
        const uint32_t len = uint32_t(out.size() - lenAt - 4);
        for (int i = 0; i < 4; ++i) out[lenAt + size_t(i)] = uint8_t(len >> (8 * i));
    }
    putTag(out, "GRAD");
    putU32(out, uint32_t(actions.size()));
    for (const DepthAction& a : actions) putF64(out, a.gradientAngle);
    putTag(out, "AMNT");
    putU32(out, uint32_t(actions.size()));
    for (const DepthAction& a : actions) putF64(out, a.amount);
    return out;
}

bool deserializeActions(const uint8_t* data, uint64_t size, int width, int height,
                        std::vector<DepthAction>& out) {
    out.clear();
    if (!data || size == 0 || width < 1 || height < 1 || size < kHeaderBytes) return false;
    Reader in(data, size);
    uint32_t magic = 0, version = 0, storedW = 0, storedH = 0, count = 0;
    in.u32(magic);
    if (magic != kMagic) return false;
    in.u32(version);
    in.u32(storedW);
    in.u32(storedH);
    in.u32(count);
    const bool v2 = version > 1;

    for (uint32_t r = 0; r < count; ++r) {
        DepthAction a; // fields the record lacks keep a fresh action's values
        int32_t mw = 0, mh = 0;
        uint32_t len = 0;
        bool ok = in.f32(a.feather) && in.i32(a.grow) && in.i32(a.effect) && in.f64(a.p1) && in.f64(a.p2) &&
                  in.i32(a.option);
        if (ok && v2) ok = in.f64(a.p3) && in.f64(a.outLow) && in.f64(a.outHigh);
        ok = ok && in.i32(mw) && in.i32(mh) && in.u32(len);
        if (!ok) break;
        a.effect = std::clamp(a.effect, 0, 9);
        // Gradients saved before the angle trailer kept their direction here.
        a.gradientAngle = a.option == 1 ? 180.0 : a.option == 2 ? 90.0 : a.option == 3 ? 270.0 : 0.0;
        // Sizes come from the file: they are checked before anything is
        // allocated, and the run data must lie inside what remains.
        if (mw < 0 || mh < 0 || uint64_t(len) > in.left()) break;
        if (int64_t(mw) * int64_t(mh) > kMaxMaskPixels) break;
        if (mw == 0 || mh == 0) {
            // An action whose coverage was empty: it stays empty (and so
            // applies to the whole image, as it did when it was saved).
            in.skip(len);
            out.push_back(std::move(a));
            continue;
        }
        a.coverage = Image(width, height, 0);
        decodeFitted(in.here(), len, mw, mh, width, height, a.coverage.plane(0));
        in.skip(len);
        out.push_back(std::move(a));
    }

    while (in.left() >= 4) {
        const uint8_t* tag = in.here();
        const bool grad = std::memcmp(tag, "GRAD", 4) == 0;
        const bool amnt = std::memcmp(tag, "AMNT", 4) == 0;
        if (!grad && !amnt) break;
        in.skip(4);
        uint32_t n = 0;
        if (!in.u32(n) || n != out.size()) break;
        for (DepthAction& a : out) {
            double v = 0.0;
            if (!in.f64(v)) break;
            (grad ? a.gradientAngle : a.amount) = v;
        }
    }
    for (DepthAction& a : out) replaceNonFinite(a);
    return true;
}

} // namespace lve
