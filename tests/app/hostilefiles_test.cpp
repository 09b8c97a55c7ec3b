// Hostile files met at start-up and on load: an autosave that claims more than any autosave holds
// (a sparse file of gigabytes) or cannot be read at all is set aside, kept, with a message; a damaged
// autosave offers what can be read; an external depth map is weighed like an opened image and keeps
// 16-bit levels; values read from projects and colour-depth profiles stay within their ranges; and a
// stored starless + stars pair of different sizes and channels reopens as the pair loader built it.
#include "AppSettings.h"
#include "ImageDecode.h"
#include "QtBridge.h"
#include "documents/Autosave.h"
#include "documents/ProjectFile.h"
#include "documents/ProjectSave.h"
#include "lv_xisf.h"
#include "pipeline/StarLayers.h"
#include "startools/StarPairController.h"
#include "window/MainWindow.h"
#include "window_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QStatusBar>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <sys/resource.h>

namespace {

QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

QByteArray be32(quint32 v) {
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(v, b.data());
    return b;
}

quint32 crc32(const QByteArray& bytes) {
    quint32 c = 0xffffffffu;
    for (char ch : bytes) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    const QByteArray body = type + data;
    return be32(quint32(data.size())) + body + be32(crc32(body));
}

// An 8-bit grey PNG that declares width x height but holds the data of one short row.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    const QByteArray header = be32(width) + be32(height) + QByteArray::fromHex("0800000000");
    const QByteArray rows = qCompress(QByteArray(64, '\0')).mid(4); // a zlib stream
    return QByteArray::fromHex("89504e470d0a1a0a") + pngChunk("IHDR", header) + pngChunk("IDAT", rows);
}

// The bytes of an XISF file of an 8 x 6 colour image, as the program writes it.
QByteArray smallXisf() {
    lve::Image img(8, 6, 1);
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = float(i % 7) / 7.0f;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(lve::writeXisf(img, bytes));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The most memory this process has held so far, in bytes.
qint64 peakMemory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

class HostileFilesTest : public lvtest::AutosaveWindowDirTest {
protected:
    std::unique_ptr<MainWindow> window() {
        auto w = std::make_unique<MainWindow>();
        w->documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        w->documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
            return DocumentPrompts::Discard;
        };
        w->documentPrompts().askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
        w->documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        w->documentPrompts().inform = [](QWidget*, const QString&, const QString&) {};
        w->starPairs().prompts.warn = w->documentPrompts().warn;
        w->starPairs().prompts.confirm = [](QWidget*, const QString&, const QString&, const QString&,
                                            const QString&, bool) { return true; };
        w->starPairs().prompts.notice = [](QWidget*, const QString&, const QString&, const QString&, bool*) {
            return true;
        };
        w->documentCommands().askRecover = [this](QWidget*, const QString& text, const QString& informative) {
            offers << text + QStringLiteral("\n") + informative;
            return answer;
        };
        w->documentCommands().autosaveSession.setClock([] { return qint64(0); });
        w->startAutosaveTimer();
        return w;
    }

    QString png(const QString& name, const QImage& img) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }
    QString image(const QString& name, int w, int h, QImage::Format format = QImage::Format_RGB888) {
        QImage img(w, h, format);
        img.fill(QColor(40, 90, 160));
        return png(name, img);
    }
    // The autosave a window left behind when it did not close: its work has the given settings.
    QString crashedAutosave(const std::function<void(MainWindow&)>& edit) {
        auto crashed = window();
        crashed->loadImageFromPath(image(QStringLiteral("work.png"), 64, 48));
        edit(*crashed);
        crashed->document().documentDirty = true;
        EXPECT_TRUE(crashed->autosaveNow(nullptr));
        const QString path = crashed->documentCommands().autosaveSession.path();
        crashed.reset(); // no clean exit: the file stays, its lock goes
        return path;
    }
    static QStringList autosaveFolder() { return QDir(autosave::dir()).entryList(QDir::Files, QDir::Name); }

    QStringList warnings;
    QStringList offers;
    autosave::Answer answer = autosave::Answer::Recover;
};

