#include "export/VideoFramePipeline.h"

#include "export/EncodedVideoCheck.h"

#include "LeftoverFiles.h"
#include "MemoryReuse.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace videoexport {

namespace {

// Bytes of ffmpeg's standard error kept while it runs (the message quotes only the end of it).
constexpr qsizetype kErrorKeepBytes = 16 * 1024;
// How long the writer sleeps between looks at a batch being rendered.
constexpr unsigned long kRenderPollMs = 15;
// Largest side of a frame the pipeline accepts.
constexpr int kMaxSide = 65536;

// One batch of frames: its frames and the counters its workers share with the writer.
struct Batch {
    int start = 0;
    int n = 0;
    std::vector<QImage> frames;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> abort{false};
    std::vector<std::thread> threads;

    ~Batch() { stop(); }
    void stop() {
        abort.store(true);
        join();
    }
    void join() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
    }
};

void workerLoop(Batch* batch, const FrameRenderer* render) {
    for (;;) {
        const int i = batch->next.fetch_add(1);
        if (i >= batch->n || batch->abort.load()) return;
        QImage frame;
        bool ok = false;
        try {
            ok = (*render)(batch->start + i, frame);
        } catch (const std::exception&) {
            ok = false; // out of memory and the like: the frame is missing, the writer reports it
        }
        if (!ok) frame = QImage();
        batch->frames[size_t(i)] = std::move(frame);
        batch->done.fetch_add(1);
    }
}

std::unique_ptr<Batch> startBatch(int start, int n, int threads, const FrameRenderer* render) {
    auto batch = std::make_unique<Batch>();
    batch->start = start;
    batch->n = n;
    batch->frames.resize(size_t(n));
    const int count = std::max(1, std::min(threads, n));
    batch->threads.reserve(size_t(count));
    for (int t = 0; t < count; ++t) batch->threads.emplace_back(workerLoop, batch.get(), render);
    return batch;
}

// What is wrong with a frame before it is written; empty when it may be written.
QString frameFault(const QImage& frame, int number, int width, int height) {
    if (frame.isNull()) return QStringLiteral("Frame %1 could not be rendered.").arg(number + 1);
    if (frame.width() != width || frame.height() != height)
        return QStringLiteral("Frame %1 measures %2 x %3 pixels instead of %4 x %5.")
            .arg(number + 1)
            .arg(frame.width())
            .arg(frame.height())
            .arg(width)
            .arg(height);
    if (frame.format() != QImage::Format_RGB888)
        return QStringLiteral("Frame %1 is not 24-bit RGB.").arg(number + 1);
    return {};
}

// The file mode a new file gets from this process (0666 less the umask).
QFileDevice::Permissions newFilePermissions() {
    // umask can only be read by setting it; nothing else in this program changes it or depends on it
    // between the two calls.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
    QFileDevice::Permissions p;
    if (mode & S_IRUSR) p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & S_IWUSR) p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & S_IRGRP) p |= QFileDevice::ReadGroup;
    if (mode & S_IWGRP) p |= QFileDevice::WriteGroup;
    if (mode & S_IROTH) p |= QFileDevice::ReadOther;
    if (mode & S_IWOTH) p |= QFileDevice::WriteOther;
    return p;
}

