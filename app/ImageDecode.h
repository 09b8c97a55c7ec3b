// Where a user's image file enters the program: decoding into the forms the
// main window keeps of a source image, and the openable file extensions.
#pragma once

#include "MemoryGuard.h"
#include "lv_engine.h"
#include "lv_wcs.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Decodes the file at path. A suffix of "xisf" (any letter case) goes through
// the engine's XISF reader: image and display come from the file, wcs is its
// plate solution (invalid when it has none) and *fileBytes the whole file.
// Every other file goes through the toolkit image reader with orientation
// metadata applied: display is the image as the reader returned it, image
// engineImageOf(display); wcs and *fileBytes are left as passed in.
// The size the file declares is weighed first (imageFitsInMemory): an image the machine cannot hold
// is refused before anything is decoded, and an XISF file before it is read: one far larger than its
// header and data blocks declare, or whose bytes would not fit beside its image. Running out of
// memory while decoding is a failure, never an escaping exception.
// False with *error = "Could not load XISF:\n<reason>" or
// "Could not load image:\n<reader's message>"; other outputs are then to be
// ignored. Both pointers must be given.
bool decodeImageFile(const QString& path, QImage& display, lve::Image& image, lve::Wcs& wcs,
                     QByteArray* fileBytes, QString* error);

// The external depth map at path, through the same weighed reader as decodeImageFile (never the XISF
// reader; the file's orientation tag is ignored): map = engineImageOf the picture. False with *error =
// "Could not load image:\n<reason>" when it cannot be read, is larger than the machine can hold, or
// memory runs out (then *tooLarge, when given, is true); map is then untouched.
bool decodeDepthMapFile(const QString& path, lve::Image& map, QString* error, bool* tooLarge = nullptr);

// The engine image of a picture the toolkit reader returned: a picture of more than 8 bits per sample
// (16-bit grey or colour, 10-bit, half or single floats) at its own precision (16-bit samples as
// k / 65535, floats as they are, a sample that is not finite as 0), any other through
// lve_qt::fromQImage (k / 255). Always three planes: grey gives three equal planes, alpha is dropped.
// Empty for a null picture or when memory runs out.
lve::Image engineImageOf(const QImage& picture);

// What opening an image takes at its peak, per source pixel, until its first picture shows: the float
// image and its display copy, the starless base and the star sprites, star detection's kept and
// working planes, the depth stages and the display pictures. Measured through the Open command on
// stellarium-data's NGC 7000: 91 to 106 bytes at 3000 x 2000, 80 at 6000 x 4000; a field as dense
// with stars as that photograph tiled at its own scale (29,000 stars a megapixel) takes up to 135
// at 24 megapixels, and 87 at 100 megapixels, where no plane is kept for speed (speedPlanesFit).
inline constexpr quint64 kHeldBytesPerPixel = 100;

// Bytes the program will hold for an image of width x height pixels (saturating).
quint64 heldBytesForImage(qint64 width, qint64 height);

// True when an image of width x height fits imageMemoryLimit(); otherwise false with *error (when
// given) = "This image is W x H pixels. Opening it needs about X GB of memory, more than the Y GB
// this computer can spare." Decoders call it with the size a file declares, before decoding.
bool imageFitsInMemory(qint64 width, qint64 height, QString* error);
// The same with keptBytes more held beside the image (the file's own bytes, which a document keeps).
bool imageFitsInMemory(qint64 width, qint64 height, quint64 keptBytes, QString* error);

// Openable extensions, lower case without dot: "xisf" first, then every format
// the installed image plug-ins can read, in the reader's order, without
// "pdf", "svg", "svgz", "ico", "cur" and "icns" and without repeats. Built
// once per process.
const QStringList& imageExts();

// "*.ext" for every entry of imageExts(), joined by one space; without the
// "xisf" entry when includeXisf is false.
QString imageExtPattern(bool includeXisf);
