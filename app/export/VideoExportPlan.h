// What a video export asks of ffmpeg, worked out before anything renders: the frame size of each 3D
// format, the GIF fallback to anaglyph, the video filter that fits the frames into the chosen box, the
// command line, the proposed file name and frame rate. Plain functions, no state.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

namespace videoexport {

// 3D formats of a video, as the export dialog numbers them.
enum Stereo3d : int { Mono = 0, Anaglyph = 1, SideBySideFull = 2, SideBySideHalf = 3, TopBottom = 4 };
// File-name suffix of each 3D format.
inline constexpr const char* kS3dSuffix[5] = {"", "_anaglyph", "_SBS", "_HSBS", "_TB"};

// The 3D format a container can carry: a GIF holds only 2-D or anaglyph, so the packed formats become
// anaglyph; a value outside 0..4 is 2-D.
int effectiveStereo(bool gif, int stereo3d);

// The frame every render must deliver for eyes of eyeW x eyeH: twice as wide for full side-by-side,
// the eye (halved side made even) for the squeezed forms, the eye itself otherwise.
QSize frameSizeFor(int stereo3d, int eyeW, int eyeH);

// H.264's largest frame, that of its highest level (6.2): 139,264 macroblocks of 16 x 16 pixels, and
// no side longer than sqrt(8 x 139,264) macroblocks. A larger frame is tagged 6.2 all the same and most
// players refuse it; at 120 fps or less such a frame also keeps within the level's macroblock rate.
inline constexpr int kH264MaxMacroblocks = 139264;
inline constexpr int kH264MaxSideMacroblocks = 1055;

// Macroblocks of a width x height frame.
long long h264Macroblocks(int width, int height);
// True when a width x height frame keeps within those limits.
bool h264Fits(int width, int height);
// The largest even size of the same shape that fits (the size itself when it does).
QSize h264FitSize(int width, int height);

// The size of the video the filter below makes: the frame cropped even for "Original", else the box
// (doubled in width for full side-by-side).
QSize outputSize(int frameW, int frameH, int boxW, int boxH, int stereo3d);

// The box to hand the filter so that an MP4 keeps within H.264's limits: the chosen box when its
// video fits (a box side below 1: "Original"), else the box, per eye for full side-by-side, of the
// fitting size.
QSize h264Box(int frameW, int frameH, int boxW, int boxH, int stereo3d);

// The -vf argument: only an even crop for "Original" (a box side below 1), else the frames scaled
// into the box (never up) and centred on black; full side-by-side doubles the box width, since the
// chosen size applies to each eye. Downscaling by more than 0.1% with stars uses area averaging, else
// lanczos. A GIF adds its palette pass.
QString videoFilter(int frameW, int frameH, int boxW, int boxH, int stereo3d, bool hasStars, bool gif);

// Everything before the output: raw input of frameW x frameH at fps, the filter, then for MP4 H.264
// (libx264, yuv420p, crf 18, preset medium).
QStringList commandArguments(int frameW, int frameH, int fps, const QString& filter, bool gif);

// ffmpeg's muxer for the container ("gif" or "mp4").
QString muxerFor(bool gif);

// The proposed file name: the project's base name (else "flyby" / "parallax"), the 3D suffix, ".gif"
// or ".mp4".
QString proposedFileName(const QString& projectPath, bool flyby, int stereo3d, bool gif);

// The rate proposed to the dialog: parallax motion its own rate (else 20); a flyby the rate it plays
// at: the script's declared rate, else the parallax rate, else 24.
int proposedFps(bool flyby, int wiggleFps, int scriptFps);

} // namespace videoexport
