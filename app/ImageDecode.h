// Where a user's image file enters the program: decoding into the forms the
// main window keeps of a source image, and the openable file extensions.
#pragma once

#include "lv_engine.h"
#include "lv_wcs.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

// Decodes the file at path. A suffix of "xisf" (any letter case) goes through
// the engine's XISF reader: image and display come from the file, wcs is its
// plate solution (invalid when it has none) and *fileBytes the whole file.
// Every other file goes through the toolkit image reader with orientation
// metadata applied: display is the image as the reader returned it, image its
// 8-bit RGB conversion; wcs and *fileBytes are left as passed in.
// False with *error = "Could not load XISF:\n<reason>" or
// "Could not load image:\n<reader's message>"; other outputs are then to be
// ignored. Both pointers must be given.
bool decodeImageFile(const QString& path, QImage& display, lve::Image& image, lve::Wcs& wcs,
                     QByteArray* fileBytes, QString* error);

// Openable extensions, lower case without dot: "xisf" first, then every format
// the installed image plug-ins can read, in the reader's order, without
// "pdf", "svg", "svgz", "ico", "cur" and "icns" and without repeats. Built
// once per process.
const QStringList& imageExts();

// "*.ext" for every entry of imageExts(), joined by one space; without the
// "xisf" entry when includeXisf is false.
QString imageExtPattern(bool includeXisf);
