#include "documents/Autosave.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

namespace autosave {
namespace {

// Session-unique names tried after the ordinary one.
constexpr int kSessionNameTries = 20;
// Marks a session-unique name: "lvAutosave" + this + tag, then "-" + project base name or nothing.
constexpr QChar kSessionMark = QLatin1Char('~');

// The lock files this process holds, by autosave name. A lock naming this process that is not
// among them was left by an earlier run that had the same process id (containers start every
// run with the same few ids) and is stale.
QSet<QString>& heldLocks() {
    static QSet<QString> held;
    return held;
}

std::unique_ptr<QLockFile> takeLock(const QString& file) {
    auto lock = std::make_unique<QLockFile>(file + QLatin1String(kLockSuffix));
    // Stale time 0: a lock never expires by age, only when the process it names is gone.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString app;
        if (lock->error() != QLockFile::LockFailedError || !lock->getLockInfo(&pid, &host, &app) ||
            pid != QCoreApplication::applicationPid() || host != QSysInfo::machineHostName() ||
            heldLocks().contains(file))
            return nullptr;
        if (!lock->removeStaleLockFile() || !lock->tryLock(0)) return nullptr;
    }
    heldLocks().insert(file);
    return lock;
}

// Releases a lock taken by takeLock (the lock file is removed).
void dropLock(std::unique_ptr<QLockFile>& lock, const QString& file) {
    if (!lock) return;
    lock->unlock();
    lock.reset();
    heldLocks().remove(file);
}

// A lock held while one autosave is offered.
struct OfferLock {
    QString file;
    std::unique_ptr<QLockFile> lock;
    ~OfferLock() { dropLock(lock, file); }
};

// Moves from onto to, replacing to in one step.
bool replaceFile(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), ec);
    return !ec;
}

} // namespace

QString dir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) return {};
    const QString path = base + QStringLiteral("/autosave");
    if (!QDir().mkpath(path)) return {};
    return path;
}

QString fileFor(const QString& projectPath) {
    const QString folder = dir();
    if (folder.isEmpty()) return {};
    const QString base = QFileInfo(projectPath).completeBaseName();
    if (base.isEmpty())
        return QStringLiteral("%1/%2%3").arg(folder, QLatin1String(kPrefix), QLatin1String(kSuffix));
    return QStringLiteral("%1/%2-%3%4").arg(folder, QLatin1String(kPrefix), base, QLatin1String(kSuffix));
}

QString sessionFileFor(const QString& projectPath, const QString& tag) {
    const QString folder = dir();
    if (folder.isEmpty()) return {};
    const QString base = QFileInfo(projectPath).completeBaseName();
    QString name = QLatin1String(kPrefix) + kSessionMark + tag;
    if (!base.isEmpty()) name += QLatin1Char('-') + base;
    return folder + QLatin1Char('/') + name + QLatin1String(kSuffix);
}

QStringList existingFiles() {
    const QString folder = dir();
    if (folder.isEmpty()) return {};
    const QDir d(folder);
    // A ".part" alone is an autosave killed after it was written and before it replaced the one
    // before (or took its place, the first time): it stands for the autosave it was to become.
    const QString pattern = QStringLiteral("%1*%2").arg(QLatin1String(kPrefix), QLatin1String(kSuffix));
    const QFileInfoList entries =
        d.entryInfoList({pattern, pattern + QLatin1String(kPartSuffix)}, QDir::Files, QDir::Time);
    QStringList out;
    for (const QFileInfo& e : entries) {
        QString file = e.absoluteFilePath();
        if (file.endsWith(QLatin1String(kPartSuffix))) file.chop(qsizetype(sizeof(kPartSuffix)) - 1);
        if (!out.contains(file)) out << file;
    }
    return out;
}

