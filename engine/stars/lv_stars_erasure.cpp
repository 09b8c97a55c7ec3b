// Sprite-eraser discs: which discs can touch a box, their feathered coverage at
// a point, and the thinning of a star's sprite alpha under them.
#include "lv_stars.h"

#include <algorithm>
#include <cmath>

namespace lve {

namespace {

// The erasure behind selection entry i, or null when the index no longer fits
// the list (the list may have shrunk since the selection was made).
const StarErasure* selectedErasure(const ErasureMask& mask, int i) {
    if (!mask.erasures || i < 0 || size_t(i) >= mask.erasures->size()) return nullptr;
    return &(*mask.erasures)[size_t(i)];
}

} // namespace

void ErasureMask::select(int x0, int y0, int width, int height) {
    selected.clear();
    if (!erasures) return;
    const double bx0 = x0, by0 = y0;
    const double bx1 = double(x0) + double(width), by1 = double(y0) + double(height);
    const size_t n = erasures->size();
    for (size_t i = 0; i < n; ++i) {
        const StarErasure& e = (*erasures)[i];
        const double reach = e.radius + e.feather;
        // Box against the disc's outer square; strict, so touching still counts.
        if (bx0 > e.x + reach || e.x - reach > bx1 || by0 > e.y + reach || e.y - reach > by1) continue;
        selected.push_back(int(i));
    }
}

void ErasureMask::coverageAt(double x, double y, float& removal, float& background, float* blend) const {
    removal = 0.0f;
    background = 0.0f;
    if (blend) *blend = 0.0f;
    if (!erasures || selected.empty()) return;
    for (int idx : selected) {
        const StarErasure* e = selectedErasure(*this, idx);
        if (!e) continue;
        const double d = std::hypot(x - e->x, y - e->y);
        const double f = std::max(e->feather, 1e-6);
        const double t = (e->radius + f - d) / f;
        if (!(t > 0.0)) continue;
        // Full inside the radius, a smoothstep across the feather ring.
        const float v = t > 1.0 ? 1.0f : float((3.0 - 2.0 * t) * t * t);
        if (e->kind == 2) {
            if (blend) *blend = std::max(*blend, v);
        } else {
            removal = std::max(removal, v);
            if (e->kind == 1) background = std::max(background, v);
        }
    }
}

bool ErasureMask::covers(double x, double y) const {
    if (!erasures) return false;
    for (int idx : selected) {
        const StarErasure* e = selectedErasure(*this, idx);
        if (!e) continue;
        const double dx = x - e->x, dy = y - e->y;
        if (e->radius * e->radius >= dx * dx + dy * dy) return true;
    }
    return false;
}

bool ErasureMask::hasBlend() const {
    if (!erasures) return false;
    for (int idx : selected) {
        const StarErasure* e = selectedErasure(*this, idx);
        if (e && e->kind == 2) return true;
    }
    return false;
}

bool applyErasureToSprite(Star& star, const ErasureMask& mask) {
    if (star.spriteH < 1) return false;
    // An empty alpha list means a fully opaque sprite; spell it out so the
    // erasure has something to thin (otherwise an untouched opaque sprite
    // would read as "nothing left").
    if (star.spriteAlpha.empty() && star.spriteW >= 1 && !star.spriteColour.empty())
        star.spriteAlpha.assign(size_t(star.spriteW) * size_t(star.spriteH), 1.0f);
    const size_t n = star.spriteAlpha.size();
    for (int i = 0; i < star.spriteH; ++i) {
        for (int j = 0; j < star.spriteW; ++j) {
            const size_t k = size_t(j) + size_t(i) * size_t(star.spriteW);
            if (k >= n) break;
            float removal = 0.0f, background = 0.0f;
            mask.coverageAt(double(star.spriteX0) + j, double(star.spriteY0) + i, removal, background);
            if (removal > 0.0f)
                star.spriteAlpha[k] = float(double(star.spriteAlpha[k]) * (1.0 - double(removal)));
        }
    }
    for (float a : star.spriteAlpha)
        if (double(a) > 1e-4) return true;
    return false;
}

} // namespace lve
