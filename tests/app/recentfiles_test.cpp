// The recent-file lists: classification by suffix, the cap of 20 with re-pushed entries moving up,
// pairs, the migration of the old single list, pruning of files that have gone, the "Open Recent"
// submenu, and the routing of a chosen or dropped file.
#include "documents/RecentFiles.h"

#include "AppSettings.h"
#include "ImageDecode.h"
#include "panel_widgets.h"
#include "window/MainWindow.h"
#include "window_test.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Drives the recent-file lists through the free functions and through MainWindow, then reads back
// what reached QSettings. Entries go in by pushRecentEntry(), by the window's own add methods, or
// by migration of the old key, and stored() fetches a category's list by its key for comparison.
// Tests that open files or use the submenu wrap the window in QuietWindow, so that a prompt
// becomes a recorded value instead of a blocking dialog. Since the settings are shared state and
// the lists are compared whole, a test needs them empty when it starts.
class RecentFilesTest : public lvtest::WindowTest {};

// A key that was never written gives an empty list, just as a stored empty list does, so tests
// that must tell a removed key from an emptied one ask contains() instead.
QStringList stored(const char* key) {
    return QSettings().value(QLatin1String(key)).toStringList();
}

// A window whose questions are answered by the test: every warning is recorded, a save question
// answers Discard.
struct QuietWindow {
    // The recording handlers capture this, so the object has to stay where it was built. The
    // window already exists when the body runs, so prompts raised during its construction do not
    // reach these handlers.
    QuietWindow() {
        w.documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        // Counts before it answers, so a test can prove that a question was or was not asked.
        // Discard lets the load go on without saving.
        w.documentPrompts().askSave = [this](QWidget*, const QString&, const QString&) {
            ++saveQuestions;
            return DocumentPrompts::Discard;
        };
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        w.documentPrompts().askYesNo = [](QWidget*, const QString&, const QString&) { return true; };
    }
    MainWindow w;
    QStringList warnings;
    int saveQuestions = 0;
};

TEST_F(RecentFilesTest, PathsAreFiledByTheirLowerCaseSuffix) {
    const struct {
        const char* path;
        const char* key;
    } kCases[] = {
        {"C:/x/a.lvproj", "recent/projects"},    {"C:/x/a.xisf", "recent/images"},
        {"C:/x/a.png", "recent/images"},         {"C:/x/a.PNG", "recent/images"},
        {"C:/x/a.lvsc", "recent/scripts"},       {"C:/x/a.txt", "recent/scripts"},
        {"C:/x/a.flyby", "recent/scripts"},      {"C:/x/a.lvcol", "recent/colordepth"},
        {"C:/x/a.LVCOLOR", "recent/colordepth"}, {"C:/x/a.mp4", "recent/other"},
        {"C:/x/noext", "recent/other"},          {"/x/archive.tar.gz", "recent/other"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        // Both keys are C strings, so the characters are compared and not the pointers.
        EXPECT_STREQ(catFor(QLatin1String(c.path)).key, c.key);
    }
    // Walks the application's own list of image suffixes, so a format added there without being
    // filed under images fails here.
    for (const QString& ext : imageExts())
        EXPECT_STREQ(catFor(QStringLiteral("/x/a.") + ext).key, "recent/images");
}

TEST_F(RecentFilesTest, AListKeepsTheTwentyMostRecentWithoutDuplicates) {
    const RecentCat& images = recentCat(RecentImages);
    // Pushes 0 to 24 with the newest in front. The cap of 20 drops the five oldest, 0 to 4, which
    // leaves 24 down to 5.
    for (int i = 0; i < 25; ++i) pushRecentEntry(QStringLiteral("/x/img_%1.png").arg(i), images);
    QStringList list = stored("recent/images");
    ASSERT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), QStringLiteral("/x/img_24.png"));
    EXPECT_EQ(list.last(), QStringLiteral("/x/img_5.png"));

    // img_10 sits at index 14 (24 - 10) before this push. Moving it to the front leaves the length
    // at 20, so no other entry is pushed out.
    pushRecentEntry(QStringLiteral("/x/img_10.png"), images);
    list = stored("recent/images");
    EXPECT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), QStringLiteral("/x/img_10.png"));
    EXPECT_EQ(list.count(QStringLiteral("/x/img_10.png")), 1);

    // A depth map has its own list, and a pair is one entry of two absolute paths.
    MainWindow w;
    // The suffix alone would file this .png under images; the method called decides the list here.
    w.addRecentDepthMap(QStringLiteral("/x/dmap.png"));
    EXPECT_EQ(stored("recent/depthmaps"), QStringList{QStringLiteral("/x/dmap.png")});
    EXPECT_FALSE(stored("recent/images").contains(QStringLiteral("/x/dmap.png")));
    // The two paths are joined by a line feed, the starless one first. The submenu relies on that
    // order to label them.
    w.addRecentPair(QStringLiteral("/x/sl.xisf"), QStringLiteral("/x/st.xisf"));
    EXPECT_EQ(stored("recent/pairs"), QStringList{QStringLiteral("/x/sl.xisf\n/x/st.xisf")});
}

