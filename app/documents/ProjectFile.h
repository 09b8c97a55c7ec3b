// The project file container: one file that keeps a whole piece of work - a short text header, the
// parameter text, the flyby script, the embedded images as opaque encoded bytes and, when there is
// one, the depth-model blob. The container never decodes an image or the depth model.
//
// Layout (every integer unsigned 32-bit little-endian; a blob is a byte count and that many bytes):
//   "LVPROJ01" | header blob | parameter blob | script blob | image count | image blobs |
//   depth-model blob (only when the header says depthModel.present=1)
#pragma once

#include "lv_engine.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

namespace lvproj {

// One embedded image. Copies share the encoded bytes (copy-on-write).
struct Image {
    QString id;       // what role entries refer to
    int32_t w = 0;    // width in pixels
    int32_t h = 0;    // height in pixels
    bool wcs = false; // the encoded image carries a plate solution
    QByteArray data;  // the encoded image file, opaque to the container
};

// The five role names, in the order the header writes them.
inline const std::array<const char*, 5> kRoleOrder = {"source", "starless", "stars", "starmask", "depthmap"};

// The in-memory project. A plain value type; copies share the encoded images.
struct Project {
    QMap<QString, QString> header; // every header entry of a loaded file; entries to carry on save
    lve::LVParams params;
    int32_t outputMode = 2;  // 0 depth map, 1 side-by-side, 2 anaglyph, 3 stereo
    int32_t previewView = 2; // output view shown at save time (header "preview.view")
    QStringList extraParamLines;
    QString flybyScript;
    QList<Image> images;
    QMap<QString, QString> roles; // role name -> image id
    QByteArray depthModel;        // empty: the project has none
    // A depth model the header announces but whose blob is cut short: the bytes stored after the
    // images, kept as they are so that a save without a new model writes them back unchanged.
    bool depthModelDamaged = false;
    QByteArray damagedDepthModel;
    // What the last load did not take as written from the parameter text (never saved): keys whose
    // value was brought into its range, and keys whose value was no number the field can hold.
    QStringList clampedKeys;
    QStringList refusedKeys;

    // The first image whose id equals the id the role map names for role; null when the role is
    // absent, its id empty or no image has that id. Valid while the image list is unchanged.
    const Image* imageForRole(const QString& role) const;
};

// Progress of a save: a fraction 0..1, called synchronously.
using SaveProgress = std::function<void(double)>;

// Largest blob a file can hold.
inline constexpr qint64 kMaxBlobBytes = 4294967295LL;
// Image and depth-model data are written in chunks of this size, with progress between them.
inline constexpr qint64 kSaveChunkBytes = 8388608;

// The header text the writer emits for project (keys in their fixed order, one "key=value" line
// each, every line ending in a line feed).
QString headerText(const Project& project);

// Writes project to path. The file is written beside the destination and renamed over it only when
// every write succeeded, so a failed save leaves an existing file as it was. False with *error (when
// given) set to the message; an image or depth model over 4 GB is refused before anything is touched.
bool save(const QString& path, const Project& project, QString* error = nullptr,
          const SaveProgress& progress = {});

// What the last load of project did not take as written, for the user ("2 value(s) were out of range
// and clamped; 1 value(s) could not be read and were reset"); empty when everything was.
QString valueNotes(const Project& project);

// The warning a user sees for a project whose stored depth model is damaged; empty otherwise.
QString depthModelWarning(const Project& project);

// What a file may claim before any of it is read. A file can say anything about its sizes (a sparse
// file of a few kilobytes on disk can be 12 GB long), so every count is weighed against these and
// against the bytes the file holds before anything is allocated.
struct LoadLimits {
    qint64 headerBytes = qint64(1) << 20;  // the header text
    qint64 paramBytes = qint64(16) << 20;  // the parameter text
    qint64 scriptBytes = qint64(16) << 20; // the flyby script
    // The image blobs and the depth model together; 0 stands for imageMemoryLimit(), the memory the
    // machine can spare for one piece of work.
    quint64 dataBytes = 0;
    // False: the image blobs are stepped over, not read (an autosave holds none, and recovery reopens
    // the files the work came from).
    bool readImages = true;
};

// Reads the project at path into project. False with *error set on failure; after a failure before
// the images ("Cannot open: ", bad signature, "Truncated project header.", a size over the limits)
// project is untouched, after "Corrupt image blob." it holds a partial record the caller must
// discard. A damaged depth model does not fail the load: see depthModelDamaged and depthModelWarning.
bool load(const QString& path, Project& project, QString* error = nullptr, const LoadLimits& limits = {});

// Reads what holds together of a file cut short or damaged after its header: the header must be
// whole; a parameter text cut short gives its complete lines; a script, image or depth model that
// is cut short is left out. *lost (when given) receives, in file order, what could not be read
// ("some settings", "the flyby path", "the images", "the depth model"); empty when the file is
// whole. False (project untouched, *error set) when not even the header can be read or a size is
// over the limits.
bool loadReadable(const QString& path, Project& project, QStringList* lost, QString* error = nullptr,
                  const LoadLimits& limits = {});

} // namespace lvproj
