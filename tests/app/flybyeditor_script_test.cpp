// The flyby editor's script hand-over: reading and writing the Interactive Path block with the
// user's code around it, preview windows, the explanatory comments of the first hand-off, 3-D
// flights, Convert to script and path files.
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/FlybyScriptText.h"

#include "window_test.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QSpinBox>

namespace {

// This is exactly the form the writer produces, from number formats to the order of options, so
// tests can compare a whole round trip as text. Changing the writer's format means changing it
// here too.
const QString kExample =
    QStringLiteral("path_start version=1 fps=24 x=960 y=540 zoom=1.000 ease=inout\n"
                   "path_begin\n"
                   "  waypoint x=1210 y=604 move=flyin frames=60 zoom=1.500 warp=30 ease=inout hold=0 "
                   "sway_before=45 amp_before=4\n"
                   "  waypoint x=700 y=520 move=flyto frames=90 zoom=1.500 warp=20 ease=out hold=12\n"
                   "path_end\n");

// The editor's boxes and file dialogs are replaced by hooks that answer from the members below.
// Information and warnings both land in told, so a test that expects one message sees either kind.
class FlybyEditorScriptTest : public lvtest::WindowDirTest {
protected:
    void SetUp() override {
        WindowDirTest::SetUp();
        editor = std::make_unique<FlybyEditor>(nullptr);
        editor->prompts.confirm = [this](QWidget*, const QString& title, const QString&) {
            asked << title;
            return answer;
        };
        editor->prompts.inform = [this](QWidget*, const QString&, const QString& text) { told << text; };
        editor->prompts.warn = [this](QWidget*, const QString&, const QString& text) { told << text; };
        editor->prompts.openFileName = [this](QWidget*, const QString&, const QString&, const QString&) {
            return chosen;
        };
        // Saving shares the hook used for opening. It reads chosen when called, so a test sets the
        // path just before it saves or loads.
        editor->prompts.saveFileName = editor->prompts.openFileName;
        editor->setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    }
    const QList<FlybyKeyframe>& points() { return editor->canvas->points; }
    std::unique_ptr<FlybyEditor> editor;
    QStringList asked, told;
    bool answer = true;
    QString chosen;
};

TEST(FlybyScriptText, NumberFormatsIgnoreTheLocale) {
    lvtest::ensureApp();
    const QLocale saved;
    // German writes a decimal comma, so formatting or reading through the default locale would
    // show up at once in the expected texts.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        const char* name;
        QString got, want;
    } const kCases[] = {
        {"tiny", flybytext::general6(0.000001), "1e-06"},
        {"large", flybytext::general6(1234567), "1.23457e+06"},
        {"half", flybytext::general6(0.5), "0.5"},
        {"whole", flybytext::general6(12), "12"},
        {"fixed", flybytext::fixed3(1.5), "1.500"},
        {"2.5 rounds up", flybytext::rounded(2.5), "3"},
        {"-2.5 rounds down", flybytext::rounded(-2.5), "-3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    EXPECT_DOUBLE_EQ(flybytext::number(QStringLiteral("1.5e2")), 150);
    // Text that is not entirely a number reads as 0, without keeping the part before the comma.
    // Infinity also becomes 0, so it cannot get into a path.
    EXPECT_DOUBLE_EQ(flybytext::number(QStringLiteral("1,5")), 0);
    EXPECT_DOUBLE_EQ(flybytext::number(QStringLiteral("inf")), 0);
    EXPECT_EQ(flybytext::wholeNumber(QStringLiteral("2.5")), 0);
    // Too large for a 32-bit integer: the result is 0, not a wrapped number.
    EXPECT_EQ(flybytext::wholeNumber(QStringLiteral("99999999999")), 0);
    // The default locale belongs to the whole process, so it has to be restored for later tests.
    // The checks above are EXPECTs, which don't return early and skip this.
    QLocale::setDefault(saved);
}

TEST_F(FlybyEditorScriptTest, ReaderTable) {
    struct Case {
        const char* name;
        QString text;
        // The check runs after the text has been read and sees the editor through captured
        // references. An ASSERT inside it leaves only that function, so the remaining cases still
        // run.
        std::function<void()> check;
    };
    const std::vector<Case> kCases = {
        {"empty text: the centre start point only", QString(),
         [&] {
             ASSERT_EQ(points().size(), 1);
             // Without a start line the path begins at the centre of the 4000 by 2000 backdrop.
             EXPECT_DOUBLE_EQ(points()[0].x, 2000);
             EXPECT_EQ(points()[0].move, flybymove::Stay);
             EXPECT_EQ(
                 editor->fullScript(),
                 "path_start version=1 fps=24 x=2000 y=1000 zoom=1.000 ease=inout\npath_begin\npath_end\n");
         }},
        {"no markers: kept whole after a new block", QStringLiteral("moveto: 1 2 3\n"),
         [&] {
             EXPECT_EQ(points().size(), 1);
             // The final newline is removed from the kept code and put back by the writer, so
             // repeated round trips don't add blank lines.
             EXPECT_EQ(editor->postBlockCode, "moveto: 1 2 3");
             EXPECT_TRUE(editor->fullScript().endsWith("path_end\nmoveto: 1 2 3\n"));
         }},
        {"the example block writes back unchanged", kExample,
         [&] {
             ASSERT_EQ(points().size(), 3);
             EXPECT_EQ(editor->fullScript(), kExample);
         }},
        {"mixed case",
         QStringLiteral("PATH_START X=10 Y=20 ZOOM=2 EASE=Linear\nPath_Begin\n"
                        "  WAYPOINT X=5 Y=6 MOVE=FlyTo WARP=3 EASE=OUT\n  Waypoint move=STAY\nPATH_END\n"),
         [&] {
             ASSERT_EQ(points().size(), 3);
             EXPECT_DOUBLE_EQ(points()[0].x, 10);
             EXPECT_DOUBLE_EQ(points()[0].zoom, 2);
             // Ease is held as a number: linear is 0 and out is 2.
             EXPECT_EQ(points()[0].ease, 0);
             EXPECT_EQ(points()[1].move, flybymove::FlyTo);
             EXPECT_EQ(points()[1].warp, 3);
             EXPECT_EQ(points()[1].ease, 2);
             EXPECT_EQ(points()[2].move, flybymove::Stay);
         }},
        {"away stands in for a missing warp",
         QStringLiteral(
             "path_start\npath_begin\n waypoint away=40\n waypoint warp=10 away=40\n waypoint\npath_end"),
         [&] {
             ASSERT_EQ(points().size(), 4);
             // A lone away=40 is read as the warp. An explicit warp wins, so the second waypoint
             // has 10. The writer puts out only warp, so away disappears after one round trip.
             EXPECT_EQ(points()[1].warp, 40);
             EXPECT_EQ(points()[2].warp, 10);
             EXPECT_EQ(points()[3].warp, 0);
             EXPECT_FALSE(editor->fullScript().contains("away"));
         }},
        {"malformed and missing values",
         QStringLiteral("path_start\npath_begin\n waypoint frames=2.5 zoom=abc\n waypoint\npath_end"),
         [&] {
             ASSERT_EQ(points().size(), 3);
             EXPECT_DOUBLE_EQ(points()[0].zoom, 1.0);
             // A value that is present but malformed becomes 0, while a missing one takes the
             // default: 60 frames and zoom 1.5 for a waypoint. The start point has its own zoom
             // default of 1.0.
             EXPECT_EQ(points()[1].frames, 0);
             EXPECT_DOUBLE_EQ(points()[1].zoom, 0);
             EXPECT_EQ(points()[2].frames, 60);
             EXPECT_DOUBLE_EQ(points()[2].zoom, 1.5);
             EXPECT_EQ(points()[2].move, flybymove::FlyIn);
         }},
        {"hold below 1 is not written", QStringLiteral("path_start hold=-3\npath_begin\npath_end"),
         [&] {
             // The reader keeps the -3 as it is; only the writer leaves it out. This holds for the
             // start line, as waypoint lines are written even with hold=0.
             EXPECT_EQ(points()[0].hold, -3);
             EXPECT_FALSE(editor->fullScript().contains("hold"));
         }},
        {"comments and blank lines in the block are dropped",
         QStringLiteral("path_start\npath_begin\n# note\n\n waypoint x=5\npath_end"),
         [&] {
             EXPECT_EQ(points().size(), 2);
             EXPECT_FALSE(editor->fullScript().contains("# note"));
         }},
        {"a second block is code after the first",
         QStringLiteral(
             "path_start\npath_begin\n waypoint x=5\npath_end\npath_begin\n waypoint x=9\npath_end"),
         [&] {
             EXPECT_EQ(points().size(), 2);
             // The first path_end closes the block. What follows is the user's code and is kept
             // word for word, even where it looks like another block.
             EXPECT_EQ(editor->postBlockCode, "path_begin\n waypoint x=9\npath_end");
         }},
        {"without path_end waypoints run to the end",
         QStringLiteral("path_start\npath_begin\n waypoint\n waypoint"),
         [&] {
             EXPECT_EQ(points().size(), 3);
             EXPECT_TRUE(editor->postBlockCode.isEmpty());
         }},
        {"without path_begin the waypoint lines are not kept twice",
         QStringLiteral(
             "path_start x=1\n waypoint x=5 move=flyin warp=1\nhold 3\n waypoint x=7\npath_end\nzoom: 2 4"),
         [&] {
             // The waypoint lines are still read, so they and path_end must be taken out of the
             // kept code. Otherwise the next write would give each waypoint twice, once from the
             // points and once from the code. The other two lines stay, in their order.
             EXPECT_EQ(points().size(), 3);
             EXPECT_EQ(editor->postBlockCode, "hold 3\nzoom: 2 4");
             EXPECT_EQ(editor->fullScript().count("waypoint"), 2);
             EXPECT_EQ(editor->fullScript().count("path_end"), 1);
         }},
        {"without path_start the code before path_begin is kept",
         QStringLiteral("$a = 1\npath_begin\n waypoint x=5\npath_end"),
         [&] {
             ASSERT_EQ(points().size(), 1);
             // With no start line the start point takes the default centre, and the only point is
             // that one.
             EXPECT_DOUBLE_EQ(points()[0].x, 2000);
             EXPECT_EQ(editor->preBlockCode, "$a = 1");
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // All cases use one editor, so each also checks that the points and kept code of the case
        // before are replaced and not added to.
        editor->setScriptText(c.text, true);
        c.check();
    }
}

TEST_F(FlybyEditorScriptTest, FrameRateFromTheStartLine) {
    struct Case {
        const char* name;
        QString line;
        int fps;
    } const kCases[] = {
        {"500 is kept within 240", "path_start fps=500", 240},
        {"not a whole number reads as 0, kept at 1", "path_start fps=2.5", 1},
        {"absent leaves the box", "path_start", 30},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so that 30 in the last one means the box was left alone and not
        // that an earlier rate remained.
        editor->fpsBox->setValue(30);
        editor->setScriptText(c.line + "\npath_begin\npath_end\n", true);
        EXPECT_EQ(editor->fpsBox->value(), c.fps);
    }
}

TEST_F(FlybyEditorScriptTest, OptionsWrittenWithDotsInAnyLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    editor->setScriptText(QString(), true);
    // The points are changed in a copy that is then assigned back as a whole. This gives
    // fractional values to the writer directly, without passing through the reader or the panel.
    QList<FlybyKeyframe> pts = points();
    // A new keyframe starts with a warp of 30, as the expected line shows, whereas a waypoint line
    // without warp is read as 0.
    FlybyKeyframe k;
    k.x = 2.5;
    k.y = -2.5;
    k.roll = {true, 0.000001};
    k.amp_before = {true, 1234567};
    k.period_after = {true, 12.5};
    pts.append(k);
    editor->canvas->points = pts;
    const QString text = editor->fullScript();
    // Coordinates and the period are rounded to whole numbers, so 12.5 becomes 13. Roll and
    // amplitude keep up to six significant digits, which turns 1234567 into 1.23457e+06. Options
    // that are not set do not appear at all.
    EXPECT_TRUE(text.contains("  waypoint x=3 y=-3 move=flyin frames=60 zoom=1.500 warp=30 ease=inout hold=0 "
                              "roll=1e-06 amp_before=1.23457e+06 period_after=13\n"))
        << text.toStdString();
    QLocale::setDefault(saved);
}

TEST_F(FlybyEditorScriptTest, PreviewWindows) {
    editor->setScriptText(
        QStringLiteral("path_start fps=24 x=100 y=100 zoom=1\n$k = 1\npath_begin\npath_end\nhold 5"), true);
    QList<FlybyKeyframe> pts = points();
    for (int i = 1; i < 6; ++i) {
        // Point i sits at x = 100 + 100 * i with zoom 1 + i, so each one can be recognised in the
        // text by its position.
        FlybyKeyframe k;
        k.x = 100 + 100 * i;
        k.y = 100;
        k.move = i == 2 ? flybymove::ZoomTo : flybymove::FlyIn;
        k.zoom = 1.0 + i;
        if (i == 1) k.sway_after = {true, 33};
        if (i == 2) k.fps_before = {true, 12};
        pts.append(k);
    }
    editor->canvas->points = pts;
    // The window runs from point 2 to point 4. Point 2 becomes the start line, with x 300 and zoom
    // 3, and its fps_before of 12 replaces the path's 24. The sway of 33 comes from the after side
    // of point 1, so the picture starts with the wiggle it would have there.
    const QString window = editor->buildScript(2, true, 4);
    EXPECT_TRUE(window.startsWith("path_start version=1 fps=12 x=300 y=100 zoom=3.000 ease=inout sway=33\n"))
        << window.toStdString();
    EXPECT_EQ(window.count("waypoint"), 2);
    // Points 3 and 4 are the waypoints, at 400 and 500. Point 5 at 600 lies beyond the end index.
    EXPECT_TRUE(window.contains("x=400") && window.contains("x=500") && !window.contains("x=600"));
    EXPECT_FALSE(window.contains("$k") || window.contains("hold 5") || window.contains("#"));
    // A first index below 0 with an end past the last point gives the whole script, user code
    // included, and so does an end of -1 from the start. An end before the first point leaves a
    // start line without waypoints.
    EXPECT_EQ(editor->buildScript(-1, false, 99), editor->fullScript());
    EXPECT_EQ(editor->buildScript(0, false, -1), editor->fullScript());
    EXPECT_EQ(editor->buildScript(3, false, 2).count("waypoint"), 0);
}

TEST_F(FlybyEditorScriptTest, CommentsInTheFirstHandOffOnly) {
    struct Case {
        const char* name;
        QString text;
        bool start, note, end;
    } const kCases[] = {
        {"no kept code", QString(), true, true, true},
        {"code before the block", "path_start\n$a = 1\npath_begin\npath_end", false, true, true},
        {"code after the block", "path_start\npath_begin\npath_end\nhold 4", true, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new path makes the next hand-off count as the first again; without this only the first
        // case would see comments.
        editor->onNew();
        // Passing false leaves the text not yet handed off, unlike the true used in most of these
        // tests.
        editor->setScriptText(c.text, false);
        // The call itself marks the script as handed off, so its result is kept in a variable; the
        // second call below must return the text without comments. The start and end remarks each
        // give way when the user has code on that side, while the note on waypoints stays.
        const QString first = editor->scriptForHandoff();
        EXPECT_EQ(first.contains("# START Interactive Path block"), c.start);
        EXPECT_EQ(first.contains("# waypoint parameter values can be edited"), c.note);
        EXPECT_EQ(first.contains("# END Interactive Path block"), c.end);
        EXPECT_FALSE(editor->scriptForHandoff().contains("Interactive"));
    }
    editor->onNew();
    EXPECT_TRUE(editor->scriptForHandoff().contains("# START Interactive Path block"));
}

TEST_F(FlybyEditorScriptTest, ThreeDFlightText) {
    const QString flight =
        QStringLiteral("path_start version=1 mode=3d fps=30 pos=0,0,-1.2 look=0,0,0.1\n"
                       "path_begin\n  waypoint pos=0.1,0,-0.7 look=0.05,0,0.2 frames=36\npath_end\n");
    editor->setScriptText(flight, true);
    EXPECT_TRUE(editor->mode3d);
    lve::Flight3DPath parsed;
    ASSERT_TRUE(lve::parseFlight3DPath(flight.toStdString(), parsed));
    // Compared with the flight library's own output for the same text, not with the input, because
    // the writer may add options that the input left out.
    EXPECT_EQ(editor->fullScript(), QString::fromStdString(lve::writeFlight3DPath(parsed)));
    EXPECT_TRUE(editor->handedOff);

    editor->setScriptText(QStringLiteral("path_start mode=3d fps=abc\npath_begin\n  waypoint frames=x\n"),
                          true);
    // Text that names 3-D mode switches to it even when it does not parse. The status line then
    // gives the reason in place of the counts.
    EXPECT_TRUE(editor->mode3d);
    EXPECT_TRUE(editor->statusLabel->text().startsWith("3D flight path - not compiling: "))
        << editor->statusLabel->text().toStdString();
}

TEST_F(FlybyEditorScriptTest, ConvertToScript) {
    QSignalSpy converted(editor.get(), &FlybyEditor::convertToScriptRequested);
    struct Case {
        const char* name;
        QString text;
        bool noPath;
        bool yes;
        bool emits;
        QString message; // start of the box text after the question
    } const kCases[] = {
        {"cancel", kExample, false, false, false, {}},
        {"success", kExample, false, true, true, {}},
        {"failure", "path_start\npath_begin\n  waypoint x=5 y=5 move=flyin frames=0 zoom=1 warp=0\npath_end",
         false, true, false, "Line "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        told.clear();
        converted.clear();
        editor->setScriptText(c.text, true);
        answer = c.yes;
        editor->onConvertToScript();
        // The question comes before the path is compiled, so the failing path is asked about as
        // well.
        EXPECT_EQ(asked, QStringList{"Convert to script"});
        EXPECT_EQ(converted.size(), c.emits ? 1 : 0);
        if (c.emits) {
            // The converted script holds plain commands, so the path block must be gone from it.
            EXPECT_FALSE(converted.at(0).at(0).toString().contains("path_begin"));
        }
        if (!c.message.isEmpty()) {
            ASSERT_EQ(told.size(), 1);
            // The box text starts with the place of the error, and nothing has been emitted by
            // then.
            EXPECT_TRUE(told.at(0).startsWith(c.message)) << told.at(0).toStdString();
        }
    }
    // Without a backdrop and a script there is nothing at all to convert.
    FlybyEditor empty(nullptr);
    QStringList emptyTold;
    empty.prompts.inform = [&](QWidget*, const QString&, const QString& text) { emptyTold << text; };
    empty.prompts.confirm = [&](QWidget*, const QString&, const QString&) { return true; };
    empty.onConvertToScript();
    EXPECT_EQ(emptyTold, QStringList{"No path yet - there is nothing to convert."});
}

TEST_F(FlybyEditorScriptTest, SavedNamesGetTheScriptSuffixOnlyWithoutOne) {
    struct Case {
        const char* name;
        QString chosen, written;
    } const kCases[] = {{"no suffix", "flight", "flight.lvsc"}, {"txt", "flight.txt", "flight.txt"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new spy for each case, so one signal means one signal from this save.
        QSignalSpy used(editor.get(), &FlybyEditor::fileUsed);
        chosen = dir.filePath(c.chosen);
        editor->onSaveFile();
        const QString path = dir.filePath(c.written);
        EXPECT_TRUE(QFile::exists(path));
        ASSERT_EQ(used.size(), 1);
        // The signal, the status text and scriptPath must all name the file really written, with
        // the added suffix, and not the name typed in the dialog.
        EXPECT_EQ(used.at(0).at(0).toString(), path);
        EXPECT_EQ(editor->statusLabel->text(), "Saved to " + path);
        EXPECT_EQ(editor->scriptPath, path);
    }
}

TEST_F(FlybyEditorScriptTest, LoadingReadsCrLfAndSendsTheScript) {
    const QString path = dir.filePath("crlf.lvsc");
    QFile f(path);
    // Opened without the text flag, so Qt leaves the line ends as they are and the file holds CR
    // LF on every platform.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QString crlf = kExample;
    crlf.replace("\n", "\r\n");
    f.write(crlf.toUtf8());
    f.close();
    QSignalSpy used(editor.get(), &FlybyEditor::fileUsed);
    QSignalSpy applied(editor.get(), &FlybyEditor::applyRequested);
    chosen = path;
    editor->onLoadFile();
    EXPECT_EQ(points().size(), 3);
    // An exact match with the LF text shows that no carriage return survived in the last option of
    // any line.
    EXPECT_EQ(editor->fullScript(), kExample);
    EXPECT_EQ(used.size(), 1);
    ASSERT_EQ(applied.size(), 1);
    // Loading sends the script by itself, once, and without the explanatory comments of a first
    // hand-off.
    EXPECT_EQ(applied.at(0).at(0).toString(), kExample);
}

TEST_F(FlybyEditorScriptTest, FileErrorsKeepEverything) {
    const QString old = dir.filePath("old.lvsc");
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    editor->setScriptText(kExample, true);
    struct Case {
        const char* name;
        bool save;
        QString path;
        QString message;
    } const kCases[] = {
        {"unreadable", false, dir.filePath("absent.lvsc"), "Could not read: "},
        {"unwritable", true, dir.filePath("no/such/folder/out.lvsc"), "Could not write: "},
        {"an existing file that cannot be replaced", true, dir.filePath("old.lvsc/inside.lvsc"),
         "Could not write: "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QSignalSpy used(editor.get(), &FlybyEditor::fileUsed);
        chosen = c.path;
        if (c.save)
            editor->onSaveFile();
        else
            editor->onLoadFile();
        EXPECT_EQ(editor->statusLabel->text(), c.message + c.path);
        EXPECT_EQ(used.size(), 0);
        // A failure changes only the status line: the three points stay, no file is reported as
        // used, and no path is remembered for a later save.
        EXPECT_EQ(points().size(), 3);
        EXPECT_TRUE(editor->scriptPath.isEmpty());
    }
    // The file is opened again and read from disk, to show that the failed saves did not empty it.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
}

TEST_F(FlybyEditorScriptTest, StatusShowsFileNamesAsPlainText) {
    // A file name may contain characters such as < or &, which a label that detects rich text
    // could take for markup.
    EXPECT_EQ(editor->statusLabel->textFormat(), Qt::PlainText);
}

} // namespace
