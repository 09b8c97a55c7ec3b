/*
 * Replaces and deletes files in an install folder so that a run cut short can later be undone or
 * finished. applyPlan first only looks, then records what it found in the journal, makes the
 * missing folders, stages the new files under temporary names, and only then swaps names.
 * plan.actions, the journal entries and oldModes share one index, which the later loops rely on.
 * Until the journal is rewritten as committed, a failure goes back through rollBack; after that
 * the old copies are deleted and the journal goes last.
 */
#include "applier_apply.h"

#include "applier_fs.h"
#include "applier_sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace {

// Only ASCII letters change, which is enough for hex digits and does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string errorText(int err) {
    return std::strerror(err);
}

// Copies from an open descriptor to another, hashing what was read. Returns
// 0 or the errno of the failure.
int copyFd(int in, int out, SHA256* hash) {
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        // The hash covers the very bytes written next, so a source altered during the copy cannot
        // pass with the digest of other content.
        hash->update(buf, static_cast<std::size_t>(n));
        ssize_t done = 0;
        // write may take less than offered: if it accepts 40000 of 65536 bytes, the next turn
        // offers the remaining 25536.
        while (done < n) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

std::string parentOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// Mismatch also covers a staged file that cannot be opened or is not regular. WriteFailed concerns
// the install side and comes with an errno.
enum class Staged { Ok, Mismatch, WriteFailed };

// Copies the staged file (a regular file reached without links) to temp,
// hashing while copying, gives it its mode and syncs it.
Staged stageFile(int stagingFd, const Action& a, const std::string& temp, mode_t mode, int* err) {
    // O_NONBLOCK keeps the open from hanging on a FIFO. The type is then checked on the
    // descriptor, so the file checked is the file copied.
    const int in = openBelowAt(stagingFd, a.staged, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) ::close(in);
        return Staged::Mismatch;
    }
    // O_EXCL needs the temporary name to be free, hence the clearing loop in applyPlan. Mode 0600
    // keeps the unfinished file private until fchmod, which the umask does not affect.
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        *err = errno;
        ::close(in);
        return Staged::WriteFailed;
    }
    SHA256 hash;
    *err = copyFd(in, out, &hash);
    ::close(in);
    // Each step runs only while *err is 0, so the first errno is the one reported.
    if (*err == 0 && ::fchmod(out, mode) != 0) *err = errno;
    if (*err == 0 && ::fsync(out) != 0) *err = errno;
    if (::close(out) != 0 && *err == 0) *err = errno;
    if (*err != 0) return Staged::WriteFailed;
    return hash.hexDigest() == lower(a.sha256) ? Staged::Ok : Staged::Mismatch;
}

} // namespace

