// One save or export of the program in a process of its own, for tests that kill it (SIGKILL, as a
// crash or a power loss would stop it) at a chosen moment and look at what it left beside its target.
//
//   killed_work_probe video FFMPEG TARGET   a video export of 4 frames of 16 x 16 through FFMPEG
//   killed_work_probe clip FFMPEG TARGET    the 3-second stereo clip (VR180, spatial) through FFMPEG
//   killed_work_probe project TARGET TEXT   a project save whose flyby script is TEXT
//   killed_work_probe still TARGET COLOUR   a still export (by the target's suffix) filled with COLOUR
//   killed_work_probe autosave IMAGE AMOUNT MARKER
//                                           the window opens IMAGE, sets the parallax to AMOUNT and
//                                           autosaves, then creates MARKER and waits to be killed
//   killed_work_probe recover MARKER        the window starts, recovers the work it is offered, prints
//                                           its parallax, then creates MARKER and waits to be killed
//
// The window modes use the settings and data folders of the environment (XDG_*), as the program does.
//
// Exit status 0 when the save or export succeeded, 1 when it failed, 2 on a bad command line.
#include "AppIdentity.h"
#include "documents/Autosave.h"
#include "documents/ProjectFile.h"
#include "export/StereoClip.h"
#include "export/StillExport.h"
#include "export/VideoFramePipeline.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

int videoExport(const QString& ffmpeg, const QString& target) {
    constexpr int kSide = 16, kFrames = 4;
    videoexport::EncodeRequest request;
    request.program = ffmpeg;
    request.arguments = videoexport::rawInputArguments(kSide, kSide, 12);
    request.muxer = QStringLiteral("mp4");
    request.targetPath = target;
    request.width = kSide;
    request.height = kSide;
    request.frameCount = kFrames;
    request.render = [](int frame, QImage& out) {
        out = QImage(kSide, kSide, QImage::Format_RGB888);
        out.fill(QColor(frame * 40, 80, 120));
        return true;
    };
    const videoexport::EncodeResult result = videoexport::encodeFrames(request, {});
    std::fprintf(stderr, "%s\n", qPrintable(result.message));
    return result.outcome == videoexport::EncodeOutcome::Finished ? 0 : 1;
}

int clipExport(const QString& ffmpeg, const QString& target) {
    stereoexport::ClipRequest request;
    request.ffmpeg = ffmpeg;
    request.pair = QImage(32, 16, QImage::Format_RGB888);
    request.pair.fill(QColor(30, 60, 90));
    request.outPath = target;
    request.jpegTemplate = QDir::tempPath() + QStringLiteral("/lvvr_XXXXXX.jpg");
    const stereoexport::ClipResult result = stereoexport::encodeStillClip(request);
    std::fprintf(stderr, "%s\n", qPrintable(result.error));
    return result.outcome == stereoexport::ClipResult::Saved ? 0 : 1;
}

int projectSave(const QString& target, const QString& text) {
    lvproj::Project project;
    project.flybyScript = text;
    QString error;
    const bool ok = lvproj::save(target, project, &error);
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return ok ? 0 : 1;
}

int stillExport(const QString& target, const QString& colour) {
    QImage picture(24, 16, QImage::Format_RGB888);
    picture.fill(QColor(colour));
    return stillexport::writeImageFile(target, picture) ? 0 : 1;
}

// A window whose questions are answered: nothing is saved, recovery is accepted.
std::unique_ptr<MainWindow> answeredWindow() {
    auto w = std::make_unique<MainWindow>();
    DocumentPrompts& p = w->documentPrompts();
    p.askSave = [](QWidget*, const QString&, const QString&) { return DocumentPrompts::Discard; };
    p.askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    p.askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
    p.warn = [](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    };
    p.inform = [](QWidget*, const QString&, const QString&) {};
    w->documentCommands().askRecover = [](QWidget*, const QString&, const QString&) {
        return autosave::Answer::Recover;
    };
    return w;
}

// Says that the chosen moment has come, then waits to be killed.
[[noreturn]] void markAndWait(const QString& marker) {
    QFile f(marker);
    f.open(QIODevice::WriteOnly);
    f.close();
    for (;;) QThread::sleep(60);
}

int autosaveWork(const QString& image, const QString& amount, const QString& marker) {
    auto w = answeredWindow();
    w->loadImageFromPath(image);
    if (!w->imageLoaded()) return 1;
    w->document().params.parallaxAmount = amount.toFloat();
    w->document().documentDirty = true;
    if (!w->autosaveNow(nullptr)) return 1;
    markAndWait(marker);
}

int recoverWork(const QString& marker) {
    auto w = answeredWindow();
    w->checkForRecovery();
    std::printf("parallax %s\n", qPrintable(QString::number(double(w->document().params.parallaxAmount))));
    std::fflush(stdout);
    markAndWait(marker);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyAppIdentity();
    if (argc < 2) return 2;
    const QStringList args = QApplication::arguments().mid(2);
    if (std::strcmp(argv[1], "video") == 0 && args.size() == 2) return videoExport(args[0], args[1]);
    if (std::strcmp(argv[1], "clip") == 0 && args.size() == 2) return clipExport(args[0], args[1]);
    if (std::strcmp(argv[1], "project") == 0 && args.size() == 2) return projectSave(args[0], args[1]);
    if (std::strcmp(argv[1], "still") == 0 && args.size() == 2) return stillExport(args[0], args[1]);
    if (std::strcmp(argv[1], "autosave") == 0 && args.size() == 3)
        return autosaveWork(args[0], args[1], args[2]);
    if (std::strcmp(argv[1], "recover") == 0 && args.size() == 1) return recoverWork(args[0]);
    return 2;
}
