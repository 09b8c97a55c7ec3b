/*
 * Keeps the user's preferences in QSettings and turns some of them into usable files, folders and
 * addresses. The typed getters and setters go through a few small helpers that read, write or
 * remove one key, and numeric rules run on reading because the store can hold a value no setter
 * wrote. The resolving functions start from a configured value and fall back to built-in places,
 * testing the disk on each call where they test it at all. The application's organisation and name
 * must be set first, since both the store and the per-user data folder depend on them.
 */
#include "AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>
#include <QVariant>

#include <algorithm>

namespace appcfg {
namespace {

// The star-pack service asked when LVS_PACK_URL does not name another one.
constexpr char kStarPackEndpoint[] = "https://downloads.halvorn-imaging.com/lumivista/starpack/v1/request";

// Where object names missing from the built-in tables are looked up.
constexpr char kSimbadTapUrl[] = "https://simbad.cds.unistra.fr/simbad/sim-tap/sync";

// The catalog is searched for in the per-user folder and then beside the executable, the two
// models beside the executable only, and the bare program name on PATH.
constexpr char kGaiaFile[] = "gaia_lv.cat";
constexpr char kDepthModelFile[] = "lv_dmap.onnx";
constexpr char kStarModelFile[] = "lv_stls.onnx";
constexpr char kFfmpegName[] = "ffmpeg";

// The fallback stands in only for an absent key. A stored value of the wrong kind still comes back
// and is converted by the caller.
QVariant readValue(const char* key, const QVariant& fallback) {
    QSettings s;
    return s.value(QLatin1String(key), fallback);
}

// QSettings hands pending changes to permanent storage when it is destroyed, so the write needs no
// explicit sync.
void writeValue(const char* key, const QVariant& value) {
    QSettings s;
    s.setValue(QLatin1String(key), value);
}

// QSettings::remove() also drops every key nested below the given name, so no key may be the path
// prefix of another.
void removeKey(const char* key) {
    QSettings s;
    s.remove(QLatin1String(key));
}

// A store that keeps text returns strings: an empty one, "0" and "false" convert to false, other
// text to true.
bool readBool(const char* key, bool fallback) {
    return readValue(key, fallback).toBool();
}

// Stored text that is not a number converts to 0, which the callers' clamps then bring into range.
int readInt(const char* key, int fallback) {
    return readValue(key, fallback).toInt();
}

// An absent key and a stored empty string both give an empty result, so callers need only one test
// for "not set".
QString readString(const char* key) {
    return readValue(key, QString()).toString();
}

// Path keys are absent rather than empty when the user clears the choice.
void writePathOrRemove(const char* key, const QString& path) {
    if (path.isEmpty())
        removeKey(key);
    else
        writeValue(key, path);
}

// Upper bound first, then lower bound.
int clampInt(int v, int lo, int hi) {
    v = std::min(v, hi);
    // Applied last, lo would win if the bounds were ever crossed; callers here pass constants in
    // order.
    return std::max(v, lo);
}

// Zero is a state of its own and must survive, which a plain clamp would turn into 10. So -3 gives
// 0, 5 gives 10, 50 stays and 250 gives 100.
int flybyScaleRule(int v) {
    return v <= 0 ? 0 : clampInt(v, 10, 100);
}

// A trim outside -1..1, or one that is not a number, reads as neutral.
double trimRule(double v) {
    // Both comparisons are false for NaN, which therefore takes the neutral branch. A value of 1.5
    // also becomes 0.0 rather than being pulled to 1.0.
    return (v >= -1.0 && v <= 1.0) ? v : 0.0;
}

// A folder of that name would not open as a catalog or model, so only regular files count.
bool isRegularFile(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool isExecutableFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

bool exists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

// The check avoids a doubled separator, as for the root folder: "/" and "a" give "/a".
QString joinPath(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Without an application object there is no executable folder; an empty result keeps the search from
// looking at "/<name>".
QString applicationFolder() {
    if (!QCoreApplication::instance()) return {};
    return QCoreApplication::applicationDirPath();
}

// An empty folder means the place does not exist on this system; returning early lets callers
// chain several places without testing each one.
QString fileInFolderIfFound(const QString& folder, const char* name) {
    if (folder.isEmpty()) return {};
    const QString path = joinPath(folder, QLatin1String(name));
    return isRegularFile(path) ? path : QString();
}

// Only the containing folder is tested, so a file still to be saved passes: "/data/new.png" needs
// just "/data". A bare file name is judged by the working directory.
bool folderPartExists(const QString& path) {
    return QFileInfo::exists(QFileInfo(path).absolutePath());
}

} // namespace

// ---- Keys ------------------------------------------------------------------------------------------

QString defaultWorkFolder() {
    return readString("dialogs/defaultWorkFolder");
}
void setDefaultWorkFolder(const QString& folder) {
    writePathOrRemove("dialogs/defaultWorkFolder", folder);
}

QString ffmpegConfigured() {
    return readString("ffmpeg/path");
}
void setFfmpegConfigured(const QString& path) {
    writePathOrRemove("ffmpeg/path", path);
}

bool showValuesAsPercent() {
    return readBool("ui/showPercent", true);
}
void setShowValuesAsPercent(bool on) {
    writeValue("ui/showPercent", on);
}

// The default is also the upper limit. A stored 95 reads as 80, and text that is not a number
// becomes 0 and then 20.
int playbackCacheRamPercent() {
    return clampInt(readInt("cache/ramPercent", 80), 20, 80);
}
// Clamped on writing too, so the store holds exactly what the getter will return.
void setPlaybackCacheRamPercent(int percent) {
    writeValue("cache/ramPercent", clampInt(percent, 20, 80));
}

int flybyPreviewScalePercent() {
    return flybyScaleRule(readInt("preview/flybyScalePercent", 0));
}
void setFlybyPreviewScalePercent(int percent) {
    writeValue("preview/flybyScalePercent", flybyScaleRule(percent));
}

int playPointPreviewAhead() {
    return clampInt(readInt("preview/playPointAhead", 4), 1, 20);
}
void setPlayPointPreviewAhead(int count) {
    writeValue("preview/playPointAhead", clampInt(count, 1, 20));
}

bool playPointPreviewToEnd() {
    return readBool("preview/playPointToEnd", false);
}
void setPlayPointPreviewToEnd(bool on) {
    writeValue("preview/playPointToEnd", on);
}

bool gpuPreview() {
    return readBool("preview/gpu3d", true);
}
void setGpuPreview(bool on) {
    writeValue("preview/gpu3d", on);
}

bool starTrueColor() {
    return readBool("stars/trueColor", true);
}
void setStarTrueColor(bool on) {
    writeValue("stars/trueColor", on);
}

bool autosaveEnabled() {
    return readBool("autosave/enabled", true);
}
void setAutosaveEnabled(bool on) {
    writeValue("autosave/enabled", on);
}
// A stored 0 reads as 5, so the interval cannot switch autosaving off; that is the separate
// enabled key's task.
int autosaveMinutes() {
    return clampInt(readInt("autosave/minutes", 10), 5, 60);
}
void setAutosaveMinutes(int minutes) {
    writeValue("autosave/minutes", clampInt(minutes, 5, 60));
}

bool updateAutoCheck() {
    return readBool("update/autoCheck", true);
}
void setUpdateAutoCheck(bool on) {
    writeValue("update/autoCheck", on);
}
QString updateSkippedVersion() {
    return readString("update/skippedVersion");
}
void setUpdateSkippedVersion(const QString& version) {
    writeValue("update/skippedVersion", version);
}

// One QSettings object serves the read and the write. An empty stored value counts as missing, and
// removing the key makes the next call create a different id.
QString updateInstallId() {
    QSettings s;
    const QString stored = s.value(QStringLiteral("update/installId"), QString()).toString();
    if (!stored.isEmpty()) return stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    s.setValue(QStringLiteral("update/installId"), id);
    return id;
}

double anaglyphBalance() {
    return trimRule(readValue("view/anaglyphBalance", 0.0).toDouble());
}
void setAnaglyphBalance(double value) {
    writeValue("view/anaglyphBalance", value);
}
double anaglyphCyanHue() {
    return trimRule(readValue("view/anaglyphCyanHue", 0.0).toDouble());
}
void setAnaglyphCyanHue(double value) {
    writeValue("view/anaglyphCyanHue", value);
}

// Balance moves red against green and blue, while the hue trim shifts weight between green and
// blue. Both at 0 give gains of 1. With balance 0.5 and hue -0.5, red is 0.85, green 1.14 * 1.15 =
// 1.311 and blue 0.86 * 1.15 = 0.989. Gains can exceed 1: both trims at 1 give blue 1.28 * 1.3 =
// 1.664.
void anaglyphTrim(double& red, double& green, double& blue) {
    const double b = anaglyphBalance();
    const double h = anaglyphCyanHue();
    red = 1.0 - 0.3 * b;
    green = (1.0 - 0.28 * h) * (1.0 + 0.3 * b);
    blue = (1.0 + 0.28 * h) * (1.0 + 0.3 * b);
}

QString aiModelConfigured() {
    return readString("ai/modelPath");
}
void setAiModelConfigured(const QString& path) {
    writePathOrRemove("ai/modelPath", path);
}
QString aiDepthModelConfigured() {
    return readString("ai/depthModelPath");
}
void setAiDepthModelConfigured(const QString& path) {
    writePathOrRemove("ai/depthModelPath", path);
}
QString gaiaCatalogConfigured() {
    return readString("catalog/gaiaPath");
}
void setGaiaCatalogConfigured(const QString& path) {
    writePathOrRemove("catalog/gaiaPath", path);
}
QString solveCatalogConfigured() {
    return readString("catalog/solvePath");
}
void setSolveCatalogConfigured(const QString& path) {
    writePathOrRemove("catalog/solvePath", path);
}

bool ongoingFlybyWiggle() {
    return readBool("flyby/ongoingWiggle", true);
}
void setOngoingFlybyWiggle(bool on) {
    writeValue("flyby/ongoingWiggle", on);
}
bool flybyContinuousLoop() {
    return readBool("flyby/continuousLoop", true);
}
void setFlybyContinuousLoop(bool on) {
    writeValue("flyby/continuousLoop", on);
}

bool starRingSpotlight() {
    return readBool("overlay/ringSpotlight", false);
}
void setStarRingSpotlight(bool on) {
    writeValue("overlay/ringSpotlight", on);
}

bool pairReplaceNoticeHidden() {
    return readBool("notices/pairReplaceHidden", false);
}
void setPairReplaceNoticeHidden(bool hidden) {
    writeValue("notices/pairReplaceHidden", hidden);
}

// No rule is applied here, so a caller can receive negative or very large numbers and must handle
// them itself.
int depthEditPreviewScalePercent() {
    return readInt("depthedit/previewScale", 0);
}
void setDepthEditPreviewScalePercent(int percent) {
    writeValue("depthedit/previewScale", percent);
}

// ---- Resolved files ----------------------------------------------------------------------------------

QString userCatalogDir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty()) return {};
    return base + QStringLiteral("/catalog");
}

// Must stay the folder that starPackDirResolved() creates, or downloaded packs would not be found.
QString starPackScanDir() {
    return userCatalogDir();
}

QString starPackDirResolved() {
    const QString dir = userCatalogDir();
    if (dir.isEmpty()) return {};
    // mkpath() also succeeds when the folder already exists, so repeated calls do no harm. As its
    // result is ignored, a non-empty return does not prove that the folder is there.
    QDir().mkpath(dir); // a failure shows up when the download tries to write there
    return dir;
}

// The per-user copy wins over the one beside the executable.
QString gaiaCatalogDefault() {
    QString found = fileInFolderIfFound(userCatalogDir(), kGaiaFile);
    if (found.isEmpty()) found = fileInFolderIfFound(applicationFolder(), kGaiaFile);
    return found;
}

// A configured path that no longer exists is passed over but stays stored, so it counts again as soon
// as the file is back.
QString gaiaCatalogResolved() {
    const QString configured = gaiaCatalogConfigured();
    if (isRegularFile(configured)) return configured;
    return gaiaCatalogDefault();
}

// Up to four places are tried in turn: the solving catalog's own setting, the general catalog
// setting, the per-user folder and the executable's folder.
QString solveCatalogResolved() {
    const QString configured = solveCatalogConfigured();
    if (isRegularFile(configured)) return configured;
    return gaiaCatalogResolved();
}

QString aiDepthModelDefault() {
    return fileInFolderIfFound(applicationFolder(), kDepthModelFile);
}

// A model is run, so a relative path is never resolved against the working directory: a file planted
// in whatever folder the program was started from must not be picked up.
QString aiDepthModelResolved() {
    const QString configured = aiDepthModelConfigured();
    if (QFileInfo(configured).isAbsolute() && isRegularFile(configured)) return configured;
    return aiDepthModelDefault();
}

// The disk is not consulted, so a non-empty result does not mean the model exists. A configured
// "/models/a.onnx" that is missing is still returned, where aiDepthModelResolved() would go on to
// its default.
QString aiModelResolved() {
    const QString configured = aiModelConfigured();
    if (!configured.isEmpty() && QFileInfo(configured).isAbsolute()) return configured;
    const QString folder = applicationFolder();
    if (folder.isEmpty()) return {};
    return joinPath(folder, QLatin1String(kStarModelFile));
}

QString ffmpegDetected() {
    const QString found = QStandardPaths::findExecutable(QLatin1String(kFfmpegName));
    return isExecutableFile(found) ? found : QString();
}

QString ffmpegResolved() {
    const QString configured = ffmpegConfigured();
    if (isExecutableFile(configured)) return configured;
    return ffmpegDetected();
}

// Repeats the whole search, including PATH when the configured file fails, so the answer can
// change between calls.
bool ffmpegAvailable() {
    return !ffmpegResolved().isEmpty();
}

QString simbadTapUrl() {
    const QString url = readString("astro/simbadTapUrl");
    return url.isEmpty() ? QLatin1String(kSimbadTapUrl) : url;
}

void setSimbadTapUrl(const QString& url) {
    writePathOrRemove("astro/simbadTapUrl", url);
}

// The variable is read on each call, and unset and empty look alike here.
QString starPackEndpointUrl() {
    const QString fromEnv = qEnvironmentVariable("LVS_PACK_URL");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QLatin1String(kStarPackEndpoint);
}

// ---- Dialog start folders ---------------------------------------------------------------------------

void rememberDialogPath(const QString& key, const QString& path) {
    if (key.isEmpty() || path.isEmpty()) return;
    QSettings s;
    s.setValue(key, path);
}

// Take the suggestion "/old/m31.png" and an existing work folder "/work". WorkFolder gives
// "/work/m31.png" even if "/old" is gone. Document gives the suggestion while "/old" exists, then
// the remembered path if its folder exists, then "/work".
QString dialogStartPath(const QString& key, const QString& suggested, Preferred preferred) {
    const QString workFolder = defaultWorkFolder();
    const bool workUsable = exists(workFolder);

    if (!suggested.isEmpty()) {
        if (preferred == Preferred::WorkFolder && workUsable)
            return joinPath(workFolder, QFileInfo(suggested).fileName());
        if (folderPartExists(suggested)) return suggested;
    }

    if (!key.isEmpty()) {
        QSettings s;
        const QString remembered = s.value(key, QString()).toString();
        // The remembered file itself may have been deleted since; its folder is enough to open the
        // dialog there.
        if (!remembered.isEmpty() && folderPartExists(remembered)) return remembered;
    }

    // This last resort is the bare folder: a suggested file name is not carried over.
    if (workUsable) return workFolder;
    return {};
}

} // namespace appcfg
