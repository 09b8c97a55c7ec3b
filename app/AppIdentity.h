// The identity every run of the program starts with, whether it becomes the
// desktop program or a command-line mode: image-reader allocation limit,
// application name, organisation, version and window icon.
#pragma once

#include "lv_xisf.h"

#include <QIcon>
#include <QList>

// Pixel sizes of the window icon's pixmaps, in the order they are added.
inline const QList<int> kAppIconSizes{16, 24, 32, 48, 64, 128, 256};

// Image-reader allocation limit in megabytes: large photographs must decode. The
// same limit caps what a compressed XISF image may need once decoded.
inline constexpr int kImageAllocationLimitMb = lve::kMaxDecodedImageMb;

// The window icon drawn from the embedded SVG at every size of kAppIconSizes,
// on a transparent background. Null icon when the SVG cannot be parsed.
QIcon makeAppIcon();

// Sets the allocation limit, the application name "Lumivista Studio", the
// organisation "Halvorn Imaging", the version and the window icon. Call once,
// right after the application object exists.
void applyAppIdentity();
