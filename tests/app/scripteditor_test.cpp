// The flyby script editor: its status line for every kind of text, setScript keeping the view, the
// buttons' signals, the file commands (a failed save keeps the old file), the Close question about
// unapplied edits, the code view's gutter and the highlighter's colours.
#include "Theme.h"
#include "flybyedit/CodeEdit.h"
#include "flybyedit/FlybyHighlighter.h"
#include "flybyedit/ScriptEditor.h"

#include "TempSettings.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// Drives a live ScriptEditor through its public calls, real buttons and key presses, then reads
// back the status line, the code view and the emitted signals. The tests replace the editor's
// function members openFileName, saveFileName and askClose with lambdas, so no dialog waits for a
// user. Most checks go through the ScriptEditorTest fixture, which makes sure a QApplication
// exists before a widget is built. The gutter test works on a bare CodeEdit and the highlighter
// test on a bare QTextDocument. The two constants here are sample scripts that the tests share.
const QString kValid2D = QStringLiteral("path_start x=20 y=20 zoom=1 ease=linear "
                                        "fps=12\npath_begin\nwaypoint x=40 y=30 move=flyin frames=6 zoom=1.5 "
                                        "warp=0 ease=in hold=0\npath_end\n");
// The waypoint's 239 frames are reported as 240 frames in the status line, and at fps=24 that
// makes 240 / 24 = 10.0 seconds.
const QString kFlight =
    QStringLiteral("path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0.1 fov=55\n"
                   "path_begin\n  waypoint pos=0,0,-0.5 look=0,0,0.5 frames=239 ease=inout\n"
                   "path_end\n");

