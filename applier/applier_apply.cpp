#include "applier_apply.h"

#include "applier_fs.h"
#include "applier_sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string errorText(int err) {
    return std::strerror(err);
}

// Copies from an open descriptor to a new file, hashing what was read.
// Returns 0 or the errno of the failure.
int copyFd(int in, int out, SHA256* hash) {
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (hash) hash->update(buf, static_cast<std::size_t>(n));
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) return errno;
            done += w;
        }
    }
}

// Creates the folders above target below install, refusing to pass a link.
bool makeParents(const std::string& install, const std::string& rel) {
    std::string path = install;
    std::size_t s = 0;
    while (true) {
        const std::size_t t = rel.find('/', s);
        if (t == std::string::npos) return true;
        path += "/" + rel.substr(s, t - s);
        ::mkdir(path.c_str(), 0755);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        s = t + 1;
    }
}

// Installs source at target, which no longer exists. Returns 0 or an errno.
int installFile(const std::string& source, const std::string& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    ::fstat(in, &st);
    const mode_t mode = installMode(st.st_mode);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = copyFd(in, out, nullptr);
    if (err == 0 && ::fchmod(out, mode) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    return err;
}

struct Backup {
    std::string target;
    std::string backup;
    bool movedAside = false;
};

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

} // namespace

bool copyStagedPrivately(const Plan& plan, const std::string& privateDir, std::vector<std::string>* sources) {
    sources->assign(plan.actions.size(), std::string());
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const Action& a = plan.actions[i];
        if (a.kind != "replace") continue;
        const std::string copy = privateDir + "/" + std::to_string(i);
        bool ok = false;
        const int in = openBelow(plan.staging, a.staged, O_RDONLY | O_NONBLOCK);
        struct stat st {};
        if (in >= 0 && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode)) {
            const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   installMode(st.st_mode));
            if (out >= 0) {
                SHA256 hash;
                const int err = copyFd(in, out, &hash);
                ok = ::close(out) == 0 && err == 0 && hash.hexDigest() == lower(a.sha256);
            }
        }
        if (in >= 0) ::close(in);
        if (!ok) {
            logLine("VERIFY FAILED for " + a.staged + " - aborting, install untouched");
            return false;
        }
        (*sources)[i] = copy;
    }
    return true;
}

ApplyResult applyPlan(const Plan& plan, const std::vector<std::string>& sources, RenameFn rename) {
    std::vector<Backup> backups;
    bool failed = false;
    for (std::size_t i = 0; i < plan.actions.size() && !failed; ++i) {
        const Action& a = plan.actions[i];
        Backup b;
        b.target = plan.install + "/" + a.path;
        b.backup = b.target + ".lvold";
        if (exists(b.target)) {
            ::unlink(b.backup.c_str());
            if (rename(b.target.c_str(), b.backup.c_str()) != 0) {
                logLine("Could not move aside " + b.target + " (" + errorText(errno) + ")");
                failed = true;
                break;
            }
            b.movedAside = true;
        }
        backups.push_back(b);
        if (a.kind != "replace") continue;
        int err = makeParents(plan.install, a.path) ? 0 : ENOTDIR;
        if (err == 0)
            err = i < sources.size() && !sources[i].empty() ? installFile(sources[i], b.target) : ENOENT;
        if (err != 0) {
            logLine("Copy failed for " + b.target + " (" + errorText(err) + ")");
            failed = true;
        }
    }
    if (!failed) {
        for (const Backup& b : backups)
            if (b.movedAside) ::remove(b.backup.c_str());
        logLine("Apply OK (" + std::to_string(plan.actions.size()) + " actions)");
        return ApplyResult::Applied;
    }

    logLine("Rolling back...");
    bool complete = true;
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
        if (it->movedAside) {
            // rename replaces whatever the failed run put at the target.
            if (rename(it->backup.c_str(), it->target.c_str()) != 0) {
                logLine("Could not restore " + it->target + " (" + errorText(errno) +
                        "); the old copy stays at " + it->backup);
                complete = false;
            }
        } else if (::unlink(it->target.c_str()) != 0 && errno != ENOENT) {
            logLine("Could not remove the new " + it->target + " (" + errorText(errno) + ")");
            complete = false;
        }
    }
    return complete ? ApplyResult::RolledBack : ApplyResult::RollbackIncomplete;
}
