/*
 * Keeps the on-disk record of an apply and uses it to undo or finish that apply. The journal is
 * plain text, written by journalText and read back strictly by parseJournal. Its state line
 * decides the direction in recoverJournal: applying leads to rollBack, committed to
 * removeOldCopies. Both work from the files they find, not from a count of steps done, so they can
 * be repeated after another interruption. The journal must be removed last, since without it the
 * leftover files are no longer known.
 */
#include "applier_journal.h"

#include "applier_fs.h"
#include "applier_plan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Must match the first line of the file exactly, or parseJournal rejects the whole journal.
constexpr const char* kHeader = "lvupd-journal\t1";
constexpr std::size_t kJournalMaxBytes = 8 * 1024 * 1024;

std::string journalPath(const std::string& install) {
    return install + "/" + kJournalName;
}

// Yields at least one field, so f[0] exists even for an empty line. Empty fields are kept: "a",
// tab, tab, "b" gives three.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> f;
    std::size_t s = 0;
    while (true) {
        const std::size_t t = line.find('\t', s);
        f.push_back(line.substr(s, t == std::string::npos ? std::string::npos : t - s));
        if (t == std::string::npos) return f;
        s = t + 1;
    }
}

// parseJournal compares against these same words, so both must change together.
const char* beforeName(JournalEntry::Before b) {
    switch (b) {
    case JournalEntry::Before::File:
        return "file";
    case JournalEntry::Before::Folder:
        return "folder";
    default:
        return "nothing";
    }
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// lstat looks at the name itself, so a link that points nowhere still counts as existing.
bool lexists(const std::string& path, struct stat* st) {
    return ::lstat(path.c_str(), st) == 0;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// The suffix keeps the file in its target's folder, so the swap is a rename within one folder.
// Recovery derives the same names again, so a changed suffix would hide the files of an earlier
// interrupted run.
std::string tempNameOf(const std::string& target) {
    return target + ".lvnew";
}

std::string backupNameOf(const std::string& target) {
    return target + ".lvold";
}

// A deleted file "lib/x" becomes the fields entry, delete, file, lib/x, separated by tabs. The
// closing "end" line lets the parser notice a text cut off at a line break.
std::string journalText(const Journal& j) {
    std::string t = std::string(kHeader) + "\n";
    t += std::string("state\t") + (j.committed ? "committed" : "applying") + "\n";
    if (!j.logDir.empty()) t += "log\t" + j.logDir + "\n";
    for (const std::string& d : j.madeDirs) t += "mkdir\t" + d + "\n";
    for (const JournalEntry& e : j.entries)
        t += std::string("entry\t") + (e.remove ? "delete" : "replace") + "\t" + beforeName(e.before) + "\t" +
             e.path + "\n";
    return t + "end\n";
}

// Fills a local journal first, so *out is untouched on failure.
bool parseJournal(const std::string& text, Journal* out) {
    Journal j;
    bool header = false, state = false, end = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) return false; // cut short
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (end) return false;
        if (!header) {
            if (line != kHeader) return false;
            header = true;
            continue;
        }
        // Paths are checked on reading because rollBack and removeOldCopies delete and rename by
        // them. An unknown line fails the parse instead of being skipped, since acting on half a
        // record could lose files.
        const std::vector<std::string> f = splitTabs(line);
        if (f[0] == "state" && f.size() == 2 && (f[1] == "applying" || f[1] == "committed")) {
            j.committed = f[1] == "committed";
            state = true;
        } else if (f[0] == "log" && f.size() == 2 && !f[1].empty() && f[1].front() == '/') {
            j.logDir = f[1];
        } else if (f[0] == "mkdir" && f.size() == 2 && isSafeRelativePath(f[1])) {
            j.madeDirs.push_back(f[1]);
        } else if (f[0] == "entry" && f.size() == 4 && (f[1] == "replace" || f[1] == "delete") &&
                   isSafeRelativePath(f[3])) {
            JournalEntry e;
            e.remove = f[1] == "delete";
            e.path = f[3];
            if (f[2] == "file")
                e.before = JournalEntry::Before::File;
            else if (f[2] == "folder")
                e.before = JournalEntry::Before::Folder;
            else if (f[2] != "nothing")
                return false;
            j.entries.push_back(e);
        } else if (f[0] == "end" && f.size() == 1) {
            end = true;
        } else {
            return false;
        }
    }
    // The log, mkdir and entry lines may be absent; these three may not.
    if (!header || !state || !end) return false;
    *out = std::move(j);
    return true;
}

