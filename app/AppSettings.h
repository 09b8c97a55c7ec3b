// Typed front of the per-user settings store.
//
// Every accessor opens its own short-lived QSettings (organisation "Halvorn Imaging", application
// "Lumivista Studio", set by main before any call), reads or writes one key and releases it. Nothing is
// cached, so a reader sees a new value on its next call. Each key's name, type, default and limits live
// here once so that no caller repeats them.
#pragma once

#include <QString>

namespace appcfg {

// ---- Keys ------------------------------------------------------------------------------------------

// "dialogs/defaultWorkFolder": folder offered for saving new work; empty removes the key.
QString defaultWorkFolder();
void setDefaultWorkFolder(const QString& folder);

// "ffmpeg/path": the ffmpeg executable chosen by the user; empty removes the key.
QString ffmpegConfigured();
void setFfmpegConfigured(const QString& path);

// "ui/showPercent" (default true): values shown as 0-100 % rather than raw 0..1.
bool showValuesAsPercent();
void setShowValuesAsPercent(bool on);

// "cache/ramPercent" (default 80): playback frame-cache memory budget, clamped to 20..80 both ways.
int playbackCacheRamPercent();
void setPlaybackCacheRamPercent(int percent);

// "preview/flybyScalePercent" (default 0 = automatic): 0 or less gives 0, else clamped to 10..100.
int flybyPreviewScalePercent();
void setFlybyPreviewScalePercent(int percent);

// "preview/playPointAhead" (default 4): points played after the selected one, clamped to 1..20.
int playPointPreviewAhead();
void setPlayPointPreviewAhead(int count);

// "preview/playPointToEnd" (default false): the point preview plays through to the last point.
bool playPointPreviewToEnd();
void setPlayPointPreviewToEnd(bool on);

// "preview/gpu3d" (default true): build 3-D flight previews on the graphics card.
bool gpuPreview();
void setGpuPreview(bool on);

// "stars/trueColor" (default true): stars keep their recorded colour.
bool starTrueColor();
void setStarTrueColor(bool on);

// "autosave/enabled" (default true) and "autosave/minutes" (default 10, clamped to 5..60).
bool autosaveEnabled();
void setAutosaveEnabled(bool on);
int autosaveMinutes();
void setAutosaveMinutes(int minutes);

// "update/autoCheck" (default true), "update/skippedVersion" (stored as given, also when empty).
bool updateAutoCheck();
void setUpdateAutoCheck(bool on);
QString updateSkippedVersion();
void setUpdateSkippedVersion(const QString& version);

// "update/installId": a random UUID without braces, created and stored by the first call.
QString updateInstallId();

// "view/anaglyphBalance" and "view/anaglyphCyanHue" (default 0): stored unclamped; a value outside
// -1..1 or not a number reads as 0.
double anaglyphBalance();
void setAnaglyphBalance(double value);
double anaglyphCyanHue();
void setAnaglyphCyanHue(double value);

// Channel gains of the anaglyph renderer derived from the balance and cyan-hue trims.
void anaglyphTrim(double& red, double& green, double& blue);

// Model and catalog files chosen by the user; an empty path removes the key.
QString aiModelConfigured(); // "ai/modelPath"
void setAiModelConfigured(const QString& path);
QString aiDepthModelConfigured(); // "ai/depthModelPath"
void setAiDepthModelConfigured(const QString& path);
QString gaiaCatalogConfigured(); // "catalog/gaiaPath"
void setGaiaCatalogConfigured(const QString& path);
QString solveCatalogConfigured(); // "catalog/solvePath"
void setSolveCatalogConfigured(const QString& path);

// "flyby/ongoingWiggle" and "flyby/continuousLoop" (both default true).
bool ongoingFlybyWiggle();
void setOngoingFlybyWiggle(bool on);
bool flybyContinuousLoop();
void setFlybyContinuousLoop(bool on);

// "overlay/ringSpotlight" (default false): star rings only near the pointer.
bool starRingSpotlight();
void setStarRingSpotlight(bool on);

// "notices/pairReplaceHidden" (default false): suppress the notice before a star pair replaces the image.
bool pairReplaceNoticeHidden();
void setPairReplaceNoticeHidden(bool hidden);

// "astro/simbadTapUrl": address of the SIMBAD TAP synchronous query service that named objects not in
// the built-in tables are looked up at (default https://simbad.cds.unistra.fr/simbad/sim-tap/sync);
// empty removes the key, which restores the default.
QString simbadTapUrl();
void setSimbadTapUrl(const QString& url);

// "depthedit/previewScale" (default 0 = optimized): any integer, not clamped.
int depthEditPreviewScalePercent();
void setDepthEditPreviewScalePercent(int percent);

// ---- Resolved files ----------------------------------------------------------------------------------
// Each call looks at the disk again. A catalog or model counts as found only when it is a regular file,
// an ffmpeg only when it is a regular executable file; an empty result means "not available".

// Per-user catalog folder (application-local data folder + "/catalog"), not created; empty when the
// platform has no such folder.
QString userCatalogDir();
// Where catalog loading and the preferences look for downloaded extension catalogs (same folder).
QString starPackScanDir();
// The per-user catalog folder after creating it; empty when the platform has no such folder.
QString starPackDirResolved();

// "gaia_lv.cat" in the per-user catalog folder, else beside the executable, else empty.
QString gaiaCatalogDefault();
// "catalog/gaiaPath" when found, else gaiaCatalogDefault().
QString gaiaCatalogResolved();
// "catalog/solvePath" when found, else gaiaCatalogResolved().
QString solveCatalogResolved();
// "lv_dmap.onnx" beside the executable, else empty.
QString aiDepthModelDefault();
// "ai/depthModelPath" when it is an absolute path and found, else aiDepthModelDefault().
QString aiDepthModelResolved();
// Star-separation model: "ai/modelPath" when it is an absolute path (found or not), else "lv_stls.onnx"
// beside the executable (found or not); empty without an executable folder. A relative path is never
// resolved against the working directory.
QString aiModelResolved();
// "ffmpeg" found on PATH, else empty.
QString ffmpegDetected();
// "ffmpeg/path" when it is an executable file, else ffmpegDetected().
QString ffmpegResolved();
// True when ffmpegResolved() is not empty.
bool ffmpegAvailable();

// Address of the star-pack download service: LVS_PACK_URL when set and not empty, else the built-in one.
QString starPackEndpointUrl();

// ---- Dialog start folders ---------------------------------------------------------------------------

// Which place a file dialog offers first when the caller suggests a path. Any value other than
// WorkFolder behaves as Document.
enum class Preferred : int { Document = 0, WorkFolder = 1 };

// Stores path under key when both are non-empty.
void rememberDialogPath(const QString& key, const QString& path);

// Start path of a file dialog, by precedence: the usable work folder joined with the suggestion's file
// name (WorkFolder only), the suggestion when its folder exists, the path remembered under key when its
// folder exists, the usable work folder, else empty.
QString dialogStartPath(const QString& key, const QString& suggested, Preferred preferred);
// Same, for callers that pass the preference as its number (1 = WorkFolder, anything else = Document).
inline QString dialogStartPath(const QString& key, const QString& suggested, int preferred) {
    return dialogStartPath(key, suggested, static_cast<Preferred>(preferred));
}

} // namespace appcfg
