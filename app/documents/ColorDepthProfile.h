// Colour-depth profiles (".lvcol", also read as ".lvcolor"): the colour-depth
// section's four numbers and its rows text, so that a set of colour rules can
// be reused on other images. The section's switch, image references and every
// other setting stay out of the file.
#pragma once

#include "lv_params.h"

#include <QString>
#include <QStringList>

namespace lvcol {

// The first line of every profile.
inline constexpr char kSignature[] = "LVCOL01";
// The most bytes a profile is read from: a larger file is no profile.
inline constexpr qint64 kMaxProfileBytes = 65536;

// Writes the profile of params to path through a file beside it that replaces path only when
// every byte was written, so a failure keeps the old file. False with *error (when given) =
// "Cannot write: <path>".
bool save(const QString& path, const lve::LVParams& params, QString* error);

// What a load did not take as written.
struct LoadNotes {
    QStringList clamped; // numbers brought into their range
    QStringList refused; // numbers that were not finite and took their field's default
    int droppedRows = 0; // rows past lve::kMaxColorDepthRows, left out
};

// Reads the profile at path into params. The four numbers are read as the parameter text reads them
// (text that is no number reads as 0, a value that is not finite as the field's default) and kept
// within the parameter table's bounds; the rows text keeps at most lve::kMaxColorDepthRows rows.
// *notes (when given) says what was clamped, refused or left out. False, params untouched, with
// *error = "Cannot open: <path>", "Not a color depth profile (bad signature).", "No color depth
// settings found in: <path>" or, for a file over kMaxProfileBytes, "Not a color depth profile
// (larger than 64 KiB): <path>".
bool load(const QString& path, lve::LVParams& params, QString* error, LoadNotes* notes = nullptr);

// What notes says, for the user ("3 row(s) past the first 10 were left out; 1 value(s) were out of
// range and clamped"); empty when everything was taken as written.
QString notesText(const LoadNotes& notes);

// The load step of the window's commands: load, then switch the colour-depth section on.
bool loadAndEnable(const QString& path, lve::LVParams& params, QString* error, LoadNotes* notes = nullptr);

} // namespace lvcol
