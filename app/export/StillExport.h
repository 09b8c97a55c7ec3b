// Still export of one output view: its export name, whether it has a float form, the save dialog's
// formats and the default file name, and the write itself (XISF through the engine's writer, every
// other suffix through the toolkit's image writers), always through a save file so that a failed write
// leaves an existing file as it was.
#pragma once

#include "lv_engine.h"
#include "lv_wcs.h"

#include <QImage>
#include <QString>

namespace stillexport {

// Export name of an output view ("source image", "depth map", ...); the star overlay takes precedence.
// *isFloat (when given) tells whether the view has a 32-bit float form.
QString viewName(int view, bool starOverlay, bool* isFloat = nullptr);

// Filter list of the save dialog and the default suffix (with its dot).
QString filterFor(bool asFloat);
QString suffixFor(bool asFloat);

// base + "_" + the view name with blanks as "_" + suffix.
QString defaultFileName(const QString& base, const QString& viewName, const QString& suffix);

// True when path ends with ".xisf" in any letter case.
bool isXisfPath(const QString& path);

// Writes floatImage as XISF (with solution when given and valid) to path. False when encoding, opening,
// writing or committing failed; an existing file is then left untouched.
bool writeXisfFile(const QString& path, const lve::Image& floatImage, const lve::Wcs* solution);

// Writes image to path with the toolkit's writer that the suffix picks, default quality. False when
// there is no writer for the suffix or the write failed; an existing file is then left untouched.
bool writeImageFile(const QString& path, const QImage& image);

} // namespace stillexport
