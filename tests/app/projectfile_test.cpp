// The project file container: round trips with images, roles, depth model and progress; the header's
// fixed key order; and damaged files (cut, wrong signature, a stored image count no file can hold)
// that fail with their message, leave the project alone where promised and allocate nothing big.
#include "documents/ProjectFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// The pixel size and the data are independent here: nothing ties w * h to the number of bytes, so
// tests can use short texts as image content.
lvproj::Image image(const char* id, int w, int h, bool wcs, QByteArray data) {
    lvproj::Image img;
    img.id = QLatin1String(id);
    img.w = w;
    img.h = h;
    img.wcs = wcs;
    img.data = std::move(data);
    return img;
}

// Counts in the container are four bytes, lowest byte first. The conversion makes the test bytes
// the same on hosts of either byte order.
QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

// A count followed by that many bytes is the unit the container is built from: blob("MODEL") is 05
// 00 00 00 and five letters, nine bytes in all.
QByteArray blob(const QByteArray& bytes) {
    return le32(quint32(bytes.size())) + bytes;
}

// A file of the container's layout with the given header text and image blobs (raw, so a test can
// cut it or lie about counts).
QByteArray rawProject(const QByteArray& header, quint32 imageCount, const QList<QByteArray>& blobs,
                      const QByteArray& tail = {}) {
    // The order is signature, header, parameter text, script, image count, image blobs. The count
    // is written as given and never compared with blobs.size(), which lets a test claim three
    // images and supply two. The tail goes in raw: a depth model must be wrapped in blob() by the
    // caller, while junk or a cut model is passed as it is.
    QByteArray out = QByteArray("LVPROJ01") + blob(header) + blob("parallaxAmount=12.5\n") + blob("script");
    out += le32(imageCount);
    for (const QByteArray& b : blobs) out += blob(b);
    return out + tail;
}

class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // A failed ASSERT returns from this helper alone and the calling test goes on, so a caller
    // that must stop has to check HasFatalFailure() itself.
    void write(const QString& p, const QByteArray& bytes) const {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QTemporaryDir dir;
};

