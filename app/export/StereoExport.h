// The two stereo export commands for headsets and spatial-video players: VR180 (a still PNG or JPEG with
// panorama metadata, a 3-second clip, or a parallax / flyby video, each MP4 with spherical metadata) and
// Apple spatial video (a 3-second loop, parallax or flyby, with the spatial boxes). Every output is a
// full-width side-by-side pair.
//
// The commands ask through StereoExportPrompts and reach the window only through StereoExportHooks, so
// that the whole road (choices, ffmpeg, files, metadata, messages) is the same in tests.
#pragma once

#include "export/StereoExportPrompts.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

struct StereoExportHooks {
    std::function<bool()> imageLoaded;
    // A status line without time-out.
    std::function<void(const QString&)> status;
    // Stops running playback, naming why.
    std::function<void(const QString& reason)> stopPlayback;
    // True when the flyby script holds more than blanks.
    std::function<bool()> hasFlybyScript;
    // The side-by-side still at the source's size (left eye left unless the eyes are swapped); null
    // when nothing could be rendered.
    std::function<QImage()> renderPair;
    // The side-by-side motion encoder: ffmpeg, output, flyby, extra arguments, error out. False with an
    // empty error when cancelled.
    std::function<bool(const QString&, const QString&, bool, const QStringList&, QString*)> encodeMotion;
    // The resolved ffmpeg, empty when none is found.
    std::function<QString()> ffmpeg;
    std::function<QString(const QString& fileName)> exportStartPath;
    std::function<void(const QString& path)> rememberExportDir;
    std::function<void()> openPreferences;
};

namespace stereoexport {

// Spatial-video values of every spatial export.
inline constexpr double kSpatialHfovDegrees = 90.0;
inline constexpr double kSpatialBaselineMm = 63.0;

void exportVr180(QWidget* parent, const StereoExportHooks& hooks, const StereoExportPrompts& prompts);
void exportAppleSpatial(QWidget* parent, const StereoExportHooks& hooks, const StereoExportPrompts& prompts);

} // namespace stereoexport
