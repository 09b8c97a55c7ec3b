// Colour-depth profiles as a user's file brings them. Whatever the bytes:
// load either refuses and leaves the record as it was, or fills the four
// numbers with finite values within the bounds of the parameter table and
// keeps at most the bounded number of rows (saying how many it left out); a
// profile saved from the result loads back bit for bit.
#include "documents/ColorDepthProfile.h"
#include "fuzz_check.h"

#include <QTemporaryDir>

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    if (!dir.isValid()) return 0;
    const QString path = dir.filePath(QStringLiteral("in.lvcol"));
    {
        std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) return 0;
    }
    lve::LVParams params;
    params.colorDepthWeight = 0.25f;
    params.colorDepthEntries = "unchanged";
    QString error;
    lvcol::LoadNotes notes;
    if (!lvcol::load(path, params, &error, &notes)) {
        LV_FUZZ_CHECK(!error.isEmpty());
        LV_FUZZ_CHECK(params.colorDepthWeight == 0.25f && params.colorDepthEntries == "unchanged");
        return 0;
    }
    for (float v : {params.colorDepthWeight, params.colorDepthSmoothness, params.colorDepthGaussian,
                    params.colorDepthGamma})
        LV_FUZZ_CHECK(std::isfinite(v));
    for (const char* key :
         {"colorDepthWeight", "colorDepthSmoothness", "colorDepthGaussian", "colorDepthGamma"}) {
        const lve::ParamRange* row = lve::findParamLimit(key);
        LV_FUZZ_CHECK(row);
        const double v = row->get(params);
        const double slack = 1e-6 * std::max(1.0, std::fabs(row->hi));
        LV_FUZZ_CHECK(v >= row->lo - slack && v <= row->hi + slack);
    }
    // The row bound: the rows text holds at most the bound, and what was left out is counted.
    const QStringList segments =
        QString::fromStdString(params.colorDepthEntries).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    LV_FUZZ_CHECK(notes.droppedRows >= 0);
    if (notes.droppedRows > 0) {
        LV_FUZZ_CHECK(segments.size() == qsizetype(lve::kMaxColorDepthRows));
        LV_FUZZ_CHECK(!lvcol::notesText(notes).isEmpty());
    }
    LV_FUZZ_CHECK(segments.size() <= qsizetype(lve::kMaxColorDepthRows) ||
                  params.colorDepthEntries == "unchanged");
    std::vector<lve::ColorDepthRow> rows;
    lve::parseColorDepthRows(params.colorDepthEntries, rows);
    LV_FUZZ_CHECK(rows.size() <= lve::kMaxColorDepthRows);
    const QString saved = dir.filePath(QStringLiteral("out.lvcol"));
    LV_FUZZ_CHECK(lvcol::save(saved, params, nullptr));
    lve::LVParams again;
    LV_FUZZ_CHECK(lvcol::load(saved, again, nullptr));
    LV_FUZZ_CHECK(again.colorDepthWeight == params.colorDepthWeight);
    LV_FUZZ_CHECK(again.colorDepthSmoothness == params.colorDepthSmoothness);
    LV_FUZZ_CHECK(again.colorDepthGaussian == params.colorDepthGaussian);
    LV_FUZZ_CHECK(again.colorDepthGamma == params.colorDepthGamma);
    return 0;
}
