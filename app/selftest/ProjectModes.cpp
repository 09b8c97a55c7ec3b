/*
 * Runs two round-trip checks and writes their findings to a text report. The project check loads a
 * project, describes its embedded images, saves it to a copy, reloads that copy and compares the
 * two part by part. The star-erasure check needs no input file: it turns a hand-made parameter set
 * into text and back, then gives the reader malformed records. The mode functions vet the report
 * path before calling the self-test functions, which do not vet it themselves.
 */
#include "selftest/ProjectModes.h"

#include "ProjectParams.h"
#include "documents/ProjectFile.h"
#include "documents/ProjectSave.h"
#include "selftest/SelftestReport.h"

#include "lv_stars.h"
#include "lv_xisf.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace {

// Condenses the image list to one string so that two projects compare with a plain ==. An entry
// looks like "id[100x80,wcs=1,5000B]". Only the byte count of the data goes in, not its content,
// so equal signatures do not prove equal pixels.
QString imageSignature(const lvproj::Project& project) {
    QStringList parts;
    for (const lvproj::Image& image : project.images)
        parts << QStringLiteral("%1[%2x%3,wcs=%4,%5B]")
                     .arg(image.id)
                     .arg(image.w)
                     .arg(image.h)
                     .arg(image.wcs ? 1 : 0)
                     .arg(image.data.size());
    // Sorting makes the signature independent of the order in which the images are stored.
    parts.sort(Qt::CaseSensitive);
    return parts.join(QLatin1Char(','));
}

// Decodes embedded bytes straight from memory; error receives the reader's message.
bool decodeBytes(const QByteArray& bytes, lve::Image& image, lve::Wcs& solution, std::string* error) {
    // The span only borrows the array's memory, so bytes must stay alive and unchanged until the
    // reader returns.
    const auto* first = reinterpret_cast<const uint8_t*>(bytes.constData());
    return lve::loadXisfFromMemory(std::span<const uint8_t>(first, size_t(bytes.size())), image, solution,
                                   error);
}

// Decodes the embedded image to show whether its own data yields a solution, apart from what the
// project entry claims. A missing role and an entry without data both give "no-blob"; a failed
// decode shows as loadXisf=0.
QString solutionProbe(const lvproj::Image* entry) {
    if (!entry || entry->data.isEmpty()) return QStringLiteral("no-blob");
    lve::Image image;
    lve::Wcs solution;
    const bool ok = decodeBytes(entry->data, image, solution, nullptr);
    return QStringLiteral("loadXisf=%1 valid=%2 res=%3")
        .arg(ok ? 1 : 0)
        .arg(solution.valid ? 1 : 0)
        .arg(solution.arcsecPerPixel, 0, 'f', 4);
}

// Averages the samples of all channels together; an unusable image gives 0, which also avoids
// dividing by an empty size.
double meanOf(const lve::Image& image) {
    if (!image.usable()) return 0.0;
    const size_t n = image.planeSize() * size_t(image.channels);
    double sum = 0.0;
    for (size_t i = 0; i < n && i < image.data.size(); ++i) sum += image.data[i];
    return sum / double(n);
}

// Comparing this text for two projects covers whatever the writer puts out, so the check needs no
// list of parameter fields.
QString paramsTextOf(const lvproj::Project& p) {
    return lvproj::paramsToText(p.params, p.outputMode, p.roles, p.extraParamLines);
}

} // namespace

