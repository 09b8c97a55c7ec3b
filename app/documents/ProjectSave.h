// Small operations on a project record that saving and opening share: encoding and decoding the
// embedded XISF images, and putting or removing an image under an id. They work on the record alone,
// so they can be tested without a window.
#pragma once

#include "documents/ProjectFile.h"

#include "lv_engine.h"
#include "lv_wcs.h"

#include <QByteArray>
#include <QString>

namespace lvproj {

// The XISF file bytes of image, with solution's keywords when it is given and valid. Empty when the
// image has no samples.
QByteArray encodeXisf(const lve::Image& image, const lve::Wcs* solution);

// Decodes an embedded image straight from its bytes (never through a file). False when entry is null,
// its bytes are empty or they are not a readable XISF file, when the size they declare is more than
// the machine can hold once open (weighed before decoding, see imageFitsInMemory) or when memory runs
// out while decoding; image and solution are then untouched and *error (when given) says why.
bool decodeStoredImage(const Image* entry, lve::Image& image, lve::Wcs& solution, QString* error = nullptr);

// The first image whose id equals id gets data, w, h and wcs; when there is none, a new entry is
// appended.
void putImage(Project& project, const QString& id, int w, int h, bool wcs, const QByteArray& data);

// Removes the first image whose id equals id (only that one); false when there is none.
bool removeFirstImage(Project& project, const QString& id);

// A zero-filled image with exactly `channels` planes (kind 1 when it has three).
lve::Image blankImage(int w, int h, int channels);

// The file name a Save As answer is written to: ".lvproj" is appended unless the suffix already is
// "lvproj" in any letter case.
QString withProjectSuffix(const QString& chosen);

// A project stores its output as a mode of its own numbering: the side-by-side view (3) is mode 1,
// the depth map (1) mode 0, the anaglyph (2) mode 2; every other view has none (-1).
int outputModeOfView(int view);
// The view of a stored mode: 0 the depth map (1), 1 and 3 side by side (3), anything else the
// anaglyph (2).
int viewOfOutputMode(int mode);
// The view a project opens in: its "preview.view" (a whole number 0..5; another text gives 0, a number
// out of range the anaglyph), else the older "preview.depthMap" flag (depth map or anaglyph), else
// the view of its output mode.
int previewViewOf(const Project& project);

} // namespace lvproj
