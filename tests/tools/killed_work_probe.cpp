// One save or export of the program in a process of its own, for tests that kill it (SIGKILL, as a
// crash or a power loss would stop it) at a chosen moment and look at what it left beside its target.
//
//   killed_work_probe video FFMPEG TARGET   a video export of 4 frames of 16 x 16 through FFMPEG
//   killed_work_probe clip FFMPEG TARGET    the 3-second stereo clip (VR180, spatial) through FFMPEG
//   killed_work_probe project TARGET TEXT   a project save whose flyby script is TEXT
//   killed_work_probe still TARGET COLOUR   a still export (by the target's suffix) filled with COLOUR
//
// Exit status 0 when the save or export succeeded, 1 when it failed, 2 on a bad command line.
#include "documents/ProjectFile.h"
#include "export/StereoClip.h"
#include "export/StillExport.h"
#include "export/VideoFramePipeline.h"

#include <QApplication>
#include <QDir>
#include <QImage>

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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QStringList args = QApplication::arguments().mid(2);
    if (std::strcmp(argv[1], "video") == 0 && args.size() == 2) return videoExport(args[0], args[1]);
    if (std::strcmp(argv[1], "clip") == 0 && args.size() == 2) return clipExport(args[0], args[1]);
    if (std::strcmp(argv[1], "project") == 0 && args.size() == 2) return projectSave(args[0], args[1]);
    if (std::strcmp(argv[1], "still") == 0 && args.size() == 2) return stillExport(args[0], args[1]);
    return 2;
}
