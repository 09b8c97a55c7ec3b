// Autosave and recovery of unsaved work, apart from the window: the names of autosave files, the
// session that writes them under a lock, and the start-up offer of autosaves that a session left
// behind when it did not close normally.
//
// An autosave is a slim project (parameters, flyby script, depth model and the paths of the files
// the work is based on, no pixel data) in the folder "autosave" of the per-user data location,
// named "lvAutosave", then "-" and the linked project's base name when there is one, then ".tmp".
// It is written to a ".part" file first and moved over the previous autosave in one step. A lock
// file beside it (name + ".lock") says that a running session owns it; an autosave whose lock no
// running process holds is offered at the next start.
//
// Sessions never touch each other's files: a session writes only under a name whose lock it holds,
// and takes a session-unique name ("lvAutosave~<tag>" ...) when another session holds the ordinary
// one or an earlier session's autosave still waits there to be offered.
#pragma once

#include "documents/ProjectFile.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLockFile;

namespace autosave {

inline constexpr char kPrefix[] = "lvAutosave";
inline constexpr char kSuffix[] = ".tmp";
inline constexpr char kPartSuffix[] = ".part";
inline constexpr char kLockSuffix[] = ".lock";
inline constexpr char kRecoveredPrefix[] = "lvRecovered";
// The window's timer polls this often; a write happens only when one is due.
inline constexpr int kTickMs = 20000;
// The first autosave after the clock starts; later ones wait the interval setting.
inline constexpr qint64 kFirstDueMs = 90000;

// Header keys of the slim autosave project.
inline constexpr char kKeySlim[] = "standalone.autosave.slim";
inline constexpr char kKeyTime[] = "standalone.autosave.time";
inline constexpr char kKeyProjectPath[] = "standalone.autosave.projectPath";
inline constexpr char kKeySourcePath[] = "standalone.autosave.sourcePath";
inline constexpr char kKeyStarlessPath[] = "standalone.autosave.starlessPath";
inline constexpr char kKeyStarsPath[] = "standalone.autosave.starsPath";
inline constexpr char kKeyDepthMapPath[] = "standalone.autosave.depthMapPath";
// "1" when the open image is not the linked project's (work carried over to a new image): recovery
// then reopens the image rather than the project.
inline constexpr char kKeyImageReplaced[] = "standalone.autosave.imageReplaced";
inline constexpr char kKeyDepthMapName[] = "standalone.depthMapName";

// The autosave folder, created when missing; empty without a writable data location.
QString dir();
// The autosave file of a document linked to projectPath (empty: an unlinked document); empty
// when dir() is.
QString fileFor(const QString& projectPath);
// The session-unique variant of fileFor: "lvAutosave~<tag>-<base>.tmp" or "lvAutosave~<tag>.tmp".
QString sessionFileFor(const QString& projectPath, const QString& tag);
// The autosave files present, newest modification first; empty without a folder.
QStringList existingFiles();
// The project name an autosave file name carries ("lvAutosave-M16flyby.tmp" gives "M16flyby");
// empty for an unlinked document's autosave or a name without the prefix.
QString projectNameOf(const QString& autosaveFile);
// A path for a recovered project that does not exist yet: "lvRecovered[-name].lvproj" in folder
// (when it is an existing folder; else Documents, else home), then "-01" to "-99", then a date and
// time suffix.
QString recoveredPath(const QString& folder, const QString& name);

// The header value of key; empty when absent.
QString headerValue(const lvproj::Project& project, const char* key);
// The autosave's time as "d MMM yyyy, h:mm ap" (e.g. "5 Mar 2026, 3:07 pm"), or "an earlier
// session" when it has none that reads.
QString whenText(const lvproj::Project& autosave);
// The question and its informative text offering an autosave named name from when.
QString offerText(const QString& name, const QString& when);
QString offerInformativeText();

// What recovery reopens for an autosave, decided from its recorded paths and the files present.
struct RecoveryPlan {
    enum Base { Nothing, Project, Pair, Image };
    Base base = Nothing;
    QString basePath;     // the project, the image, or the starless file of the pair
    QString starsPath;    // the stars file of the pair
    QString depthMapPath; // the external depth map to load again; empty: none or missing
    QString missingImage; // recorded file that could not be found (no base reopened)
    QString missingDepth; // recorded depth map that could not be found
    // For a Project base: the recorded image to open instead when the project turns out to be
    // damaged (the source image, else the starless file); empty when neither is there.
    QString fallbackImagePath;
};
using FileExists = std::function<bool(const QString& path)>;
RecoveryPlan planRecovery(const lvproj::Project& autosave, const FileExists& exists = {});

// What an autosave may claim: small texts, no image read (a slim autosave holds none), and a depth
// model within the memory the machine can spare.
lvproj::LoadLimits readLimits();

// An autosave file as read for the offer.
struct Reading {
    bool readable = false; // out holds what could be read
    QStringList lost;      // what a damaged file could not give ("some settings", "the flyby path" ...)
    QString error;         // why nothing could be read
};
// Reads the autosave at file into out: whole, or what holds together of a damaged one (see
// lvproj::loadReadable). Never throws: running out of memory makes the file unreadable.
Reading read(const QString& file, lvproj::Project& out);

// The informative text of the offer of a damaged autosave: what could not be read, then the usual
// text.
QString damagedInformativeText(const QStringList& lost);

// Renames an autosave that cannot be read out of the way of later offers, keeping it:
// "<file>.unreadable", or "<file>.unreadable-2" ... when that is taken. Its ".part" companion is
// removed. Returns the new path; empty when it could not be renamed (it then stays where it is).
QString setAside(const QString& file);
// The message telling that the autosave file could not be read (reason) and where it was kept.
QString setAsideText(const QString& file, const QString& keptAs, const QString& reason);

// The start-up offer: goes through the autosave files newest first, skips those whose lock a
// running session holds, and asks about each of the others: a damaged one offers what could be
// read; one that cannot be read at all is set aside (renamed, kept) and reported through
// unreadable. Recover hands it to recover and ends the offers; Discard deletes it and goes on.
// Files are deleted or renamed only while this process holds their lock. Returns the number of
// autosaves recovered (0 or 1).
enum class Answer { Recover, Discard };
using AskRecover = std::function<Answer(const QString& text, const QString& informative)>;
using RecoverWork = std::function<void(const lvproj::Project& autosave, const QString& name)>;
using ReportUnreadable = std::function<void(const QString& text)>;
int offerRecovery(const AskRecover& ask, const RecoverWork& recover, const ReportUnreadable& unreadable = {});

// One session's autosave: its clock, its file and the lock it holds on it.
class Session {
public:
    // Milliseconds of a monotonic clock; tests replace it to drive time without waiting.
    using Clock = std::function<qint64()>;
    explicit Session(Clock clock = {});
    ~Session(); // releases the lock; the file stays (the session did not end cleanly)
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Replaces the clock (tests); restart it afterwards.
    void setClock(Clock clock) {
        if (clock) m_clock = std::move(clock);
    }
    // The clock counts from here.
    void restartClock();
    bool clockStarted() const { return m_clockStarted; }
    qint64 elapsedMs() const;

