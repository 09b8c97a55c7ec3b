// Small image, key and settings helpers of the star inputs, shared by the pipeline, the pair and project
// loaders and their tests.
#pragma once

#include "pipeline/StageKey.h"

#include "lv_catdepth.h"
#include "lv_engine.h"
#include "lv_params.h"
#include "lv_stars.h"
#include "lv_synthstars.h"

#include <QString>

#include <cstdint>
#include <vector>

// A starless layer and a stars-only layer summed into one image of the starless layer's size (colour
// when either layer has colour), each sum capped at 1. A stars layer of another size is sampled at the
// matching position.
lve::Image compositeStarlessStars(const lve::Image& starless, const lve::Image& stars);

// dst += src capped at 1, over the planes both have; nothing unless both have pixels of the same size.
void addImageInto(lve::Image& dst, const lve::Image& src);

// Hash of an erasure list: its length and every erasure's position, size, feather and kind.
uint64_t erasuresKey(const std::vector<lve::StarErasure>& erasures);

// Adds every detector setting that can change what detection finds or the base it leaves.
void addDetectSettings(StageKey& key, const lve::StarDetectParams& d);
