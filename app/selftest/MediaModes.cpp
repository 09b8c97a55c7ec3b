/*
 * Holds two command-line checks, each returning its exit status. The first decodes an image and
 * prints the header data, then the decoded size or the reader's error. The second points the AI
 * modules at a model folder if one is named, asks both whether they can run, judges the answers by
 * their reason text and writes them to a report file. The two share no state.
 */
#include "selftest/MediaModes.h"

#include "selftest/SelftestReport.h"

#include "lv_aidepth.h"
#include "lv_starless_ai.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <string>

int runImageLoadMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    std::printf("allocation limit: %d MB\n", QImageReader::allocationLimit());

    // No format is named: the reader takes it from the file's content.
    QImageReader reader(args.at(0));
    reader.setDecideFormatFromContent(true);
    // Size and format are asked for before read, so the header line is printed even when decoding
    // fails.
    const QSize header = reader.size();
    const QByteArray format = reader.format();
    std::printf("header          : %dx%d  format %s\n", header.width(), header.height(), format.constData());

    const QImage image = reader.read();
    if (image.isNull()) {
        std::printf("read            : FAILED - %s\n", reader.errorString().toLocal8Bit().constData());
        std::fflush(stdout);
        return 1;
    }
    // 4000 x 3000 pixels at 4 bytes are 48000000 bytes, printed as 46 MB.
    std::printf("read            : OK  %dx%d  %d bytes/px  %.0f MB decoded\n", image.width(), image.height(),
                image.depth() / 8, double(image.sizeInBytes()) / 1048576.0);
    std::fflush(stdout);
    return 0;
}

namespace {

// A model that is merely missing is acceptable; a runtime that cannot be
// loaded is not.
bool ortAnswerPasses(bool available, const std::string& why) {
    // The reason is judged by its wording, so a change to either phrase in the modules would turn
    // a runtime failure into a pass.
    return available || (why.find("could not be loaded") == std::string::npos &&
                         why.find("Windows-only") == std::string::npos);
}

} // namespace

int runOrtMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    const QString reportPath = args.at(0);
    if (!lvReportPathOk(reportPath, "ort")) return 2;

    if (args.size() > 1) {
        // The folder is made absolute here, so the report names the files the
        // check really looked for.
        const QString folder = QDir(args.at(1)).absolutePath();
        // The paths are set before available is called, so that its answers are about this folder.
        lve::AiDepth::setModelPath((folder + QStringLiteral("/lv_dmap.onnx")).toStdString());
        lve::StarlessAI::setModelPath((folder + QStringLiteral("/lv_stls.onnx")).toStdString());
    }
    std::string depthWhy, starlessWhy;
    const bool depthOk = lve::AiDepth::available(&depthWhy);
    const bool starlessOk = lve::StarlessAI::available(&starlessWhy);
    const bool pass = ortAnswerPasses(depthOk, depthWhy) && ortAnswerPasses(starlessOk, starlessWhy);

    std::string text;
    text += "AiDepth.available=" + std::string(depthOk ? "1" : "0") + "  why=" + depthWhy + "\n";
    text += "StarlessAI.available=" + std::string(starlessOk ? "1" : "0") + "  why=" + starlessWhy + "\n";
    text += "---\n";
    text += pass ? "ORT LOADER OK\n" : "ORT LOADER FAIL\n";

    QFile report(reportPath);
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        report.write(text.data(), qint64(text.size()));
    return pass ? 0 : 1;
}
