// Autosave and recovery apart from the window: file names, the due times driven through a fake
// clock, writing under a lock, sessions that never delete each other's files, the start-up offer
// and what recovery reopens.
#include "documents/Autosave.h"

#include "TempSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <gtest/gtest.h>

#include <set>

namespace {

// Google Test builds a new fixture object for each test, so every TEST_F gets its own settings
// member. The autosave folder lies under settings.root(), which the first test asserts, so the
// member has to stay alive for as long as a test touches autosave files.
class AutosaveTest : public ::testing::Test {
protected:
    // Runs once before the first fixture object is built, so the application object is in place
    // before any settings member is constructed.
    static void SetUpTestSuite() { lvtest::ensureApp(); }
    lvtest::TempSettings settings;
};

// Builds a project with no images, only a flyby script and three header entries. Tests that must
// tell two autosaves apart pass different source paths and read kKeySourcePath back from the file.
lvproj::Project slimProject(const QString& sourcePath = QStringLiteral("/img/m16.xisf")) {
    lvproj::Project p;
    p.flybyScript = QStringLiteral("path_start version=1 fps=24 pos=0.5,0.5 zoom=1\n");
    p.header.insert(QLatin1String(autosave::kKeySlim), QStringLiteral("1"));
    p.header.insert(QLatin1String(autosave::kKeyTime), QStringLiteral("2026-03-05T15:07:00"));
    p.header.insert(QLatin1String(autosave::kKeySourcePath), sourcePath);
    return p;
}

// Probes whether anyone holds the lock beside the given file by trying to take it without waiting.
// A second QLockFile in the same process is refused too, so this also detects sessions of the
// running test. A successful probe creates and then removes the .lock file, so any check that the
// lock file is gone must come before this call.
bool canLock(const QString& file) {
    QLockFile lock(file + QStringLiteral(".lock"));
    // Zero switches off expiry by age, so a held lock is not broken merely because it is old.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) return false;
    lock.unlock();
    return true;
}

// Opening with WriteOnly truncates, so an existing file is replaced by the given bytes. The ASSERT
// leaves only this helper, not the calling test. The bytes are flushed when f is destroyed at the
// end.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST_F(AutosaveTest, NamesRoundTripThroughTheFileName) {
    const QString folder = autosave::dir();
    ASSERT_FALSE(folder.isEmpty());
    // Guards all file tests below: they write and delete in this folder, so it must be inside the
    // temporary root and not in the real user's settings.
    EXPECT_TRUE(folder.startsWith(settings.root()));
    struct Case {
        const char* name;
        QString projectPath;
        QString file;
        QString projectName;
    };
    // Only the last suffix of the project file is dropped: /p/a.b.lvproj gives a.b, not a. An
    // empty project path gives the bare name without a dash, which reads back as an empty project
    // name.
    const Case kCases[] = {
        {"named project", "D:/somewhere/M16flyby.lvproj", "lvAutosave-M16flyby.tmp", "M16flyby"},
        {"unlinked document", "", "lvAutosave.tmp", ""},
        {"dots in the project name", "/p/a.b.lvproj", "lvAutosave-a.b.tmp", "a.b"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString file = autosave::fileFor(c.projectPath);
        EXPECT_EQ(file, folder + QLatin1Char('/') + c.file);
        EXPECT_EQ(autosave::projectNameOf(file), c.projectName);
        // The session-unique variant carries the same project name.
        const QString own = autosave::sessionFileFor(c.projectPath, QStringLiteral("4242_3"));
        // The session tag goes between the fixed stem and the project name, joined by a tilde.
        // projectNameOf() has to skip it, otherwise a recovery offer would show 4242_3 as part of
        // the name.
        EXPECT_TRUE(QFileInfo(own).fileName().startsWith(QStringLiteral("lvAutosave~4242_3")));
        EXPECT_TRUE(own.endsWith(QStringLiteral(".tmp")));
        EXPECT_EQ(autosave::projectNameOf(own), c.projectName);
    }
    // A foreign prefix and a dash with no name after it both give an empty string. That is also
    // the result for an unlinked autosave, so an empty name does not prove that the file is an
    // autosave.
    EXPECT_EQ(autosave::projectNameOf(QStringLiteral("/x/other-M16.tmp")), QString());
    EXPECT_EQ(autosave::projectNameOf(QStringLiteral("/x/lvAutosave-.tmp")), QString());
}

TEST_F(AutosaveTest, RecoveredNamesCountUpOnCollision) {
    const QString folder = settings.root() + QStringLiteral("/rec");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The empty name stands for work that had no project; its recovered file drops the dash as
    // well as the name.
    for (const QString& name : {QStringLiteral("M16flyby"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        const QString base =
            name.isEmpty() ? QStringLiteral("lvRecovered") : QStringLiteral("lvRecovered-") + name;
        // recoveredPath() only picks a free name and creates nothing, which is why the test must
        // touch the path itself before the next call can collide.
        QString path = autosave::recoveredPath(folder, name);
        EXPECT_EQ(path, folder + QLatin1Char('/') + base + QStringLiteral(".lvproj"));
        touch(path);
        path = autosave::recoveredPath(folder, name);
        EXPECT_EQ(path, folder + QLatin1Char('/') + base + QStringLiteral("-01.lvproj"));
        // Takes every numbered name. The two-string arg() fills %1 and %2 together, then the
        // second arg() fills %3 padded to two digits, so i = 7 gives -07.
        for (int i = 1; i <= 99; ++i)
            touch(QStringLiteral("%1/%2-%3.lvproj").arg(folder, base).arg(i, 2, 10, QLatin1Char('0')));
        // Only the date part is compared, because the time that follows depends on the moment of
        // the call.
        path = QFileInfo(autosave::recoveredPath(folder, name)).fileName();
        // All numbered names taken: a date and time suffix.
        EXPECT_TRUE(path.startsWith(base + QLatin1Char('-') + QDate::currentDate().toString("yyyyMMdd")))
            << path.toStdString();
    }
}

// The steps share one session and build on each other, so their order matters: each write moves
// the point from which later steps are measured.
TEST_F(AutosaveTest, FirstSaveAfter90SecondsThenEveryIntervalAndSkipsKeepTheClock) {
    qint64 now = 0;
    // The clock captures now by reference, so assigning to now moves the session's time in
    // milliseconds without waiting. restartClock() then starts counting from 0.
    autosave::Session session([&now] { return now; });
    session.restartClock();
    int writes = 0;
    // Counts the attempts that tick() really makes and then performs a real write. A tick that
    // reports NotDue or NotReady must leave the count unchanged.
    auto write = [&](QString* error) {
        ++writes;
        return session.write(QString(), slimProject(), error);
    };
    using R = autosave::Session::TickResult;
    struct Step {
        const char* name;
        qint64 at;
        bool ready;
        R want;
        int writesAfter;
    };
    // The write at 110000 becomes the new starting point. At 200001 more than 90 s have passed
    // since then, yet nothing is due, because the short delay applies only before the first write.
    // With 10 minutes, or 600000 ms, the next due time is exactly 710000, where an unready
    // document gives NotReady instead of NotDue. The write at 730000 restarts the count, so 750000
    // is only 20 s in.
    const Step kSteps[] = {
        {"not due before 90 s", 45000, true, R::NotDue, 0},
        {"a clean document is never written", 95000, false, R::NotReady, 0},
        {"first save at the first ready tick after 90 s", 110000, true, R::Written, 1},
        {"after it the 10-minute interval applies", 110000 + 90001, true, R::NotDue, 1},
        {"still not due just before the interval", 110000 + 599999, true, R::NotDue, 1},
        {"not ready when due", 110000 + 600000, false, R::NotReady, 1},
        // The skipped tick did not restart the clock: the next ready tick writes at once.
        {"written at the next ready tick", 110000 + 620000, true, R::Written, 2},
        {"clock restarted by the write", 110000 + 620000 + 20000, true, R::NotDue, 2},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        now = s.at;
        // The second argument is the interval in minutes.
        EXPECT_EQ(session.tick(s.ready, 10, write), s.want);
        EXPECT_EQ(writes, s.writesAfter);
    }
    // A reset brings back the short first delay.
    session.reset();
    EXPECT_TRUE(session.path().isEmpty());
    // dueAfter() takes the elapsed milliseconds and the interval in minutes. After a reset the
    // 60-minute interval is not used yet: 89999 is too early and 90000 is due, so the limit itself
    // counts as due.
    EXPECT_FALSE(session.dueAfter(89999, 60));
    EXPECT_TRUE(session.dueAfter(90000, 60));

    // A failed write also restarts the clock.
    now += 90000;
    // The writer passed to tick() decides the outcome: returning false becomes Failed, whatever
    // the session's own write() would have done.
    EXPECT_EQ(session.tick(true, 10,
                           [](QString* e) {
                               *e = QStringLiteral("disk full");
                               return false;
                           }),
              R::Failed);
    now += 20000;
    // Only 20 s have passed since the failure, less than either delay. Without the restart, more
    // than 90 s would have gone by since the reset, and a session still on its short delay would
    // try again on every tick.
    EXPECT_EQ(session.tick(true, 10, write), R::NotDue);
}

TEST_F(AutosaveTest, WriteIsSlimAtomicAndLocked) {
    autosave::Session session;
    QString error;
    ASSERT_TRUE(session.write(QStringLiteral("/w/M16flyby.lvproj"), slimProject(), &error))
        << error.toStdString();
    const QString file = session.path();
    // With no other file or lock in the way, the session takes the plain name and not the
    // session-unique one.
    EXPECT_EQ(file, autosave::fileFor(QStringLiteral("/w/M16flyby.lvproj")));
    // The data is first written to a .part file beside the target, and none may remain after a
    // successful write.
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
    EXPECT_FALSE(canLock(file)) << "the session does not hold its own lock";
    lvproj::Project back;
    // Loading the file again shows that the lock sits on a separate .lock file and does not keep
    // readers away from the autosave itself.
    ASSERT_TRUE(lvproj::load(file, back, &error)) << error.toStdString();
    EXPECT_EQ(back.images.size(), 0);
    EXPECT_EQ(autosave::headerValue(back, autosave::kKeySlim), QStringLiteral("1"));
    EXPECT_EQ(back.flybyScript, slimProject().flybyScript);

    // A writer failure keeps the previous autosave as it was.
    const QByteArray before = [&] {
        // Takes the exact bytes before the failing write, so that the later comparison would
        // notice even a partial change.
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // A directory now stands where the .part file has to be created, so the write cannot open it.
    // The child directory keeps it from being removed as an empty one.
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral(".part/blocker")));
    lvproj::Project changed = slimProject();
    changed.flybyScript = QStringLiteral("changed\n");
    EXPECT_FALSE(session.write(QStringLiteral("/w/M16flyby.lvproj"), changed, &error));
    EXPECT_FALSE(error.isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // Closed before the next write, which deletes this file: Windows refuses to delete a file that
    // is still open.
    f.close();
    QDir(file + QStringLiteral(".part")).removeRecursively();

    // Linking to another project moves the autosave; the old one goes.
    ASSERT_TRUE(session.write(QStringLiteral("/w/Other.lvproj"), slimProject(), &error));
    EXPECT_EQ(QFileInfo(session.path()).fileName(), QStringLiteral("lvAutosave-Other.tmp"));
    EXPECT_FALSE(QFileInfo::exists(file));
    // The file is gone and so is its lock; a session that moves to a new name must not keep the
    // old one reserved.
    EXPECT_TRUE(canLock(file));

    // Reset deletes the file and releases the lock.
    const QString other = session.path();
    session.reset();
    EXPECT_TRUE(session.path().isEmpty());
    EXPECT_FALSE(session.holdsLock());
    EXPECT_FALSE(QFileInfo::exists(other));
    // Has to come before canLock(), which removes the lock file itself after a successful probe
    // and would hide one left behind.
    EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral(".lock")));
    EXPECT_TRUE(canLock(other));
}

// Both sessions want the same plain file name. The first gets it; the second has to move to a name
// of its own that still carries the same project name.
TEST_F(AutosaveTest, TwoSessionsNeverDeleteEachOthersFiles) {
    struct Case {
        const char* name;
        QString project;
    };
    const Case kCases[] = {{"both unlinked", QString()}, {"same project base name", "/a/M16.lvproj"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that each case starts with unused sessions. The resets at
        // the end of a case free the names again.
        autosave::Session first, second;
        QString error;
        ASSERT_TRUE(first.write(c.project, slimProject(QStringLiteral("/first.png")), &error));
        ASSERT_TRUE(second.write(c.project, slimProject(QStringLiteral("/second.png")), &error))
            << error.toStdString();
        EXPECT_NE(first.path(), second.path());
        // The recovery offer takes the project name from the file, so the fallback name must not
        // lose it.
        EXPECT_EQ(autosave::projectNameOf(second.path()), autosave::projectNameOf(first.path()));
        // Writing again keeps each to its own file.
        ASSERT_TRUE(second.write(c.project, slimProject(QStringLiteral("/second.png")), &error));
        lvproj::Project back;
        ASSERT_TRUE(lvproj::load(first.path(), back));
        // The source path tells the two autosaves apart: /second.png here would mean that the
        // second session had written over the first one's file.
        EXPECT_EQ(autosave::headerValue(back, autosave::kKeySourcePath), QStringLiteral("/first.png"));

        const QString firstFile = first.path();
        // The second session goes first while the other is still live, so a clean-up that worked
        // by project name instead of by own path would be caught here.
        second.reset();
        EXPECT_TRUE(QFileInfo::exists(firstFile));
        EXPECT_FALSE(canLock(firstFile)) << "the second session released the first one's lock";
        first.reset();
        EXPECT_FALSE(QFileInfo::exists(firstFile));
    }
}

TEST_F(AutosaveTest, AnOrphanedAutosaveIsNotOverwritten) {
    // Left by a session that crashed: file without a live lock.
    const QString orphan = autosave::fileFor(QString());
    touch(orphan, "left by a crash");
    autosave::Session session;
    QString error;
    ASSERT_TRUE(session.write(QString(), slimProject(), &error)) << error.toStdString();
    EXPECT_NE(session.path(), orphan);
    // The orphan is read after the reset, so the check covers both the write and the deletion of
    // the session's own file.
    session.reset();
    QFile f(orphan);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("left by a crash"));
}

TEST_F(AutosaveTest, RecoveryOffersOrphansNewestFirstAndSkipsLiveSessions) {
    // Three orphans of different ages, an unreadable one and a live session's autosave.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    // Saves an autosave without any lock, as a crashed session would leave it once its lock is
    // dead. A higher ageOrder means a newer file: 1 is 59 minutes old, 3 is 57. An empty time
    // removes the header entry.
    auto orphan = [&](const QString& project, int ageOrder, const QByteArray& time) {
        lvproj::Project p = slimProject(QStringLiteral("/img/") + project + QStringLiteral(".png"));
        if (time.isEmpty())
            p.header.remove(QLatin1String(autosave::kKeyTime));
        else
            p.header.insert(QLatin1String(autosave::kKeyTime), QString::fromLatin1(time));
        const QString file = autosave::fileFor(project.isEmpty() ? QString() : project + ".lvproj");
        EXPECT_TRUE(lvproj::save(file, p));
        QFile f(file);
        f.open(QIODevice::ReadWrite);
        // Must follow the save, which sets the modification time to now. The file has to be open
        // for this call, and ReadWrite opens it without truncating.
        f.setFileTime(base.addSecs(ageOrder * 60), QFileDevice::FileModificationTime);
        return file;
    };
    const QString oldest = orphan(QStringLiteral("Oldest"), 1, "2026-03-05T15:07:00");
    // Has no recorded time, so its place between the other two can only come from the file's
    // modification time.
    const QString middle = orphan(QStringLiteral("Middle"), 2, "");
    const QString newest = orphan(QString(), 3, "2026-03-06T09:30:00");
    const QString broken = autosave::fileFor(QStringLiteral("Broken.lvproj"));
    touch(broken, "not a project");
    // Belongs to this same process and holds its lock throughout, so both recovery runs below must
    // pass it over.
    autosave::Session live;
    ASSERT_TRUE(live.write(QStringLiteral("Live.lvproj"), slimProject()));

    QStringList asked;
    QStringList reported;
    QString recoveredName;
    QString recoveredSource;
    // The three callbacks ask the user, reopen a project and report a problem. Each readable
    // orphan leads to one question; Discard deletes it and moves on, while Recover reopens it and
    // ends the round.
    const int recovered = autosave::offerRecovery(
        [&](const QString& text, const QString& informative) {
            EXPECT_TRUE(informative.startsWith(QStringLiteral("Recovering reopens the images")));
            asked << text;
            // The text is appended before the size is tested, so the first question is answered
            // with Discard and the second with Recover.
            return asked.size() == 1 ? autosave::Answer::Discard : autosave::Answer::Recover;
        },
        [&](const lvproj::Project& r, const QString& name) {
            recoveredName = name;
            recoveredSource = autosave::headerValue(r, autosave::kKeySourcePath);
        },
        [&](const QString& text) { reported << text; });
    // Counts recovered projects only; the discarded one does not add to it.
    EXPECT_EQ(recovered, 1);
    ASSERT_EQ(asked.size(), 2);
    // Without a project name the text leaves out the "on ..." part and goes straight to the
    // recorded date.
    EXPECT_EQ(asked[0], QStringLiteral("Lumivista Studio did not close normally. Unsaved work from "
                                       "6 Mar 2026, 9:30 am was found."));
    // With a name but no recorded time, "from an earlier session" takes the place of the date. The
    // file time decides the order but is not shown to the user.
    EXPECT_EQ(asked[1], QStringLiteral("Lumivista Studio did not close normally. Unsaved work on Middle "
                                       "from an earlier session was found."));
    EXPECT_EQ(recoveredName, QStringLiteral("Middle"));
    EXPECT_EQ(recoveredSource, QStringLiteral("/img/Middle.png"));
    EXPECT_FALSE(QFileInfo::exists(newest)) << "discarded";
    EXPECT_FALSE(QFileInfo::exists(middle)) << "recovered";
    EXPECT_TRUE(QFileInfo::exists(oldest)) << "offers end with the recovery";
    EXPECT_TRUE(QFileInfo::exists(live.path())) << "a live session's autosave was touched";
    EXPECT_FALSE(canLock(live.path()));
    // The unreadable one is set aside, kept and reported.
    EXPECT_FALSE(QFileInfo::exists(broken));
    // The added suffix takes the file out of the autosave name pattern, so the next start neither
    // offers nor reports it again.
    EXPECT_TRUE(QFileInfo::exists(broken + QStringLiteral(".unreadable")));
    // Exactly one message is expected, holding the reason given by the loader and the new path, so
    // the user can find the file.
    EXPECT_EQ(
        reported,
        QStringList{QStringLiteral("Unsaved work from an earlier session could not be read (Not a Lumivista "
                                   "project (bad signature)). The autosave was set aside and kept as:\n\n") +
                    broken + QStringLiteral(".unreadable")});

    // The next start: the oldest is offered with its date, nothing else is reported.
    asked.clear();
    reported.clear();
    // A second call on the same folder stands for the next start. Only the oldest orphan is left,
    // and discarding it gives a count of 0.
    EXPECT_EQ(autosave::offerRecovery(
                  [&](const QString& text, const QString&) {
                      asked << text;
                      return autosave::Answer::Discard;
                  },
                  [](const lvproj::Project&, const QString&) { ADD_FAILURE() << "nothing to recover"; },
                  [&](const QString& text) { reported << text; }),
              0);
    EXPECT_EQ(asked, QStringList{QStringLiteral("Lumivista Studio did not close normally. Unsaved work on "
                                                "Oldest from 5 Mar 2026, 3:07 pm was found.")});
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(oldest));
    EXPECT_TRUE(QFileInfo::exists(live.path()));
    live.reset();
}