TEST_F(ProjectFileTest, AProjectWithImagesRolesAndADepthModelComesBackAsSaved) {
    lvproj::Project p;
    p.params.parallaxAmount = 33.25f;
    p.params.starInputMode = 2;
    p.outputMode = 1;
    p.previewView = 3;
    p.flybyScript = QStringLiteral("path_start fps=24\n# ünïcode\n");
    p.extraParamLines = {QStringLiteral("futureKey=7")};
    // The three blobs hold 5000, 8 and 0 bytes, so an empty image has to survive the round trip as
    // well. The ids "sl" and "st" differ from their role names, which makes a lookup that skips
    // the role table fail.
    p.images = {image("source", 64, 48, true, QByteArray(5000, 'a')), image("sl", 64, 48, false, "starless"),
                image("st", 64, 48, false, QByteArray())};
    p.roles = {{QStringLiteral("source"), QStringLiteral("source")},
               {QStringLiteral("starless"), QStringLiteral("sl")},
               {QStringLiteral("stars"), QStringLiteral("st")}};
    // The explicit length keeps the zero byte inside the data: four bytes plus "model" make nine.
    // Without it the array would end after the third byte.
    p.depthModel = QByteArray("\x01\x02\x03\x00model", 9);
    // A header key with no field of its own in Project has to come back too.
    p.header.insert(QStringLiteral("standalone.name"), QStringLiteral("M42"));

    std::vector<double> steps;
    QString error;
    ASSERT_TRUE(lvproj::save(path("a.lvproj"), p, &error, [&](double f) { steps.push_back(f); }))
        << error.toStdString();
    ASSERT_GE(steps.size(), 3u);
    // Progress starts at 0.02, may repeat a value but never falls, and ends at exactly 1.0.
    EXPECT_DOUBLE_EQ(steps.front(), 0.02);
    EXPECT_DOUBLE_EQ(steps.back(), 1.0);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i], steps[i - 1]);

    lvproj::Project back;
    ASSERT_TRUE(lvproj::load(path("a.lvproj"), back, &error)) << error.toStdString();
    EXPECT_FLOAT_EQ(back.params.parallaxAmount, 33.25f);
    EXPECT_EQ(back.outputMode, 1);
    EXPECT_EQ(back.previewView, 3);
    EXPECT_EQ(back.flybyScript, p.flybyScript);
    EXPECT_EQ(back.extraParamLines, p.extraParamLines);
    ASSERT_EQ(back.images.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.images[i].id, p.images[i].id);
        EXPECT_EQ(back.images[i].w, 64);
        EXPECT_EQ(back.images[i].h, 48);
        EXPECT_EQ(back.images[i].wcs, p.images[i].wcs);
        EXPECT_EQ(back.images[i].data, p.images[i].data);
    }
    EXPECT_EQ(back.roles, p.roles);
    EXPECT_EQ(back.depthModel, p.depthModel);
    EXPECT_EQ(back.header.value(QStringLiteral("standalone.name")), QStringLiteral("M42"));
    // The lookup goes from role to id to image: "starless" names "sl", whose data happens to be
    // the text "starless". A role that was never set gives a null pointer, which callers must
    // check before use.
    ASSERT_NE(back.imageForRole(QStringLiteral("starless")), nullptr);
    EXPECT_EQ(back.imageForRole(QStringLiteral("starless"))->data, QByteArray("starless"));
    EXPECT_EQ(back.imageForRole(QStringLiteral("depthmap")), nullptr);

    // A loaded header saved again is written without duplicates.
    ASSERT_TRUE(lvproj::save(path("b.lvproj"), back, &error));
    // The loaded header already contains keys that save() also derives from the fields, such as
    // the image entries. Comparing the texts after a second round trip shows that they neither
    // pile up nor change.
    lvproj::Project again;
    ASSERT_TRUE(lvproj::load(path("b.lvproj"), again, &error));
    EXPECT_EQ(lvproj::headerText(again), lvproj::headerText(back));
}

TEST_F(ProjectFileTest, ProgressFollowsTheEightMegabyteChunks) {
    lvproj::Project p;
    p.images = {image("source", 1, 1, false, QByteArray(20 * 1024 * 1024, 'x'))};
    std::vector<double> steps;
    ASSERT_TRUE(lvproj::save(path("p.lvproj"), p, nullptr, [&](double f) { steps.push_back(f); }));
    // The image data takes the span from 0.02 to 0.98. The 20 MB are written as 8, 8 and 4 MB, so
    // the steps are 0.02 + 0.96 * 8 / 20 = 0.404, then 0.788, then 0.98. The closing 1.0 is
    // reported separately.
    const std::vector<double> expected = {0.02, 0.404, 0.788, 0.98, 1.0};
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(steps[i], expected[i], 1e-12) << i;
}

TEST_F(ProjectFileTest, HeaderKeysComeInTheirFixedOrderAndStaleKeysAreDropped) {
    lvproj::Project p;
    p.params.starInputMode = 3;
    p.images = {image("source", 10, 20, true, "x")};
    // One of these three roles reaches the text: "starless" has an empty id, and "extra" is not
    // written although it names an existing image.
    p.roles = {{QStringLiteral("source"), QStringLiteral("source")},
               {QStringLiteral("starless"), QString()},
               {QStringLiteral("extra"), QStringLiteral("source")}};
    // These entries stand for a header left over from an earlier load. Keys that the project's own
    // fields decide are replaced or dropped: format=9 becomes 1, and image.7.id and role.extra
    // vanish, as does preview.depthMap. Others survive, but at the place the fixed order gives
    // them, so stars.synthetic moves from last to third.
    p.header = {{QStringLiteral("format"), QStringLiteral("9")},
                {QStringLiteral("image.7.id"), QStringLiteral("old")},
                {QStringLiteral("role.extra"), QStringLiteral("old")},
                {QStringLiteral("preview.depthMap"), QStringLiteral("1")},
                {QStringLiteral("standalone.x"), QStringLiteral("kept")},
                {QStringLiteral("layout.histogram.x"), QStringLiteral("5")},
                {QStringLiteral("layout.flyby.open"), QStringLiteral("1")},
                {QStringLiteral("layout.other.x"), QStringLiteral("6")},
                {QStringLiteral("stars.synthetic"), QStringLiteral("1")}};
    // The whole text is compared, so a key that is added, lost or moved fails the test. The layout
    // keys for flyby and histogram come before the preview keys, while layout.other.x follows them
    // among the remaining ones.
    EXPECT_EQ(lvproj::headerText(p).toStdString(), "format=1\n"
                                                   "sourceMode=3\n"
                                                   "stars.synthetic=1\n"
                                                   "role.source=source\n"
                                                   "image.count=1\n"
                                                   "image.0.id=source\n"
                                                   "image.0.w=10\n"
                                                   "image.0.h=20\n"
                                                   "image.0.wcs=1\n"
                                                   "layout.flyby.open=1\n"
                                                   "layout.histogram.x=5\n"
                                                   "preview.view=2\n"
                                                   "preview.synStars=0\n"
                                                   "layout.other.x=6\n"
                                                   "standalone.x=kept\n");
}