TEST_F(HostileFilesTest, AnAutosaveThatCannotBeReadIsSetAsideKeptAndReported) {
    // A few bytes of header that claim gigabytes, in a sparse file of 12 GB: the start-up read must
    // weigh the claims instead of allocating them, and the file must not make every start fail.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> write;
        const char* reason;
    };
    const QByteArray header = "format=1\ndepthModel.present=1\n";
    const Case cases[] = {
        {"a header claiming 4 GB in a sparse 12 GB file",
         [&](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray("LVPROJ01") + le32(0xffffffffu));
             ASSERT_TRUE(f.resize(qint64(12) << 30)) << "sparse file";
         },
         "Damaged project: its header claims 4096.0 MB"},
        {"a depth model claiming 3 GB in a sparse 12 GB file",
         [&](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray("LVPROJ01") + le32(quint32(header.size())) + header + le32(0) + le32(0) +
                     le32(0) + le32(3u << 30));
             ASSERT_TRUE(f.resize(qint64(12) << 30)) << "sparse file";
         },
         "This project holds 3.2 GB of images and depth model, more than the 0.5 GB"},
        {"cut inside its header",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray("LVPROJ01") + le32(400) + "format=1\nstandalone.autosave.slim=1\n");
         },
         "Truncated project header"},
        {"not a project",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("garbage");
         },
         "Not a Lumivista project (bad signature)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        offers.clear();
        setPhysicalMemoryForTests(qint64(1) << 30); // 0.5 GB to spare
        const QString path = autosave::fileFor(dir.filePath(QStringLiteral("M16.lvproj")));
        c.write(path);
        if (HasFatalFailure()) return;

        auto w = window();
        ASSERT_NO_THROW(w->checkForRecovery());
        EXPECT_TRUE(offers.isEmpty()) << "nothing to offer";
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(
            warnings[0].startsWith(QStringLiteral("Recover Unsaved Work: Unsaved work from an earlier "
                                                  "session could not be read (")))
            << warnings[0].toStdString();
        EXPECT_TRUE(warnings[0].contains(QLatin1String(c.reason))) << warnings[0].toStdString();
        const QString keptAs = path + QStringLiteral(".unreadable");
        EXPECT_TRUE(warnings[0].endsWith(keptAs)) << warnings[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(QFileInfo::exists(keptAs)) << "kept, not deleted";
        EXPECT_TRUE(autosave::existingFiles().isEmpty());

        // The next start is not troubled by it again.
        warnings.clear();
        auto again = window();
        again->checkForRecovery();
        EXPECT_TRUE(warnings.isEmpty());
        EXPECT_TRUE(offers.isEmpty());
        w->finishCleanExit();
        again->finishCleanExit();
        QFile::remove(keptAs);
    }
}

TEST_F(HostileFilesTest, ADamagedAutosaveOffersWhatCanBeRead) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> damage;
        bool parallaxRestored; // an early setting, read from the part that is left
        const char* lost;
    };
    const auto cutBy = [](qint64 bytes) {
        return [bytes](const QString& path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(f.size() - bytes));
        };
    };
    const auto cutTo = [](qint64 bytes) {
        return [bytes](const QString& path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(bytes));
        };
    };
    const Case cases[] = {
        {"43 bytes cut off", cutBy(43), true, "some settings and the flyby path could not be read"},
        {"cut to 1000 bytes", cutTo(1000), true, "some settings and the flyby path could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offers.clear();
        warnings.clear();
        const QString path =
            crashedAutosave([](MainWindow& w) { w.document().params.parallaxAmount = 7.25f; });
        ASSERT_FALSE(path.isEmpty());
        c.damage(path);
        if (HasFatalFailure()) return;

        auto w = window();
        w->checkForRecovery();
        ASSERT_EQ(offers.size(), 1) << "the damaged autosave is offered";
        EXPECT_TRUE(offers[0].contains(QLatin1String(c.lost))) << offers[0].toStdString();
        EXPECT_EQ(w->document().params.parallaxAmount == 7.25f, c.parallaxRestored);
        EXPECT_TRUE(w->imageLoaded()) << "the image the work was based on is reopened";
        EXPECT_TRUE(w->document().documentDirty);
        w->finishCleanExit();
    }
}

