/*
 * Turns engine images into the encoded bytes a project record stores and back, edits the record's
 * image list by id, and translates between view numbers and stored output modes. The bytes
 * encodeXisf returns are in the form that putImage files and decodeStoredImage reads again. The
 * functions keep no state between calls; what they change is the record or the output arguments
 * they are given.
 */
#include "documents/ProjectSave.h"

#include "ImageDecode.h"
#include "lv_xisf.h"

#include <QFileInfo>

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace lvproj {

QByteArray encodeXisf(const lve::Image& image, const lve::Wcs* solution) {
    std::vector<uint8_t> bytes;
    const lve::Wcs* used = solution && solution->valid ? solution : nullptr;
    if (!lve::writeXisf(image, bytes, used) || bytes.empty()) return {};
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

bool decodeStoredImage(const Image* entry, lve::Image& image, lve::Wcs& solution, QString* error) {
    if (!entry || entry->data.isEmpty()) {
        if (error) *error = QStringLiteral("The project holds no such image.");
        return false;
    }
    const auto* first = reinterpret_cast<const uint8_t*>(entry->data.constData());
    const std::span<const uint8_t> bytes(first, size_t(entry->data.size()));
    lve::Image decoded;
    lve::Wcs decodedWcs;
    // An embedded image is as much outside input as an image file: weighed before it is decoded.
    int64_t w = 0, h = 0, channels = 0;
    // When the geometry cannot be read, the size check is passed over and the decoder below
    // supplies the reason for the failure.
    if (lve::readXisfGeometry(bytes, w, h, channels) && !imageFitsInMemory(w, h, error)) return false;
    std::string reason;
    bool ok = false;
    try {
        ok = lve::loadXisfFromMemory(bytes, decoded, decodedWcs, &reason);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory to read the XISF image.";
    }
    if (!ok) {
        if (error) *error = QStringLiteral("Could not load XISF:\n") + QString::fromUtf8(reason.c_str());
        return false;
    }
    // The outputs are assigned here, after decoding into locals, so a failure midway leaves the
    // caller's image intact.
    image = std::move(decoded);
    solution = decodedWcs;
    return true;
}

void putImage(Project& project, const QString& id, int w, int h, bool wcs, const QByteArray& data) {
    for (Image& image : project.images) {
        if (image.id != id) continue;
        image.data = data;
        image.w = w;
        image.h = h;
        image.wcs = wcs;
        return;
    }
    project.images.append(Image{id, w, h, wcs, data});
}

bool removeFirstImage(Project& project, const QString& id) {
    for (qsizetype i = 0; i < project.images.size(); ++i) {
        if (project.images[i].id == id) {
            // Roles that name this id are left in place, and pointers from imageForRole stop being
            // valid.
            project.images.removeAt(i);
            return true;
        }
    }
    return false;
}

lve::Image blankImage(int w, int h, int channels) {
    lve::Image image;
    image.width = std::max(0, w);
    image.height = std::max(0, h);
    image.channels = std::max(0, channels);
    image.kind = image.channels == 3 ? 1 : 0;
    // planeSize() is called after the clamped width and height are set, since the sample count
    // follows from them.
    image.data.assign(image.planeSize() * size_t(image.channels), 0.0f);
    return image;
}

QString withProjectSuffix(const QString& chosen) {
    // The text after the last dot decides: m31.v2 becomes m31.v2.lvproj, while m31.LVPROJ stays as
    // it is.
    if (QFileInfo(chosen).suffix().compare(QStringLiteral("lvproj"), Qt::CaseInsensitive) == 0) return chosen;
    return chosen + QStringLiteral(".lvproj");
}

int outputModeOfView(int view) {
    switch (view) {
    case 1:
        return 0;
    case 2:
        return 2;
    case 3:
        return 1;
    default:
        return -1;
    }
}

// Not a full inverse of outputModeOfView: mode 3 opens as view 3, which maps back to mode 1.
int viewOfOutputMode(int mode) {
    switch (mode) {
    case 0:
        return 1;
    case 1:
    case 3:
        return 3;
    default:
        return 2;
    }
}

int previewViewOf(const Project& project) {
    const auto viewIt = project.header.constFind(QStringLiteral("preview.view"));
    if (viewIt != project.header.cend()) {
        bool isInt = false;
        const int value = viewIt.value().trimmed().toInt(&isInt);
        // Text that toInt cannot hold, such as 99999999999, gives view 0, while a readable 9 is
        // out of range and gives 2.
        const int view = isInt ? value : 0;
        return view < 0 || view > 5 ? 2 : view;
    }
    const auto depthIt = project.header.constFind(QStringLiteral("preview.depthMap"));
    if (depthIt != project.header.cend()) return depthIt.value().trimmed().toInt() != 0 ? 1 : 2;
    return viewOfOutputMode(project.outputMode);
}

} // namespace lvproj