TEST_F(ProjectFileTest, DamagedFilesFailWithTheirMessage) {
    const QByteArray header = "image.0.id=a\nimage.0.w=4\nimage.1.id=b\n";
    const QByteArray good = rawProject(header, 2, {"AAAA", "BBBB"});
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
        // Failures up to the script leave the project as it was. Once the image blobs are being
        // read that promise ends, so for those cases the test makes no claim about the old
        // content.
        bool untouched; // the project passed in keeps its content
    };
    // In the script case, 8 + 4 + header + 4 + 20 ends just past the parameter text, which is 20
    // bytes long. Five more bytes hold the script's count and one of its six letters. The image
    // cases lie in the count or in a blob's size and share one message, whichever of the two is
    // wrong.
    const Case kCases[] = {
        {"five bytes", QByteArray("LVPRO"), "Not a Lumivista project (bad signature).", true},
        {"wrong signature", QByteArray("LVPROJ02") + good.mid(8), "Not a Lumivista project (bad signature).",
         true},
        {"ends inside the script blob", good.left(8 + 4 + header.size() + 4 + 20 + 5),
         "Truncated project header.", true},
        {"header count past the end", QByteArray("LVPROJ01") + le32(1000000) + "short",
         "Truncated project header.", true},
        {"count 3 with two blobs", rawProject(header, 3, {"AAAA", "BBBB"}), "Corrupt image blob.", false},
        {"blob cut short", good.left(good.size() - 2), "Corrupt image blob.", false},
        {"huge image count", rawProject(header, 0xFFFFFFFFu, {"AAAA"}), "Corrupt image blob.", false},
        {"huge blob size", rawProject(header, 1, {}, le32(0xFFFFFFF0u) + "tiny"), "Corrupt image blob.",
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write(path("bad.lvproj"), c.bytes);
        lvproj::Project p;
        p.flybyScript = QStringLiteral("mine");
        QString error;
        EXPECT_FALSE(lvproj::load(path("bad.lvproj"), p, &error));
        EXPECT_EQ(error.toStdString(), c.error);
        if (c.untouched) {
            EXPECT_EQ(p.flybyScript, QStringLiteral("mine"));
        }
        // No case supplies more than two whole blobs, so a larger list would mean that the claimed
        // count, up to 0xFFFFFFFF, had been used to fill it.
        EXPECT_LE(p.images.size(), 2) << "no appends past the first failed blob";
    }
    // A file that can't be opened gets a message of its own, with the path in it.
    QString error;
    lvproj::Project p;
    EXPECT_FALSE(lvproj::load(path("absent.lvproj"), p, &error));
    EXPECT_EQ(error, QStringLiteral("Cannot open: ") + path("absent.lvproj"));
}

