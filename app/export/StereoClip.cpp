#include "export/StereoClip.h"

#include "LeftoverFiles.h"

#include "export/EncodedVideoCheck.h"
#include "export/VideoExportPlan.h"

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace stereoexport {
namespace {

// Removes a file when it goes out of scope, whichever way the function is left.
struct RemoveOnExit {
    QString path;
    ~RemoveOnExit() {
        if (!path.isEmpty()) QFile::remove(path);
    }
};

// The modal window the clip encodes behind: a busy bar and Cancel.
std::unique_ptr<QDialog> makeProgressWindow(QWidget* parent, const QString& label, bool* cancelled) {
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->setObjectName(QStringLiteral("stereoClipProgress"));
    dialog->setWindowTitle(QString::fromLatin1(kProgressTitle));
    dialog->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(dialog.get());
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    layout->addWidget(new QLabel(label, dialog.get()));
    auto* bar = new QProgressBar(dialog.get());
    bar->setRange(0, 0);
    bar->setMinimumWidth(320);
    layout->addWidget(bar);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog.get());
    row->addWidget(cancel);
    row->addStretch();
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog.get(), [cancelled] { *cancelled = true; });
    // Closing the window is a Cancel too.
    QObject::connect(dialog.get(), &QDialog::rejected, dialog.get(), [cancelled] { *cancelled = true; });
    return dialog;
}

// Replaces target with source in one step (an older target stays whole until then).
bool replaceWith(const QString& source, const QString& target) {
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(),
                            ec);
    return !ec;
}

} // namespace

