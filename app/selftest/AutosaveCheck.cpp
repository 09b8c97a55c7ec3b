// The check behind --selftest-autosave: autosave names, guards, due times, slim files, recovery of
// settings, reset and the session's lock, on a real image in a hidden window.
#include "selftest/WindowChecks.h"
#include "startools/StarPairController.h"
#include "window/MainWindow.h"

#include "AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLockFile>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

// Runs numbered steps against one window and returns how many expectations failed. The steps share
// the document, the autosave session and the preferences, so their order matters: several of them
// start from what an earlier one left. Most failures are only counted, but a failed image load or
// a failed write in step 8 ends the run early. `report` may be null, in which case only the count
// is kept.
int checkAutosave(MainWindow& w, const QString& path, QString* report) {
    int failures = 0;
    auto fail = [&](const QString& message) {
        ++failures;
        if (report) *report += message + QLatin1Char('\n');
    };
    // Adds a line to the report without counting a failure.
    auto info = [&](const QString& message) {
        if (report) *report += message + QLatin1Char('\n');
    };
    const bool savedEnabled = appcfg::autosaveEnabled();
    // The steps below switch the user's autosave preference on and off. The destructor puts the
    // old value back on every return path, including the early ones.
    struct RestorePreference {
        bool value;
        ~RestorePreference() { appcfg::setAutosaveEnabled(value); }
    } restore{savedEnabled};
    appcfg::setAutosaveEnabled(true);

    // 1. The image.
    w.loadImageFromPath(path);
    // Later steps compare file sizes and load a depth map against this image, so nothing further
    // is tried without it.
    if (w.document().sourceImage.width < 1 || w.document().sourceImage.height < 1 ||
        w.document().sourceImage.channels < 1) {
        if (report) *report += QStringLiteral("  could not load %1\n").arg(path);
        return 1;
    }

    // 2. Names.
    const QString unnamed = autosave::fileFor(QString());
    const QString named = autosave::fileFor(QStringLiteral("D:/somewhere/M16flyby.lvproj"));
    if (!QFileInfo(unnamed).fileName().startsWith(QLatin1String(autosave::kPrefix)))
        fail(QStringLiteral("  the unnamed autosave is not called lvAutosave*"));
    if (QFileInfo(named).fileName() != QStringLiteral("lvAutosave-M16flyby.tmp"))
        fail(QStringLiteral("  a named project autosaves to %1").arg(QFileInfo(named).fileName()));
    if (autosave::projectNameOf(named) != QStringLiteral("M16flyby"))
        fail(QStringLiteral("  the project name does not survive a round trip through the file name"));
    if (!autosave::projectNameOf(unnamed).isEmpty())
        fail(QStringLiteral("  an unnamed document reports a project name"));

    // 3. Guards.
    w.document().documentDirty = false;
    if (w.canAutosaveNow()) fail(QStringLiteral("  autosaved a document with no unsaved changes"));
    w.document().documentDirty = true;
    if (!w.canAutosaveNow())
        fail(QStringLiteral("  refused to autosave a dirty document with nothing in the way"));
    // The question is asked inside the callback because the window counts as busy only while
    // busyRun is running it.
    w.busyRun([&] {
        if (w.canAutosaveNow()) fail(QStringLiteral("  autosaved while a render or export owned the app"));
    });
    appcfg::setAutosaveEnabled(false);
    if (w.canAutosaveNow()) fail(QStringLiteral("  autosaved with the preference turned off"));

    // 4. First save and interval.
    appcfg::setAutosaveEnabled(true);
    // An interval of 60 minutes is 3600000 ms, far above the first-save delay, so the probe times
    // below can tell which of the two rules is in force.
    appcfg::setAutosaveMinutes(60);
    w.resetAutosave();
    w.document().documentDirty = true;
    // An empty session path means that no autosave has been written since the reset, which is the
    // state the first-save rule applies to.
    if (!w.documentCommands().autosaveSession.path().isEmpty()) {
        fail(QStringLiteral("  a file already existed - the first-save rule is untested here"));
    } else {
        // The first save is expected after 90 s: 45000 ms is too early, and 90001 ms is just past
        // it.
        if (w.autosaveDueAfter(45000))
            fail(QStringLiteral("  the first save is due before its own delay elapsed"));
        if (!w.autosaveDueAfter(90001))
            fail(QStringLiteral("  the first save waits for the %1-minute interval instead of %2 s")
                     .arg(60)
                     .arg(90));
    }
    QString error;
    // A real write moves the session from the first-save delay to the interval. The same 90001 ms
    // that was due above must now be too early, and only the full 3600000 ms is due.
    if (!w.autosaveNow(&error)) {
        fail(QStringLiteral("  could not write the file the interval rule needs"));
    } else {
        if (w.autosaveDueAfter(90001))
            fail(
                QStringLiteral("  after the first save it still uses the short fuse, ignoring the interval"));
        if (!w.autosaveDueAfter(3600000))
            fail(QStringLiteral("  a write is not due even after a full interval"));
    }

    // 5. A skipped tick keeps the clock running.
    w.document().documentDirty = true;
    w.documentCommands().autosaveSession.restartClock();
    // The pause makes t0 clearly larger than zero. Without it a restarted clock could read the
    // same as t0, and the comparison below could not notice the restart.
    QThread::msleep(30);
    const qint64 t0 = w.documentCommands().autosaveSession.elapsedMs();
    // The tick arrives while the window is busy, so it has to be skipped. Had it restarted the
    // clock, the elapsed time would drop back to near zero, below t0.
    w.busyRun([&] { w.onAutosaveTick(); });
    if (w.documentCommands().autosaveSession.elapsedMs() < t0)
        fail(QStringLiteral("  a skipped tick restarted the clock - every skip would cost a full interval"));

    // 6.
    appcfg::setAutosaveMinutes(10);

    // 7. An external depth map is recorded by path, never embedded; clearing it clears the path. The
    // stand-in map lives in a folder of its own, so parallel runs never share it.
    {
        QTemporaryDir mapDir;
        const QString mapPath = mapDir.filePath(QStringLiteral("lv_autosave_selftest_map.png"));
        QImage map(64, 48, QImage::Format_Grayscale8);
        for (int y = 0; y < map.height(); ++y) {
            uchar* row = map.scanLine(y);
            // The grey ramp stays within one byte: the last column is 4 * 63 = 252.
            for (int x = 0; x < map.width(); ++x) row[x] = uchar(4 * x);
        }
        if (!mapDir.isValid() || !map.save(mapPath, "PNG"))
            fail(QStringLiteral("  could not write a stand-in depth map"));
        // The map is smaller than the image: the self-test answers the size question with "Use rescaled".
        const StarToolPrompts savedPrompts = w.starPairs().prompts;
        w.starPairs().prompts.confirm = [](QWidget*, const QString&, const QString&, const QString&,
                                           const QString&, bool) { return true; };
        w.loadDepthMapFile(mapPath);
        w.starPairs().prompts = savedPrompts;
        w.document().documentDirty = true;
        QString mapError;
        if (!w.autosaveNow(&mapError)) {
            fail(QStringLiteral("  autosave with a depth map failed: %1").arg(mapError));
        } else {
            // The file is read back from disk, because only its contents show whether the map was
            // stored as a path or as pixels.
            lvproj::Project back;
            if (!lvproj::load(w.documentCommands().autosaveSession.path(), back, &mapError)) {
                fail(QStringLiteral("  could not read back the depth-map autosave"));
            } else {
                const QString recorded = autosave::headerValue(back, autosave::kKeyDepthMapPath);
                if (recorded != mapPath)
                    fail(QStringLiteral("  the depth map path was recorded as '%1'").arg(recorded));
                if (back.imageForRole(QStringLiteral("depthmap")))
                    fail(QStringLiteral("  the autosave embedded the depth map"));
                if (QFileInfo(w.documentCommands().autosaveSession.path()).size() >=
                    QFileInfo(path).size() / 4)
                    fail(QStringLiteral("  the autosave grew toward the image size - it embedded pixels"));
            }
        }
        // The map is cleared and a new autosave written, since the earlier file still holds the
        // path. In the new file the header value has to be empty.
        w.clearDepthMap();
        w.document().documentDirty = true;
        if (w.autosaveNow(&mapError)) {
            lvproj::Project back;
            if (lvproj::load(w.documentCommands().autosaveSession.path(), back, &mapError) &&
                !autosave::headerValue(back, autosave::kKeyDepthMapPath).isEmpty())
                fail(QStringLiteral("  clearing the depth map left its path in the autosave"));
        }
        QFile::remove(mapPath);
    }

    // 8. Slim write.
    const qint64 sourceSize = QFileInfo(path).size();
    // From here on the step examines the file itself, so a failed write or a missing file ends the
    // whole check.
    if (!w.autosaveNow(&error)) {
        fail(QStringLiteral("  the autosave failed: %1").arg(error));
        return failures;
    }
    const QString file = w.documentCommands().autosaveSession.path();
    if (!QFileInfo::exists(file)) {
        fail(QStringLiteral("  the autosave reported success but wrote no file"));
        return failures;
    }
    // The part file is the interim stage of a write, so it must be gone once autosaveNow has
    // reported success.
    if (QFileInfo::exists(file + QLatin1String(autosave::kPartSuffix)))
        fail(QStringLiteral("  the temporary .part file was left behind"));
    const qint64 autosaveSize = QFileInfo(file).size();
    info(QStringLiteral("  [size] autosave %1 KB, source image %2 KB")
             .arg(autosaveSize / 1024)
             .arg(sourceSize / 1024));
    // A quarter of the source file's size is the limit: for an 8 MB image the autosave has to stay
    // below 2 MB. Settings and paths need little room, whereas embedded pixels would push it past
    // the limit.
    if (autosaveSize >= sourceSize / 4)
        fail(QStringLiteral("  the autosave is %1 KB against a %2 KB image - it is embedding pixels")
                 .arg(autosaveSize / 1024)
                 .arg(sourceSize / 1024));
    {
        lvproj::Project back;
        if (!lvproj::load(file, back, &error)) {
            fail(QStringLiteral("  the autosave cannot be read back: %1").arg(error));
        } else {
            // Image entries may be listed as long as they carry no data. The loop stops at the
            // first one that does, so the failure is counted once.
            for (const lvproj::Image& image : back.images)
                if (!image.data.isEmpty()) {
                    fail(QStringLiteral("  the autosave embedded an image blob"));
                    break;
                }
            // As the file holds no pixels, this path is what ties it to its image, and it has to
            // match the loaded path exactly.
            const QString recorded = autosave::headerValue(back, autosave::kKeySourcePath);
            if (recorded != path) fail(QStringLiteral("  the source path was recorded as %1").arg(recorded));
            if (autosave::headerValue(back, autosave::kKeyTime).isEmpty())
                fail(QStringLiteral("  no timestamp was recorded"));
        }
    }

    // 9. Recovery of the script and a parameter.
    const QString script = QStringLiteral("path_start version=1 fps=24 pos=0.5,0.5 zoom=1\n"
                                          "waypoint pos=0.6,0.4 zoom=1.2 frames=33\n");
    w.document().flybyScript = script;
    w.document().params.parallaxAmount = 0.4321f;
    w.document().documentDirty = true;
    if (!w.autosaveNow(&error)) fail(QStringLiteral("  the second autosave failed: %1").arg(error));
    {
        lvproj::Project back;
        if (!lvproj::load(w.documentCommands().autosaveSession.path(), back, &error)) {
            fail(QStringLiteral("  could not re-read the autosave for the recovery check"));
        } else {
            // Both values are changed in memory before the recovery. Without this they would still
            // match the expected ones even if applyRecoveredProject restored nothing.
            w.document().flybyScript.clear();
            w.document().params.parallaxAmount = 0.1f;
            w.applyRecoveredProject(back);
            if (w.document().flybyScript != script)
                fail(QStringLiteral("  the flyby script did not survive recovery"));
            // The parameter is a float, and 0.4321 has no exact float form. The nearest one is off
            // by less than 2e-8, so a margin of 1e-6 accepts the rounding but not a lost or
            // shortened value.
            if (std::fabs(double(w.document().params.parallaxAmount) - 0.4321) > 1e-6)
                fail(QStringLiteral("  a parameter came back as %1, not 0.4321")
                         .arg(double(w.document().params.parallaxAmount)));
        }
    }

    // 10. Reset.
    w.document().documentDirty = true;
    if (!w.autosaveNow(&error))
        fail(QStringLiteral("  could not re-create the autosave for the reset check"));
    // The path is kept in a local because the reset empties the session's own, and the file's
    // removal could not be checked afterwards.
    const QString before = w.documentCommands().autosaveSession.path();
    w.resetAutosave();
    if (!before.isEmpty() && QFileInfo::exists(before))
        fail(QStringLiteral("  saving/loading/closing did not remove the autosave"));
    if (!w.documentCommands().autosaveSession.path().isEmpty())
        fail(QStringLiteral("  the reset left the session still pointing at a file"));

    // 11. Recovered names.
    {
        const QString folder = QDir::tempPath() + QStringLiteral("/lv_autosave_selftest");
        QDir dir(folder);
        dir.mkpath(QStringLiteral("."));
        // Files left by an earlier run would already occupy the plain names and shift the expected
        // numbering, so the folder is emptied first.
        for (const QString& entry : dir.entryList(QDir::Files)) dir.remove(entry);
        // Creates an empty file. Its existence is enough to make a name taken, and the QFile
        // closes when it goes out of scope.
        auto touch = [](const QString& p) {
            QFile f(p);
            f.open(QIODevice::WriteOnly);
        };
        QString got = autosave::recoveredPath(folder, QStringLiteral("M16flyby"));
        if (QFileInfo(got).fileName() != QStringLiteral("lvRecovered-M16flyby.lvproj"))
            fail(QStringLiteral("  first recovered name is %1").arg(QFileInfo(got).fileName()));
        touch(got);
        // The same request now meets an existing file, so the name gains a counter, starting at
        // -01.
        got = autosave::recoveredPath(folder, QStringLiteral("M16flyby"));
        if (QFileInfo(got).fileName() != QStringLiteral("lvRecovered-M16flyby-01.lvproj"))
            fail(QStringLiteral("  a colliding named recovery becomes %1").arg(QFileInfo(got).fileName()));
        // The unnamed series is numbered on its own: the M16flyby file in the folder does not push
        // the first unnamed recovery to -01.
        got = autosave::recoveredPath(folder, QString());
        if (QFileInfo(got).fileName() != QStringLiteral("lvRecovered.lvproj"))
            fail(QStringLiteral("  the unnamed recovery is %1").arg(QFileInfo(got).fileName()));
        touch(got);
        got = autosave::recoveredPath(folder, QString());
        if (QFileInfo(got).fileName() != QStringLiteral("lvRecovered-01.lvproj"))
            fail(QStringLiteral("  a colliding unnamed recovery becomes %1").arg(QFileInfo(got).fileName()));
        for (const QString& entry : dir.entryList(QDir::Files)) dir.remove(entry);
        dir.rmdir(folder);
    }

    // 12. The session holds its own lock, and gives it up on reset.
    w.document().documentDirty = true;
    const bool wrote = w.autosaveNow(&error);
    // The lock file's name comes from the session path, so it has to be built before the reset
    // clears that path.
    const QString lockPath =
        w.documentCommands().autosaveSession.path() + QLatin1String(autosave::kLockSuffix);
    if (wrote) {
        // A second lock object on the same file plays the part of another session. A stale time of
        // 0 keeps the lock's age from counting against it, and tryLock(0) answers at once instead
        // of waiting. Getting the lock here means that the session did not hold it, and the probe
        // then releases it again.
        QLockFile probe(lockPath);
        probe.setStaleLockTime(0);
        if (probe.tryLock(0)) {
            fail(QStringLiteral("  this session's own autosave lock is not held"));
            probe.unlock();
        }
    }
    w.resetAutosave();
    {
        // The same probe has to succeed now that the reset has given up the lock. It unlocks
        // afterwards so that the check itself leaves no lock behind.
        QLockFile probe(lockPath);
        probe.setStaleLockTime(0);
        if (!probe.tryLock(0))
            fail(QStringLiteral("  the lock was still held after the reset"));
        else
            probe.unlock();
    }
    return failures;
}