TEST_F(ProjectFileTest, WhatAFileClaimsIsWeighedBeforeAnythingIsRead) {
    // Sparse files: a few bytes on disk, gigabytes long, so every count fits "the rest of the file".
    const QByteArray header = "image.0.id=a\ndepthModel.present=1\n";
    // A budget of 1000 bytes lets small files test the memory rule: 600 + 600 bytes are refused
    // and 300 + 300 accepted. Image and model are added together, as neither 600 alone would
    // exceed it. The sizes in the message round to 0.0 GB.
    lvproj::LoadLimits small;
    small.dataBytes = 1000;
    struct Case {
        const char* name;
        std::function<void(const QString&)> write;
        lvproj::LoadLimits limits;
        const char* error; // empty: the load succeeds
    };
    // Only the head is written; resize() then extends the file to the wanted length. The result is
    // a function taking the path, because the file is created when its case runs, not when the
    // table is built.
    const auto writeSparse = [](const QByteArray& head, qint64 length) {
        return [head, length](const QString& p) {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(head);
            ASSERT_TRUE(f.resize(length));
        };
    };
    const auto writeBytes = [this](const QByteArray& bytes) {
        return [this, bytes](const QString& p) { write(p, bytes); };
    };
    // Each sparse file is longer than its claim, so the refusal can't come from the file being too
    // short. Two billion images need at least 8,000,000,000 bytes for their counts alone, and 9 <<
    // 30 is about 9,660,000,000. The first claim, 0xffffffff bytes, is one byte short of 4096 MB
    // and rounds to it.
    const Case kCases[] = {
        {"a header of 4 GB",
         writeSparse(QByteArray("LVPROJ01") + le32(0xffffffffu), qint64(5) << 30),
         {},
         "Damaged project: its header claims 4096.0 MB, more than a project file holds."},
        {"a parameter text of 17 MB",
         writeSparse(QByteArray("LVPROJ01") + blob("format=1\n") + le32(17u << 20), qint64(1) << 30),
         {},
         "Damaged project: its parameter text claims 17.0 MB, more than a project file holds."},
        {"a script of 3 GB",
         writeSparse(QByteArray("LVPROJ01") + blob("format=1\n") + blob("") + le32(3u << 30), qint64(4)
                                                                                                  << 30),
         {},
         "Damaged project: its flyby script claims 3072.0 MB, more than a project file holds."},
        {"two billion images",
         writeSparse(QByteArray("LVPROJ01") + blob("format=1\n") + blob("") + blob("") + le32(2000000000u),
                     qint64(9) << 30),
         {},
         "Damaged project: it claims 2000000000 images, more than a project file holds."},
        {"images and model over the budget",
         writeBytes(rawProject(header, 1, {QByteArray(600, 'i')}, blob(QByteArray(600, 'm')))), small,
         "This project holds 0.0 GB of images and depth model, more than the 0.0 GB this computer can "
         "spare."},
        {"within the budget",
         writeBytes(rawProject(header, 1, {QByteArray(300, 'i')}, blob(QByteArray(300, 'm')))), small, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.write(path("claims.lvproj"));
        // The ASSERTs in the writers leave just the lambda. Without this check the load would run
        // on a file that was not written properly.
        if (HasFatalFailure()) return;
        lvproj::Project p;
        p.flybyScript = QStringLiteral("mine");
        QString error;
        const bool ok = lvproj::load(path("claims.lvproj"), p, &error, c.limits);
        EXPECT_EQ(ok, QByteArray(c.error).isEmpty());
        EXPECT_EQ(error.toStdString(), c.error);
        if (!ok) {
            // This holds for the budget case too, where the parameter text and the script are
            // sound: the sizes are weighed before any of them is put into the project.
            EXPECT_EQ(p.flybyScript, QStringLiteral("mine")) << "untouched";
        }
        // The files claim gigabytes, so each is removed before the next is made, which matters on
        // a file system that doesn't store them sparsely.
        QFile::remove(path("claims.lvproj"));
    }

    // An autosave's reading steps over image blobs: they take no memory and count for nothing.
    write(path("slim.lvproj"), rawProject(header, 1, {QByteArray(5000, 'i')}, blob("MODEL")));
    // The same 1000-byte budget applies, and the 5000-byte image would break it if it were
    // counted. The depth model behind the image must still be found, so the reader has to skip by
    // exactly the stored size.
    lvproj::LoadLimits stepOver = small;
    stepOver.readImages = false;
    lvproj::Project p;
    QString error;
    ASSERT_TRUE(lvproj::load(path("slim.lvproj"), p, &error, stepOver)) << error.toStdString();
    EXPECT_TRUE(p.images.isEmpty());
    EXPECT_EQ(p.depthModel, QByteArray("MODEL"));
    EXPECT_EQ(p.flybyScript, QStringLiteral("script"));
}

TEST_F(ProjectFileTest, ADamagedFileGivesWhatHoldsTogether) {
    const QByteArray header = "image.0.id=a\ndepthModel.present=1\n";
    const QByteArray params = "parallaxAmount=12.5\nconvergence=0.25\nsmoothness=7\n";
    const QByteArray whole = QByteArray("LVPROJ01") + blob(header) + blob(params) + blob("script") + le32(1) +
                             blob("IMG0") + blob("MODEL");
    // Offset just past the last parameter line: signature, header count, header, parameter count,
    // parameter text.
    const qsizetype paramsEnd = 8 + 4 + header.size() + 4 + params.size();
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        QStringList lost;
        // In a cut parameter text, lines that are complete still count; a setting whose line was
        // cut keeps its default.
        float convergence; // read when the line was whole
        float smoothness;
        QString script;
    };
    const lve::LVParams defaults;
    // After the parameters come the script blob with 10 bytes, the image count with 4, the image
    // blob with 8 and the model blob with 9. Cutting 11 bytes therefore removes the model and the
    // last two bytes of the image. Cutting at paramsEnd - 3 drops "=7" and the line end, leaving a
    // bare "smoothness". There the model is listed as lost because the header announces it, while
    // the images are not listed.
    const Case kCases[] = {
        {"whole", whole, true, {}, 0.25f, 7.0f, QStringLiteral("script")},
        {"model cut short",
         whole.left(whole.size() - 2),
         true,
         {QStringLiteral("the depth model")},
         0.25f,
         7.0f,
         QStringLiteral("script")},
        {"image cut short",
         whole.left(whole.size() - 11),
         true,
         {QStringLiteral("the images"), QStringLiteral("the depth model")},
         0.25f,
         7.0f,
         QStringLiteral("script")},
        {"settings cut inside their last line",
         whole.left(paramsEnd - 3),
         true,
         {QStringLiteral("some settings"), QStringLiteral("the flyby path"),
          QStringLiteral("the depth model")},
         0.25f,
         defaults.smoothness,
         QString()},
        {"header cut short",
         whole.left(8 + 4 + 5),
         false,
         {},
         defaults.convergence,
         defaults.smoothness,
         QString()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write(path("damaged.lvproj"), c.bytes);
        lvproj::Project p;
        QStringList lost;
        QString error;
        ASSERT_EQ(lvproj::loadReadable(path("damaged.lvproj"), p, &lost, &error), c.ok)
            << error.toStdString();
        // With the header cut there is nothing to recover, so the call fails with the same message
        // as load(). The remaining columns of that case are not compared.
        if (!c.ok) {
            EXPECT_EQ(error, QStringLiteral("Truncated project header."));
            continue;
        }
        EXPECT_EQ(lost, c.lost);
        EXPECT_FLOAT_EQ(p.params.parallaxAmount, 12.5f);
        EXPECT_FLOAT_EQ(p.params.convergence, c.convergence);
        EXPECT_FLOAT_EQ(p.params.smoothness, c.smoothness);
        EXPECT_EQ(p.flybyScript, c.script);
        // load() differs here: it keeps the bytes of a damaged model and sets the flag, as the
        // next test shows.
        EXPECT_FALSE(p.depthModelDamaged) << "what cannot be read is left out, not carried";
    }
}

TEST_F(ProjectFileTest, ReadingFollowsTheStoredCountAndKeepsADamagedDepthModel) {
    struct Case {
        const char* name;
        QByteArray header;
        quint32 count;
        QByteArray tail;
        int images;
        QByteArray model;
        bool damaged;
        // These bytes include the model's own four-byte count as far as it was stored, so they can
        // be written back without being wrapped again.
        QByteArray kept; // the stored bytes of a damaged model
    };
    // A damaged model never makes load() fail; images and settings still arrive. The flag has to
    // be exactly "1" for a model to be read, and without it the bytes behind the images are
    // ignored. A model that is announced but has no bytes is damaged with nothing kept, so
    // depthModelDamaged has to be asked, not whether damagedDepthModel is empty.
    const Case kCases[] = {
        {"stored count wins over image.count", "image.count=5\n", 1, {}, 1, {}, false, {}},
        {"model present", "depthModel.present=1\n", 1, blob("MODEL"), 1, "MODEL", false, {}},
        {"model flag not 1", "depthModel.present=yes\n", 1, blob("MODEL"), 1, {}, false, {}},
        {"model shorter than its count", "depthModel.present=1\n", 1, "ab", 1, {}, true, "ab"},
        {"model count past the end",
         "depthModel.present=1\n",
         1,
         le32(99) + "x",
         1,
         {},
         true,
         le32(99) + "x"},
        {"model announced, no bytes", "depthModel.present=1\n", 1, {}, 1, {}, true, {}},
        {"bytes after the last blob", "", 1, "trailing junk", 1, {}, false, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write(path("ok.lvproj"), rawProject(c.header, c.count, {"IMG0"}, c.tail));
        lvproj::Project p;
        QString error;
        ASSERT_TRUE(lvproj::load(path("ok.lvproj"), p, &error)) << error.toStdString();
        EXPECT_EQ(p.images.size(), c.images);
        EXPECT_EQ(p.depthModel, c.model);
        EXPECT_EQ(p.depthModelDamaged, c.damaged);
        EXPECT_EQ(p.damagedDepthModel, c.kept);
        EXPECT_EQ(lvproj::depthModelWarning(p).isEmpty(), !c.damaged);
    }
}

TEST_F(ProjectFileTest, ADamagedDepthModelIsSavedBackUnchangedUntilReplaced) {
    // The count promises 1000 bytes and 19 follow, so the model is damaged however often the file
    // is loaded.
    const QByteArray tail = le32(1000) + "partial model bytes";
    write(path("cut.lvproj"), rawProject("depthModel.present=1\n", 1, {"IMG0"}, tail));
    lvproj::Project p;
    ASSERT_TRUE(lvproj::load(path("cut.lvproj"), p));
    EXPECT_TRUE(lvproj::depthModelWarning(p).contains(QStringLiteral("damaged")));

    ASSERT_TRUE(lvproj::save(path("again.lvproj"), p));
    QFile again(path("again.lvproj"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // Wrapping the kept bytes in a new blob would put a second count between image and tail, and
    // this comparison would fail. It would also turn the damaged model into one that looks whole
    // on the next load.
    EXPECT_TRUE(again.readAll().endsWith(blob("IMG0") + tail))
        << "the stored bytes follow the image unchanged";
    lvproj::Project back;
    ASSERT_TRUE(lvproj::load(path("again.lvproj"), back));
    EXPECT_TRUE(back.depthModelDamaged);
    EXPECT_EQ(back.damagedDepthModel, tail);

    // Setting depthModel is enough to replace the damaged one: the test doesn't clear the flag or
    // the kept bytes first, and the new model is the one saved.
    p.depthModel = "NEW MODEL";
    ASSERT_TRUE(lvproj::save(path("replaced.lvproj"), p));
    lvproj::Project replaced;
    ASSERT_TRUE(lvproj::load(path("replaced.lvproj"), replaced));
    EXPECT_FALSE(replaced.depthModelDamaged);
    EXPECT_EQ(replaced.depthModel, QByteArray("NEW MODEL"));
}

TEST_F(ProjectFileTest, HeaderLinesAreReadLeniently) {
    // Spaces around a key or a number are dropped, those inside a value stay: "a b" is still the
    // id. Lines without "=" or with a blank key are skipped. A value that is no number reads as 0,
    // and "true" doesn't set wcs, which is written as 1.
    const QByteArray header =
        "  image.0.id  =a b\nimage.0.h= 480\nimage.0.w=x\nimage.0.wcs=true\n=skip\n \t=blank key\nnoeq\n"
        "role.source=a b\nrole.stars=\nrole.other=a b\npreview.view=3\npreview.view=4\r\n";
    write(path("h.lvproj"), rawProject(header, 1, {"I"}));
    lvproj::Project p;
    ASSERT_TRUE(lvproj::load(path("h.lvproj"), p));
    ASSERT_EQ(p.images.size(), 1);
    EXPECT_EQ(p.images[0].id, QStringLiteral("a b"));
    EXPECT_EQ(p.images[0].h, 480);
    EXPECT_EQ(p.images[0].w, 0);
    EXPECT_FALSE(p.images[0].wcs);
    // Of the three role lines one becomes a role. The empty role.stars is left out, and
    // role.other, whose name is not a known role, stays behind as a plain header entry.
    EXPECT_EQ(p.roles.size(), 1);
    EXPECT_NE(p.imageForRole(QStringLiteral("source")), nullptr);
    EXPECT_EQ(p.previewView, 4) << "the later line wins; the carriage return does not stop the number";
    EXPECT_EQ(p.header.value(QStringLiteral("role.other")), QStringLiteral("a b"));
    EXPECT_FALSE(p.header.contains(QString()));
}

TEST_F(ProjectFileTest, ASaveThatFailsLeavesThePreviousFileAsItWas) {
    const QString target = path("keep.lvproj");
    write(target, "previous content");
    lvproj::Project p;
    // 24 MB make three chunks of 8 MB, so there is a progress call while data is still to be
    // written.
    p.images = {image("source", 1, 1, false, QByteArray(3 * 1024 * 1024 * 8, 'z'))};
    // The save is cut off in the middle of the image data.
    EXPECT_THROW(lvproj::save(target, p, nullptr,
                              [](double f) {
                                  // The calls report 0.02 and then 0.02 + 0.96 / 3 = 0.34, so the
                                  // exception comes after the first chunk. It passes through
                                  // save() to the caller, which means a progress callback may
                                  // throw to abandon a save.
                                  if (f > 0.1) throw std::runtime_error("device gone");
                              }),
                 std::runtime_error);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("previous content"));
    // The new content must not go straight into the target, and whatever held the partial data has
    // to be cleaned up while the exception unwinds.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.lvproj")})
        << "no half-written file is left beside it";

    QString error;
    // A directory can't be opened for writing as a file, so this failure comes back as false with
    // a message, not as an exception.
    EXPECT_FALSE(lvproj::save(dir.path(), p, &error));
    EXPECT_EQ(error, QStringLiteral("Cannot write: ") + dir.path());
}

TEST_F(ProjectFileTest, ImageForRoleFindsTheFirstImageWithTheNamedId) {
    lvproj::Project p;
    // Ids are not forced to be unique; with two images called "x" the earlier one in the list
    // wins.
    p.images = {image("x", 1, 1, false, "first"), image("x", 1, 1, false, "second")};
    p.roles = {{QStringLiteral("source"), QStringLiteral("x")},
               {QStringLiteral("stars"), QString()},
               {QStringLiteral("starless"), QStringLiteral("nope")}};
    ASSERT_NE(p.imageForRole(QStringLiteral("source")), nullptr);
    EXPECT_EQ(p.imageForRole(QStringLiteral("source"))->data, QByteArray("first"));
    // Three ways to get null: a role with an empty id, a role naming an id that no image has, and
    // a role that isn't in the table.
    EXPECT_EQ(p.imageForRole(QStringLiteral("stars")), nullptr);
    EXPECT_EQ(p.imageForRole(QStringLiteral("starless")), nullptr);
    EXPECT_EQ(p.imageForRole(QStringLiteral("depthmap")), nullptr);
}

} // namespace
