// The project file container. The input is written to a temporary file and
// loaded. Whatever the bytes: a load that fails before the images leaves the
// project as it was, with a message; a loaded project saves, and the saved
// file loads back with the same images, script, roles and depth model; and a
// second save of that is byte for byte the first.
#include "documents/ProjectFile.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

using lvfuzz::scratch;
using lvfuzz::writeFile;

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool sameImages(const QList<lvproj::Image>& a, const QList<lvproj::Image>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].w != b[i].w || a[i].h != b[i].h || a[i].wcs != b[i].wcs ||
            a[i].data != b[i].data)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!scratch().isValid()) return 0;
    const QString input = scratch().filePath(QStringLiteral("input.lvproj"));
    const QString first = scratch().filePath(QStringLiteral("first.lvproj"));
    const QString second = scratch().filePath(QStringLiteral("second.lvproj"));
    if (!writeFile(input, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))) return 0;

    lvproj::Project project;
    const QString untouched = QStringLiteral("\x01untouched");
    project.flybyScript = untouched;
    QString error;
    if (!lvproj::load(input, project, &error)) {
        LV_FUZZ_CHECK(!error.isEmpty());
        if (error != QStringLiteral("Corrupt image blob.")) LV_FUZZ_CHECK(project.flybyScript == untouched);
        return 0;
    }
    LV_FUZZ_CHECK(error.isEmpty());
    for (const lvproj::Image& image : project.images) LV_FUZZ_CHECK(qsizetype(size) >= 4 + image.data.size());

    LV_FUZZ_CHECK(lvproj::save(first, project, &error));
    lvproj::Project loaded;
    LV_FUZZ_CHECK(lvproj::load(first, loaded, &error));
    LV_FUZZ_CHECK(sameImages(loaded.images, project.images));
    LV_FUZZ_CHECK(loaded.flybyScript == project.flybyScript);
    LV_FUZZ_CHECK(loaded.roles == project.roles);
    LV_FUZZ_CHECK(loaded.depthModel == project.depthModel);
    LV_FUZZ_CHECK(loaded.outputMode == project.outputMode);
    LV_FUZZ_CHECK(loaded.previewView == project.previewView);

    LV_FUZZ_CHECK(lvproj::save(second, loaded, &error));
    LV_FUZZ_CHECK(readFile(second) == readFile(first));
    return 0;
}