// Needs no fixture, because planRecovery() touches no files: it learns what exists through a
// callback.
TEST(AutosaveRecoveryPlan, ReopensWhatTheWorkWasBasedOn) {
    using P = autosave::RecoveryPlan;
    // Filled by position: the recorded paths, the replaced flag and the files that exist are the
    // input; everything from base onwards is the expected plan.
    struct Case {
        const char* name;
        QString project, source, starless, stars, depth;
        bool imageReplaced;
        std::set<QString> present;
        P::Base base;
        QString basePath, starsPath, missingImage, depthPath, missingDepth;
    };
    // An existing project wins over the source image unless the image was replaced and the new one
    // exists: with the flag set, /new.png present gives Image and /new.png absent gives Project. A
    // pair needs both files; the starless file alone is opened as a plain image. If nothing is
    // left, missingImage names the project before the source. The depth map is settled separately
    // and ends up in either depthPath or missingDepth.
    const Case kCases[] = {
        {"project",
         "/p.lvproj",
         "",
         "",
         "",
         "",
         false,
         {"/p.lvproj"},
         P::Project,
         "/p.lvproj",
         "",
         "",
         "",
         ""},
        {"image saved as a project reopens the project",
         "/p.lvproj",
         "/a.png",
         "",
         "",
         "",
         false,
         {"/p.lvproj", "/a.png"},
         P::Project,
         "/p.lvproj",
         "",
         "",
         "",
         ""},
        {"work carried to a new image reopens the image",
         "/p.lvproj",
         "/new.png",
         "",
         "",
         "",
         true,
         {"/p.lvproj", "/new.png"},
         P::Image,
         "/new.png",
         "",
         "",
         "",
         ""},
        {"carried, new image gone: the project",
         "/p.lvproj",
         "/new.png",
         "",
         "",
         "",
         true,
         {"/p.lvproj"},
         P::Project,
         "/p.lvproj",
         "",
         "",
         "",
         ""},
        {"pair",
         "",
         "",
         "/sl.tif",
         "/st.tif",
         "",
         false,
         {"/sl.tif", "/st.tif"},
         P::Pair,
         "/sl.tif",
         "/st.tif",
         "",
         "",
         ""},
        {"pair without its stars file",
         "",
         "",
         "/sl.tif",
         "/st.tif",
         "",
         false,
         {"/sl.tif"},
         P::Image,
         "/sl.tif",
         "",
         "",
         "",
         ""},
        {"source", "", "/a.png", "", "", "", false, {"/a.png"}, P::Image, "/a.png", "", "", "", ""},
        {"nothing left: names the project",
         "/p.lvproj",
         "/a.png",
         "",
         "",
         "",
         false,
         {},
         P::Nothing,
         "",
         "",
         "/p.lvproj",
         "",
         ""},
        {"nothing left: names the source",
         "",
         "/a.png",
         "",
         "",
         "",
         false,
         {},
         P::Nothing,
         "",
         "",
         "/a.png",
         "",
         ""},
        {"depth map present",
         "",
         "/a.png",
         "",
         "",
         "/d.png",
         false,
         {"/a.png", "/d.png"},
         P::Image,
         "/a.png",
         "",
         "",
         "/d.png",
         ""},
        {"depth map missing",
         "",
         "/a.png",
         "",
         "",
         "/d.png",
         false,
         {"/a.png"},
         P::Image,
         "/a.png",
         "",
         "",
         "",
         "/d.png"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvproj::Project r;
        // Unused paths are stored as empty strings instead of being left out, so the plan must
        // treat an empty value as not recorded. The replaced flag, in contrast, is inserted only
        // when it is set.
        r.header.insert(QLatin1String(autosave::kKeyProjectPath), c.project);
        r.header.insert(QLatin1String(autosave::kKeySourcePath), c.source);
        r.header.insert(QLatin1String(autosave::kKeyStarlessPath), c.starless);
        r.header.insert(QLatin1String(autosave::kKeyStarsPath), c.stars);
        r.header.insert(QLatin1String(autosave::kKeyDepthMapPath), c.depth);
        if (c.imageReplaced) r.header.insert(QLatin1String(autosave::kKeyImageReplaced), QStringLiteral("1"));
        // The set plays the part of the file system. An empty path is in none of the sets and so
        // never exists.
        const P plan = autosave::planRecovery(r, [&](const QString& p) { return c.present.count(p) > 0; });
        EXPECT_EQ(plan.base, c.base);
        EXPECT_EQ(plan.basePath, c.basePath);
        EXPECT_EQ(plan.starsPath, c.starsPath);
        EXPECT_EQ(plan.missingImage, c.missingImage);
        EXPECT_EQ(plan.depthMapPath, c.depthPath);
        EXPECT_EQ(plan.missingDepth, c.missingDepth);
    }
}

TEST_F(AutosaveTest, ALockNamingThisProcessFromAnEarlierRunIsStale) {
    // Where process ids repeat (containers), a crashed run's lock names this very process.
    struct Case {
        const char* name;
        bool liveSessionHoldsIt; // this process really holds the lock
        // Also serves as the expected number of offers, since the one offer made is answered with
        // Recover.
        int recovered;
    } const kCases[] = {
        {"left by an earlier run with our id", false, 1},
        {"held by a session of this process", true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Declared outside the branch so that a real lock is still held when the recovery runs.
        autosave::Session live;
        QString file;
        if (c.liveSessionHoldsIt) {
            ASSERT_TRUE(live.write(QStringLiteral("Crashed.lvproj"), slimProject()));
            file = live.path();
        } else {
            file = autosave::fileFor(QStringLiteral("Crashed.lvproj"));
            ASSERT_TRUE(lvproj::save(file, slimProject()));
            // The lock file exactly as a run with this process id writes it.
            QLockFile lock(file + QStringLiteral(".lock"));
            // Lets QLockFile write its own format with this process's id, so the test does not
            // depend on how a lock file is laid out.
            ASSERT_TRUE(lock.tryLock(0));
            QFile lockFile(file + QStringLiteral(".lock"));
            ASSERT_TRUE(lockFile.open(QIODevice::ReadOnly));
            // Read while the lock is held, because unlock() deletes the file. It is closed before
            // that, as Windows would not delete it while open.
            const QByteArray contents = lockFile.readAll();
            lockFile.close();
            lock.unlock();
            // Puts the same bytes back with no QLockFile behind them. The id in it belongs to a
            // running process, this one, so checking whether the process is alive would wrongly
            // call the lock live.
            touch(file + QStringLiteral(".lock"), contents);
        }
        int offered = 0;
        // The report callback is left out here, so it is optional.
        const int recovered = autosave::offerRecovery(
            [&](const QString&, const QString&) {
                ++offered;
                return autosave::Answer::Recover;
            },
            [](const lvproj::Project&, const QString&) {});
        EXPECT_EQ(recovered, c.recovered);
        EXPECT_EQ(offered, c.recovered);
        // The recovered orphan is removed, while the autosave of the live session stays.
        EXPECT_EQ(QFileInfo::exists(file), c.liveSessionHoldsIt);
        live.reset();
    }
}

// The callback answers only whether a file exists, so the plan cannot know that a project is
// damaged. It still chooses the project and names in advance the image to open if loading fails.
TEST(AutosaveRecoveryPlan, ADamagedProjectFallsBackToTheRecordedImage) {
    struct Case {
        const char* name;
        // The project is present in each case, which keeps the base at Project; only the images
        // vary. The source image is preferred over the starless file, and with neither there the
        // fallback is empty.
        QStringList present;
        QString fallback;
    } const kCases[] = {
        {"source image there", {"/p/a.lvproj", "/img/src.png", "/img/sl.xisf"}, "/img/src.png"},
        {"only the starless file", {"/p/a.lvproj", "/img/sl.xisf"}, "/img/sl.xisf"},
        {"no image left", {"/p/a.lvproj"}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvproj::Project r;
        r.header.insert(QLatin1String(autosave::kKeyProjectPath), QStringLiteral("/p/a.lvproj"));
        r.header.insert(QLatin1String(autosave::kKeySourcePath), QStringLiteral("/img/src.png"));
        r.header.insert(QLatin1String(autosave::kKeyStarlessPath), QStringLiteral("/img/sl.xisf"));
        const autosave::RecoveryPlan plan =
            autosave::planRecovery(r, [&c](const QString& p) { return c.present.contains(p); });
        EXPECT_EQ(plan.base, autosave::RecoveryPlan::Project);
        EXPECT_EQ(plan.fallbackImagePath, c.fallback);
    }
}
