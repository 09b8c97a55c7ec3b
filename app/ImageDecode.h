// Where a user's image file enters the program: decoding into the forms the
// main window keeps of a source image, and the openable file extensions.
#pragma once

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
// metadata applied: display is the image as the reader returned it, image its
// 8-bit RGB conversion; wcs and *fileBytes are left as passed in.
// The size the file declares is weighed first (imageFitsInMemory): an image the machine cannot hold
// is refused before anything is decoded, and running out of memory while decoding is a failure,
// never an escaping exception.
// False with *error = "Could not load XISF:\n<reason>" or
// "Could not load image:\n<reader's message>"; other outputs are then to be
// ignored. Both pointers must be given.
bool decodeImageFile(const QString& path, QImage& display, lve::Image& image, lve::Wcs& wcs,
                     QByteArray* fileBytes, QString* error);

// What the program holds, per source pixel, once an image is open: the float image and its display
// copy, the starless and star layers, the depth map and the preview stages (about 55 bytes, measured).
inline constexpr quint64 kHeldBytesPerPixel = 56;

// Bytes the program will hold for an image of width x height pixels (saturating).
quint64 heldBytesForImage(qint64 width, qint64 height);

// The most an open image may hold: half of the machine's physical memory, or 4 GB when that
// cannot be read. setPhysicalMemoryForTests replaces the machine's figure (0 restores it).
quint64 imageMemoryLimit();
void setPhysicalMemoryForTests(quint64 bytes);

// True when an image of width x height fits imageMemoryLimit(); otherwise false with *error (when
// given) = "This image is W x H pixels. Opening it needs about X GB of memory, more than the Y GB
// this computer can spare." Decoders call it with the size a file declares, before decoding.
bool imageFitsInMemory(qint64 width, qint64 height, QString* error);

// Openable extensions, lower case without dot: "xisf" first, then every format
// the installed image plug-ins can read, in the reader's order, without
// "pdf", "svg", "svgz", "ico", "cur" and "icns" and without repeats. Built
// once per process.
const QStringList& imageExts();

// "*.ext" for every entry of imageExts(), joined by one space; without the
// "xisf" entry when includeXisf is false.
QString imageExtPattern(bool includeXisf);
