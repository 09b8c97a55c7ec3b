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
         "8894a5235862db36 a6502fa236bfc3bd a47afcd8e4831795 eb685b59678e40ae e016964827bfc71b "
         "5a5cd6afd2937089 ae828b8b9d9d67fc ec162c1f0bcf07f7 8dcb4c4735183395 482f0cef187886d4"},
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
         "8894a5235862db36 a6502fa236bfc3bd 3d8f92a7a83550f9 b2d06bb654c72815 e016964827bfc71b "
         "5a5cd6afd2937089 ae828b8b9d9d67fc 3fca8f92c92bfd9a b2b1abc37ffb865c 482f0cef187886d4"},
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
         "8894a5235862db36 2b9ab8f37b4a2b78 396cca8cf0c2744b acf2e9d41898e085 e016964827bfc71b "
         "5a5cd6afd2937089 ae828b8b9d9d67fc d5b268edab6a28c8 aaf35bdc31e43448 39222f54e67a96fb"},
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
         "8894a5235862db36 a6502fa236bfc3bd 82dde314b68472ef 23daef85d184119c e016964827bfc71b "
         "5a5cd6afd2937089 ae828b8b9d9d67fc d9767edef1dde102 6826856f605d668e 482f0cef187886d4"},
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
         "8894a5235862db36 d9a5fd769e818fbe bb86d4505200dc46 4b8994698e17b23e e016964827bfc71b "
         "5a5cd6afd2937089 8894a5235862db36 e3b63eb7b5c848ea f631f57d3f129246 9d0f22b0a4ada4a5"},
        {"starless and stars pair with a depth map blended in",
         [] {
             return pairProjectWith([](lve::LVParams& p) {
                 p.depthMapEnabled = true;
                 p.depthMapBlend = 0.5f;
             });
         },
         "be4d6ae75cfd9250 26a2f6198953d7a5 539c750975ae459b ea7358df8904002b f29353e9a49e24e2 "
         "dd1536eb8254eb1f 027faec72a04fa49 d8ba69a90fd3a9cc 7c583516ca15935d 2dfefc53ca3dfb32"},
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
