// The VR180 and Apple spatial exports from the window and the start-up ffmpeg reminder: the choices
// offered, the ffmpeg boxes, the files written (read back by ffprobe, by the box walker and as XMP),
// the messages, and what a failing, refusing or stalling ffmpeg leaves behind (nothing new, an older
// file whole). ffmpeg and ffprobe are real; the failures come from small stand-in scripts.
#include "AppSettings.h"
#include "documents/ProjectSave.h"
#include "export/ExportController.h"
#include "export/VideoProgressWindow.h"
#include "mp4_boxes.h"
#include "panel_widgets.h"
#include "prefs/PreferencesDialog.h"
#include "project_fixture.h"
#include "window/MainWindow.h"
#include "window_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include <sys/resource.h>

namespace {

using lvtest::Bytes;

// Stand-ins for ffmpeg. Each finds its output (the last argument) and records its arguments.
const char* const kRecordArgs = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nfor a; do out=$a; done\n";
// Writes part of a file and fails with a message.
const char* const kFailing = "printf 'partial' > \"$out\"\necho 'boom: the encoder gave up' >&2\nexit 1\n";
// Writes something that is no MP4 and succeeds.
const char* const kNotMp4 = "printf 'this is not an mp4 file' > \"$out\"\nexit 0\n";
// Writes part of a file and never ends.
const char* const kStalling = "printf 'partial' > \"$out\"\nexec sleep 600\n";
// Reads every frame, writes nothing and succeeds.
const char* const kWritesNothing = "cat > /dev/null\nexit 0\n";
// Reads every frame, writes 4 KB of random bytes and succeeds.
const char* const kWritesRandom = "cat > /dev/null\nhead -c 4096 /dev/urandom > \"$out\"\nexit 0\n";
// Prints 256 MB of messages, then the reason, and fails.
const char* const kFlooding =
    "head -c 268435456 /dev/zero | tr '\\0' 'x' >&2\necho 'the real reason' >&2\nexit 1\n";

// Fixture shared by the tests. open() replaces the window's prompts with lambdas that take their
// replies from answers, pickedFile and openPrefsFromBox and note what was shown in asked, offered,
// ffmpegBoxes, warnings and saveDialogs. A test sets the replies, picks an ffmpeg with noFfmpeg(),
// fakeFfmpeg() or realFfmpegRecorded(), runs a command, then compares the records and the files on
// disk. The lambdas hold a pointer to the fixture, which outlives the windows because these are
// locals of the test bodies.
class StereoExportTest : public lvtest::WindowDirTest {
protected:
    void SetUp() override {
        WindowDirTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be looked up here before anything builds on its folder.
        if (HasFatalFailure()) return;
        realFfmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        realFfprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        // Part of the build's dependencies: missing, the test fails rather than skips.
        ASSERT_FALSE(realFfmpeg.isEmpty()) << "ffmpeg not installed";
        ASSERT_FALSE(realFfprobe.isEmpty()) << "ffprobe not installed";
        // Both variables are saved before a helper or the lines below change them, since the
        // environment belongs to the whole process and would leak into later tests.
        oldPath = qgetenv("PATH");
        oldTmp = qgetenv("TMPDIR");
        // Three separate folders: tmp for the exporter's temporary frames, out for the exports,
        // and nobin, which stays empty and serves as a search path without programs.
        QDir root(dir.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("tmp")) && root.mkpath(QStringLiteral("out")) &&
                    root.mkpath(QStringLiteral("nobin")));
        // The temporary frames land in a folder of the test's own, so leftovers show.
        qputenv("TMPDIR", QFile::encodeName(tmpDir()));
        // The remembered export folder is where the save dialog starts, so the proposed paths can
        // be compared with out(name).
        QSettings().setValue(QStringLiteral("export/lastDir"), outDir());
    }
    void TearDown() override {
        qputenv("PATH", oldPath);
        // qgetenv gives a null array for a variable that was not set. Putting that back with
        // qputenv would leave TMPDIR set but empty, which is a different state from unset.
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
        WindowDirTest::TearDown();
    }

    QString tmpDir() const { return dir.filePath(QStringLiteral("tmp")); }
    QString outDir() const { return dir.filePath(QStringLiteral("out")); }
    QString out(const QString& name) const { return QDir(outDir()).filePath(name); }