bool writeStill(const QString& path, const QImage& pair, bool jpeg) {
    if (pair.isNull()) return false;
    leftovers::TargetGuard guard(path, {leftovers::Pattern::SaveCopy});
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    guard.hold(out.handle());
    const bool written =
        jpeg ? pair.convertToFormat(QImage::Format_RGB888).save(&out, "JPG", 95) : pair.save(&out, "PNG");
    if (!written) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

QStringList stillClipArguments(const QString& jpegPath, const QString& outPath, bool tagStereoMode,
                               QSize pairSize) {
    // Even sides, and no larger than H.264's largest frame.
    QString filter = QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2");
    if (pairSize.isValid() && !videoexport::h264Fits(pairSize.width(), pairSize.height())) {
        const QSize fit = videoexport::h264FitSize(pairSize.width(), pairSize.height());
        filter = QStringLiteral("scale=%1:%2:flags=area").arg(fit.width()).arg(fit.height());
    }
    QStringList args{QStringLiteral("-y"),
                     QStringLiteral("-loop"),
                     QStringLiteral("1"),
                     QStringLiteral("-t"),
                     QStringLiteral("3"),
                     QStringLiteral("-i"),
                     jpegPath,
                     QStringLiteral("-c:v"),
                     QStringLiteral("libx264"),
                     QStringLiteral("-preset"),
                     QStringLiteral("medium"),
                     QStringLiteral("-crf"),
                     QStringLiteral("18"),
                     QStringLiteral("-pix_fmt"),
                     QStringLiteral("yuv420p"),
                     QStringLiteral("-vf"),
                     filter};
    if (tagStereoMode) args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("stereo_mode=left_right");
    args << outPath;
    return args;
}

QString errorTail(const QByteArray& standardError) {
    return QString::fromUtf8(standardError).right(500);
}

namespace {

// The end of a process's standard error, read as it arrives: ffmpeg may print without end, and
// only the last 500 characters are ever shown.
class ErrorTail {
public:
    explicit ErrorTail(QProcess& process)
        : m_process(process), m_connection(QObject::connect(&process, &QProcess::readyReadStandardError,
                                                            &process, [this] { take(); })) {}
    // The process may still signal while it is destroyed, after this.
    ~ErrorTail() { QObject::disconnect(m_connection); }
    ErrorTail(const ErrorTail&) = delete;
    ErrorTail& operator=(const ErrorTail&) = delete;
    QString text() {
        take();
        return errorTail(m_bytes);
    }

private:
    // Bytes kept: 500 characters of up to four bytes each, and room for a character cut in two.
    static constexpr qsizetype kKeepBytes = 4 * 1024;
    void take() {
        m_bytes += m_process.readAllStandardError();
        if (m_bytes.size() > kKeepBytes) m_bytes.remove(0, m_bytes.size() - kKeepBytes);
    }
    QProcess& m_process;
    QMetaObject::Connection m_connection;
    QByteArray m_bytes;
};

ClipResult encodeClip(const ClipRequest& request);

} // namespace

ClipResult encodeStillClip(const ClipRequest& request) {
    try {
        return encodeClip(request);
    } catch (const std::exception&) {
        // Out of memory and the like: the temporary files went with the unwinding, the target is as
        // it was.
        ClipResult result;
        result.error = QStringLiteral("Not enough memory to make the clip.");
        return result;
    }
}

namespace {

ClipResult encodeClip(const ClipRequest& request) {
    ClipResult result;
    // The frame ffmpeg loops.
    QString jpegPath;
    {
        QTemporaryFile frame(request.jpegTemplate);
        frame.setAutoRemove(false);
        if (!frame.open()) {
            result.outcome = ClipResult::NoTempFrame;
            return result;
        }
        jpegPath = frame.fileName();
    }
    RemoveOnExit frameGuard{jpegPath};
    if (!request.pair.convertToFormat(QImage::Format_RGB888).save(jpegPath, "JPG", 95)) {
        result.outcome = ClipResult::NoTempFrame;
        return result;
    }

    // The clip itself goes into a temporary file beside the target, with the suffix that tells ffmpeg
    // the container.
    const QFileInfo target(request.outPath);
    // What a clip export killed earlier left there goes first, unless an export still running holds it.
    leftovers::TargetGuard guard(request.outPath, {leftovers::Pattern::HiddenClip});
    QTemporaryFile clip(target.absolutePath() + QStringLiteral("/.") + target.completeBaseName() +
                        QStringLiteral(".XXXXXX.") +
                        (target.suffix().isEmpty() ? QStringLiteral("mp4") : target.suffix()));
    if (!clip.open()) {
        result.error = QStringLiteral("Could not write:\n") + request.outPath;
        return result;
    }
    guard.hold(clip.handle());
    const QString clipPath = clip.fileName();
    clip.close();

    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ErrorTail messages(ffmpeg);
    ffmpeg.start(request.ffmpeg,
                 stillClipArguments(jpegPath, clipPath, request.tagStereoMode, request.pair.size()),
                 QIODevice::ReadWrite);
    if (!ffmpeg.waitForStarted(5000)) {
        const QString tail = messages.text();
        result.error = QStringLiteral("ffmpeg failed:\n") + (tail.isEmpty() ? ffmpeg.errorString() : tail);
        return result;
    }
    ffmpeg.closeWriteChannel();

    bool cancelled = false;
    {
        const std::unique_ptr<QDialog> window = makeProgressWindow(
            request.parent, QStringLiteral("Encoding 3-second stereo clip..."), &cancelled);
        QEventLoop loop;
        QObject::connect(&ffmpeg, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(window.get(), &QDialog::rejected, &loop, &QEventLoop::quit);
        QObject::connect(window->findChild<QPushButton*>(), &QPushButton::clicked, &loop, &QEventLoop::quit);
        window->show();
        if (ffmpeg.state() != QProcess::NotRunning) loop.exec();
        window->hide();
    }
    if (cancelled && ffmpeg.state() != QProcess::NotRunning) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        result.outcome = ClipResult::Cancelled;
        return result; // the temporary clip goes with `clip`
    }
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        const QString tail = messages.text();
        result.error = QStringLiteral("ffmpeg failed:\n") + (tail.isEmpty() ? ffmpeg.errorString() : tail);
        return result;
    }
    // A clean exit is not proof of a clip: it must read back as a video before it replaces anything.
    const QString problem = encodedvideo::checkEncoded(clipPath, encodedvideo::Container::Mp4, 0);
    if (!problem.isEmpty()) {
        const QString tail = messages.text();
        result.error = tail.isEmpty() ? problem : problem + QStringLiteral("\n\n") + tail;
        return result;
    }
    QFile::remove(jpegPath);
    // A temporary file is private to its owner; the clip gets the older file's permissions, or the
    // usual ones of a new file.
    QFile::setPermissions(clipPath, target.exists() ? QFile::permissions(request.outPath)
                                                    : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    result.finished = request.finish ? request.finish(clipPath) : true;
    if (!replaceWith(clipPath, request.outPath)) {
        result.error = QStringLiteral("Could not write:\n") + request.outPath;
        return result;
    }
    clip.setAutoRemove(false);
    result.outcome = ClipResult::Saved;
    return result;
}

} // namespace

} // namespace stereoexport