// One run of encodeFrames: the process, the temporary output and the batches.
class Encoder {
public:
    Encoder(const EncodeRequest& request, const EncodeHooks& hooks) : req(request), hooks(hooks) {}
    // A process still running when it is destroyed is waited for and may signal meanwhile; by then
    // the members its handlers touch are gone.
    ~Encoder() { QObject::disconnect(&proc, nullptr, nullptr, nullptr); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    EncodeResult run();

private:
    enum class Step { Go, Cancel, Died, Fault };

    bool canceled() const { return hooks.cancel && hooks.cancel->load(); }
    void pump() {
        keepErrorTail();
        if (hooks.pump) hooks.pump();
    }
    void keepErrorTail() {
        errorBytes += proc.readAllStandardError();
        if (errorBytes.size() > kErrorKeepBytes) errorBytes.remove(0, errorBytes.size() - kErrorKeepBytes);
    }
    bool running() const { return proc.state() == QProcess::Running; }

    Step waitForBatch(Batch& batch);
    Step writeBatch(Batch& batch);
    Step writeFrame(const QImage& frame);
    Step finishWriting();

    EncodeResult stopped(EncodeOutcome outcome, const QString& message);
    EncodeResult died();
    EncodeResult finished();
    // A clean result moves the temporary output over the target.
    EncodeResult commit(EncodeResult done);

    const EncodeRequest& req;
    const EncodeHooks& hooks;
    // Holds the temporary output against another start's clean-up; outlives it.
    std::unique_ptr<leftovers::TargetGuard> guard;
    // Declared before the process, so the process (and ffmpeg) is gone before the file is removed.
    std::unique_ptr<QTemporaryFile> output;
    QProcess proc;
    QByteArray errorBytes;
    bool writeFailed = false;
    QString fault;
    EncodeResult result;
};

Encoder::Step Encoder::waitForBatch(Batch& batch) {
    while (batch.done.load() < batch.n) {
        if (canceled()) return Step::Cancel;
        if (!running()) return Step::Died;
        pump();
        QThread::msleep(kRenderPollMs);
    }
    batch.join();
    return Step::Go;
}

Encoder::Step Encoder::writeFrame(const QImage& frame) {
    const qint64 rowBytes = qint64(req.width) * 3;
    if (frame.bytesPerLine() == rowBytes) {
        if (proc.write(reinterpret_cast<const char*>(frame.constBits()), rowBytes * req.height) < 0)
            return Step::Died;
    } else {
        for (int y = 0; y < req.height; ++y)
            if (proc.write(reinterpret_cast<const char*>(frame.constScanLine(y)), rowBytes) < 0)
                return Step::Died;
    }
    // Back-pressure: a slow ffmpeg makes the writer wait, a dead one ends the export, and Cancel
    // stays live meanwhile.
    while (proc.bytesToWrite() > kPipeBacklogBytes) {
        if (!running()) return Step::Died;
        proc.waitForBytesWritten(200);
        pump();
        if (canceled()) return Step::Cancel;
    }
    return Step::Go;
}

Encoder::Step Encoder::writeBatch(Batch& batch) {
    for (int i = 0; i < batch.n; ++i) {
        QImage& frame = batch.frames[size_t(i)];
        fault = frameFault(frame, batch.start + i, req.width, req.height);
        if (!fault.isEmpty()) return Step::Fault;
        const Step step = writeFrame(frame);
        if (step != Step::Go) return step;
        frame = QImage(); // the written frame's memory goes back at once
        ++result.framesWritten;
        if (hooks.frameWritten) hooks.frameWritten(result.framesWritten);
        pump();
        if (canceled()) return Step::Cancel;
        if (!running()) return Step::Died;
    }
    return Step::Go;
}

Encoder::Step Encoder::finishWriting() {
    proc.closeWriteChannel();
    // No time limit on ffmpeg's last work, but the window stays live and Cancel ends a stalled one.
    while (running()) {
        proc.waitForFinished(100);
        pump();
        if (running() && canceled()) return Step::Cancel;
    }
    return Step::Go;
}

EncodeResult Encoder::stopped(EncodeOutcome outcome, const QString& message) {
    proc.closeWriteChannel();
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(2000);
    }
    result.outcome = outcome;
    result.message = message;
    return result; // the temporary file goes with the encoder; the target was never touched
}

EncodeResult Encoder::died() {
    proc.closeWriteChannel();
    if (proc.state() != QProcess::NotRunning) proc.waitForFinished(5000);
    return finished();
}