    // No ffmpeg at all: none configured and none on the search path.
    void noFfmpeg() {
        // Both sources have to go: the configured path is cleared and the search path points at an
        // empty folder. The check on the resolved path then proves that neither still yields a
        // program.
        appcfg::setFfmpegConfigured(QString());
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("nobin"))));
        ASSERT_TRUE(appcfg::ffmpegResolved().isEmpty());
    }
    // A stand-in script as the configured ffmpeg; body runs after the arguments were recorded.
    void fakeFfmpeg(const char* body) {
        fakePath = dir.filePath(QStringLiteral("ffmpeg-standin"));
        QFile f(fakePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The recording part goes first because it holds the interpreter line and sets the
        // variable out, which the bodies use as their output path.
        f.write(kRecordArgs);
        f.write(body);
        // Closing flushes the buffered text, so the script is complete on disk before anything can
        // start it.
        f.close();
        // A newly created file has no execute permission, and without it the script could not be
        // started as a program.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        appcfg::setFfmpegConfigured(fakePath);
        ASSERT_EQ(appcfg::ffmpegResolved(), fakePath);
    }
    // The real ffmpeg behind a script that records its arguments.
    void realFfmpegRecorded() {
        // exec replaces the shell with ffmpeg, so the exit code, the pipes and a kill apply to
        // ffmpeg itself. The recording loop does not shift the arguments, so "$@" still passes all
        // of them on, each kept whole even with blanks inside.
        const QByteArray exec = "exec '" + QFile::encodeName(realFfmpeg) + "' \"$@\"\n";
        fakeFfmpeg(exec.constData());
    }
    // Gives the arguments of the latest run, one per line of the file the script wrote. An empty
    // list also means that the script was never started, which the test of the flight that does
    // not compile relies on. Empty arguments are dropped, so the positions count the non-empty
    // ones.
    QStringList recordedArgs() const {
        QFile f(fakePath + QStringLiteral(".args"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A window holding a width x height colour image, every question answered by the test.
    void open(MainWindow& w, int width, int height, bool noise = false) {
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        // Replies are used up from the front, one per question. For VR180 the first picks the kind
        // of export and, after the still pair, the second picks the format: {0, 2} is still pair,
        // then MP4 clip. With no reply left, -1 stands for a dismissed question and the command
        // ends there.
        w.exports().stereoPrompts.choose = [this](QWidget*, const QString& title, const QString& text,
                                                  const QString&, const QStringList& choices) {
            asked << title + QStringLiteral(": ") + text;
            offered << choices;
            return answers.isEmpty() ? -1 : answers.takeFirst();
        };
        // Text and informative text are joined with a bar so that one string comparison covers
        // both. The return value tells the command whether to open Preferences.
        w.exports().stereoPrompts.ffmpegRequired = [this](QWidget*, const QString& text,
                                                          const QString& informative) {
            ffmpegBoxes << text + QLatin1Char('|') + informative;
            return openPrefsFromBox;
        };
        w.exports().stereoPrompts.warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        // An empty pickedFile acts as a cancelled dialog. The beforeWrite hook runs here because
        // this is the last prompt before the output is written, after all the setup files are
        // finished.
        w.exports().stereoPrompts.saveFileName = [this](QWidget*, const QString& caption,
                                                        const QString& start, const QString& filter) {
            saveDialogs << caption + QLatin1Char('|') + start + QLatin1Char('|') + filter;
            if (beforeWrite) beforeWrite();
            return pickedFile;
        };
        lve::Image image = lvtest::gradientImage(width, height, 3, 0.8f);
        // Noise hardly compresses, so the PNG of such a picture stays large. The fixed seed keeps
        // the picture the same from run to run.
        if (noise) {
            std::mt19937 rng(7);
            std::uniform_real_distribution<float> u(0.0f, 1.0f);
            for (float& v : image.data) v = u(rng);
        }
        // The picture takes the normal loading route through a file, so the window ends up in the
        // same state as after a user opened it.
        const QString path = dir.filePath(QStringLiteral("source.xisf"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lvproj::encodeXisf(image, nullptr));
        // The file has to be flushed and closed before the window reads it by its path.
        f.close();
        w.loadImageFromPath(path);
        ASSERT_TRUE(w.imageLoaded());
    }

    // Files a folder holds.
    static QStringList filesIn(const QString& folder) {
        // Hidden files are listed too, so a leftover temporary file with a leading dot would also
        // break the comparisons. Subfolders are not listed.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // A file that is missing and one that is empty both give an empty array. Comparing with the
    // older text therefore fails in either case.
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Puts a short text where the export will go. It is no video and no picture, so a later
    // comparison shows at once whether the export replaced it or left it whole.
    static void writeOld(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older file");
    }
    // ffprobe's flat listing of the streams with their side data.
    std::string probe(const QString& path) const {
        // Counting frames makes ffprobe decode the whole stream, which fills in nb_read_frames
        // with what is really there rather than what a header claims.
        QProcess p;
        p.start(realFfprobe,
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("flat"), path});
        // ASSERT cannot be used in a function that returns a value, so a failure is added by hand
        // and the empty text makes the caller's searches fail as well. The exit code is read after
        // the process has ended within the 60 seconds.
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            ADD_FAILURE() << "ffprobe failed: " << p.readAllStandardError().toStdString();
            return {};
        }
        return p.readAllStandardOutput().toStdString();
    }

    QString realFfmpeg, realFfprobe, fakePath;
    QByteArray oldPath, oldTmp;
    // Answers and records of the prompts.
    QList<int> answers;
    // The records below are added to and never emptied by the prompts, so a test that loops over
    // cases clears the ones it counts at the start of each round.
    QStringList asked;
    QList<QStringList> offered;
    QStringList ffmpegBoxes;
    // The reply to the box that reports a missing ffmpeg: true opens Preferences, and then a
    // PreferencesCloser must be alive or the modal window would wait for a user.
    bool openPrefsFromBox = false;
    QStringList warnings;
    QStringList saveDialogs;
    // The path the save dialog returns; while it is empty, the dialog counts as cancelled.
    QString pickedFile;
    std::function<void()> beforeWrite;
};

// Closes the Preferences window as soon as it is shown; counts how often it was.
struct PreferencesCloser {
    // Preferences runs modally and blocks the command that opened it, so the closing has to come
    // from a timer that fires inside the dialog's own event loop. Create the object before running
    // the command.
    PreferencesCloser() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // The cast gives null when no modal window is up or when it is some other dialog, so
            // nothing but Preferences is counted and closed.
            if (auto* d = qobject_cast<PreferencesDialog*>(QApplication::activeModalWidget())) {
                ++opened;
                d->reject();
            }
        });
        timer.start();
    }
    QTimer timer;
    int opened = 0;
};