// Paths in the plan must already satisfy isSafeRelativePath: they are joined to install as they
// are, and parseJournal rejects a journal that holds any other.
ApplyResult applyPlan(const Plan& plan, int stagingFd, const std::string& logDir, RenameFn rename) {
    const std::string& install = plan.install;
    Journal journal;
    journal.logDir = logDir;
    std::vector<mode_t> oldModes;

    // What is there now, and which folders the new files need. Nothing has
    // changed yet, so a refusal here leaves the install as it was.
    std::set<std::string> made;
    for (const Action& a : plan.actions) {
        const std::string target = install + "/" + a.path;
        JournalEntry e;
        e.path = a.path;
        e.remove = a.kind != "replace";
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0)
            e.before = S_ISDIR(st.st_mode) ? JournalEntry::Before::Folder : JournalEntry::Before::File;
        else if (errno != ENOENT) {
            logLine("Could not move aside " + target + " (" + errorText(errno) + ")");
            logLine("Rolling back...");
            return ApplyResult::RolledBack;
        }
        // Pushed for a missing target too (as 0), to keep the indexes in step.
        oldModes.push_back(st.st_mode);
        journal.entries.push_back(e);
        if (e.remove) continue;
        // For "lib/plugins/x.so" this checks "lib", then "lib/plugins". madeDirs therefore lists
        // parents first, the order mkdir needs.
        for (std::size_t slash = a.path.find('/'); slash != std::string::npos;
             slash = a.path.find('/', slash + 1)) {
            const std::string rel = a.path.substr(0, slash);
            if (made.count(rel)) continue;
            struct stat ps {};
            if (::lstat((install + "/" + rel).c_str(), &ps) != 0) {
                made.insert(rel);
                journal.madeDirs.push_back(rel);
            } else if (!S_ISDIR(ps.st_mode)) {
                logLine("Copy failed for " + target + " (" + errorText(ENOTDIR) + ")");
                logLine("Rolling back...");
                return ApplyResult::RolledBack;
            }
        }
    }
    // Leftovers of an older run that no journal names any more.
    for (const JournalEntry& e : journal.entries) {
        const std::string target = install + "/" + e.path;
        ::unlink(tempNameOf(target).c_str());
        // rollBack takes whatever has the backup name for the old file, so a stale copy could
        // otherwise be put over a good target.
        if (e.before != JournalEntry::Before::Nothing) ::unlink(backupNameOf(target).c_str());
    }

    // From here on the install changes, so each early return below must first roll back, and may
    // remove the journal only when that was complete.
    if (!writeJournal(install, journal)) {
        logLine("Could not write the update journal in " + install + " (" + errorText(errno) +
                ") - install left unchanged");
        return ApplyResult::VerifyFailed;
    }
    afterStep("journal written");

    auto fail = [&]() {
        logLine("Rolling back...");
        if (!rollBack(install, journal, rename)) return ApplyResult::RollbackIncomplete;
        removeJournal(install);
        return ApplyResult::RolledBack;
    };

    for (const std::string& rel : journal.madeDirs) {
        const std::string dir = install + "/" + rel;
        if (::mkdir(dir.c_str(), 0755) != 0) {
            logLine("Copy failed for " + dir + " (" + errorText(errno) + ")");
            return fail();
        }
        // The new folder's name is stored in its parent, so the parent is what needs syncing.
        syncFolder(parentOf(dir));
        afterStep("folder made");
    }

    // Every new file beside its target, verified and synced, before any rename.
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const Action& a = plan.actions[i];
        if (journal.entries[i].remove) continue;
        const std::string target = install + "/" + a.path;
        const mode_t mode =
            installMode(journal.entries[i].before == JournalEntry::Before::File, oldModes[i], a.executable);
        int err = 0;
        switch (stageFile(stagingFd, a, tempNameOf(target), mode, &err)) {
        case Staged::Ok:
            break;
        case Staged::Mismatch:
            logLine("VERIFY FAILED for " + a.staged + " - aborting, install untouched");
            // Earlier actions may already have left temporary files and new folders, so a mismatch
            // needs the rollback too; only the result differs from fail().
            if (!rollBack(install, journal, rename)) return ApplyResult::RollbackIncomplete;
            removeJournal(install);
            return ApplyResult::VerifyFailed;
        case Staged::WriteFailed:
            logLine("Copy failed for " + target + " (" + errorText(err) + ")");
            return fail();
        }
        afterStep("staged");
    }
    // Puts the temporary names on disk before the first swap depends on them.
    for (const JournalEntry& e : journal.entries) syncFolder(parentOf(install + "/" + e.path));

    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const JournalEntry& e = journal.entries[i];
        const std::string target = install + "/" + e.path;
        const std::string backup = backupNameOf(target);
        // If link fails, rename is tried instead, and the target name is then vacant until the new
        // file is renamed in.
        if (e.before == JournalEntry::Before::File && !e.remove) {
            // A second name for the old file: the target never goes missing,
            // so the program and this updater can always be started.
            if (::link(target.c_str(), backup.c_str()) != 0 && rename(target.c_str(), backup.c_str()) != 0) {
                logLine("Could not move aside " + target + " (" + errorText(errno) + ")");
                return fail();
            }
            afterStep("old copy kept");
        } else if (e.before != JournalEntry::Before::Nothing) {
            // Folders cannot be hard-linked and a deleted file must leave its name, so both are
            // moved.
            if (rename(target.c_str(), backup.c_str()) != 0) {
                logLine("Could not move aside " + target + " (" + errorText(errno) + ")");
                return fail();
            }
            afterStep("moved aside");
        }
        if (e.remove) continue;
        if (rename(tempNameOf(target).c_str(), target.c_str()) != 0) {
            logLine("Copy failed for " + target + " (" + errorText(errno) + ")");
            return fail();
        }
        afterStep("installed");
    }
    // The swaps must be on disk before the journal says committed: recovery then deletes the old
    // copies without checking the new files.
    for (const JournalEntry& e : journal.entries) syncFolder(parentOf(install + "/" + e.path));

    journal.committed = true;
    if (!writeJournal(install, journal)) {
        logLine("Could not write the update journal in " + install + " (" + errorText(errno) + ")");
        // A failed writeJournal has not replaced the journal on disk, which still says applying,
        // so rolling back agrees with it.
        journal.committed = false;
        return fail();
    }
    afterStep("committed");
    // Old copies go before the journal, so that a run stopped in between can repeat the removal.
    // One that cannot be removed only causes a warning.
    const std::vector<std::string> left = removeOldCopies(install, journal);
    removeJournal(install);
    afterStep("journal removed");
    logLine("Apply OK (" + std::to_string(plan.actions.size()) + " actions)");
    if (!left.empty())
        logLine("warning: " + std::to_string(left.size()) + " old cop" + (left.size() == 1 ? "y" : "ies") +
                " could not be removed (named above)");
    return ApplyResult::Applied;
}