class ScriptEditorTest : public ::testing::Test {
protected:
    // Widgets need a QApplication, and a process may hold only one, so it is created for the first
    // test that finds none. It is not deleted, so later tests reuse it. argc, name and argv are
    // static because QApplication keeps referring to them for as long as it lives.
    void SetUp() override {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "scripteditor_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    // As a fixture member this is constructed before SetUp runs, and so before the test body
    // builds an editor.
    lvtest::TempSettings settings;
};

// One editor goes through the whole table, so each case also shows that the status text of the
// case before it is replaced.
TEST_F(ScriptEditorTest, StatusLineForEveryKindOfText) {
    ScriptEditor e;
    // Before a context or a script is set, the status line is a lone dash, which differs from the
    // message for a blank script.
    EXPECT_EQ(e.statusLine()->text(), QStringLiteral("-"));
    // The status can quote words from the script, such as an unknown command, so the label must
    // show them literally and not read them as rich text.
    EXPECT_EQ(e.statusLine()->textFormat(), Qt::PlainText);
    struct Case {
        const char* name;
        QString text;
        // The context is an image width and height plus a frame rate; 0 x 0 is the state without
        // an image.
        int w, h, fps;
        QString want;   // exact, or
        QString prefix; // a prefix when the exact text depends on the engine
    };
    // A 3-D flight gets its full verdict at 0 x 0, while a 2-D script at 0 x 0 only gets the
    // request to open an image. Whitespace alone counts as blank.
    const Case kCases[] = {
        {"blank",
         QStringLiteral("  \n\t\n"),
         0,
         0,
         24,
         QStringLiteral("Empty - the built-in push-in loop will play."),
         {}},
        {"2-D without an image",
         kValid2D,
         0,
         0,
         24,
         QStringLiteral("Open an image to validate against its size."),
         {}},
        {"valid 2-D", kValid2D, 400, 300, 24, {}, QStringLiteral("Valid: ")},
        {"a diagnostic", QStringLiteral("bogus 1 2\n"), 400, 300, 24, {}, QStringLiteral("Line 1: ")},
        {"3-D flight without an image",
         kFlight,
         0,
         0,
         24,
         QStringLiteral("Valid 3D flight: 240 frames (~10.0 s)."),
         {}},
        {"3-D flight that does not parse",
         QStringLiteral("path_start mode=3d fps=24\npath_begin\n  waypoint bogus\n"),
         0,
         0,
         24,
         {},
         QStringLiteral("3D flight - ")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Context and text are both set for each case, so nothing carries over from the previous
        // row.
        e.setContext(c.w, c.h, c.fps);
        e.setScript(c.text);
        // An empty want selects the prefix comparison, so each row fills in just one of the two
        // strings.
        if (!c.want.isEmpty())
            EXPECT_EQ(e.statusLine()->text(), c.want);
        else
            EXPECT_TRUE(e.statusLine()->text().startsWith(c.prefix)) << e.statusLine()->text().toStdString();
    }
    // A frame rate of 0 or below checks at 24 frames per second, as 24 itself does.
    e.setScript(kValid2D);
    // The text at 24 is taken from the editor itself, as the words after "Valid: " come from the
    // engine and are not spelled out here.
    e.setContext(400, 300, 24);
    const QString at24 = e.statusLine()->text();
    for (const int fps : {0, -5}) {
        e.setContext(400, 300, fps);
        EXPECT_EQ(e.statusLine()->text(), at24);
    }
}

// Setting the same text again must not rebuild the document, as that would throw the user's cursor
// back to the start.
TEST_F(ScriptEditorTest, SetScriptKeepsTheViewForTheSameTextAndButtonsEmit) {
    ScriptEditor e;
    e.setScript(kValid2D);
    QTextCursor cursor = e.codeView()->textCursor();
    // Position 7 is an arbitrary place away from 0, so a cursor reset by replaced text would show.
    cursor.setPosition(7);
    e.codeView()->setTextCursor(cursor);
    e.setScript(kValid2D);
    EXPECT_EQ(e.codeView()->textCursor().position(), 7);

    QSignalSpy apply(&e, &ScriptEditor::applyRequested);
    QSignalSpy used(&e, &ScriptEditor::fileUsed);
    // The spies are already listening, so the count of exactly 1 after onPlay also proves that
    // setScript emits no apply request. The text is an invalid script on purpose: onPlay passes it
    // on unchanged and leaves the judging to others.
    e.setScript(QStringLiteral("bogus 1 2\n"));
    e.onPlay();
    ASSERT_EQ(apply.size(), 1);
    EXPECT_EQ(apply[0][0].toString(), QStringLiteral("bogus 1 2\n"));
    // The second argument tells the receiver to play as well as apply.
    EXPECT_TRUE(apply[0][1].toBool());

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.lvsc"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("zoom 2\n");
    // Closing flushes the bytes to disk before the editor opens the same file.
    f.close();
    // The lambda takes the place of the file dialog and returns the prepared path at once; a real
    // dialog would block the test.
    e.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return file; };
    e.onLoad();
    EXPECT_EQ(e.scriptText(), QStringLiteral("zoom 2\n"));
    // The count is still the 1 from onPlay, so loading only fills the view and reports the file
    // through fileUsed.
    EXPECT_EQ(apply.size(), 1) << "loading applies nothing";
    ASSERT_EQ(used.size(), 1);
    EXPECT_EQ(used[0][0].toString(), file);
}

// The line a script's first diagnostic names is marked in the code view: a band of its own colour
// on that line, cleared once the line is mended.
TEST_F(ScriptEditorTest, TheLineWithAnErrorIsMarkedUntilItIsMended) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bad.lvsc"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The lines are laid out so that the unknown command is the ninth: five lines of path, an
    // update, a comment, a blank line, then "bogus 1 2". Comments and blank lines must therefore
    // count in the numbering.
    f.write("path_start x=20 y=20 zoom=1 ease=linear fps=12\npath_begin\n"
            "waypoint x=40 y=30 move=flyin frames=6 zoom=1.5 warp=0 ease=in hold=0\n"
            "waypoint x=60 y=40 move=flyto frames=8 zoom=2 warp=0 ease=out hold=3\n"
            "path_end\nupdate\n# a comment\n\nbogus 1 2\nupdate\n");
    f.close();

