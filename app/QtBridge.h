// The bridge between engine images and the toolkit's display images, and the
// registration of the engine records that travel through queued signals.
#pragma once

#include "lv_engine.h"
#include "lv_stars.h"

#include <QImage>
#include <QMetaType>

#include <vector>

namespace lve_qt {

// An 8-bit RGBA display image of `img` (alpha 255); planes 0..2 give red,
// green and blue, a one- or two-plane image shows plane 0 as grey. Each byte
// is v x 255 + 0.5 truncated and clamped to 0..255, NaN giving 0. A null
// QImage when `img` is not usable or its samples do not fill its planes.
QImage toQImage(const lve::Image& img);
// The same picture written into `reuse` when nothing else shares it and it has the size and format
// (a 24-megapixel preview is 96 MB of fresh memory otherwise); else a fresh image. Returns the
// picture (sharing reuse's pixels when they were reused).
QImage toQImage(const lve::Image& img, QImage& reuse);

// An uninitialised picture of width x height pixels in `format`, laid out as the toolkit lays out
// its own pictures, whose pixels are a large block (engine/core/lv_engine_blocks.h): whole huge
// pages, faulted in on several threads, and a block freed before (an earlier image's picture or
// plane) where one is kept, instead of fresh memory the system has to clear. A 24-megapixel picture
// is 96 to 192 MB. Null when the memory cannot be had. Every byte must be written before it is read.
QImage blockImage(int width, int height, QImage::Format format);

// The picture a width x height display image is written into: `reuse` when nothing else shares it and
// it has the size and format, else `fresh` made a new uninitialised one (null when the memory cannot
// be had). Every byte must then be written, through its bits taken once.
QImage& displayTarget(int width, int height, QImage& reuse, QImage& fresh);
// Writes the rows of `band` (a usable image whose samples fill its planes) as toQImage would into
// the picture rows y0 .. y0 + band.height - 1 of a display image of the band's width whose bits and
// bytes per line are given. Bands of disjoint rows may be written from several threads at once.
void writeDisplayRows(const lve::Image& band, int y0, uchar* bits, qsizetype stride);
// The same of rows y0 .. y1 - 1 given as three planes of `width` samples a row (from row y0 on): the
// picture limits every sample to 0..1 as it is written.
void writeDisplayRows(const float* red, const float* green, const float* blue, int width, int y0, int y1,
                      uchar* bits, qsizetype stride);

// A colour engine image (3 planes, kind 1) of `image` converted to RGB888;
// samples are byte x (1/255). A null QImage gives the empty record.
lve::Image fromQImage(const QImage& image);

// Registers lve::StarDetectParams and the erasure list with the meta-type
// system by name, for queued connections and variants. Safe to call twice.
void registerMetaTypes();

} // namespace lve_qt

Q_DECLARE_METATYPE(lve::StarDetectParams)
Q_DECLARE_METATYPE(std::vector<lve::StarErasure>)
