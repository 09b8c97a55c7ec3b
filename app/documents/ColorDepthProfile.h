// Colour-depth profiles (".lvcol", also read as ".lvcolor"): the colour-depth
// section's four numbers and its rows text, so that a set of colour rules can
// be reused on other images. The section's switch, image references and every
// other setting stay out of the file.
#pragma once

#include "lv_params.h"

#include <QString>

namespace lvcol {

// The first line of every profile.
inline constexpr char kSignature[] = "LVCOL01";
// The most bytes a profile is read from: a larger file is no profile.
inline constexpr qint64 kMaxProfileBytes = 65536;

// Writes the profile of params to path through a file beside it that replaces path only when
// every byte was written, so a failure keeps the old file. False with *error (when given) =
// "Cannot write: <path>".
bool save(const QString& path, const lve::LVParams& params, QString* error);

// Reads the profile at path into params. A number that is not finite ("nan", "inf") or not a
// number reads as 0. False, params untouched, with *error = "Cannot open: <path>", "Not a color
// depth profile (bad signature).", "No color depth settings found in: <path>" or, for a file over
// kMaxProfileBytes, "Not a color depth profile (larger than 64 KiB): <path>".
bool load(const QString& path, lve::LVParams& params, QString* error);

// The load step of the window's commands: load, then switch the colour-depth section on.
bool loadAndEnable(const QString& path, lve::LVParams& params, QString* error);

} // namespace lvcol