EncodeResult Encoder::finished() {
    keepErrorTail();
    errorBytes += proc.readAllStandardError();
    const QString text = QString::fromUtf8(errorBytes);
    result.errorTail = text.right(kErrorTailChars);
    result.exitCode = proc.exitCode();
    const bool clean = proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    if (!clean) {
        result.outcome = EncodeOutcome::EncoderFailed;
        result.message =
            QStringLiteral("ffmpeg exited with code %1.\n\n%2").arg(result.exitCode).arg(result.errorTail);
        return result;
    }
    // A clean exit before the input ended: what was written was not all read.
    if (result.framesWritten < req.frameCount || writeFailed || proc.bytesToWrite() > 0) {
        result.outcome = EncodeOutcome::EncoderFailed;
        result.message = QStringLiteral("ffmpeg exited with code 0 before it had read all %1 frames.\n\n%2")
                             .arg(req.frameCount)
                             .arg(result.errorTail);
        return result;
    }
    result.outcome = EncodeOutcome::Finished;
    return result;
}

EncodeResult Encoder::run() {
    result.batchSize = std::min(batchSizeFor(req.width, req.height), std::max(1, req.frameCount));
    if (req.width < 1 || req.height < 1 || req.width > kMaxSide || req.height > kMaxSide ||
        req.frameCount < 1 || !req.render) {
        result.outcome = EncodeOutcome::FrameFailed;
        result.message =
            QStringLiteral("There are no frames of %1 x %2 pixels to export.").arg(req.width).arg(req.height);
        return result;
    }
    // The frame workers take memory of their own: what the heap keeps for reuse goes back first.
    returnFreedMemory();

    // ffmpeg writes beside the target under a name of its own; the target changes only at the end.
    // What an export killed earlier left there (ffmpeg may have finished it after the program died)
    // goes first, unless an export still running holds it.
    const QFileInfo target(req.targetPath);
    guard = std::make_unique<leftovers::TargetGuard>(req.targetPath,
                                                     std::initializer_list{leftovers::Pattern::HiddenVideo});
    output = std::make_unique<QTemporaryFile>(target.absolutePath() + QStringLiteral("/.") +
                                              target.fileName() + QStringLiteral(".XXXXXX"));
    if (!output->open()) {
        guard->release();
        result.outcome = EncodeOutcome::WriteFailed;
        result.message = QStringLiteral("Could not write:\n") + req.targetPath;
        return result;
    }
    guard->hold(output->handle());
    output->close();

    QStringList arguments = req.arguments;
    arguments << QStringLiteral("-f") << req.muxer << output->fileName();
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    // Only the end of ffmpeg's messages is kept, read as they come (also inside the waits on the
    // pipe): an ffmpeg that floods them costs no memory. What it prints on standard output is
    // dropped.
    proc.setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(&proc, &QProcess::readyReadStandardError, [this] { keepErrorTail(); });
    QObject::connect(&proc, &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
        if (error == QProcess::WriteError) writeFailed = true;
    });
    proc.start(req.program, arguments, QIODevice::ReadWrite);
    if (!proc.waitForStarted(5000)) {
        result.outcome = EncodeOutcome::LaunchFailed;
        result.message = QStringLiteral("Could not launch ffmpeg:\n") + req.program;
        return result;
    }

    const int hardware = req.threads > 0 ? req.threads : int(std::thread::hardware_concurrency());
    const std::int64_t budget = req.workingBudgetBytes > 0 ? req.workingBudgetBytes : defaultWorkingBudget();
    result.threads = workerCountFor(hardware, result.batchSize, req.workingBytesPerFrame, budget);
    // The next batch renders while one is written only when two batches still fit the batch budget.
    const std::int64_t frameBytes = std::int64_t(req.width) * req.height * 3;
    const bool overlap = frameBytes * result.batchSize <= kBatchBytes;
    if (hooks.started) hooks.started(result.threads);

    std::unique_ptr<Batch> current =
        startBatch(0, std::min(result.batchSize, req.frameCount), result.threads, &req.render);
    while (current) {
        Step step = waitForBatch(*current);
        std::unique_ptr<Batch> next;
        const int nextStart = current->start + current->n;
        if (step == Step::Go && overlap && nextStart < req.frameCount)
            next = startBatch(nextStart, std::min(result.batchSize, req.frameCount - nextStart),
                              result.threads, &req.render);
        if (step == Step::Go) step = writeBatch(*current);
        if (step != Step::Go) {
            current->stop();
            if (next) next->stop();
            if (step == Step::Cancel)
                return stopped(EncodeOutcome::Canceled, QStringLiteral("Export canceled."));
            if (step == Step::Fault) return stopped(EncodeOutcome::FrameFailed, fault);
            return commit(died());
        }
        current.reset();
        if (!next && nextStart < req.frameCount)
            next = startBatch(nextStart, std::min(result.batchSize, req.frameCount - nextStart),
                              result.threads, &req.render);
        current = std::move(next);
    }

    if (finishWriting() == Step::Cancel)
        return stopped(EncodeOutcome::Canceled, QStringLiteral("Export canceled."));
    return commit(finished());
}