TEST_F(RecentFilesTest, TheOldSingleListIsSpreadOverTheCategoriesOnce) {
    // The old list mixes kinds and runs from newest to oldest. The order inside a category must
    // survive, so new.png has to end up ahead of old.png.
    QSettings().setValue(QStringLiteral("recentFiles"),
                         QStringList{QStringLiteral("/x/new.png"), QStringLiteral("/x/p.lvproj"),
                                     QStringLiteral("/x/old.png"), QStringLiteral("/x/s.lvsc")});
    MainWindow::migrateRecentFiles();
    EXPECT_FALSE(QSettings().contains(QStringLiteral("recentFiles")));
    EXPECT_EQ(stored("recent/images"),
              (QStringList{QStringLiteral("/x/new.png"), QStringLiteral("/x/old.png")}));
    EXPECT_EQ(stored("recent/projects"), QStringList{QStringLiteral("/x/p.lvproj")});
    EXPECT_EQ(stored("recent/scripts"), QStringList{QStringLiteral("/x/s.lvsc")});
    MainWindow::migrateRecentFiles(); // nothing left to move
    EXPECT_EQ(stored("recent/images").size(), 2);

    // The window's menu builder migrates at start.
    QSettings().setValue(QStringLiteral("recentFiles"), QStringList{QStringLiteral("/x/c.lvcol")});
    // Only the construction runs here, with no explicit call to migrate, so the old key has to be
    // written before this line.
    MainWindow w;
    EXPECT_EQ(stored("recent/colordepth"), QStringList{QStringLiteral("/x/c.lvcol")});
    EXPECT_FALSE(QSettings().contains(QStringLiteral("recentFiles")));
}

TEST_F(RecentFilesTest, TheSubmenuShowsOneEntryPerNonEmptyListAndClearsThem) {
    QuietWindow q;
    MainWindow& w = q.w;
    // The menu is looked up by name again at each step, so the checks hold whether a rebuild
    // refills the menu or replaces it.
    ASSERT_NE(lvtest::found<QMenu>(w, "recentMenu"), nullptr);
    ASSERT_EQ(lvtest::found<QMenu>(w, "recentMenu")->actions().size(), 1);
    EXPECT_EQ(lvtest::found<QMenu>(w, "recentMenu")->actions().first()->text(),
              QStringLiteral("(no recent files)"));
    EXPECT_FALSE(lvtest::found<QMenu>(w, "recentMenu")->actions().first()->isEnabled());

    w.addRecentFile(QStringLiteral("/x/a.png"));
    w.addRecentPair(QStringLiteral("/x/sl.xisf"), QStringLiteral("/x/st.xisf"));
    // Without a line feed the entry cannot be split into two paths. It goes straight into the
    // settings behind the window's back, hence the explicit rebuild that follows.
    pushRecentEntry(QStringLiteral("no line feed"), recentCat(RecentPairs));
    w.buildRecentMenu();
    QList<QAction*> top = lvtest::found<QMenu>(w, "recentMenu")->actions();
    ASSERT_EQ(top.size(), 4); // images, pairs, separator, "Clear all lists"
    EXPECT_EQ(top[0]->text(), QStringLiteral("Recent &images"));
    EXPECT_EQ(top[1]->text(), QStringLiteral("Recent stars + &starless"));
    EXPECT_TRUE(top[2]->isSeparator());
    EXPECT_EQ(top[3]->text(), QStringLiteral("Clear all lists"));
    const QList<QAction*> pairs = top[1]->menu()->actions();
    // As the newest entry, the malformed one would stand at index 0 if it were shown.
    ASSERT_EQ(pairs.size(), 3) << "the malformed pair entry is not shown";
    EXPECT_EQ(pairs[0]->text(), QStringLiteral("sl.xisf  +  st.xisf"));
    EXPECT_EQ(pairs[0]->toolTip(), QStringLiteral("Starless: /x/sl.xisf\nStars: /x/st.xisf"));
    EXPECT_EQ(pairs[2]->text(), QStringLiteral("Clear this list"));

    // Clearing removes the key itself, so the malformed entry that the menu hid goes as well.
    pairs[2]->trigger();
    EXPECT_FALSE(QSettings().contains(QStringLiteral("recent/pairs")));
    // The actions are fetched afresh because clearing a list changes the menu. Images, the
    // separator and "Clear all lists" remain, which puts the last at index 2.
    top = lvtest::found<QMenu>(w, "recentMenu")->actions();
    ASSERT_EQ(top.size(), 3);
    top[2]->trigger();
    EXPECT_TRUE(stored("recent/images").isEmpty());
    EXPECT_EQ(lvtest::found<QMenu>(w, "recentMenu")->actions().first()->text(),
              QStringLiteral("(no recent files)"));
}