// Returns 2 when the report cannot be opened or the project cannot be loaded, saved or reloaded, 1
// when a comparison fails and 0 otherwise. The image sections before the save are informative: a
// decode FAIL or a missing brightening is printed there but does not change the status.
int runProjectSelfTest(const QString& projectPath, const QString& reportPath) {
    QFile file(reportPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "project: cannot write the report %s\n", reportPath.toLocal8Bit().constData());
        return 2;
    }
    // Declared after the file, so it is destroyed first and flushes its buffer while the file is
    // still open, on the early returns too.
    QTextStream out(&file);

    lvproj::Project a;
    QString error;
    if (!lvproj::load(projectPath, a, &error)) {
        out << "FAIL load: " << error << "\n";
        return 2;
    }
    out << "loaded: " << projectPath << "\n";
    out << "  images: " << a.images.size() << "  roles: " << a.roles.size()
        << "  unknownParams: " << a.extraParamLines.size() << "  manifestKeys: " << a.header.size()
        << "  depthModel: " << a.depthModel.size() << " B\n";
    const QString modelWarning = lvproj::depthModelWarning(a);
    if (!modelWarning.isEmpty()) out << "  WARN depthModel: " << modelWarning << "\n";
    out << "  outputMode: " << a.outputMode << "\n";
    out << "  flybyScript: " << a.flybyScript.size() << " chars\n";
    for (auto it = a.roles.cbegin(); it != a.roles.cend(); ++it)
        out << "  role " << it.key() << " -> " << it.value() << "\n";
    out << "  imgSig(a): " << imageSignature(a) << "\n";
    out << "  WCS source:   " << solutionProbe(a.imageForRole(QStringLiteral("source"))) << "\n";
    out << "  WCS starless: " << solutionProbe(a.imageForRole(QStringLiteral("starless"))) << "\n";
    out << "  WCS stars:    " << solutionProbe(a.imageForRole(QStringLiteral("stars"))) << "\n";

    const lvproj::Image* starlessEntry = a.imageForRole(QStringLiteral("starless"));
    const lvproj::Image* starsEntry = a.imageForRole(QStringLiteral("stars"));
    // Adds the two layers back together and expects a higher mean than the starless layer has
    // alone. The section is skipped without a line in the report when either role is missing or
    // does not decode.
    if (starlessEntry && starsEntry) {
        lve::Image starless, starsImage;
        lve::Wcs unused;
        if (decodeBytes(starlessEntry->data, starless, unused, nullptr) &&
            decodeBytes(starsEntry->data, starsImage, unused, nullptr)) {
            const double meanStarless = meanOf(starless);
            const double meanStars = meanOf(starsImage);
            double composite = 0.0;
            // Samples are paired by index, which only works for layers of equal width and height.
            // Otherwise composite keeps its 0.
            if (starless.width == starsImage.width && starless.height == starsImage.height) {
                const size_t n = starless.planeSize();
                double sum = 0.0;
                for (int c = 0; c < starless.channels; ++c) {
                    const float* l = starless.plane(c);
                    // A stars layer with one or two channels lends its first plane to every
                    // starless channel; with three or more, channels pair up and the last one is
                    // repeated if the starless layer has more.
                    const float* s =
                        starsImage.plane(starsImage.channels > 2 ? std::min(c, starsImage.channels - 1) : 0);
                    // The sum is capped at white: 0.7 + 0.5 counts as 1.0, while 0.2 + 0.5 counts
                    // as 0.7.
                    for (size_t i = 0; i < n; ++i) sum += std::min(double(l[i]) + double(s[i]), 1.0);
                }
                composite = sum / (double(starless.channels) * double(n));
            }
            out << "  starless+stars: meanStarless=" << meanStarless << " meanStars=" << meanStars
                << " meanComposite=" << composite
                << (composite > meanStarless ? "  (composite brighter - OK)" : "  (NO brightening!)") << "\n";
            // Detection runs on the stars layer alone, to show whether sprites could be derived
            // from it; the residual image is required by the call but not used afterwards.
            lve::StarDetectParams detect;
            detect.threshold = 4.0f;
            detect.minBrightness = 0.02f;
            detect.maxStarRadius = 24;
            std::vector<lve::Star> found;
            lve::Image residual;
            lve::detectStars(starsImage, found, residual, detect);
            out << "  sprite-derive: " << found.size() << " stars detected in the stars layer"
                << (found.empty() ? "  (NONE!)" : "  (OK)") << "\n";
        }
    }

    // Decodes the source image, writes it to memory and reads it back, which exercises the image
    // writer separately from the project file.
    if (const lvproj::Image* source = a.imageForRole(QStringLiteral("source"))) {
        lve::Image image;
        lve::Wcs solution;
        std::string reason;
        if (!decodeBytes(source->data, image, solution, &reason)) {
            out << "  source decode: FAIL " << QString::fromStdString(reason) << "\n";
        } else {
            out << "  source decode: OK " << image.width << "x" << image.height << " ch=" << image.channels
                << " wcs=" << (solution.valid ? 1 : 0) << "\n";
            std::vector<uint8_t> bytes;
            if (!lve::writeXisf(image, bytes, nullptr)) {
                out << "  writeXisf: FAIL\n";
            } else {
                lve::Image back;
                lve::Wcs backWcs;
                std::string backError;
                if (!lve::loadXisfFromMemory(bytes, back, backWcs, &backError)) {
                    out << "  writeXisf round-trip: reload FAIL " << QString::fromStdString(backError)
                        << "\n";
                } else {
                    // The geometry has to match before samples are compared, because the loop
                    // below indexes both images with the first one's sizes. On a mismatch
                    // maxSampleErr stays 0 and means nothing was compared.
                    const bool same = back.width == image.width && back.height == image.height &&
                                      back.channels == image.channels;
                    double maxErr = 0.0;
                    if (same) {
                        // Looks at every 4099th sample of each channel to keep large images quick:
                        // a plane of 10000 samples is read at 0, 4099 and 8198. The error is
                        // therefore the largest among those samples, not over the whole image.
                        const size_t n = image.planeSize();
                        for (int c = 0; c < image.channels; ++c)
                            for (size_t i = 0; i < n; i += 4099)
                                maxErr = std::max(
                                    maxErr, std::fabs(double(image.plane(c)[i]) - double(back.plane(c)[i])));
                    }
                    out << "  writeXisf round-trip: " << (same ? "OK" : "GEOMETRY MISMATCH")
                        << " maxSampleErr=" << maxErr << "\n";
                }
            }
        }
    }

    // The copy is written beside the report, so "r.txt" gives "r.txt.roundtrip.lvproj", and it is
    // left there afterwards. The input project is not written to.
    const QString copyPath = reportPath + QStringLiteral(".roundtrip.lvproj");
    if (!lvproj::save(copyPath, a, &error)) {
        out << "FAIL save: " << error << "\n";
        return 2;
    }
    lvproj::Project b;
    if (!lvproj::load(copyPath, b, &error)) {
        out << "FAIL reload: " << error << "\n";
        return 2;
    }
    // Counting starts here, so only the comparisons between the loaded project and its reloaded
    // copy, plus the intact-model check, decide between status 0 and 1.
    int failures = 0;
    const auto check = [&](const char* name, bool ok) {
        out << "  " << (ok ? "PASS" : "FAIL") << " " << name << "\n";
        if (!ok) ++failures;
    };
    check("outputMode", a.outputMode == b.outputMode);
    check("flybyScript", a.flybyScript == b.flybyScript);
    check("unknownParams", a.extraParamLines == b.extraParamLines);
    // The model, its damaged flag and the bytes kept from a damaged model must all survive, so a
    // damaged project can pass this check and still fail the next.
    check("depthModel", a.depthModel == b.depthModel && a.depthModelDamaged == b.depthModelDamaged &&
                            a.damagedDepthModel == b.damagedDepthModel);
    // The copy keeps a damaged model's bytes, but the project itself is not whole.
    check("depthModelIntact", !a.depthModelDamaged);
    check("images", imageSignature(a) == imageSignature(b));
    check("roles", a.roles == b.roles);
    check("paramsText", paramsTextOf(a) == paramsTextOf(b));
    if (failures == 0)
        out << "ALL PASS\n";
    else
        out << failures << " FAILURES\n";
    return failures == 0 ? 0 : 1;
}