    // Whether elapsedMs since the clock started makes an autosave due: 90 s until the first
    // autosave after a reset, then intervalMinutes.
    bool dueAfter(qint64 elapsedMs, int intervalMinutes) const;

    enum class TickResult { NotReady, NotDue, Written, Failed };
    // One timer tick: nothing when not ready (the clock keeps running, so a waiting autosave is
    // written at the first ready tick) or not due; otherwise write, then restart the clock.
    TickResult tick(bool ready, int intervalMinutes, const std::function<bool(QString*)>& write);

    // Writes slim as the autosave of a document linked to projectPath. False with *error set when
    // there is no autosave folder, no name this session can hold, the write fails or the finished
    // file cannot replace the previous one (which then stays as it was).
    bool write(const QString& projectPath, const lvproj::Project& slim, QString* error = nullptr);

    // Deletes this session's autosave and its companions and releases the lock.
    void reset();
    // Forgets the written file without deleting it or releasing the lock (recovered work starts
    // its autosaves afresh, under the same name).
    void forget() { m_path.clear(); }

    // The last file written since the last reset; empty before.
    const QString& path() const { return m_path; }
    // The file this session holds the lock for; empty when none.
    const QString& claimedPath() const { return m_claimed; }
    bool holdsLock() const;

private:
    bool claim(const QString& projectPath, const QString& ordinary, QString* error);
    void release();

    Clock m_clock;
    qint64 m_clockStart = 0;
    bool m_clockStarted = false;
    QString m_path;
    QString m_claimed;    // the name whose lock m_lock holds
    QString m_claimedFor; // fileFor() of the project the name was claimed for
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace autosave