// The XMP packet of a PNG (iTXt "XML:com.adobe.xmp") or a JPEG (APP1 with the XMP identifier).
std::string xmpOf(const QByteArray& file) {
    const auto* b = reinterpret_cast<const unsigned char*>(file.constData());
    const qsizetype n = file.size();
    // PNG stores its lengths with the highest byte first. The caller makes sure that four bytes
    // are left.
    auto be32 = [&](qsizetype at) {
        return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
               (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
    };
    if (file.startsWith("\x89PNG")) {
        // Chunks start after the 8-byte signature. Each has 4 bytes of length, 4 of type, the data
        // and 4 of checksum, so a chunk with 100 bytes of data takes 112 and the next one starts
        // there.
        for (qsizetype at = 8; at + 12 <= n;) {
            const qsizetype len = be32(at);
            // A length reaching past the end of the file ends the walk, and the function then
            // reports no packet.
            if (at + 12 + len > n) break;
            const QByteArray data = file.mid(at + 8, len);
            // The keyword has 17 characters. The five zero bytes after it are its terminator, the
            // compression flag, the compression method and the ends of the empty language tag and
            // translated keyword, so the packet begins at 22. The length is given explicitly
            // because a plain string would end at the first zero.
            if (file.mid(at + 4, 4) == "iTXt" &&
                data.startsWith(QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22)))
                return data.mid(22).toStdString();
            at += 12 + len;
        }
        return {};
    }
    // The identifier is 28 characters and its closing zero, 29 bytes in all; the zero is part of
    // what has to match.
    static const QByteArray kId("http://ns.adobe.com/xap/1.0/\0", 29);
    // JPEG segments start after the 2-byte start marker. Each opens with 0xFF and a marker code,
    // then a 2-byte length.
    for (qsizetype at = 2; at + 4 <= n && b[at] == 0xFF;) {
        const qsizetype len = (qsizetype(b[at + 2]) << 8) | b[at + 3];
        // The length counts its own two bytes but not the marker. The packet therefore starts at 4
        // + 29 = 33 from the marker and is len - 2 - 29 = len - 31 bytes long.
        if (b[at + 1] == 0xE1 && file.mid(at + 4, 29) == kId)
            return file.mid(at + 33, len - 31).toStdString();
        // After the start of scan comes compressed picture data, which is not divided into
        // segments with lengths, so the walk must stop here.
        if (b[at + 1] == 0xDA) break;
        at += 2 + len;
    }
    return {};
}

// Counts from each hit onwards by one character, so overlapping hits count too: "aa" occurs twice
// in "aaa".
std::size_t occurrences(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// No image is loaded here, so each command stops at the same message. That shows the entry or
// button is wired to a command without exporting anything.
TEST_F(StereoExportTest, MenuEntriesAndToolbarButtonRunTheCommands) {
    MainWindow w;
    struct Case {
        const char* name;
        std::function<void()> trigger;
    };
    // The text is compared with its ampersand, so a changed keyboard mnemonic also makes the
    // lookup fail. A missing entry gives null, which is checked before any case triggers it.
    auto menuEntry = [&w](const char* text) {
        for (QAction* a : lvtest::found<QMenu>(w, "fileMenu")->actions())
            if (a->text() == QLatin1String(text)) return a;
        // The cast gives both return statements the same type, which the lambda needs to deduce
        // its result.
        return static_cast<QAction*>(nullptr);
    };
    QToolButton* button = nullptr;
    // The search goes by the start of the tooltip and the whole text is compared afterwards, so a
    // tooltip with something added is reported with its text rather than as a missing button.
    for (QToolButton* b : w.toolbarCommands().exportGroup->findChildren<QToolButton*>())
        if (b->toolTip().startsWith(QStringLiteral("Export VR180 (stereo pair)..."))) button = b;
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Export VR180 (stereo pair)..."));
    const Case kCases[] = {
        {"File > VR180", [&] { menuEntry("Export &VR180 (stereo pair)...")->trigger(); }},
        {"File > Apple Spatial", [&] { menuEntry("Export &Apple Spatial (stereo pair)...")->trigger(); }},
        {"toolbar VR180", [&] { button->click(); }},
    };
    // This loop has to run before the cases are triggered, because their lambdas use the looked-up
    // entries without checking for null.
    for (QAction* a :
         {menuEntry("Export &VR180 (stereo pair)..."), menuEntry("Export &Apple Spatial (stereo pair)...")}) {
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(MenuBar::commandAvailable(a));
        EXPECT_TRUE(a->isEnabled());
        EXPECT_NE(a->toolTip(), MenuBar::notAvailableYetText());
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cleared first, so the message of the case before cannot pass for this one's.
        w.statusBar()->clearMessage();
        c.trigger(); // no image yet
        EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Open an image first."));
    }
}

// A script of blanks alone counts as no script. The replies are left empty, so each command ends
// at its first question, after the choices were recorded.
TEST_F(StereoExportTest, FlybyChoiceOnlyWithAScript) {
    struct Case {
        const char* name;
        const char* script;
        bool spatial;
        QStringList choices;
    };
    const QStringList vr180{"Still stereo pair", "Parallax motion video"};
    const QStringList spatial{"Still (3s loop)", "Parallax motion"};
    const Case kCases[] = {
        {"VR180, no script", "", false, vr180},
        {"VR180, blanks only", "  \n\t ", false, vr180},
        {"VR180, a script", "fly 0 0 1 to 10 10 1 frames 4\n", false,
         vr180 + QStringList{"Flyby / 3D flight video"}},
        {"spatial, blanks only", " \n ", true, spatial},
        {"spatial, a script", "fly 0 0 1 to 10 10 1 frames 4\n", true,
         spatial + QStringList{"Flyby / 3D flight"}},
    };
    MainWindow w;
    open(w, 32, 16);
    // The spatial export asks for ffmpeg before its first question, so one has to be configured
    // for the choices to appear. The script is not started here, since no command gets past the
    // question.
    fakeFfmpeg(kNotMp4);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        offered.clear();
        w.document().flybyScript = QString::fromUtf8(c.script);
        c.spatial ? w.exportAppleSpatial() : w.exportVR180();
        ASSERT_EQ(offered.size(), 1);
        EXPECT_EQ(offered[0], c.choices);
        EXPECT_TRUE(saveDialogs.isEmpty());
    }
}

