// What the program makes, pinned by hashes over a table of parameter sets: for each set a project is
// opened from disk, every view is shown in the preview, the project is saved again and the anaglyph
// and depth map are exported, and the hashes of the preview pictures, the saved project's bytes and
// the exported files must be the ones recorded below. A change of the code's structure leaves them
// as they are; a change that means to alter results updates the table (a failure prints the whole
// table as it now is).
#include "documents/ProjectFile.h"
#include "documents/ProjectSave.h"
#include "project_fixture.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window_test.h"

#include <QAction>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The first 16 hex digits of the SHA-1 of bytes.
std::string shortHash(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16).toStdString();
}

// Hash of a picture's size, format and visible pixels (padding at the ends of rows left out).
std::string pictureHash(const QImage& image) {
    if (image.isNull()) return "null";
    QByteArray bytes;
    bytes += QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()) + ':' +
             QByteArray::number(int(image.format())) + ':';
    const qsizetype rowBytes = qsizetype(image.width()) * image.depth() / 8;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes);
    return shortHash(bytes);
}

std::string fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "missing";
    return shortHash(f.readAll());
}

// A 72 x 56 colour field with stars on a gradient, solved.
lvproj::Project starFieldProject(const std::function<void(lve::LVParams&)>& set) {
    const int w = 72, h = 56;
    lve::Image image = lvtest::gradientImage(w, h, 3, 0.4f);
    const lve::Image stars = lvtest::starsImage(w, h, 3);
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            image.plane(c)[i] += stars.plane(c)[i] * (0.6f + 0.2f * float(c));
    const lve::Wcs wcs = lvtest::sampleSolution(w, h);
    lvproj::Project p;
    lvproj::putImage(p, QStringLiteral("source"), w, h, true, lvproj::encodeXisf(image, &wcs));
    p.roles[QStringLiteral("source")] = QStringLiteral("source");
    set(p.params);
    return p;
}

lvproj::Project pairProjectWith(const std::function<void(lve::LVParams&)>& set) {
    lvproj::Project p = lvtest::pairProject();
    set(p.params);
    return p;
}

struct Case {
    const char* name;
    std::function<lvproj::Project()> project;
    // Hashes of views 0..6 in the preview, the saved project, the exported anaglyph (PNG) and the
    // exported depth map (XISF).
    const char* expected;
};

class OutputHashesTest : public lvtest::WindowDirTest {
protected:
    // Every hash of one case, space-separated in the order of Case::expected.
    std::string hashesOf(const lvproj::Project& project) {
        const QString opened = dir.filePath(QStringLiteral("opened.lvproj"));
        QString error;
        if (!lvproj::save(opened, project, &error)) return "unsaved: " + error.toStdString();

        MainWindow w;
        w.documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        QString exportTo;
        w.documentPrompts().saveFileName = [&](QWidget*, const QString&, const QString&, const QString&,
                                               const QString&) { return exportTo; };
        w.loadProjectFile(opened);
        if (!w.imageLoaded()) return "not opened";

        std::string out;
        for (int view = 0; view < kOutputViewCount; ++view) {
            QAction* action = w.outputAction(view);
            if (!action) return "no action for a view";
            action->setEnabled(true);
            action->setChecked(true);
            w.renderNow();
            out += pictureHash(w.preview()->image()) + ' ';
        }

        const QString saved = dir.filePath(QStringLiteral("saved.lvproj"));
        w.doSaveProject(saved);
        out += fileHash(saved) + ' ';

        const struct {
            int view;
            const char* file;
        } exports[] = {{2, "anaglyph.png"}, {1, "depth.xisf"}};
        for (const auto& e : exports) {
            w.outputAction(e.view)->setChecked(true);
            exportTo = dir.filePath(QString::fromLatin1(e.file));
            w.saveImage();
            out += fileHash(exportTo) + ' ';
        }
        out.pop_back();
        return out;
    }
};

