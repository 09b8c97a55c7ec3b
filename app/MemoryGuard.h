// Where a user command starts: running out of memory anywhere inside it (a
// picture, a depth map or a render larger than the machine can hold) must end
// that command with a message, never the program, and leave the work that was
// open before as it was.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// "Not enough memory to <what>." followed by " The previous work is kept."
QString notEnoughMemoryMessage(const QString& what);

// Runs command. True when it returned normally. False when an allocation
// inside it failed (std::bad_alloc, or std::length_error for a size no
// container can hold), with *message (when given) = notEnoughMemoryMessage(what).
// Any other exception passes through. The command must change the open work
// only at its end (build the new state aside, then swap it in), so that a
// failure leaves the previous state whole.
bool runCatchingOutOfMemory(const std::function<void()>& command, const QString& what, QString* message);

// The most an open image (or the data of one file) may hold: half of the machine's physical memory,
// or 4 GB when that cannot be read. setPhysicalMemoryForTests replaces the machine's figure (0
// restores it).
quint64 imageMemoryLimit();
void setPhysicalMemoryForTests(quint64 bytes);

// Whether planes kept only to make a later step faster (star detection's kept background, memory
// readied for the next detection, the depth cues' kept planes) may be held beside an open that
// holds heldBytes: the two within half of imageMemoryLimit(). Past that the image's own planes go
// first: a mosaic of a hundred megapixels on a machine of 16 GB is detected again from the source
// when a threshold changes.
bool speedPlanesFit(quint64 heldBytes, quint64 planeBytes);