// The number of questions before the box shows where each command looks for ffmpeg: a VR180 clip
// after kind and format (2), VR180 motion after the kind (1), and the spatial export before asking
// anything (0).
TEST_F(StereoExportTest, WithoutFfmpegOnlyTheStillsExport) {
    struct Case {
        const char* name;
        bool spatial;
        QList<int> answers;
        const char* file;       // written, or null when the ffmpeg box stops the command
        int questionsBeforeBox; // questions asked before the box
        bool openPreferences;   // the box's "Open Preferences..."
    };
    const Case kCases[] = {
        {"VR180 PNG", false, {0, 0}, "VR180_SBS.png", 2, false},
        {"VR180 JPEG", false, {0, 1}, "VR180_SBS.jpg", 2, false},
        {"VR180 clip", false, {0, 2}, nullptr, 2, false},
        {"VR180 parallax", false, {1}, nullptr, 1, false},
        {"VR180 parallax, then Preferences", false, {1}, nullptr, 1, true},
        {"spatial: the box comes first", true, {0}, nullptr, 0, false},
    };
    MainWindow w;
    open(w, 32, 16);
    noFfmpeg();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        ffmpegBoxes.clear();
        saveDialogs.clear();
        // The whole list is replaced, which also drops a reply that a stopped command never asked
        // for.
        answers = c.answers;
        openPrefsFromBox = c.openPreferences;
        // Cases that must stop get a usable path too. If one went on by mistake it could write
        // there, and the check for the file would notice.
        pickedFile = c.file ? out(QLatin1String(c.file)) : out(QStringLiteral("never.mp4"));
        PreferencesCloser closer;
        c.spatial ? w.exportAppleSpatial() : w.exportVR180();
        EXPECT_EQ(asked.size(), c.questionsBeforeBox);
        EXPECT_EQ(closer.opened, c.openPreferences ? 1 : 0);
        if (c.file) {
            EXPECT_TRUE(ffmpegBoxes.isEmpty());
            // Two eyes of 32 x 16 side by side make 64 x 16.
            EXPECT_EQ(QImage(pickedFile).size(), QSize(64, 16));
            continue;
        }
        ASSERT_EQ(ffmpegBoxes.size(), 1);
        EXPECT_EQ(ffmpegBoxes[0],
                  c.spatial
                      ? QStringLiteral("Apple Spatial export needs ffmpeg, which is not configured.|"
                                       "Set its location in Edit > Preferences.")
                      : QStringLiteral("VR180 video needs ffmpeg, which is not configured.|Set its location "
                                       "in Edit > Preferences, or export a PNG/JPEG still instead."));
        EXPECT_TRUE(saveDialogs.isEmpty());
        EXPECT_FALSE(QFile::exists(pickedFile));
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Reads the packets back with xmpOf() from the files the command saved, one PNG and one JPEG,
// since the two formats store them differently.
TEST_F(StereoExportTest, StillsCarryTheirPanoramaSizeInXmp) {
    struct Case {
        const char* name;
        int answer;
        const char* file;
    };
    const Case kCases[] = {{"PNG", 0, "pair.png"}, {"JPEG", 1, "pair.jpg"}};
    MainWindow w;
    // An eye that is less tall than wide leaves a margin above as well as at the side: (6000 -
    // 3000) / 2 = 1500 on the left and (3000 - 2000) / 2 = 500 at the top. A square eye would give
    // a top of 0 and test less.
    open(w, 3000, 2000);
    noFfmpeg(); // stills need none
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        answers = {0, c.answer};
        pickedFile = out(QLatin1String(c.file));
        w.exportVR180();
        EXPECT_EQ(QImage(pickedFile).size(), QSize(6000, 2000));
        const std::string xmp = xmpOf(bytes(pickedFile));
        ASSERT_FALSE(xmp.empty());
        // Each 3000 x 2000 eye is 180 degrees wide with square pixels, centred in a 6000 x 3000 sphere.
        for (const char* tag : {"CroppedAreaImageWidthPixels>3000<", "CroppedAreaImageHeightPixels>2000<",
                                "FullPanoWidthPixels>6000<", "FullPanoHeightPixels>3000<",
                                "CroppedAreaLeftPixels>1500<", "CroppedAreaTopPixels>500<"})
            EXPECT_EQ(occurrences(xmp, tag), 1u) << tag;
        EXPECT_NE(xmp.find("<GImage:StereoMode>LeftRight</GImage:StereoMode>"), std::string::npos);
        EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("VR180 image saved: ") + pickedFile);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Each clip is looked at in two ways: ffprobe shows what a player understands, and the box walker
// shows the exact boxes and their order. VR180 and spatial clips must carry different marks.
TEST_F(StereoExportTest, ClipsAreStereoForPlayersAndHeadsets) {
    struct Case {
        const char* name;
        bool spatial;
        QList<int> answers;
        const char* message;
        bool flight3D = false; // the flyby script is a 3-D flight
    };
    const Case kCases[] = {
        {"VR180 clip", false, {0, 2}, "VR180 MP4 saved: "},
        {"spatial loop", true, {0}, "Apple Spatial MP4 saved: "},
        {"VR180 parallax", false, {1}, "VR180 MP4 saved: "},
        {"spatial parallax", true, {1}, "Apple Spatial MP4 saved: "},
        {"VR180 flyby", false, {2}, "VR180 MP4 saved: "},
        {"spatial flyby", true, {2}, "Apple Spatial MP4 saved: "},
        {"VR180 3-D flight", false, {2}, "VR180 MP4 saved: ", true},
        {"spatial 3-D flight", true, {2}, "Apple Spatial MP4 saved: ", true},
    };
    MainWindow w;
    // Two eyes of 64 make a width of 128. The height of 33 is odd on purpose: the clips must come
    // out 32 high.
    open(w, 64, 33);
    // Few frames keep the encoding of the parallax cases short.
    w.document().params.wiggleFrames = 4;
    const QString flyby =
        QStringLiteral("path_start x=20 y=10 zoom=1 ease=linear fps=12\npath_begin\nwaypoint x=40 "
                       "y=20 move=flyin frames=6 zoom=1.5 warp=0 ease=in hold=0\npath_end\n");
    const QString flight =
        QStringLiteral("path_start mode=3d fps=30 pos=0,0,-0.96 look=0,0,0\nscene particles=3000\n"
                       "path_begin\n  waypoint pos=0,0,-0.6 look=0,0,0.1 frames=6\npath_end\n");
    realFfmpegRecorded();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        answers = c.answers;
        // The script is set in every case, although only a reply of 2 exports it, because that
        // choice is offered only while there is one.
        w.document().flybyScript = c.flight3D ? flight : flyby;
        pickedFile = out(QStringLiteral("clip.mp4"));
        // With an older file in place, the checks below also prove that a successful export
        // replaces it.
        writeOld(pickedFile); // replaced
        c.spatial ? w.exportAppleSpatial() : w.exportVR180();
        ASSERT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w.statusBar()->currentMessage(), QLatin1String(c.message) + pickedFile);
        // The exact list shows that no working file is left next to the result.
        EXPECT_EQ(filesIn(outDir()), QStringList{"clip.mp4"});
        EXPECT_TRUE(filesIn(tmpDir()).isEmpty()) << filesIn(tmpDir()).join(' ').toStdString();

        const std::string streams = probe(pickedFile);
        EXPECT_NE(streams.find("width=128"), std::string::npos) << streams;
        EXPECT_NE(streams.find("height=32"), std::string::npos) << streams;
        EXPECT_EQ(recordedArgs().contains(QStringLiteral("stereo_mode=left_right")), !c.spatial);

        const Bytes b = lvtest::readBytes(pickedFile.toStdString());
        lvtest::Walk walk;
        ASSERT_TRUE(lvtest::walkVideo(b, walk));
        EXPECT_EQ(walk.width, 128);
        EXPECT_EQ(walk.height, 32);
        // The checks below index the last two boxes, so a shorter list has to stop the test here.
        ASSERT_GE(walk.entryKids.size(), 2u);
        const auto& last = walk.entryKids;
        if (c.spatial) {
            EXPECT_EQ(last[last.size() - 2].type, "vexu");
            EXPECT_EQ(last.back().type, "hfov");
            // The value follows the 4 bytes of size and 4 of type at the start of the box.
            EXPECT_EQ(lvtest::get32(b, last.back().start + 8), 90000u);
            const std::string vexu = lvtest::text(b, last[last.size() - 2].start, last[last.size() - 2].size);
            // This box lies nested inside vexu, so it is found by its name in the raw bytes of the
            // outer box.
            const std::size_t blin = vexu.find("blin");
            ASSERT_NE(blin, std::string::npos);
            // The search lands on the name, not on the start of the inner box. Eight bytes further
            // skip the 4 of the name and the 4 between it and the value.
            EXPECT_EQ(lvtest::get32(b, last[last.size() - 2].start + blin + 8), 63000u);
            // A spatial clip must not also claim the spherical projection of VR180.
            EXPECT_EQ(streams.find("Spherical Mapping"), std::string::npos);
        } else {
            EXPECT_EQ(last[last.size() - 2].type, "st3d");
            EXPECT_EQ(last.back().type, "sv3d");
            EXPECT_NE(streams.find("Stereo 3D"), std::string::npos) << streams;
            EXPECT_NE(streams.find("side by side"), std::string::npos);
            EXPECT_NE(streams.find("Spherical Mapping"), std::string::npos) << streams;
            EXPECT_NE(streams.find("equirectangular"), std::string::npos);
            // The spherical description is expected in the last box of the track, not in the
            // sample entry looked at above.
            const lvtest::Box& uuid = walk.trakKids.back();
            ASSERT_EQ(uuid.type, "uuid");
            // A uuid box has 8 bytes of size and type and a 16-byte identifier before its content,
            // 24 in all.
            const std::string xml = lvtest::text(b, uuid.start + 24, uuid.size - 24);
            // The panorama size given here is that of the whole encoded frame, both eyes together:
            // 128 x 32.
            EXPECT_NE(xml.find("<GSpherical:FullPanoWidthPixels>128<"), std::string::npos) << xml;
            EXPECT_NE(xml.find("<GSpherical:FullPanoHeightPixels>32<"), std::string::npos) << xml;
        }
    }
}

