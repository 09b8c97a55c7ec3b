#include "LeftoverFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace leftovers {

namespace {

// How long a start waits for another instance's start to the same target (which holds the lock only
// while it looks for leftovers and makes its temporary file).
constexpr int kLockWaitMs = 5000;

// The six characters the toolkit puts in place of XXXXXX: letters (and, to be safe, digits).
bool isRandomPart(QStringView part) {
    if (part.size() != 6) return false;
    for (const QChar c : part)
        if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) &&
            !(c >= QLatin1Char('A') && c <= QLatin1Char('Z')) &&
            !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    return true;
}

// A visible "<name>.xxxxxx" may be the user's own ("M31.lvproj.backup"): the toolkit's random part
// mixes capital and small letters nearly always (all but 2 in 64), a word of the user's seldom does.
bool mixesCase(QStringView part) {
    bool upper = false, lower = false;
    for (const QChar c : part) {
        upper = upper || c.isUpper();
        lower = lower || c.isLower();
    }
    return upper && lower;
}

QString lockPath(const QFileInfo& target) {
    return target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".lv-lock");
}

// Removes path when it is a plain file of this user that no one holds. True when it was removed.
bool removeIfUnheld(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the file that was opened under that name.
        struct stat named {};
        if (::lstat(native.constData(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            removed = ::unlink(native.constData()) == 0;
    }
    ::close(fd);
    return removed;
}

// The lock files of target locks this process holds. A lock naming this process that is not among
// them was left by an earlier run that had the same process id (containers start every run with the
// same few ids) and is stale.
QSet<QString>& heldLocks() {
    static QSet<QString> held;
    return held;
}

std::unique_ptr<QLockFile> takeLock(const QString& path) {
    auto lock = std::make_unique<QLockFile>(path);
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        const bool ownStale = lock->error() == QLockFile::LockFailedError &&
                              lock->getLockInfo(&pid, &host, &app) &&
                              pid == QCoreApplication::applicationPid() &&
                              host == QSysInfo::machineHostName() && !heldLocks().contains(path);
        if (ownStale) lock->removeStaleLockFile();
        if (!lock->tryLock(ownStale ? 0 : kLockWaitMs)) return nullptr;
    }
    heldLocks().insert(path);
    return lock;
}

} // namespace

bool matches(Pattern pattern, const QString& target, const QString& fileName) {
    const QFileInfo info(target);
    const QString name = info.fileName();
    switch (pattern) {
    case Pattern::SaveCopy: {
        if (!fileName.startsWith(name + QLatin1Char('.'))) return false;
        const QStringView part = QStringView(fileName).mid(name.size() + 1);
        return isRandomPart(part) && mixesCase(part);
    }
    case Pattern::HiddenVideo: {
        const QString head = QLatin1Char('.') + name + QLatin1Char('.');
        return fileName.startsWith(head) && isRandomPart(QStringView(fileName).mid(head.size()));
    }
    case Pattern::HiddenClip: {
        const QString head = QLatin1Char('.') + info.completeBaseName() + QLatin1Char('.');
        const QString tail =
            QLatin1Char('.') + (info.suffix().isEmpty() ? QStringLiteral("mp4") : info.suffix());
        if (!fileName.startsWith(head) || !fileName.endsWith(tail) ||
            fileName.size() != head.size() + 6 + tail.size())
            return false;
        return isRandomPart(QStringView(fileName).mid(head.size(), 6));
    }
    }
    return false;
}

TargetGuard::TargetGuard(const QString& target, std::initializer_list<Pattern> patterns) {
    const QFileInfo info(target);
    m_lock = takeLock(lockPath(info));
    if (!m_lock) return;
    const QDir dir = info.absoluteDir();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ours = false;
        for (const Pattern p : patterns) ours = ours || matches(p, target, name);
        if (ours && removeIfUnheld(dir.filePath(name))) ++m_removed;
    }
}

TargetGuard::~TargetGuard() {
    release();
    if (m_heldFd >= 0) ::close(m_heldFd);
}

void TargetGuard::hold(int fd) {
    if (fd >= 0 && m_heldFd < 0) {
        m_heldFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (m_heldFd >= 0) ::flock(m_heldFd, LOCK_EX | LOCK_NB);
    }
    release();
}

void TargetGuard::release() {
    if (!m_lock) return;
    heldLocks().remove(m_lock->fileName());
    m_lock->unlock();
    m_lock.reset();
}

} // namespace leftovers
