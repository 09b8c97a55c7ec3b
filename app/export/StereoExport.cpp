/*
 * Walks the user from a menu command to one side-by-side stereo file on disk, then adds the
 * spatial metadata to it. Both commands take the same path: check for an image, ask what to make,
 * ask where to save, render or encode, inject. Motion videos go through exportMotion, three-second
 * clips through exportClip, and VR180 PNG or JPEG stills are written directly. An empty or
 * negative answer ends the command before any rendering starts. No state is kept here between
 * calls; everything comes in through the hooks and prompts.
 */
#include "export/StereoExport.h"

#include "export/StereoClip.h"
#include "export/Vr180.h"

#include <QDir>

namespace stereoexport {
namespace {

// The vr180 functions take a std::string path, so it is handed over as UTF-8 and not in the local
// 8-bit encoding, which could lose characters.
std::string utf8(const QString& path) {
    return path.toUtf8().toStdString();
}

// What a choice makes.
enum Kind { Still = 0, Parallax = 1, Flyby = 2 };

// The ffmpeg program, or empty after the "ffmpeg required" box (which may open the Preferences).
QString requireFfmpeg(QWidget* parent, const StereoExportHooks& hooks, const StereoExportPrompts& prompts,
                      const QString& text, const QString& informative) {
    // The value read before the box is the one returned. Setting ffmpeg in the Preferences
    // therefore does not resume this export; the user starts the command again.
    const QString ffmpeg = hooks.ffmpeg();
    if (ffmpeg.isEmpty() && prompts.ffmpegRequired(parent, text, informative)) hooks.openPreferences();
    return ffmpeg;
}

// The save dialog for the default name; empty when cancelled, else the folder is remembered.
QString askOutput(QWidget* parent, const StereoExportHooks& hooks, const StereoExportPrompts& prompts,
                  const QString& caption, const QString& fileName, const QString& filter) {
    const QString path = prompts.saveFileName(parent, caption, hooks.exportStartPath(fileName), filter);
    // The folder is remembered as soon as a path is chosen, so it sticks even if the export then
    // fails or is cancelled.
    if (!path.isEmpty()) hooks.rememberExportDir(path);
    return path;
}

QImage renderPair(const StereoExportHooks& hooks, const QString& busyText) {
    // The status goes out first because the render call returns only when the pair is done.
    hooks.status(busyText);
    return hooks.renderPair();
}

// The motion encoder, then the metadata; reports the outcome.
void exportMotion(QWidget* parent, const StereoExportHooks& hooks, const StereoExportPrompts& prompts,
                  const QString& ffmpeg, const QString& path, bool flyby, bool vr180) {
    // "s:v:0" puts the tag on the first video stream. The Apple route passes no extra arguments
    // and relies on the injection below alone.
    const QStringList extra =
        vr180 ? QStringList{QStringLiteral("-metadata:s:v:0"), QStringLiteral("stereo_mode=left_right")}
              : QStringList();
    QString error;
    // A false result with an empty error means the user cancelled, so no box appears. Either way
    // the return keeps the injector away from a file the encoder did not report as done.
    if (!hooks.encodeMotion(ffmpeg, path, flyby, extra, &error)) {
        if (!error.isEmpty())
            prompts.warn(parent,
                         vr180 ? QStringLiteral("VR180 export failed")
                               : QStringLiteral("Apple Spatial export failed"),
                         error);
        return;
    }
    // The injector works on the encoded file, so it has to come after the encoder. If it fails the
    // video is still kept and reported as saved, with a remark in the status line.
    const bool injected =
        vr180 ? vr180::injectSpatialMediaMp4(utf8(path))
              : vr180::injectAppleSpatialMp4(utf8(path), kSpatialHfovDegrees, kSpatialBaselineMm, true);
    const QString what =
        vr180 ? QStringLiteral("VR180 MP4 saved") : QStringLiteral("Apple Spatial MP4 saved");
    hooks.status(what +
                 (injected ? QStringLiteral(": ") : QStringLiteral(" (spatial metadata not injected): ")) +
                 path);
}

// The 3-second clip of the still pair, then the metadata; reports the outcome.
void exportClip(QWidget* parent, const StereoExportHooks& hooks, const StereoExportPrompts& prompts,
                const QString& ffmpeg, const QImage& pair, const QString& path, bool vr180) {
    ClipRequest request;
    request.ffmpeg = ffmpeg;
    request.pair = pair;
    request.outPath = path;
    // The XXXXXX is the placeholder that temporary-file functions replace with unique characters,
    // so that two exports do not share a frame file.
    request.jpegTemplate =
        QDir::tempPath() + (vr180 ? QStringLiteral("/lvvr_XXXXXX.jpg") : QStringLiteral("/lvasp_XXXXXX.jpg"));
    request.tagStereoMode = vr180;
    request.parent = parent;
    // The lambda captures vr180 by value and so does not depend on this function's locals. It
    // injects into the path it is handed, which need not be outPath.
    request.finish = [vr180](const QString& clip) {
        return vr180
                   ? vr180::injectSpatialMediaMp4(utf8(clip))
                   : vr180::injectAppleSpatialMp4(utf8(clip), kSpatialHfovDegrees, kSpatialBaselineMm, true);
    };
    const ClipResult r = encodeStillClip(request);
    const QString name = vr180 ? QStringLiteral("VR180") : QStringLiteral("Apple Spatial");
    // Only a real failure opens a box. A missing temp frame gets a status line and a cancel stays
    // silent. Without a default label, compilers can warn when an outcome is added but not handled
    // here.
    switch (r.outcome) {
    case ClipResult::Saved:
        hooks.status(
            name + QStringLiteral(" MP4 saved") +
            (r.finished ? QStringLiteral(": ") : QStringLiteral(" (spatial metadata not injected): ")) +
            path);
        return;
    case ClipResult::NoTempFrame:
        hooks.status(name + QStringLiteral(": could not create a temp frame."));
        return;
    case ClipResult::Failed:
        prompts.warn(parent, name + QStringLiteral(" export failed"), r.error);
        return;
    case ClipResult::Cancelled:
        return;
    }
}

} // namespace

// Asks for kind, then form, then ffmpeg, then path, each only if the earlier answers call for it.
// Rendering comes last, so that backing out of a question costs no render time.
void exportVr180(QWidget* parent, const StereoExportHooks& hooks, const StereoExportPrompts& prompts) {
    if (!hooks.imageLoaded()) {
        hooks.status(QStringLiteral("Open an image first."));
        return;
    }
    // Playback stops before the first question, and nothing here restarts it when a later question
    // is cancelled.
    hooks.stopPlayback(QStringLiteral("VR180 export"));
    const QString title = QStringLiteral("Export VR180");
    // The button order must match Kind, since the returned index is compared with its values.
    // Flyby is appended last, so leaving it out does not shift the other two.
    QStringList kinds{QStringLiteral("Still stereo pair"), QStringLiteral("Parallax motion video")};
    if (hooks.hasFlybyScript()) kinds << QStringLiteral("Flyby / 3D flight video");
    const int kind =
        prompts.choose(parent, title, QStringLiteral("What should the VR180 export contain?"),
                       QStringLiteral("All forms are full side-by-side stereo with VR180 metadata."), kinds);
    if (kind < 0) return;

    // The still's form: 0 PNG, 1 JPEG, 2 the 3-second clip.
    int form = -1;
    // Only stills have a form. For the videos it stays -1 and must not be used as an index.
    if (kind == Still) {
        form = prompts.choose(
            parent, title, QStringLiteral("Export a full-resolution side-by-side (SBS) VR180 stereo pair."),
            QStringLiteral("Choose the output format:"),
            {QStringLiteral("Lossless PNG"), QStringLiteral("JPEG"), QStringLiteral("MP4 (3s video)")});
        if (form < 0) return;
    }

    QString ffmpeg;
    // PNG and JPEG stills can be exported without ffmpeg. Asking before the save dialog spares the
    // user from naming a file that could not be made.
    if (kind != Still || form == 2) {
        ffmpeg = requireFfmpeg(
            parent, hooks, prompts, QStringLiteral("VR180 video needs ffmpeg, which is not configured."),
            QStringLiteral("Set its location in Edit > Preferences, or export a PNG/JPEG still instead."));
        if (ffmpeg.isEmpty()) return;
    }

    QString fileName;
    QString filter;
    if (kind == Still) {
        // Both tables are indexed by form, which is 0 to 2 here because a negative one has already
        // returned. Form 1, for example, gives "VR180_SBS.jpg" with the JPEG filter. A new format
        // needs an entry in each table and a button in the same position.
        static const char* const kSuffix[] = {"png", "jpg", "mp4"};
        static const char* const kFilter[] = {"VR180 SBS PNG (*.png)", "VR180 SBS JPEG (*.jpg)",
                                              "VR180 SBS MP4 (*.mp4)"};
        fileName = QStringLiteral("%1.%2").arg(QStringLiteral("VR180_SBS"), QLatin1String(kSuffix[form]));
        filter = QLatin1String(kFilter[form]);
    } else {
        fileName = QStringLiteral("%1.%2").arg(kind == Parallax ? QStringLiteral("VR180_SBS_parallax")
                                                                : QStringLiteral("VR180_SBS_flyby"),
                                               QStringLiteral("mp4"));
        filter = QStringLiteral("VR180 SBS MP4 (*.mp4)");
    }
    const QString path = askOutput(parent, hooks, prompts, title, fileName, filter);
    if (path.isEmpty()) return;

    // Motion videos leave here because encodeMotion is not given a still pair, so rendering one
    // would be wasted work.
    if (kind != Still) {
        exportMotion(parent, hooks, prompts, ffmpeg, path, kind == Flyby, true);
        return;
    }
    const QImage pair = renderPair(hooks, QStringLiteral("Rendering VR180 stereo pair..."));
    // A null image has no size or pixels, so it must not reach the clip encoder, the still writer
    // or the injectors.
    if (pair.isNull()) {
        prompts.warn(parent, QStringLiteral("VR180 export failed"),
                     QStringLiteral("Could not render the stereo pair."));
        return;
    }
    if (form == 2) {
        exportClip(parent, hooks, prompts, ffmpeg, pair, path, true);
        return;
    }
    // The chosen button decides the format, not the suffix of path. The same flag picks the
    // writer's format and the injector, so the two agree.
    const bool jpeg = form == 1;
    if (!writeStill(path, pair, jpeg)) {
        prompts.warn(parent, QStringLiteral("VR180 export failed"),
                     QStringLiteral("Could not write:\n") + path);
        return;
    }
    // The width passed is that of the whole pair, both eyes together. A failed injection keeps the
    // written image and only changes the status text.
    const bool injected = jpeg ? vr180::injectXmpJpeg(utf8(path), pair.width(), pair.height())
                               : vr180::injectXmpPng(utf8(path), pair.width(), pair.height());
    hooks.status((injected ? QStringLiteral("VR180 image saved: ")
                           : QStringLiteral("VR180 image saved (metadata not injected): ")) +
                 path);
}

// Every kind here is an MP4, so ffmpeg is checked before any question. If it is missing, the
// command ends before playback is stopped.
void exportAppleSpatial(QWidget* parent, const StereoExportHooks& hooks, const StereoExportPrompts& prompts) {
    if (!hooks.imageLoaded()) {
        hooks.status(QStringLiteral("Open an image first."));
        return;
    }
    const QString ffmpeg = requireFfmpeg(
        parent, hooks, prompts, QStringLiteral("Apple Spatial export needs ffmpeg, which is not configured."),
        QStringLiteral("Set its location in Edit > Preferences."));
    if (ffmpeg.isEmpty()) return;
    hooks.stopPlayback(QStringLiteral("Apple Spatial export"));
    const QString title = QStringLiteral("Export Apple Spatial");
    QStringList kinds{QStringLiteral("Still (3s loop)"), QStringLiteral("Parallax motion")};
    if (hooks.hasFlybyScript()) kinds << QStringLiteral("Flyby / 3D flight");
    const int kind = prompts.choose(parent, title, QStringLiteral("What should the spatial video contain?"),
                                    QString(), kinds);
    if (kind < 0) return;
    // Indexed by Kind, so the order must follow the enum: Parallax (1) gives
    // "AppleSpatial_SBS_parallax.mp4". Index 2 is reached only when the flyby button was offered.
    static const char* const kBase[] = {"AppleSpatial_SBS", "AppleSpatial_SBS_parallax",
                                        "AppleSpatial_SBS_flyby"};
    const QString path =
        askOutput(parent, hooks, prompts, title, QLatin1String(kBase[kind]) + QStringLiteral(".mp4"),
                  QStringLiteral("Apple Spatial SBS MP4 (*.mp4)"));
    if (path.isEmpty()) return;
    if (kind != Still) {
        exportMotion(parent, hooks, prompts, ffmpeg, path, kind == Flyby, false);
        return;
    }
    const QImage pair = renderPair(hooks, QStringLiteral("Rendering stereo pair..."));
    if (pair.isNull()) {
        prompts.warn(parent, QStringLiteral("Apple Spatial export failed"),
                     QStringLiteral("Could not render the stereo pair."));
        return;
    }
    // There is no image format on this route; even the still becomes a clip, which is why ffmpeg
    // was required up front.
    exportClip(parent, hooks, prompts, ffmpeg, pair, path, false);
}

} // namespace stereoexport