// The dialog is where each command stops, so caption, proposed path and filter are compared for
// every choice without encoding anything.
TEST_F(StereoExportTest, DefaultNamesInTheExportFolder) {
    struct Case {
        bool spatial;
        QList<int> answers;
        const char* name;
        const char* filter;
    };
    const Case kCases[] = {
        {false, {0, 0}, "VR180_SBS.png", "VR180 SBS PNG (*.png)"},
        {false, {0, 1}, "VR180_SBS.jpg", "VR180 SBS JPEG (*.jpg)"},
        {false, {0, 2}, "VR180_SBS.mp4", "VR180 SBS MP4 (*.mp4)"},
        {false, {1}, "VR180_SBS_parallax.mp4", "VR180 SBS MP4 (*.mp4)"},
        {false, {2}, "VR180_SBS_flyby.mp4", "VR180 SBS MP4 (*.mp4)"},
        {true, {0}, "AppleSpatial_SBS.mp4", "Apple Spatial SBS MP4 (*.mp4)"},
        {true, {1}, "AppleSpatial_SBS_parallax.mp4", "Apple Spatial SBS MP4 (*.mp4)"},
        {true, {2}, "AppleSpatial_SBS_flyby.mp4", "Apple Spatial SBS MP4 (*.mp4)"},
    };
    MainWindow w;
    open(w, 32, 16);
    // Without an ffmpeg the video cases would end at the box and never reach the save dialog.
    fakeFfmpeg(kNotMp4);
    w.document().flybyScript = QStringLiteral("fly 0 0 1 to 10 10 1 frames 4\n");
    pickedFile.clear(); // every save dialog is cancelled
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        saveDialogs.clear();
        answers = c.answers;
        c.spatial ? w.exportAppleSpatial() : w.exportVR180();
        ASSERT_EQ(saveDialogs.size(), 1);
        EXPECT_EQ(saveDialogs[0],
                  (c.spatial ? QStringLiteral("Export Apple Spatial|") : QStringLiteral("Export VR180|")) +
                      out(QLatin1String(c.name)) + QLatin1Char('|') + QLatin1String(c.filter));
    }
    EXPECT_TRUE(filesIn(outDir()).isEmpty());
}