// An XISF file of a tiny image with a hole of gigabytes after it takes a few kilobytes on disk; read
// whole it would cost gigabytes of memory for as long as the document keeps its bytes. It is weighed
// against what its header declares before it is read, on every path that opens one.
TEST_F(HostileFilesTest, AnXisfFileFarLargerThanItDeclaresIsRefusedBeforeItIsRead) {
    const QByteArray xisf = smallXisf();
    const QString sparse = dir.filePath(QStringLiteral("hole.xisf"));
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xisf);
        ASSERT_TRUE(f.resize(qint64(3) << 30)) << "sparse file";
    }
    const QString plain = dir.filePath(QStringLiteral("plain.xisf"));
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xisf);
    }
    const QString project = dir.filePath(QStringLiteral("padded.lvproj"));
    {
        lvproj::Project stored;
        QByteArray blob = xisf;
        blob.append(QByteArray(40 << 20, '\0'));
        stored.images.append(lvproj::Image{QStringLiteral("source"), 8, 6, false, blob});
        stored.roles.insert(QStringLiteral("source"), QStringLiteral("source"));
        ASSERT_TRUE(lvproj::save(project, stored));
    }
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> open;
        const char* warning;
    };
    const char* const kFarLarger = "Could not load XISF:\nThe file is 3.2 GB, far larger than the 1 KB its "
                                   "header and data blocks declare";
    const Case cases[] = {
        {"Open Image", [&](MainWindow& w) { w.loadImageFromPath(sparse); }, kFarLarger},
        {"the starless image of a pair",
         [&](MainWindow& w) { w.starPairs().loadStarlessStarsPair(sparse, plain); }, kFarLarger},
        {"the stars image of a pair",
         [&](MainWindow& w) { w.starPairs().loadStarlessStarsPair(plain, sparse); }, kFarLarger},
        {"an image stored in a project", [&](MainWindow& w) { w.loadProjectFile(project); },
         "Damaged project: its image 1 takes 40.0 MB, far more than the 1 KB its header declares"},
    };
    const qint64 before = peakMemory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        auto w = window();
        ASSERT_NO_THROW(c.open(*w));
        EXPECT_FALSE(w->imageLoaded());
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings[0].contains(QLatin1String(c.warning))) << warnings[0].toStdString();
        w->finishCleanExit();
    }
    EXPECT_LT(peakMemory() - before, qint64(1) << 30) << "the hole was read";

    // A file that is what it declares opens, and the document keeps its bytes for the project.
    warnings.clear();
    auto w = window();
    w->loadImageFromPath(plain);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(w->imageLoaded());
    EXPECT_EQ(w->document().sourceBytes, xisf);
    w->finishCleanExit();
}

TEST_F(HostileFilesTest, DepthMapsAreWeighedLikeOpenedImagesAndKeepSixteenBitLevels) {
    auto w = window();
    // A PNG whose header declares 30000 x 30000 pixels: a few bytes that would need about 50 GB once
    // open. Only the header is there, so nothing but the weighing can refuse it quickly.
    const QString bombPath = dir.filePath(QStringLiteral("bomb.png"));
    {
        QFile f(bombPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngHeaderOnly(30000, 30000));
    }
    struct Case {
        const char* name;
        QString path;
        quint64 physical; // 0: this machine
        const char* warning;
    };
    const Case cases[] = {
        {"30000 x 30000 declared", bombPath, 0, "This image is 30000 x 30000 pixels."},
        {"400 x 300 on a machine of 8 MB", image(QStringLiteral("map.png"), 400, 300), 8u << 20,
         "This image is 400 x 300 pixels."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        setPhysicalMemoryForTests(c.physical);
        ASSERT_NO_THROW(w->loadDepthMapFile(c.path));
        setPhysicalMemoryForTests(0);
        EXPECT_FALSE(w->document().externalDepthMap.usable());
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Depth Map: Could not load:\n") + c.path))
            << warnings[0].toStdString();
        EXPECT_TRUE(warnings[0].contains(QLatin1String(c.warning))) << warnings[0].toStdString();
    }

    // A 4,096-level ramp in a 16-bit grey PNG keeps every level.
    QImage ramp(4096, 1, QImage::Format_Grayscale16);
    for (int x = 0; x < 4096; ++x) reinterpret_cast<quint16*>(ramp.scanLine(0))[x] = quint16(x * 16);
    warnings.clear();
    w->loadDepthMapFile(png(QStringLiteral("ramp16.png"), ramp));
    EXPECT_TRUE(warnings.isEmpty());
    ASSERT_TRUE(w->document().externalDepthMap.usable());
    QSet<float> levels;
    for (int x = 0; x < 4096; ++x) levels.insert(w->document().externalDepthMap.plane(0)[x]);
    EXPECT_EQ(levels.size(), 4096);
    EXPECT_FLOAT_EQ(w->document().externalDepthMap.plane(0)[4095], 4095 * 16 / 65535.0f);
    w->finishCleanExit();
}

TEST_F(HostileFilesTest, ValuesReadFromProjectsAndProfilesStayInTheirRanges) {
    // A project whose parameter text was edited by hand.
    const QString projectPath = dir.filePath(QStringLiteral("edited.lvproj"));
    {
        auto maker = window();
        maker->loadImageFromPath(image(QStringLiteral("base.png"), 64, 48));
        maker->doSaveProject(projectPath);
        maker->finishCleanExit();
    }
    lvproj::Project stored;
    ASSERT_TRUE(lvproj::load(projectPath, stored));
    stored.params.depthGamma = -3.0f;
    stored.params.starAbsFarPc = 1e38f;
    stored.params.parallaxAmount = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(lvproj::save(projectPath, stored));

    auto w = window();
    w->loadProjectFile(projectPath);
    ASSERT_TRUE(w->imageLoaded());
    EXPECT_FLOAT_EQ(w->document().params.depthGamma, 0.1f);
    EXPECT_FLOAT_EQ(w->document().params.starAbsFarPc, 1e9f);
    EXPECT_FLOAT_EQ(w->document().params.parallaxAmount, 20.0f)
        << "a value that is not finite takes the default";
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith(
        QStringLiteral(" - 2 value(s) were out of range and clamped; 1 value(s) could not be read and were "
                       "reset")))
        << w->statusBar()->currentMessage().toStdString();

    // A colour-depth profile with a negative gamma, a huge weight and 2,400 rows.
    QByteArray rows;
    for (int i = 0; i < 2400; ++i) rows += (i ? ";" : "") + QByteArray("1,0.5,0.5,0.5,0.2,0.8");
    const QString profile = dir.filePath(QStringLiteral("hostile.lvcol"));
    {
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("LVCOL01\ncolorDepthGamma=-2\ncolorDepthWeight=1e30\ncolorDepthEntries=" + rows + "\n");
    }
    w->loadColorDepthProfileFile(profile);
    EXPECT_FLOAT_EQ(w->document().params.colorDepthGamma, 0.1f);
    EXPECT_FLOAT_EQ(w->document().params.colorDepthWeight, 1.0f);
    std::vector<lve::ColorDepthRow> parsed;
    lve::parseColorDepthRows(w->document().params.colorDepthEntries, parsed);
    EXPECT_EQ(parsed.size(), lve::kMaxColorDepthRows);
    EXPECT_EQ(
        w->statusBar()->currentMessage(),
        QStringLiteral("Loaded color depth profile: hostile.lvcol - 2390 row(s) past the first 10 were left "
                       "out; 2 value(s) were out of range and clamped"));
    w->renderNow();
    const lve::Image depth = w->cachedDepth();
    ASSERT_TRUE(depth.usable());
    for (float v : depth.data) ASSERT_TRUE(std::isfinite(v) && v >= -1e-3f && v <= 1.0f + 1e-3f) << v;
    w->finishCleanExit();
}

