// The pieces of the stereo exports that do not need the window: the side-by-side still written through
// a save file, and the 3-second clip that ffmpeg makes from it.
//
// The clip's ffmpeg runs behind a small progress window with a Cancel button while events keep flowing,
// so a stuck ffmpeg never freezes the program. It encodes into a temporary file beside the target that
// replaces the target only after success, once the file reads back as a video (and after `finish`
// added the metadata to it), so a failing or cancelled ffmpeg, or one that exits 0 over an empty or
// foreign file, neither leaves a partial file nor destroys an older one. ffmpeg's messages are read
// while it runs and only their end is kept. The temporary files are removed on every way out.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace stereoexport {

// Writes the pair through a save file: PNG at default quality, or JPEG (24-bit RGB) at quality 95.
// False when the write failed; an existing file is then left as it was.
bool writeStill(const QString& path, const QImage& pair, bool jpeg);

// The fixed ffmpeg argument list of the clip: the JPEG looped for 3 seconds, H.264, both sides made even,
// the "stereo_mode=left_right" stream tag when tagStereoMode, the output path last.
// pairSize, when known, is the still's size: a pair larger than H.264 allows is scaled down to fit.
QStringList stillClipArguments(const QString& jpegPath, const QString& outPath, bool tagStereoMode,
                               QSize pairSize = QSize());

// The last 500 characters of ffmpeg's error output, decoded as UTF-8.
QString errorTail(const QByteArray& standardError);

// Title and label of the progress window of the stereo encoders.
inline const char* const kProgressTitle = "Exporting stereo video";

struct ClipRequest {
    QString ffmpeg;       // the resolved program
    QImage pair;          // the side-by-side still
    QString outPath;      // the file the user chose
    QString jpegTemplate; // the temporary frame's template, with XXXXXX
    bool tagStereoMode = false;
    QWidget* parent = nullptr; // of the progress window
    // Runs on the finished temporary clip (its path given) before it replaces outPath; its answer is
    // handed back in ClipResult::finished.
    std::function<bool(const QString&)> finish;
};

struct ClipResult {
    enum Outcome { Saved, NoTempFrame, Failed, Cancelled } outcome = Failed;
    // for Failed: "ffmpeg failed:\n" and the tail, "ffmpeg reported success, but the file it wrote is
    // not a readable video: <why>", or "Could not write:\n" and the path
    QString error;
    bool finished = false; // what finish answered (Saved only)
};

// Encodes the clip; returns when ffmpeg ended or the user cancelled (ffmpeg is then killed).
ClipResult encodeStillClip(const ClipRequest& request);

} // namespace stereoexport