    ScriptEditor e;
    e.setContext(400, 300, 24);
    e.show();
    e.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return file; };
    // The button is found by its label and clicked, so the wiring from button to load is tested
    // too, unlike the direct onLoad call above.
    for (QPushButton* b : e.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Load...")) QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(e.statusLine()->text(), QStringLiteral("Line 9: Unknown command 'bogus'."));
    CodeEdit* code = e.codeView();
    EXPECT_EQ(code->errorLine(), 9);
    // Collects the blocks that carry an extra selection, leaving out the block with the text
    // cursor, so that a highlight of the current line is not taken for an error mark.
    const auto markedBlocks = [code] {
        QList<int> blocks;
        for (const QTextEdit::ExtraSelection& s : code->extraSelections())
            if (s.cursor.blockNumber() != code->textCursor().blockNumber()) blocks << s.cursor.blockNumber();
        return blocks;
    };
    EXPECT_EQ(markedBlocks(), QList<int>{8});

    // The user selects the bad word and types a command in its place.
    QTextCursor cursor(code->document()->findBlockByNumber(8));
    code->setTextCursor(cursor);
    code->setFocus();
    // The cursor stands at the start of the block, so Shift+End selects the whole line and the
    // first typed character replaces it.
    QTest::keyClick(code, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClicks(code, QStringLiteral("zoom 2"));
    EXPECT_TRUE(e.statusLine()->text().startsWith(QStringLiteral("Valid: ")))
        << e.statusLine()->text().toStdString();
    // Line numbers start at 1, which leaves 0 free to mean that no line is marked.
    EXPECT_EQ(code->errorLine(), 0);
    EXPECT_TRUE(markedBlocks().isEmpty());
}

TEST_F(ScriptEditorTest, SavingAddsTheSuffixAndAFailedSaveKeepsTheOldFile) {
    QTemporaryDir dir;
    ScriptEditor e;
    e.setScript(kValid2D);
    // The chosen name has no suffix, so the file must appear as flight.lvsc. The lambda below
    // captures answer by reference, so assigning a new path later changes what the next onSave
    // gets.
    QString answer = dir.filePath(QStringLiteral("flight"));
    e.saveFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return answer; };
    e.onSave();
    const QString saved = dir.filePath(QStringLiteral("flight.lvsc"));
    EXPECT_EQ(e.statusLine()->text(), QStringLiteral("Saved to ") + saved);
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file must hold the script's text as UTF-8 with nothing added, line ends included.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), kValid2D);
    f.close();

    // A folder that cannot take the file: the status says so and nothing is written.
    answer = dir.filePath(QStringLiteral("missing/sub/flight.txt"));
    // Created after the successful save, this spy sees only the failed one, so its count has to
    // stay 0.
    QSignalSpy used(&e, &ScriptEditor::fileUsed);
    e.onSave();
    // The message shows the chosen path unchanged: a name that already ends in .txt gets no second
    // suffix.
    EXPECT_EQ(e.statusLine()->text(), QStringLiteral("Could not write: ") + answer);
    EXPECT_EQ(used.size(), 0);
}