// Every case starts with an older file at the target. Whether ffmpeg fails openly or reports
// success over nothing usable, the user must get one warning, no message of success, and the older
// file byte for byte.
TEST_F(StereoExportTest, FailuresLeaveNothingNewAndKeepTheOlderFile) {
    struct Case {
        const char* name;
        const char* standIn;
        bool spatial;
        QList<int> answers;
        // Compared as a start because the reason after it is left open for the cases whose output
        // is present but unreadable; where nothing was written, the reason is part of the text.
        QString warning; // the start of the warning box
    };
    const QString kNoVideo =
        QStringLiteral("ffmpeg reported success, but the file it wrote is not a readable video: ");
    const QString vr = QStringLiteral("VR180 export failed: ");
    const QString asp = QStringLiteral("Apple Spatial export failed: ");
    const QString boom = QStringLiteral("ffmpeg failed:\nboom: the encoder gave up\n");
    const QString empty = QStringLiteral("the file is empty.");
    const Case kCases[] = {
        {"VR180 clip, ffmpeg fails", kFailing, false, {0, 2}, vr + boom},
        {"spatial loop, ffmpeg fails", kFailing, true, {0}, asp + boom},
        {"VR180 parallax, ffmpeg fails", kFailing, false, {1}, vr + boom},
        {"spatial parallax, ffmpeg fails", kFailing, true, {1}, asp + boom},
        // An exit code of 0 over no video is a failure too: the older file stays.
        {"VR180 clip, no MP4 written", kNotMp4, false, {0, 2}, vr + kNoVideo},
        {"spatial loop, no MP4 written", kNotMp4, true, {0}, asp + kNoVideo},
        {"VR180 clip, nothing written", kWritesNothing, false, {0, 2}, vr + kNoVideo + empty},
        {"spatial loop, random bytes", kWritesRandom, true, {0}, asp + kNoVideo},
        {"VR180 parallax, nothing written", kWritesNothing, false, {1}, vr + kNoVideo + empty},
        {"spatial parallax, random bytes", kWritesRandom, true, {1}, asp + kNoVideo},
    };
    MainWindow w;
    open(w, 32, 16);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fakeFfmpeg(c.standIn);
        warnings.clear();
        // Cleared so that the check against a message of success looks at this case alone.
        w.statusBar()->clearMessage();
        answers = c.answers;
        pickedFile = out(QStringLiteral("older.mp4"));
        writeOld(pickedFile);
        c.spatial ? w.exportAppleSpatial() : w.exportVR180();
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.first().startsWith(c.warning)) << warnings.first().toStdString();
        EXPECT_FALSE(w.statusBar()->currentMessage().contains(QLatin1String("saved")));
        EXPECT_EQ(bytes(pickedFile), QByteArray("older file"));
        EXPECT_EQ(filesIn(outDir()), QStringList{"older.mp4"});
        EXPECT_TRUE(filesIn(tmpDir()).isEmpty()) << filesIn(tmpDir()).join(' ').toStdString();
        // A single reply above 0 is a parallax export. {0} for the spatial loop and {0, 2} for the
        // VR180 clip go on to the check of the input file.
        if (c.answers.size() == 1 && c.answers[0] > 0) continue; // motion: raw frames, no JPEG
        // The clip's frame went to ffmpeg as a temporary JPEG named after the command.
        const QStringList args = recordedArgs();
        const qsizetype input = args.indexOf(QStringLiteral("-i"));
        ASSERT_GE(input, 0);
        // The argument after -i is the input. value() gives an empty string past the end of the
        // list, so a missing input fails the comparison instead of crashing.
        EXPECT_TRUE(QFileInfo(args.value(input + 1))
                        .fileName()
                        .startsWith(c.spatial ? QStringLiteral("lvasp_") : QStringLiteral("lvvr_")));
    }
}

TEST_F(StereoExportTest, AFloodOfMessagesCostsNoMemoryAndLeavesNothing) {
    // ffmpeg's messages are read while it runs and only their end is kept: 256 MB of them neither
    // grow the program nor hide the reason, and no temporary file stays behind.
    struct Case {
        const char* name;
        bool spatial;
        QList<int> answers;
    };
    // One case with a still frame and one with motion, because the first hands ffmpeg a file and
    // the second raw frames.
    const Case kCases[] = {{"VR180 clip", false, {0, 2}}, {"spatial parallax", true, {1}}};
    MainWindow w;
    open(w, 32, 16);
    fakeFfmpeg(kFlooding);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        answers = c.answers;
        pickedFile = out(QStringLiteral("older.mp4"));
        writeOld(pickedFile);
        struct rusage before {};
        // ru_maxrss is the highest memory use so far, so it never falls and the difference is how
        // far the export pushed the peak. Linux counts it in KB, so the limit of 64 * 1024 is 64
        // MB, a quarter of the flood.
        getrusage(RUSAGE_SELF, &before);
        c.spatial ? w.exportAppleSpatial() : w.exportVR180();
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak grew by KB";
        ASSERT_EQ(warnings.size(), 1);
        // The reason must come last with part of the flood still in front of it, which shows that
        // the kept text is the end of the output.
        EXPECT_TRUE(warnings.first().endsWith(QStringLiteral("xxxxthe real reason\n")))
            << warnings.first().right(80).toStdString();
        EXPECT_EQ(bytes(pickedFile), QByteArray("older file"));
        EXPECT_EQ(filesIn(outDir()), QStringList{"older.mp4"});
        EXPECT_TRUE(filesIn(tmpDir()).isEmpty()) << filesIn(tmpDir()).join(' ').toStdString();
    }
}

