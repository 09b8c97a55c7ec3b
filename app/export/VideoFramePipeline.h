// The frame pipeline every video export runs on: an ffmpeg child process fed raw RGB24 frames of an
// announced size through its standard input, the frames rendered on worker threads in bounded
// batches and written in frame order by the calling (user-interface) thread.
//
// What it guarantees, whoever renders the frames:
//   - ffmpeg is started through QProcess with a fixed argument list (never a shell), the program path
//     and the output path each one argument;
//   - ffmpeg writes into a temporary file beside the target (the muxer named with -f, since that file
//     has no video suffix); the file replaces the target only after a clean exit and once it reads
//     back as a video of every frame written (export/EncodedVideoCheck), and is removed on any
//     failure or cancel, so an older file at the target survives both;
//   - every frame is checked against the announced size before a byte of it is written;
//   - a batch holds at most 256 MiB of finished frames (4..128 frames), at most two batches exist at
//     once (the next renders while one is written), and the number of workers rendering at once is
//     bounded by their working memory as well as by the hardware threads;
//   - writing never blocks for good: the writer watches the process state, waits on
//     waitForBytesWritten in short steps and keeps events (and so Cancel) flowing; an ffmpeg that
//     exits early ends the export as a failure with its exit code and the tail of its messages.
// It shows nothing itself: the caller's hooks keep the window alive and show progress.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

namespace videoexport {

// Most bytes of finished 8-bit frames one batch may hold.
inline constexpr std::int64_t kBatchBytes = std::int64_t(1) << 28;
// Bytes that may wait in the process's write buffer before the writer waits for ffmpeg.
inline constexpr std::int64_t kPipeBacklogBytes = std::int64_t(16) << 20;
// Characters of ffmpeg's standard error quoted in a failure message.
inline constexpr int kErrorTailChars = 500;

// Frames per batch for frames of width x height RGB24: as many as fit in kBatchBytes, at least 4
// and at most 128; 64 when the frame has no pixels.
int batchSizeFor(int width, int height);

// Workers that render at once: the hardware threads (1 when unknown), no more than the batch has
// frames, and no more than the working-memory budget holds renders of workingBytesPerFrame each;
// always at least 1 for a batch that has frames.
int workerCountFor(int hardwareThreads, int batchLength, std::int64_t workingBytesPerFrame,
                   std::int64_t budgetBytes);

// The memory the workers of one export may use for their renders: a quarter of the machine's
// physical memory, at least 1 GiB.
std::int64_t defaultWorkingBudget();

// The head of every command line: raw RGB24 frames of width x height at fps from standard input.
// "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "WxH", "-r", fps, "-i", "-".
QStringList rawInputArguments(int width, int height, int fps);

// Renders frame `frame` into `out` (on a worker thread). It must fill out with a QImage of
// Format_RGB888 of the announced size; false, a null image, another size or another format fails the
// export. It may run on several threads at once and must only read shared data.
using FrameRenderer = std::function<bool(int frame, QImage& out)>;

struct EncodeRequest {
    QString program;       // the ffmpeg executable
    QStringList arguments; // everything before the output (input head, filters, codec)
    QString muxer;         // "mp4", "gif": ffmpeg's -f for the temporary output
    QString targetPath;    // the finished file
    int width = 0;         // the announced frame size
    int height = 0;
    int frameCount = 0;
    // Memory one render needs besides its finished frame (float eye images and the like).
    std::int64_t workingBytesPerFrame = 0;
    // Budget for the renders running at once; 0 takes defaultWorkingBudget().
    std::int64_t workingBudgetBytes = 0;
    // Hardware threads to use; 0 takes the machine's.
    int threads = 0;
    FrameRenderer render;
};

struct EncodeHooks {
    // Runs pending events once (the window's repaint, the Cancel button). May be empty.
    std::function<void()> pump;
    // The workers of the first batch are about to start: how many render at once.
    std::function<void(int threads)> started;
    // Frames written so far (after each frame).
    std::function<void(int written)> frameWritten;
    // Set by the caller (Cancel); read between steps. May be null.
    const std::atomic<bool>* cancel = nullptr;
};

enum class EncodeOutcome {
    Finished,      // the target now holds the video
    Canceled,      // the user cancelled; the target is as it was
    LaunchFailed,  // ffmpeg did not start
    FrameFailed,   // a frame could not be rendered or did not measure the announced size
    EncoderFailed, // ffmpeg exited with a non-zero code, crashed, stopped reading early, or wrote no
                   // readable video of every frame
    WriteFailed,   // the temporary file could not be made or could not replace the target
};

struct EncodeResult {
    EncodeOutcome outcome = EncodeOutcome::Finished;
    // For the user: "Export canceled.", "Could not launch ffmpeg:\n<path>",
    // "ffmpeg exited with code N.\n\n<tail>", "ffmpeg reported success, but the file it wrote is not a
    // readable video: <why>", the frame's fault, or "Could not write:\n<path>".
    QString message;
    int exitCode = 0;
    QString errorTail; // the last kErrorTailChars characters of ffmpeg's standard error
    int framesWritten = 0;
    int threads = 0;   // workers that rendered at once
    int batchSize = 0; // frames per batch
};

// Runs one export to its end on the calling thread (which must have an event loop's thread affinity
// for QProcess). Returns when the target is written, or the export failed or was cancelled.
EncodeResult encodeFrames(const EncodeRequest& request, const EncodeHooks& hooks);

} // namespace videoexport