TEST_F(OutputHashesTest, ResultsSavedProjectsAndExportsKeepTheirBytes) {
    const Case kCases[] = {
        {"defaults", [] { return starFieldProject([](lve::LVParams&) {}); },
         "8894a5235862db36 bb2fa0e65393d5a9 3bcdcbddcbf0f577 ca71b849d8e6eaf6 d15d16c42a087862 "
         "f7e75a3c173c18bc 8894a5235862db36 ec162c1f0bcf07f7 52c0c9ee47f3a144 c56ea6ff80fbbda0"},
        {"stereo: parallax, convergence, swapped eyes, colour anaglyph",
         [] {
             return starFieldProject([](lve::LVParams& p) {
                 p.parallaxAmount = 12.0f;
                 p.autoConvergence = false;
                 p.convergence = 0.3f;
                 p.swapEyes = true;
                 p.anaglyphMode = 1;
             });
         },
         "8894a5235862db36 bb2fa0e65393d5a9 20fea88c0dec5f40 8159cd65454a1de7 d15d16c42a087862 "
         "f7e75a3c173c18bc 8894a5235862db36 3fca8f92c92bfd9a a722d5ccd92c297f c56ea6ff80fbbda0"},
        {"depth cues: structure, smoothness, gamma, inverted",
         [] {
             return starFieldProject([](lve::LVParams& p) {
                 p.structureWeight = 0.7f;
                 p.structureScale = 4.0f;
                 p.smoothness = 5.0f;
                 p.depthGamma = 1.6f;
                 p.invertDepth = true;
             });
         },
         "8894a5235862db36 379a89ebc32fc483 30aa4bf8871a9b45 36da42861296eef8 d15d16c42a087862 "
         "f7e75a3c173c18bc 8894a5235862db36 d5b268edab6a28c8 d4551d2bccf98673 5019c964ef4a973a"},
        {"manual anchor and star depths",
         [] {
             return starFieldProject([](lve::LVParams& p) {
                 p.manualAnchorOn = true;
                 p.manualAnchorDepth = 0.7f;
                 p.starPlane = 0.6f;
                 p.starDepthRange = 0.3f;
                 p.starFloatation = 0.5f;
             });
         },
         "8894a5235862db36 bb2fa0e65393d5a9 d3bf54a6a309f939 f8a2a5c066bb6dbd d15d16c42a087862 "
         "f7e75a3c173c18bc 8894a5235862db36 d9767edef1dde102 e9380fc28041122b c56ea6ff80fbbda0"},
        {"star separation off, post grade",
         [] {
             return starFieldProject([](lve::LVParams& p) {
                 p.starSeparationEnabled = false;
                 p.postContrast = 0.3f;
                 p.postSaturation = 0.4f;
                 p.postGamma = 1.2f;
                 p.postTemperature = 0.2f;
             });
         },
         "8894a5235862db36 d9a5fd769e818fbe 553088d984f59add fc16723745f808f3 d15d16c42a087862 "
         "f7e75a3c173c18bc 8894a5235862db36 e3b63eb7b5c848ea 5b9da37bf897d51d 9d0f22b0a4ada4a5"},
        {"starless and stars pair with a depth map blended in",
         [] {
             return pairProjectWith([](lve::LVParams& p) {
                 p.depthMapEnabled = true;
                 p.depthMapBlend = 0.5f;
             });
         },
         "be4d6ae75cfd9250 26a2f6198953d7a5 904e5c5e59abb47a 9e927bcb3c710c18 f29353e9a49e24e2 "
         "dd1536eb8254eb1f 296af9da7c33eba0 d8ba69a90fd3a9cc cfe5e50d799f5aeb 2dfefc53ca3dfb32"},
    };
    std::string table;
    bool allSame = true;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string got = hashesOf(c.project());
        EXPECT_EQ(got, c.expected);
        allSame = allSame && got == c.expected;
        table += std::string("  ") + c.name + ":\n    \"" + got + "\"\n";
    }
    if (!allSame) ADD_FAILURE() << "The hashes as they are now:\n" << table;
}

// The same project opened twice gives the same hashes: the table pins nothing that varies by run.
TEST_F(OutputHashesTest, TheHashesDoNotVaryFromRunToRun) {
    const lvproj::Project project = starFieldProject([](lve::LVParams& p) { p.parallaxAmount = 9.0f; });
    EXPECT_EQ(hashesOf(project), hashesOf(project));
}

} // namespace