TEST_F(StereoExportTest, AFlightThatDoesNotCompileIsNeverExportedAsTheOlderFlyby) {
    MainWindow w;
    open(w, 32, 16);
    fakeFfmpeg(kNotMp4);
    // A 2-D flyby compiled earlier, then a 3-D flight script that does not compile.
    w.document().flybyScript = QStringLiteral("fly 0 0 1 to 10 10 1 frames 4\n");
    w.rebuildFlybyPath();
    // Without cameras left over from the first script, nothing old could be exported by mistake
    // and the test would prove nothing.
    ASSERT_FALSE(w.renderPipeline().state().playback.flybyCameras.empty());
    // The text is not blank, so the flyby choice is still offered and the reply of 2 reaches it.
    w.document().flybyScript = QStringLiteral("path_start mode=3d\nbogus 1\n");
    for (const bool spatial : {false, true}) {
        SCOPED_TRACE(spatial ? "spatial" : "VR180");
        warnings.clear();
        answers = {2};
        pickedFile = out(QStringLiteral("flyby.mp4"));
        spatial ? w.exportAppleSpatial() : w.exportVR180();
        EXPECT_EQ(warnings, QStringList{(spatial ? QStringLiteral("Apple Spatial export failed: ")
                                                 : QStringLiteral("VR180 export failed: ")) +
                                        QStringLiteral("No flyby frames to export.")});
        // The script records its arguments before anything else, so an empty record means that it
        // was not run.
        EXPECT_TRUE(recordedArgs().isEmpty()) << "ffmpeg was started";
        EXPECT_TRUE(filesIn(outDir()).isEmpty());
    }
}

TEST_F(StereoExportTest, AStillThatCannotBeWrittenKeepsTheOlderFile) {
    MainWindow w;
    open(w, 256, 128, true); // noise: a PNG far larger than the write limit below
    noFfmpeg();
    pickedFile = out(QStringLiteral("older.png"));
    writeOld(pickedFile);
    // Writing fails part way: a file-size limit that even the super-user meets, set once the pair is
    // about to be written.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default a write beyond the limit ends the whole process with this signal. Ignored, the
    // write fails with an error instead, which is the case the exporter has to handle.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    // The limit applies to every file this process writes, so it may not be set before the source
    // image and the older file are on disk.
    beforeWrite = [&] {
        struct rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
        // put back afterwards.
        small.rlim_cur = 8192;
        setrlimit(RLIMIT_FSIZE, &small);
    };
    answers = {0, 0};
    w.exportVR180();
    // Undone before the checks, so nothing written later meets the limit. The limit goes first and
    // the signal second, so no write can meet the limit while the signal would end the process.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(warnings, QStringList{QStringLiteral("VR180 export failed: Could not write:\n") + pickedFile});
    EXPECT_EQ(bytes(pickedFile), QByteArray("older file"));
    EXPECT_EQ(filesIn(outDir()), QStringList{"older.png"});
}

TEST_F(StereoExportTest, CancelStopsAStalledFfmpeg) {
    struct Case {
        const char* name;
        bool spatial;
        QList<int> answers;
    };
    const Case kCases[] = {{"VR180 clip", false, {0, 2}}, {"spatial loop", true, {0}}};
    MainWindow w;
    open(w, 32, 16);
    fakeFfmpeg(kStalling);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        answers = c.answers;
        pickedFile = out(QStringLiteral("older.mp4"));
        writeOld(pickedFile);
        // Starts at the click and also serves as the mark that the click has happened, since a
        // timer that was never started is not valid.
        QElapsedTimer sinceCancel;
        QTimer clicker;
        clicker.setInterval(50);
        // The command does not return until the export is over, so the click comes from a timer
        // that fires while the progress window keeps events running.
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() != QLatin1String("stereoClipProgress") || !top->isVisible()) continue;
                auto* cancel = top->findChild<QPushButton*>();
                if (!cancel || sinceCancel.isValid()) continue;
                sinceCancel.start();
                cancel->click();
            }
        });
        clicker.start();
        c.spatial ? w.exportAppleSpatial() : w.exportVR180();
        clicker.stop();
        // If the progress window never appeared, the elapsed time would mean nothing, so this is
        // checked first.
        ASSERT_TRUE(sinceCancel.isValid());
        EXPECT_LT(sinceCancel.elapsed(), 5000);
        // Cancelling is the user's own wish and must not be reported as a failure.
        EXPECT_TRUE(warnings.isEmpty());
        EXPECT_EQ(bytes(pickedFile), QByteArray("older file"));
        EXPECT_EQ(filesIn(outDir()), QStringList{"older.mp4"});
        EXPECT_TRUE(filesIn(tmpDir()).isEmpty());
    }
}