// Expects the project path first and the report path second; value() yields an empty string for an
// argument that was not given.
int runProjectMode(const QStringList& args) {
    // A swapped argument order must not truncate the project into a report.
    if (!lvReportPathOk(args.value(1), "project")) return 2;
    return runProjectSelfTest(args.value(0), args.value(1));
}

// Writes each result as a 1 or 0 flag and returns 0 whatever the flags say, so the outcome has to
// be read from the report.
int runEraseIoSelfTest(const QString& reportPath) {
    SelfTestReport report(reportPath);
    const auto flag = [&](const char* name, bool on) {
        report.info(QLatin1String(name), on ? QStringLiteral("1") : QStringLiteral("0"));
    };

    lve::LVParams fixture;
    // The fractions used, such as 0.5, 0.25 and 0.125, are exact in binary, which lets the records
    // be compared with == after the trip through text. The last field runs through 0, 1 and 2 so
    // that each kind is covered.
    const lve::StarErasure written[3] = {
        {1234.5, 987.25, 4.5, 1.5, 0}, {12.125, 3999.875, 2.25, 0.75, 1}, {7, 8, 3, 1.5, 2}};
    fixture.starErasures.assign(std::begin(written), std::end(written));
    fixture.anchorDistancePc = 1686.31f;
    fixture.anchorDistanceUnit = 2;
    fixture.starCatalogKeepBright = false;
    fixture.starCatalogKeepPick = 1;
    fixture.starCatalogKeepMetric = 0;
    fixture.starCatalogKeepPercent = 2.5f;
    fixture.starCatalogKeepCount = 125;

    // The foreign line stands for a key this program does not know; it must come back in carried
    // instead of being dropped.
    const QString text =
        lvproj::paramsToText(fixture, 0, {}, QStringList{QStringLiteral("someForeignKey=42")});
    lve::LVParams back;
    int mode = 0;
    QStringList carried;
    lvproj::paramsFromText(text, back, mode, carried);

    flag("wroteKey", text.contains(QStringLiteral("starErasures=")));
    // All three records have to share a single key line; one line per record would make the count
    // 3.
    flag("onOneLine", text.count(QStringLiteral("starErasures=")) == 1);
    report.info(QStringLiteral("count"), QString::number(back.starErasures.size()));
    flag("foreignKept", carried.contains(QStringLiteral("someForeignKey=42")));
    report.line(QStringLiteral("idx\tx\ty\tradius\tfeather\tmode\texact"));
    for (size_t i = 0; i < back.starErasures.size(); ++i) {
        const lve::StarErasure& e = back.starErasures[i];
        // The index test comes first because a reader that returned too many records would
        // otherwise run past the end of written.
        const bool exact = i < 3 && e.x == written[i].x && e.y == written[i].y &&
                           e.radius == written[i].radius && e.feather == written[i].feather &&
                           e.kind == written[i].kind;
        report.line(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
                        .arg(i)
                        .arg(e.x, 0, 'f', 6)
                        .arg(e.y, 0, 'f', 6)
                        .arg(e.radius, 0, 'f', 6)
                        .arg(e.feather, 0, 'f', 6)
                        .arg(e.kind)
                        .arg(exact ? 1 : 0));
    }
    flag("emptyOmitsKey",
         !lvproj::paramsToText(lve::LVParams(), 0, {}, {}).contains(QStringLiteral("starErasures")));
    // 1686.31 has no exact float value, so the distance is compared within a tolerance, while the
    // unit must match exactly.
    flag("anchorDistRt", std::fabs(back.anchorDistancePc - 1686.31) <= 0.01 && back.anchorDistanceUnit == 2);
    flag("keepBrightRt",
         !back.starCatalogKeepBright && back.starCatalogKeepPick == 1 && back.starCatalogKeepMetric == 0 &&
             std::fabs(back.starCatalogKeepPercent - 2.5) <= 0.000001 && back.starCatalogKeepCount == 125);

    lve::LVParams bad;
    int badMode = 0;
    QStringList badCarried;
    // Of the four records, the first is sound, "9,9" has too few fields, the third has radius 0
    // and the last has the unknown kind 99. Two should remain: the first and the last.
    lvproj::paramsFromText(QStringLiteral("starErasures=1,2,3,4,0;9,9;0,0,0,1,0;5,6,7,8,99\n"), bad, badMode,
                           badCarried);
    // The number reported is that of the records kept, so 2 is the expected value here.
    report.info(QStringLiteral("badRecordsSkipped"), QString::number(bad.starErasures.size()));
    flag("zeroRadiusRejected", std::none_of(bad.starErasures.begin(), bad.starErasures.end(),
                                            [](const lve::StarErasure& e) { return e.radius <= 0.0; }));
    // The record with kind 99 must be kept with its kind turned into 0. Testing the size first
    // protects the index and also fails the flag if the wrong number of records survived.
    flag("unknownModeIsRemove", bad.starErasures.size() == 2 && bad.starErasures[1].kind == 0);
    return 0;
}

int runEraseIoMode(const QStringList& args) {
    if (!lvReportPathOk(args.value(0), "eraseio")) return 2;
    return runEraseIoSelfTest(args.value(0));
}
