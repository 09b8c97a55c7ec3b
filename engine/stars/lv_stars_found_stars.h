// Where each star found lives from the cut of its sprite until the glows are through. A star the
// brightness cap keeps is a record of the list the detection returns, in its place; a star the cap
// leaves out is held only as what the glows and the starless image still read of it: its sprite's
// box, its alpha (where its glow reads it), how its light is read again, and the sky round its dark
// halo. A whole record for each (104 bytes beside its sprite) came to 2,890,000 records for the
// 2,000,000 stars kept of a 96-megapixel mosaic, held through the glows, where the detection is at
// its largest, and copied into a list of their own size at the cap.
#pragma once

#include "lv_stars.h"
#include "lv_stars_alpha_slabs.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lve::stars_detail {

class FoundStars {
public:
    struct Box {
        int x0 = 0, y0 = 0, w = 0, h = 0;
    };

    // `keptByCap`: per star found, 1 where the cap keeps it; empty when every star is kept. `stars`
    // becomes the list of the kept stars, in the order they were found.
    FoundStars(std::vector<Star>& stars, size_t found, const std::vector<uint8_t>& keptByCap)
        : stars_(stars), glow_(found, nullptr) {
        if (keptByCap.empty()) {
            stars_.resize(found);
            return;
        }
        slot_.resize(found);
        size_t kept = 0, out = 0;
        for (size_t i = 0; i < found; ++i) slot_[i] = keptByCap[i] ? kept++ : (out++ | kLeftOut);
        stars_.resize(kept);
        leftOut_.resize(out);
    }

    size_t count() const { return glow_.size(); }

    // The kept star's record, or null for a star the cap leaves out.
    Star* kept(size_t i) {
        if (slot_.empty()) return &stars_[i];
        return slot_[i] & kLeftOut ? nullptr : &stars_[slot_[i]];
    }
    const Star* kept(size_t i) const { return const_cast<FoundStars*>(this)->kept(i); }

    Box box(size_t i) const {
        if (const Star* s = kept(i)) return {s->spriteX0, s->spriteY0, s->spriteW, s->spriteH};
        return leftOut_[slot_[i] & ~kLeftOut].box;
    }

    // A glow that is not the sprite's alpha as cut (an erasure thins it, or the sprite has no alpha).
    void setGlow(size_t i, std::span<const float> glow) { glow_[i] = slabs_.keep(glow).data(); }

    // Takes the star cut from region i, with the sky round its dark halo when its sprite carries one.
    // A star the cap leaves out keeps its alpha (for its glow) but not its colour: its light is read
    // again where it is needed, from the star-free background, which holds the very values its colour
    // was cut from until then.
    void take(size_t i, Star&& star, std::span<const float> sky) {
        if (Star* s = kept(i)) {
            *s = std::move(star);
            return;
        }
        LeftOut& out = leftOut_[slot_[i] & ~kLeftOut];
        out.box = {star.spriteX0, star.spriteY0, star.spriteW, star.spriteH};
        if (star.spriteColour.empty()) return; // erased whole: nothing of it is drawn or read
        out.read = sky.empty() ? kResidual : kResidualLessSky;
        if (glow_[i]) {
            if (!sky.empty()) out.sky = slabs_.keep(sky).data();
            return;
        }
        glow_[i] = slabs_.keep(star.spriteAlpha, sky).data();
        if (!sky.empty()) out.sky = glow_[i] + star.spriteAlpha.size();
    }

    // The glow's alpha of star i (spriteW x spriteH values), or none.
    std::span<const float> glow(size_t i) const {
        const Box b = box(i);
        if (glow_[i]) return {glow_[i], size_t(b.w) * size_t(b.h)};
        if (const Star* s = kept(i)) return s->spriteAlpha;
        return {};
    }

    // Whether a star left out has its light read again (its colour is gone), and the sky to take
    // off that light (null: none).
    bool readsLight(size_t i) const { return !slot_.empty() && (slot_[i] & kLeftOut) && leftOutOf(i).read; }
    const float* skyOf(size_t i) const { return readsLight(i) ? leftOutOf(i).sky : nullptr; }

    // Everything but the list of kept stars goes.
    void release() {
        std::vector<const float*>().swap(glow_);
        std::vector<size_t>().swap(slot_);
        std::vector<LeftOut>().swap(leftOut_);
        slabs_.release();
    }

private:
    static constexpr size_t kLeftOut = size_t(1) << (sizeof(size_t) * 8 - 1);
    static constexpr uint8_t kResidual = 1, kResidualLessSky = 2;
    struct LeftOut {
        Box box;
        const float* sky = nullptr;
        uint8_t read = 0;
    };
    const LeftOut& leftOutOf(size_t i) const { return leftOut_[slot_[i] & ~kLeftOut]; }

    std::vector<Star>& stars_;
    std::vector<const float*> glow_; // where the glow is not the sprite's alpha (or its star is left out)
    std::vector<size_t> slot_;       // per star found: its place in the list, or among those left out
    std::vector<LeftOut> leftOut_;
    AlphaSlabs slabs_;
};

} // namespace lve::stars_detail