TEST_F(HostileFilesTest, AStoredPairOfOtherSizesAndChannelsReopensAsThePairLoaderBuiltIt) {
    // A grey 640 x 400 starless layer (XISF keeps its one plane) and a colour 320 x 800 stars layer.
    lve::Image grey(640, 400, 0);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            grey.plane(0)[size_t(y) * 640 + size_t(x)] = float((x + y) % 200) / 400.0f;
    const QString starless = dir.filePath(QStringLiteral("starless.xisf"));
    {
        QFile f(starless);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lvproj::encodeXisf(grey, nullptr));
    }
    QImage starsPicture(320, 800, QImage::Format_RGB888);
    starsPicture.fill(Qt::black);
    for (int i = 0; i < 40; ++i) starsPicture.setPixelColor(8 * i, 20 * i, QColor(250, 120, 30));
    const QString stars = png(QStringLiteral("stars.png"), starsPicture);
    const QString projectPath = dir.filePath(QStringLiteral("pair.lvproj"));

    lve::Image loaded;
    {
        auto maker = window();
        maker->loadStarlessStarsPair(starless, stars);
        ASSERT_TRUE(maker->document().starPairLoaded);
        EXPECT_TRUE(maker->statusBar()->currentMessage().contains(
            QStringLiteral("the stars layer (320 x 800) is fitted to the starless size 640 x 400")))
            << maker->statusBar()->currentMessage().toStdString();
        loaded = maker->document().sourceImage;
        maker->doSaveProject(projectPath);
        maker->finishCleanExit();
    }
    ASSERT_EQ(loaded.channels, 3);

    auto w = window();
    warnings.clear();
    w->loadProjectFile(projectPath);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(w->document().starPairLoaded) << "the pair is rebuilt";
    EXPECT_EQ(w->document().sourceImage.width, 640);
    EXPECT_EQ(w->document().sourceImage.height, 400);
    ASSERT_EQ(w->document().sourceImage.channels, 3) << "colour, as the stars layer is";
    EXPECT_EQ(w->document().sourceImage.data, loaded.data)
        << "the same composite as when the pair was loaded";
    w->finishCleanExit();

    // A stored pair whose stars layer does not decode opens without it, with a word.
    lvproj::Project stored;
    ASSERT_TRUE(lvproj::load(projectPath, stored));
    for (lvproj::Image& img : stored.images)
        if (img.id == QStringLiteral("stars")) img.data = QByteArray("not an image");
    ASSERT_TRUE(lvproj::save(projectPath, stored));
    auto again = window();
    warnings.clear();
    again->loadProjectFile(projectPath);
    EXPECT_FALSE(again->document().starPairLoaded);
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Open Project: This project holds a starless + stars "
                                                      "pair, but its stars layer could not be decoded")))
        << warnings[0].toStdString();
    again->finishCleanExit();
}

} // namespace