TEST_F(RecentFilesTest, AnEntryWhoseFileHasGoneIsReportedAndLeavesEveryList) {
    QuietWindow q;
    const QString gone = QStringLiteral("/nowhere/lost.png");
    pushRecentEntry(gone, recentCat(RecentImages));
    // A .png would not be filed here by its suffix. Placing it in a second list shows that pruning
    // searches beyond the entry's own category.
    pushRecentEntry(gone, recentCat(RecentOther));
    // This file does not exist either, yet it stays: only the chosen entry is checked and pruned.
    pushRecentEntry(QStringLiteral("/nowhere/kept.png"), recentCat(RecentImages));
    // With unsaved changes an open that got as far as loading would ask to save, so a count of
    // zero shows that the missing file is noticed first.
    q.w.document().documentDirty = true;
    q.w.openRecentFile(gone);
    ASSERT_EQ(q.warnings.size(), 1);
    EXPECT_EQ(q.warnings.first(),
              QStringLiteral("File Not Found: This file could not be found:\n\n") + gone +
                  QStringLiteral("\n\nThe entry has been removed from the Open Recent list."));
    EXPECT_EQ(stored("recent/images"), QStringList{QStringLiteral("/nowhere/kept.png")});
    EXPECT_TRUE(stored("recent/other").isEmpty());
    EXPECT_EQ(q.saveQuestions, 0) << "nothing is opened, so nothing needs saving";

    q.warnings.clear();
    // The first argument is the entry as stored, the second the paths to look for. Two missing
    // files give one warning in the plural, and the result is true although no list holds this
    // entry.
    EXPECT_TRUE(
        q.w.pruneMissingRecent(QStringLiteral("a\nb"), {QStringLiteral("/no/a"), QStringLiteral("/no/b")}));
    ASSERT_EQ(q.warnings.size(), 1);
    EXPECT_TRUE(
        q.warnings.first().contains(QStringLiteral("These files could not be found:\n\n/no/a\n/no/b")));
}

TEST_F(RecentFilesTest, ChosenAndDroppedFilesGoToTheLoaderOfTheirKind) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("shot.png"));
    QImage picture(16, 12, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(png));
    // The file closes when the lambda returns, so the content is on disk before the window reads
    // it. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    const auto touch = [&](const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    };
    const QString project = touch(QStringLiteral("work.lvproj"), "LVPROJ01");
    const QString script = touch(QStringLiteral("path.lvsc"), "path_start\n");
    const QString video = touch(QStringLiteral("clip.mp4"), "not a picture");

    QuietWindow q;
    MainWindow& w = q.w;
    // An image: loaded, filed under images, shown.
    w.openDroppedFiles({png, project});
    EXPECT_TRUE(w.imageLoaded());
    EXPECT_EQ(w.document().sourceImage.width, 16);
    EXPECT_EQ(stored("recent/images").value(0), QFileInfo(png).absoluteFilePath());
    // The truncated project was dropped as the second file. Had it been opened too, its failure
    // would be recorded here, so only the first file was taken.
    EXPECT_TRUE(q.warnings.isEmpty());

    // A script applies to the open document: loaded as its flyby script, no save question, the image
    // stays.
    w.document().documentDirty = true;
    w.openRecentFile(script);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Loaded flyby script: path.lvsc"));
    EXPECT_EQ(w.document().flybyScript, QStringLiteral("path_start\n"));
    EXPECT_EQ(q.saveQuestions, 0);
    EXPECT_EQ(w.document().sourcePath, png);
    // A project goes to the project loader after the save question; this one is truncated, so the
    // reader's failure is reported and the document stays.
    w.openRecentFile(project);
    // The document is still marked dirty from the script step, which is why the question comes
    // now. The failed load leaves that mark in place, so the video below raises the count to 2.
    EXPECT_EQ(q.saveQuestions, 1);
    ASSERT_EQ(q.warnings.size(), 1);
    EXPECT_TRUE(q.warnings.first().startsWith(QStringLiteral("Open Project: Could not load project:\n")))
        << q.warnings.first().toStdString();
    EXPECT_EQ(w.document().sourcePath, png);
    // Any other file goes to the image loader, after the save question, and its failure is reported.
    w.openDroppedFiles({video});
    EXPECT_EQ(q.saveQuestions, 2);
    ASSERT_EQ(q.warnings.size(), 2);
    EXPECT_TRUE(q.warnings.last().startsWith(QStringLiteral("Open Image: Could not load image:\n")))
        << q.warnings.last().toStdString();
    EXPECT_EQ(w.document().sourcePath, png) << "the document stays as it was";
}

} // namespace