// Makes names created, renamed or removed in the folder durable, not the content of its files.
// Failures are not reported.
void syncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int lockInstall(const std::string& install) {
    const int fd = ::open(install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // flock waits for the holder; only a signal leads to another try. The lock lasts as long as
    // the descriptor, so the caller must keep it open, and O_CLOEXEC keeps a program started by
    // exec from inheriting it.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Does not ask whether the journal is readable: a damaged one must make recoverJournal report
// Incomplete, not NothingToDo.
bool journalExists(const std::string& install) {
    struct stat st {};
    return lexists(journalPath(install), &st);
}

bool writeJournal(const std::string& install, const Journal& journal) {
    const std::string path = journalPath(install);
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The content is synced before the rename, or a power loss could leave the journal's name on
    // an unfinished file. Until the rename, an earlier journal stays intact.
    bool ok = writeAll(fd, journalText(journal)) && ::fsync(fd) == 0;
    // close stands first in the condition so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    syncFolder(install);
    return true;
}

bool readJournal(const std::string& install, Journal* out) {
    std::string text;
    return readFileBelow(install, kJournalName, kJournalMaxBytes, &text) && parseJournal(text, out);
}

bool removeJournal(const std::string& install) {
    const std::string path = journalPath(install);
    ::unlink((path + ".tmp").c_str());
    // A journal that is already gone counts as removed, so the call can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    syncFolder(install);
    return true;
}

// Judges each entry by which of its three names exist, so it works wherever the apply stopped.
// With no backup for a file that existed before, the target was not moved or is already restored,
// and it is left alone.
bool rollBack(const std::string& install, const Journal& journal, RenameFn rename) {
    bool complete = true;
    for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
        const std::string target = install + "/" + it->path;
        const std::string backup = backupNameOf(target);
        ::unlink(tempNameOf(target).c_str());
        struct stat bs {
        }, ts{};
        const bool haveBackup = it->before != JournalEntry::Before::Nothing && lexists(backup, &bs);
        const bool haveTarget = lexists(target, &ts);
        if (haveBackup) {
            // Two names of one inode mean the new file was not yet renamed in. rename does nothing
            // between two links to the same file, so the spare name is unlinked instead.
            if (haveTarget && ts.st_dev == bs.st_dev && ts.st_ino == bs.st_ino) {
                // The old file was only linked aside; it is still in place.
                ::unlink(backup.c_str());
                continue;
            }
            // A folder cannot be renamed over the file that replaced it.
            if (haveTarget && S_ISDIR(bs.st_mode) && !S_ISDIR(ts.st_mode)) ::unlink(target.c_str());
            // Replaces the new file in one step. On failure the loop goes on, so that the other
            // entries are still restored.
            if (rename(backup.c_str(), target.c_str()) != 0) {
                logLine("Could not restore " + target + " (" + std::strerror(errno) +
                        "); the old copy stays at " + backup);
                complete = false;
            }
        } else if (it->before == JournalEntry::Before::Nothing && haveTarget && !S_ISDIR(ts.st_mode)) {
            if (::unlink(target.c_str()) != 0) {
                logLine("Could not remove the new " + target + " (" + std::strerror(errno) + ")");
                complete = false;
            }
        }
    }
    // Reverse order takes "lib/plugins" before "lib", which could not be removed while it still
    // held a folder.
    for (auto it = journal.madeDirs.rbegin(); it != journal.madeDirs.rend(); ++it)
        ::rmdir((install + "/" + *it).c_str()); // only when empty: nothing of the user's goes
    // The restored names should be on disk before the caller removes the journal.
    for (const JournalEntry& e : journal.entries) syncFolder(parentOf(install + "/" + e.path));
    syncFolder(install);
    return complete;
}

std::vector<std::string> removeOldCopies(const std::string& install, const Journal& journal) {
    std::vector<std::string> left;
    for (const JournalEntry& e : journal.entries) {
        const std::string target = install + "/" + e.path;
        ::unlink(tempNameOf(target).c_str());
        // Nothing was moved aside here, so a file that happens to have the backup name is not this
        // apply's to delete.
        if (e.before == JournalEntry::Before::Nothing) continue;
        const std::string backup = backupNameOf(target);
        std::error_code ec;
        // remove_all does not follow links; a folder goes with its contents.
        std::filesystem::remove_all(backup, ec);
        // A backup that is already gone is no error to remove_all, so a repeated run passes over
        // it.
        if (ec) {
            logLine("Could not remove the old copy " + backup + " (" + ec.message() + ")");
            left.push_back(backup);
        } else {
            afterStep("old copy removed");
        }
    }
    for (const JournalEntry& e : journal.entries) syncFolder(parentOf(install + "/" + e.path));
    return left;
}

// Takes no lock itself; the caller should hold the one from lockInstall, or a running apply could
// be undone.
Recovery recoverJournal(const std::string& install, RenameFn rename) {
    // With no journal in place, a leftover ".tmp" was never renamed, so the apply behind it had
    // not begun to swap files.
    if (!journalExists(install)) {
        ::unlink((journalPath(install) + ".tmp").c_str());
        return Recovery::NothingToDo;
    }
    Journal j;
    // Without the state it is unknown whether to undo or finish, so nothing is touched.
    if (!readJournal(install, &j)) {
        logLine("The journal of an interrupted update cannot be read; it stays at " + journalPath(install));
        return Recovery::Incomplete;
    }
    if (j.committed) {
        logLine("Finishing an interrupted update");
        // Copies that cannot be removed are logged and do not hold up the result; the new files
        // are already in place.
        removeOldCopies(install, j);
        if (!removeJournal(install)) return Recovery::Incomplete;
        return Recovery::Finished;
    }
    logLine("Rolling back an interrupted update");
    // Returns with the journal still there, so the next run tries the remaining entries again.
    if (!rollBack(install, j, rename)) return Recovery::Incomplete;
    if (!removeJournal(install)) return Recovery::Incomplete;
    return Recovery::RolledBack;
}
