/*
 * Opens, reads and hashes files below a root folder one path part at a time, each relative to the
 * descriptor of the folder before it, so that a symbolic link on the way makes the call fail.
 * openBelowAt does the walk, and the reading and hashing functions build on it, then check on the
 * open descriptor that they got a regular file. The log writer shares two globals that choose
 * where its lines go.
 */
#include "applier_fs.h"

#include "applier_sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// -1 means no folder is set; logLine then tries g_logPath, and drops the line when that is empty
// as well.
int g_logDirFd = -1;
std::string g_logPath;
void (*g_stepHook)(const char*) = nullptr;

namespace {

// Empty parts are dropped, so "/a//b/" gives "a" and "b". A ".." is kept like any other name, so
// callers must rule it out beforehand.
std::vector<std::string> splitPath(const std::string& rel) {
    std::vector<std::string> parts;
    std::size_t s = 0;
    while (s <= rel.size()) {
        const std::size_t t = rel.find('/', s);
        const std::size_t e = t == std::string::npos ? rel.size() : t;
        if (e > s) parts.push_back(rel.substr(s, e - s));
        if (t == std::string::npos) break;
        s = t + 1;
    }
    return parts;
}

} // namespace

// Only the parts below root are guarded; a link in root itself is followed.
int openBelow(const std::string& root, const std::string& rel, int flags, mode_t mode) {
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    const int fd = openBelowAt(dir, rel, flags, mode);
    ::close(dir);
    return fd;
}

// The path "/" has no parts and yields the descriptor of the root folder.
int openFolderNoFollow(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/') return -1;
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& part : splitPath(absolutePath)) {
        if (dir < 0) return -1;
        const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    // Also -1 when the last openat failed, since the check in the loop comes before each step.
    return dir;
}

int openBelowAt(int rootFd, const std::string& rel, int flags, mode_t mode) {
    const std::vector<std::string> parts = splitPath(rel);
    if (parts.empty() || rootFd < 0) return -1;
    // The walk closes each folder as it leaves it; working on a duplicate keeps the caller's
    // rootFd open.
    int dir = ::dup(rootFd);
    if (dir < 0) return -1;
    // Stops one part short: for "a/b/c" it opens a and b as folders, and c is opened below with
    // the caller's flags.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        if (next < 0) return -1;
        dir = next;
    }
    const int fd = ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    ::close(dir);
    return fd;
}

bool readFileBelow(const std::string& root, const std::string& rel, std::size_t cap, std::string* out) {
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = readFileBelowAt(dir, rel, cap, out);
    ::close(dir);
    return ok;
}

// When this returns false, out may be untouched, empty or partly filled, so its content counts
// only on true.
bool readFileBelowAt(int rootFd, const std::string& rel, std::size_t cap, std::string* out) {
    const int fd = openBelowAt(rootFd, rel, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) <= cap;
    out->clear();
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            out->append(buf, static_cast<std::size_t>(n));
            ok = out->size() <= cap; // the file may grow while it is read
        }
    }
    ::close(fd);
    return ok;
}

bool symlinkBelow(const std::string& root, const std::string& rel) {
    std::string path = root;
    for (const std::string& part : splitPath(rel)) {
        path += "/" + part;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return false; // nothing exists from here on
        if (S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

// An empty result cannot be confused with an empty file, whose digest still has 64 hex digits.
std::string digestBelow(const std::string& root, const std::string& rel) {
    const int fd = openBelow(root, rel, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    SHA256 h;
    char buf[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) h.update(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // A read error discards the hash of the part read so far.
    return n < 0 ? std::string() : h.hexDigest();
}

mode_t installMode(bool replacesFile, mode_t oldMode, bool executable) {
    // The mask turns 0775 into 0755, 0666 into 0644 and 04755 into 0755. The executable flag has
    // no say when a file is replaced.
    if (replacesFile) return oldMode & 0755;
    return executable ? 0755 : 0644;
}

void logLine(const std::string& line) {
    // O_NOFOLLOW: a link planted at the log's name must not redirect a
    // root-owned write elsewhere; the folder is the descriptor that was
    // checked, so a folder swapped above it later changes nothing.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    if (g_logDirFd >= 0)
        fd = ::openat(g_logDirFd, "apply-log.txt", kFlags, 0600);
    else if (!g_logPath.empty())
        fd = ::open(g_logPath.c_str(), kFlags, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    // Text and newline go out in one appending write. A failure is ignored, so logging cannot stop
    // an update.
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}