// Each answer is checked for four effects: whether the question came, whether the window hides,
// how often the text is applied, and which text remains.
TEST_F(ScriptEditorTest, ClosingWithUnappliedEditsAsks) {
    struct Case {
        const char* name;
        ScriptEditor::CloseAnswer answer;
        bool hidden;
        int applied;
        // True if the edited text is still in the editor afterwards; only discarding takes it
        // back.
        bool keepsEdit;
    };
    const Case kCases[] = {
        {"apply", ScriptEditor::ApplyEdits, true, 1, true},
        {"discard", ScriptEditor::DiscardEdits, true, 0, false},
        {"cancel", ScriptEditor::CancelClose, false, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new editor per case starts from "zoom 2" with nothing unapplied, so one answer cannot
        // affect the next.
        ScriptEditor e;
        e.setScript(QStringLiteral("zoom 2\n"));
        e.show();
        int asked = 0;
        // Counts the questions as well as answering them, which lets the test tell "not asked"
        // from "asked and accepted".
        e.askClose = [&](QWidget*) {
            ++asked;
            return c.answer;
        };
        // Closing unchanged text asks nothing.
        EXPECT_TRUE(e.requestClose());
        EXPECT_EQ(asked, 0);
        // The first request was granted, so the window is shown again; otherwise isHidden could be
        // true before the second request.
        e.show();
        // The edit goes straight into the code view, as typing would. Going through setScript
        // would hand over a new script instead of leaving an unapplied edit.
        e.codeView()->setPlainText(QStringLiteral("zoom 3\n"));
        QSignalSpy apply(&e, &ScriptEditor::applyRequested);
        e.requestClose();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(e.isHidden(), c.hidden);
        EXPECT_EQ(apply.size(), c.applied);
        EXPECT_EQ(e.scriptText() == QStringLiteral("zoom 3\n"), c.keepsEdit);
    }
}

// The cases run on one CodeEdit, so the last one, from 100 lines back to 2, shows that the gutter
// also shrinks.
TEST_F(ScriptEditorTest, GutterWidthFollowsTheLineCount) {
    CodeEdit edit;
    const int digit = edit.fontMetrics().horizontalAdvance(QLatin1Char('9'));
    struct Case {
        const char* name;
        int lines;
        int digits;
    };
    const Case kCases[] = {
        {"empty", 1, 1}, {"nine", 9, 1}, {"ten", 10, 2}, {"a hundred", 100, 3}, {"back to two", 2, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A document has one line more than it has line breaks: 9 breaks give the ten-line case,
        // and an empty string still counts as one line.
        edit.setPlainText(QString(c.lines - 1, QLatin1Char('\n')));
        // Each digit takes the width of a 9 and 12 pixels are added, so 100 lines need 3 x digit +
        // 12.
        EXPECT_EQ(edit.lineNumberAreaWidth(), c.digits * digit + 12);
    }
}

// The format the highlighter gave the characters [from, from + n) of the first line.
QList<QTextLayout::FormatRange> formatsOf(QTextDocument& doc) {
    // A syntax highlighter stores its colours as format ranges in the block's layout, not in the
    // document's own character formats, so they have to be read from there.
    return doc.firstBlock().layout()->formats();
}

// Returns the format that covers pos in the first line, or an empty format if no range does. A
// range is half-open: start 9 and length 4 cover positions 9 to 12. Where ranges overlap, the last
// one wins.
QTextCharFormat formatAt(QTextDocument& doc, int pos) {
    QTextCharFormat f;
    QCoreApplication::processEvents(); // a first highlight may be queued
    for (const QTextLayout::FormatRange& r : formatsOf(doc))
        if (pos >= r.start && pos < r.start + r.length) f = r.format;
    return f;
}

TEST_F(ScriptEditorTest, HighlighterColoursKeywordsKeysNumbersAndComments) {
    QTextDocument doc;
    doc.documentLayout(); // a document reports its changes (and so gets highlighted) once laid out
    new FlybyHighlighter(&doc);
    // The expected colours depend on the theme in force, so the test asks for it and does not
    // assume light or dark.
    const bool dark = ThemeManager::instance()->effectiveDark();
    const QColor keyword = dark ? QColor(0x78, 0xbe, 0xff) : QColor(0x14, 0x5a, 0xaa);
    const QColor key = dark ? QColor(0xc8, 0xa0, 0x5a) : QColor(0x8c, 0x55, 0x0a);
    const QColor number = dark ? QColor(0xb4, 0xdc, 0x96) : QColor(0x28, 0x6e, 0x2d);
    struct Case {
        const char* name;
        QString line;
        // Counted from 0: in "waypoint zoom=2" the key begins at 9 and the value is at 14. In
        // "zoom 2 # zoom 3" position 9 is the second zoom, so the comment's format must win over
        // the keyword's.
        int pos;
        QColor colour; // invalid: no format
        bool bold, italic;
    };
    const Case kCases[] = {
        {"zoom= is a key name, not bold", QStringLiteral("waypoint zoom=2"), 9, key, false, false},
        {"waypoint is a keyword", QStringLiteral("waypoint zoom=2"), 0, keyword, true, false},
        {"the value is a number", QStringLiteral("waypoint zoom=2"), 14, number, false, false},
        {"Moveto is plain", QStringLiteral("Moveto 1 2"), 0, QColor(), false, false},
        {"zoom inside zoomto is not zoom", QStringLiteral("zoomto 2 3"), 0, keyword, true, false},
        {"in 1e-5 the 1 is a number", QStringLiteral("amp 1e-5"), 4, number, false, false},
        {"in 1e-5 the e is plain", QStringLiteral("amp 1e-5"), 5, QColor(), false, false},
        {"in 1e-5 the 5 is a number", QStringLiteral("amp 1e-5"), 7, number, false, false},
        {"a comment is italic", QStringLiteral("zoom 2 # zoom 3"), 9, QColor(dark ? 0x788278 : 0x697369),
         false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        doc.setPlainText(c.line);
        const QTextCharFormat f = formatAt(doc, c.pos);
        // Plain text must have no foreground set at all. Bold and italic are not compared for it,
        // hence the continue.
        if (!c.colour.isValid()) {
            EXPECT_FALSE(f.hasProperty(QTextFormat::ForegroundBrush));
            continue;
        }
        EXPECT_EQ(f.foreground().color(), c.colour);
        EXPECT_EQ(f.fontWeight() == 700, c.bold);
        EXPECT_EQ(f.fontItalic(), c.italic);
    }
    // A theme switch recolours what is shown.
    doc.setPlainText(QStringLiteral("waypoint"));
    const QColor before = formatAt(doc, 0).foreground().color();
    // Switches to the opposite of the current theme, so a change of colour is due whichever one
    // the test started in.
    ThemeManager::instance()->setModeTransient(dark ? ThemeManager::Mode::Light : ThemeManager::Mode::Dark);
    // formatAt processes pending events first, which lets a queued recolouring finish before the
    // colours are compared.
    EXPECT_NE(formatAt(doc, 0).foreground().color(), before);
}

} // namespace