// The notice depends on two things, whether the reminder is switched off and whether an ffmpeg can
// be found. The cases vary both and then the reply to the notice.
TEST_F(StereoExportTest, StartupNoticeOnlyWhenFfmpegIsMissing) {
    struct Case {
        const char* name;
        bool dismissed; // "ffmpeg/warnDismissed" before
        bool ffmpegOnPath;
        bool tick;      // "Don't remind me again"
        bool openPrefs; // "Open Preferences..." rather than OK
        int notices;
        bool dismissedAfter;
        int prefsOpened;
    };
    const Case kCases[] = {
        {"reminder switched off", true, false, false, false, 0, true, 0},
        {"ffmpeg on the search path", false, true, false, false, 0, false, 0},
        {"OK", false, false, false, false, 1, false, 0},
        {"tick and OK", false, false, true, false, 1, true, 0},
        {"tick and Open Preferences", false, false, true, true, 1, true, 1},
    };
    MainWindow w;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue(QStringLiteral("ffmpeg/warnDismissed"), c.dismissed);
        if (c.ffmpegOnPath) {
            // An earlier case may have pointed the search path at the empty folder, so the
            // original is put back. The configured path is cleared too, so the find can come from
            // the search path alone.
            qputenv("PATH", oldPath);
            appcfg::setFfmpegConfigured(QString());
        } else {
            noFfmpeg();
        }
        QStringList notices;
        // The prompt answers in two ways: the return value asks for Preferences, and the tick goes
        // out through the pointer. It refers to locals of this round, so it is set again in each
        // round before the notices run.
        w.exports().stereoPrompts.ffmpegNotice = [&](QWidget*, const QString& title, const QString& text,
                                                     const QString& informative, bool* dontRemind) {
            notices << title + QLatin1Char('|') + text + QLatin1Char('|') + informative;
            *dontRemind = c.tick;
            return c.openPrefs;
        };
        PreferencesCloser closer;
        w.runStartupNotices();
        EXPECT_EQ(notices.size(), c.notices);
        if (!notices.isEmpty()) {
            EXPECT_EQ(
                notices[0],
                QStringLiteral("ffmpeg not found|ffmpeg was not found on your PATH.|It is required for MP4 / "
                               "video export. Point Lumivista at your ffmpeg executable in Edit > "
                               "Preferences. Everything else works without it.\n\nYou can turn this "
                               "reminder off or back on at any time under Edit > Preferences > Video "
                               "export."));
        }
        // The tick has to be stored whichever button closed the notice, and a notice that was not
        // shown must leave the setting unchanged.
        EXPECT_EQ(QSettings().value(QStringLiteral("ffmpeg/warnDismissed")).toBool(), c.dismissedAfter);
        EXPECT_EQ(closer.opened, c.prefsOpened);
    }
}

} // namespace

// Calls the motion encoder directly, without prompts, so that size, frame count, rate and argument
// order can be checked for each set of parameters. A count and rate of 0 must come out as 30
// frames at 20 per second. An odd eye width is kept, 2 x 1001 = 2002, while an odd height loses a
// row, 501 to 500.
TEST_F(StereoExportTest, MotionEncoderMakesFullWidthStereoStreams) {
    struct Case {
        const char* name;
        int width, height;
        int frames, fps; // the wiggleFrames and wiggleFps parameters
        QStringList extra;
        int wantWidth, wantHeight, wantFrames, wantFps;
    };
    const QStringList tag{QStringLiteral("-metadata:s:v:0"), QStringLiteral("stereo_mode=left_right")};
    const Case kCases[] = {
        {"1000 x 500, 30 frames at 20 fps", 1000, 500, 30, 20, {}, 2000, 500, 30, 20},
        {"no frame count or rate set", 1000, 500, 0, 0, {}, 2000, 500, 30, 20},
        {"odd eye width", 1001, 40, 4, 10, {}, 2002, 40, 4, 10},
        {"odd height", 40, 501, 4, 10, {}, 80, 500, 4, 10},
        {"extra arguments after the encoder's", 40, 20, 4, 10, tag, 80, 20, 4, 10},
    };
    realFfmpegRecorded();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so no image or parameter of the case before carries over.
        MainWindow w;
        open(w, c.width, c.height);
        w.document().params.wiggleFrames = c.frames;
        w.document().params.wiggleFps = c.fps;
        const QString path = out(QStringLiteral("motion.mp4"));
        // Filled beforehand to show that a successful run clears the text rather than leaving it
        // alone.
        QString error = QStringLiteral("stale");
        ASSERT_TRUE(w.encodeSbsMotionMp4(fakePath, path, false, c.extra, &error)) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        const std::string streams = probe(path);
        // The line end belongs to the search, so 2000 cannot match the start of a longer number.
        EXPECT_NE(streams.find("width=" + std::to_string(c.wantWidth) + "\n"), std::string::npos) << streams;
        EXPECT_NE(streams.find("height=" + std::to_string(c.wantHeight) + "\n"), std::string::npos)
            << streams;
        EXPECT_NE(streams.find("nb_read_frames=\"" + std::to_string(c.wantFrames) + "\""), std::string::npos)
            << streams;
        EXPECT_NE(streams.find("r_frame_rate=\"" + std::to_string(c.wantFps) + "/1\""), std::string::npos)
            << streams;
        const QStringList args = recordedArgs();
        // The extra arguments must follow the encoder's preset directly. With none given, both
        // sides of the comparison are empty lists.
        const qsizetype medium = args.indexOf(QStringLiteral("medium"));
        ASSERT_GE(medium, 0);
        EXPECT_EQ(args.mid(medium + 1, c.extra.size()), c.extra);
        EXPECT_EQ(args.value(args.indexOf(QStringLiteral("-r")) + 1), QString::number(c.wantFps));
        EXPECT_EQ(filesIn(outDir()), QStringList{"motion.mp4"});
        // Removed so that the next case has to create the file itself.
        QFile::remove(path);
    }
}

// A cancelled run returns false like a failed one, but with an empty error text. That is how a
// caller tells the two apart.
TEST_F(StereoExportTest, MotionEncoderCancelLeavesNothing) {
    MainWindow w;
    open(w, 64, 32);
    fakeFfmpeg(kStalling);
    const QString path = out(QStringLiteral("motion.mp4"));
    QTimer clicker;
    clicker.setInterval(50);
    bool clicked = false;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<VideoProgressWindow*>(top);
            if (!window || !window->isVisible() || clicked) continue;
            EXPECT_EQ(window->windowTitle(), QStringLiteral("Exporting stereo video"));
            EXPECT_EQ(window->label()->text(), QStringLiteral("Encoding stereo parallax motion..."));
            // Set before the click, so a timer event handled during the click cannot press the
            // button again.
            clicked = true;
            window->cancelButton()->click();
        }
    });
    clicker.start();
    QString error = QStringLiteral("stale");
    EXPECT_FALSE(w.encodeSbsMotionMp4(fakePath, path, false, {}, &error));
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(filesIn(outDir()).isEmpty());
    // No error text wanted: still allowed.
    clicked = false;
    EXPECT_FALSE(w.encodeSbsMotionMp4(fakePath, path, false, {}, nullptr));
    EXPECT_TRUE(filesIn(outDir()).isEmpty());
}
