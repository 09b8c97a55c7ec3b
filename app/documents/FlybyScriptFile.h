// Flyby script files and the rules that keep a script's pixel coordinates in step with the image.
#pragma once

#include <QSize>
#include <QString>

// Scripts are hand-written text; anything larger is not a script and is refused unread.
inline constexpr qint64 kMaxFlybyScriptFileBytes = 64ll * 1024 * 1024;

// Reads a script file as UTF-8 with carriage-return line feeds as plain line feeds. False (text
// untouched) when the file cannot be opened or is larger than kMaxFlybyScriptFileBytes.
bool readFlybyScriptFile(const QString& path, QString& text);

// What loading an image of newSize does to a script recorded for recorded.
enum class FlybyRescaleOnLoad {
    Keep,       // blank or 3-D script: nothing, the recorded size stays
    RecordOnly, // no recorded size, or the same size: record the new size
    Ask,        // ask whether to rescale (or rescale at once when asked to), then record
};
FlybyRescaleOnLoad flybyRescaleOnLoad(const QString& script, QSize recorded, QSize newSize);

// The size the coordinates converter opens with: the image's when one is loaded, else the recorded
// size with each side that is 0 or less replaced by 1000.
QSize sccPrefillSize(bool imageLoaded, QSize image, QSize recorded);

// The script with its literal coordinates rescaled from oldSize to newSize; the text unchanged when
// either size is not positive.
QString rescaleFlybyText(const QString& script, QSize oldSize, QSize newSize);

// The question asked on load.
QString flybyRescaleQuestion(QSize newSize, QSize oldSize);