QString projectNameOf(const QString& autosaveFile) {
    QString c = QFileInfo(autosaveFile).completeBaseName();
    const QString prefix = QLatin1String(kPrefix);
    if (!c.startsWith(prefix)) return {};
    if (c.size() > prefix.size() && c.at(prefix.size()) == kSessionMark) {
        // A session-unique name: the tag runs to the "-" before the project name, or to the end.
        const int dash = c.indexOf(QLatin1Char('-'), prefix.size());
        return dash < 0 ? QString() : c.mid(dash + 1);
    }
    if (c.size() <= prefix.size() + 1) return {};
    return c.mid(prefix.size() + 1);
}

QString recoveredPath(const QString& folder, const QString& name) {
    QString d = folder;
    if (d.isEmpty() || !QFileInfo(d).isDir()) {
        d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (d.isEmpty()) d = QDir::homePath();
    }
    const QString base = name.isEmpty() ? QLatin1String(kRecoveredPrefix)
                                        : QStringLiteral("%1-%2").arg(QLatin1String(kRecoveredPrefix), name);
    const QString first = QStringLiteral("%1/%2.lvproj").arg(d, base);
    if (!QFileInfo::exists(first)) return first;
    for (int i = 1; i <= 99; ++i) {
        const QString candidate =
            QStringLiteral("%1/%2-%3.lvproj").arg(d, base).arg(i, 2, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(candidate)) return candidate;
    }
    return QStringLiteral("%1/%2-%3.lvproj")
        .arg(d, base, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
}

QString headerValue(const lvproj::Project& project, const char* key) {
    return project.header.value(QLatin1String(key));
}

QString whenText(const lvproj::Project& autosave) {
    const QDateTime time = QDateTime::fromString(headerValue(autosave, kKeyTime), Qt::ISODate);
    if (!time.isValid()) return QStringLiteral("an earlier session");
    // English month names and a lower-case am/pm whatever the user's locale.
    return QLocale::c().toString(time, QStringLiteral("d MMM yyyy, h:mm ap"));
}

QString offerText(const QString& name, const QString& when) {
    if (!name.isEmpty())
        return QStringLiteral(
                   "Lumivista Studio did not close normally. Unsaved work on %1 from %2 was found.")
            .arg(name, when);
    return QStringLiteral("Lumivista Studio did not close normally. Unsaved work from %1 was found.")
        .arg(when);
}

QString offerInformativeText() {
    return QStringLiteral(
        "Recovering reopens the images this work was based on and restores your settings, flyby path and "
        "depth model. Discarding deletes it permanently.");
}

RecoveryPlan planRecovery(const lvproj::Project& autosave, const FileExists& existsFn) {
    const FileExists exists = existsFn ? existsFn : [](const QString& p) { return QFileInfo::exists(p); };
    auto present = [&exists](const QString& p) { return !p.isEmpty() && exists(p); };
    const QString projectPath = headerValue(autosave, kKeyProjectPath);
    const QString sourcePath = headerValue(autosave, kKeySourcePath);
    const QString starlessPath = headerValue(autosave, kKeyStarlessPath);
    const QString starsPath = headerValue(autosave, kKeyStarsPath);
    const QString depthPath = headerValue(autosave, kKeyDepthMapPath);
    // Work carried from a project to another image belongs to that image: reopening the project
    // would bring back its old image under settings made for the new one.
    const bool imageReplaced = headerValue(autosave, kKeyImageReplaced) == QLatin1String("1") &&
                               (present(sourcePath) || (present(starlessPath) && present(starsPath)));

    RecoveryPlan plan;
    if (present(projectPath) && !imageReplaced) {
        plan.base = RecoveryPlan::Project;
        plan.basePath = projectPath;
        if (present(sourcePath))
            plan.fallbackImagePath = sourcePath;
        else if (present(starlessPath))
            plan.fallbackImagePath = starlessPath;
    } else if (present(starlessPath) && present(starsPath)) {
        // A pair comes back as the pair: the starless file alone would lose the stars layer.
        plan.base = RecoveryPlan::Pair;
        plan.basePath = starlessPath;
        plan.starsPath = starsPath;
    } else if (present(sourcePath)) {
        plan.base = RecoveryPlan::Image;
        plan.basePath = sourcePath;
    } else if (present(starlessPath)) {
        plan.base = RecoveryPlan::Image;
        plan.basePath = starlessPath;
    } else {
        plan.missingImage = projectPath.isEmpty() ? sourcePath : projectPath;
    }
    if (!depthPath.isEmpty()) {
        if (exists(depthPath))
            plan.depthMapPath = depthPath;
        else
            plan.missingDepth = depthPath;
    }
    return plan;
}

lvproj::LoadLimits readLimits() {
    lvproj::LoadLimits limits;
    limits.readImages = false;
    return limits;
}

Reading read(const QString& file, lvproj::Project& out) {
    Reading reading;
    try {
        lvproj::Project project;
        if (lvproj::loadReadable(file, project, &reading.lost, &reading.error, readLimits())) {
            out = std::move(project);
            reading.readable = true;
        }
    } catch (const std::bad_alloc&) {
        reading.error = QStringLiteral("not enough memory to read it");
    } catch (const std::length_error&) {
        reading.error = QStringLiteral("not enough memory to read it");
    }
    if (!reading.readable) reading.lost.clear();
    return reading;
}

QString damagedInformativeText(const QStringList& lost) {
    QString what = lost.join(QStringLiteral(", "));
    if (lost.size() > 1) {
        const qsizetype last = what.lastIndexOf(QStringLiteral(", "));
        what.replace(last, 2, QStringLiteral(" and "));
    }
    return QStringLiteral("This autosave is damaged: %1 could not be read. Recovering restores the rest.\n\n")
               .arg(what) +
           offerInformativeText();
}

QString setAside(const QString& file) {
    QFile::remove(file + QLatin1String(kPartSuffix));
    const QString base = file + QStringLiteral(".unreadable");
    for (int i = 1; i <= 99; ++i) {
        const QString target = i == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(i);
        if (QFileInfo::exists(target)) continue;
        return QFile::rename(file, target) ? target : QString();
    }
    return {};
}

QString setAsideText(const QString& file, const QString& keptAs, const QString& why) {
    QString reason = why;
    if (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
    if (keptAs.isEmpty())
        return QStringLiteral("Unsaved work from an earlier session could not be read (%1). The autosave "
                              "stays where it is:\n\n%2")
            .arg(reason, file);
    return QStringLiteral("Unsaved work from an earlier session could not be read (%1). The autosave was "
                          "set aside and kept as:\n\n%2")
        .arg(reason, keptAs);
}

int offerRecovery(const AskRecover& ask, const RecoverWork& recover, const ReportUnreadable& unreadable) {
    for (const QString& file : existingFiles()) {
        // Held while the file is handled, so that it is deleted only while this process owns it.
        const OfferLock lock{file, takeLock(file)};
        if (!lock.lock) continue; // a running session owns it
        auto remove = [&file] {
            QFile::remove(file);
            QFile::remove(file + QLatin1String(kPartSuffix));
        };
        // An autosave killed before its finished ".part" replaced the file: the part is the newer
        // work when it reads back whole (it then takes the file's place, as the write would have
        // done); one that does not is dropped and the file before it offered.
        const QString part = file + QLatin1String(kPartSuffix);
        if (QFileInfo::exists(part)) {
            lvproj::Project whole;
            if (!lvproj::load(part, whole, nullptr, readLimits()) || !replaceFile(part, file))
                QFile::remove(part);
        }
        if (!QFileInfo::exists(file)) continue;
        lvproj::Project r;
        const Reading reading = read(file, r);
        if (!reading.readable) {
            // Kept under another name: never offered again, never lost.
            const QString keptAs = setAside(file);
            if (unreadable) unreadable(setAsideText(file, keptAs, reading.error));
            continue;
        }
        const QString name = projectNameOf(file);
        const QString informative =
            reading.lost.isEmpty() ? offerInformativeText() : damagedInformativeText(reading.lost);
        const Answer answer = ask(offerText(name, whenText(r)), informative);
        if (answer == Answer::Recover) {
            recover(r, name);
            remove();
            return 1;
        }
        remove();
    }
    return 0;
}

// ---- Session ----

Session::Session(Clock clock) : m_clock(std::move(clock)) {
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
}

Session::~Session() {
    // The file stays; only the lock goes.
    dropLock(m_lock, m_claimed);
}

void Session::restartClock() {
    m_clockStart = m_clock();
    m_clockStarted = true;
}

qint64 Session::elapsedMs() const {
    return m_clockStarted ? m_clock() - m_clockStart : 0;
}

bool Session::dueAfter(qint64 elapsedMs, int intervalMinutes) const {
    if (m_path.isEmpty()) return elapsedMs >= kFirstDueMs;
    return elapsedMs >= qint64(intervalMinutes) * 60000;
}

Session::TickResult Session::tick(bool ready, int intervalMinutes,
                                  const std::function<bool(QString*)>& write) {
    if (!ready) return TickResult::NotReady;
    if (m_clockStarted && !dueAfter(elapsedMs(), intervalMinutes)) return TickResult::NotDue;
    QString error;
    const bool ok = write(&error);
    restartClock(); // also after a failure: the next attempt waits for the due time again
    return ok ? TickResult::Written : TickResult::Failed;
}

bool Session::holdsLock() const {
    return m_lock && m_lock->isLocked();
}

bool Session::claim(const QString& projectPath, const QString& ordinary, QString* error) {
    const QString pid = QString::number(QCoreApplication::applicationPid());
    for (int i = 0; i <= kSessionNameTries; ++i) {
        const QString candidate =
            i == 0 ? ordinary
                   : sessionFileFor(projectPath, i == 1 ? pid : QStringLiteral("%1_%2").arg(pid).arg(i));
        // A file already there (or its finished ".part") belongs to another session, running or not
        // yet offered: never overwrite it.
        const auto taken = [&candidate] {
            return QFileInfo::exists(candidate) || QFileInfo::exists(candidate + QLatin1String(kPartSuffix));
        };
        if (taken()) continue;
        std::unique_ptr<QLockFile> lock = takeLock(candidate);
        if (!lock) continue;
        if (taken()) { // written meanwhile: not ours
            dropLock(lock, candidate);
            continue;
        }
        m_lock = std::move(lock);
        m_claimed = candidate;
        m_claimedFor = ordinary;
        return true;
    }
    if (error) *error = QStringLiteral("every autosave name is in use by other sessions");
    return false;
}

void Session::release() {
    if (!m_claimed.isEmpty() && holdsLock()) {
        // Deleted while the lock is still held, so the files are this session's own.
        QFile::remove(m_claimed);
        QFile::remove(m_claimed + QLatin1String(kPartSuffix));
    }
    dropLock(m_lock, m_claimed); // removes the lock file
    m_claimed.clear();
    m_claimedFor.clear();
    m_path.clear();
}

bool Session::write(const QString& projectPath, const lvproj::Project& slim, QString* error) {
    const QString ordinary = fileFor(projectPath);
    if (ordinary.isEmpty()) {
        if (error) *error = QStringLiteral("no writable autosave directory");
        return false;
    }
    // The document moved to another name (linked to another project, or unlinked).
    if (!m_claimed.isEmpty() && m_claimedFor != ordinary) release();
    if (m_claimed.isEmpty() && !claim(projectPath, ordinary, error)) return false;

    const QString part = m_claimed + QLatin1String(kPartSuffix);
    QFile::remove(part);
    QString message;
    if (!lvproj::save(part, slim, &message)) {
        QFile::remove(part);
        if (error) *error = message;
        return false;
    }
    if (!replaceFile(part, m_claimed)) {
        QFile::remove(part);
        if (error) *error = QStringLiteral("could not replace the previous autosave");
        return false;
    }
    m_path = m_claimed;
    return true;
}

void Session::reset() {
    release();
    restartClock();
}

} // namespace autosave
