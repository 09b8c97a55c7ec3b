// Whether a file that ffmpeg says it wrote is a video a player can read: an exit code of 0 is not
// enough (an ffmpeg that writes nothing, or bytes of no container at all, exits 0 as well), so before
// an encoded file replaces the user's older one its own structure is read back.
//
//   - MP4: the top-level boxes must tile the file exactly, and there must be a movie box and media
//     data; the movie box (at most 256 MiB, read whole) must hold a video track with a visual sample
//     entry of a non-zero size, a sample-size table whose samples fit in the media data and a
//     chunk-offset table whose chunks start inside the file. The frames are the samples of that
//     track.
//   - GIF: header, screen descriptor and colour table, then extension and image blocks, each with its
//     data sub-blocks, up to the trailer; the frames are the image blocks.
// Every size read from the file is checked against what is left of the file before it is used, and
// a GIF is read in pieces, so a hostile or truncated file costs at most its own length in reading.
// Qt Core only.
#pragma once

#include <QString>

class QIODevice;

#include <cstdint>

namespace encodedvideo {

enum class Container { Mp4, Gif };

struct Inspection {
    bool readable = false;
    std::int64_t frames = 0; // the video frames the file holds, when readable
    int width = 0;           // MP4: the video sample entry's size (0 for a GIF: its screen size)
    int height = 0;
    QString problem; // when not readable: what is wrong, one sentence ending with a period
};

// Reads the structure of the file at path.
Inspection inspect(const QString& path, Container container);
// The same for an open, random-access device (a file, a buffer), read from its start.
Inspection inspect(QIODevice& device, Container container);

// Empty when the file is a readable video of expectedFrames frames (of at least one frame when
// expectedFrames is 0 or less); otherwise the sentence that says what is wrong, for example
// "ffmpeg reported success, but the file it wrote is not a readable video: the file is empty."
QString checkEncoded(const QString& path, Container container, std::int64_t expectedFrames);

// The container ffmpeg writes for a muxer name ("mp4", "gif"); false for any other.
bool containerForMuxer(const QString& muxer, Container& out);

} // namespace encodedvideo