EncodeResult Encoder::commit(EncodeResult done) {
    if (done.outcome != EncodeOutcome::Finished) return done;
    // An exit code of 0 is not proof of a video: the file must read back as one, with every frame.
    encodedvideo::Container container;
    if (encodedvideo::containerForMuxer(req.muxer, container)) {
        const QString problem = encodedvideo::checkEncoded(output->fileName(), container, req.frameCount);
        if (!problem.isEmpty()) {
            done.outcome = EncodeOutcome::EncoderFailed;
            done.message = problem;
            if (!done.errorTail.isEmpty()) done.message += QStringLiteral("\n\n") + done.errorTail;
            return done; // the temporary file goes with the encoder; the target is as it was
        }
    }
    output->setPermissions(newFilePermissions());
    // rename(2) replaces the target in one step: a reader sees the old file or the new one.
    if (std::rename(QFile::encodeName(output->fileName()).constData(),
                    QFile::encodeName(req.targetPath).constData()) != 0) {
        done.outcome = EncodeOutcome::WriteFailed;
        done.message = QStringLiteral("Could not write:\n") + req.targetPath;
        return done;
    }
    output->setAutoRemove(false);
    return done;
}

} // namespace

int batchSizeFor(int width, int height) {
    const double bytes = double(width) * double(height) * 3.0;
    if (!(bytes > 0.0)) return 64;
    const double b = std::floor(double(kBatchBytes) / bytes);
    return int(std::clamp(b, 4.0, 128.0));
}

int workerCountFor(int hardwareThreads, int batchLength, std::int64_t workingBytesPerFrame,
                   std::int64_t budgetBytes) {
    int count = std::max(1, hardwareThreads);
    count = std::min(count, std::max(1, batchLength));
    if (workingBytesPerFrame > 0 && budgetBytes > 0) {
        const std::int64_t fit = std::max<std::int64_t>(1, budgetBytes / workingBytesPerFrame);
        count = int(std::min<std::int64_t>(count, fit));
    }
    return count;
}

std::int64_t defaultWorkingBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::int64_t floor = std::int64_t(1) << 30;
    if (pages <= 0 || pageSize <= 0) return floor;
    return std::max(floor, std::int64_t(pages) * pageSize / 4);
}

QStringList rawInputArguments(int width, int height, int fps) {
    return {QStringLiteral("-y"),
            QStringLiteral("-f"),
            QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("rgb24"),
            QStringLiteral("-s"),
            QStringLiteral("%1x%2").arg(width).arg(height),
            QStringLiteral("-r"),
            QString::number(fps),
            QStringLiteral("-i"),
            QStringLiteral("-")};
}

EncodeResult encodeFrames(const EncodeRequest& request, const EncodeHooks& hooks) {
    Encoder encoder(request, hooks);
    return encoder.run();
}

} // namespace videoexport
