// Autosaves as a crashed session (or anyone else) may leave them. Whatever the bytes, reading one at
// start-up never throws and never allocates more than it weighed: it is either unreadable with a
// reason and leaves the record alone, or gives what holds together, with every value within the
// bounds of the parameter table, every real finite, and what could not be read named.
#include "documents/Autosave.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

#include "ProjectParams.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>

namespace {

using lvfuzz::scratch;
using lvfuzz::writeFile;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!scratch().isValid()) return 0;
    const QString path = scratch().filePath(QStringLiteral("lvAutosave.tmp"));
    if (!writeFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))) return 0;

    lvproj::Project project;
    const QString untouched = QStringLiteral("\x01untouched");
    project.flybyScript = untouched;
    const autosave::Reading reading = autosave::read(path, project);
    if (!reading.readable) {
        LV_FUZZ_CHECK(!reading.error.isEmpty());
        LV_FUZZ_CHECK(reading.lost.isEmpty());
        LV_FUZZ_CHECK(project.flybyScript == untouched);
        return 0;
    }
    LV_FUZZ_CHECK(project.images.isEmpty()); // stepped over, never read
    const lvproj::LoadLimits limits = autosave::readLimits();
    LV_FUZZ_CHECK(project.flybyScript.size() <= limits.scriptBytes);
    LV_FUZZ_CHECK(qint64(project.depthModel.size()) <= qint64(size));
    static const QStringList kLost = {QStringLiteral("some settings"), QStringLiteral("the flyby path"),
                                      QStringLiteral("the images"), QStringLiteral("the depth model")};
    for (const QString& what : reading.lost) LV_FUZZ_CHECK(kLost.contains(what));
    for (const lvproj::ParamKey& k : lvproj::kParamOrder)
        if (k.kind == lvproj::ParamKind::Real) LV_FUZZ_CHECK(std::isfinite(project.params.*(k.real)));
    for (const lve::ParamRange& row : lve::kParamLimits) {
        const double v = row.get(project.params);
        // A float field holds the nearest float to a bound.
        const double slack = 1e-6 * std::max(1.0, std::max(std::fabs(row.lo), std::fabs(row.hi)));
        LV_FUZZ_CHECK(v >= row.lo - slack && v <= row.hi + slack);
    }
    // The offer's texts can be built from whatever was read.
    autosave::offerText(autosave::projectNameOf(path), autosave::whenText(project));
    if (!reading.lost.isEmpty()) LV_FUZZ_CHECK(!autosave::damagedInformativeText(reading.lost).isEmpty());
    return 0;
}
