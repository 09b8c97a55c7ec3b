// File access below a root folder that follows no symbolic link, and the
// updater's line log.
#pragma once

#include <sys/types.h>

#include <string>

// Opens rel below root, walking each part with O_NOFOLLOW so that no symbolic
// link below root is followed; -1 on any failure.
int openBelow(const std::string& root, const std::string& rel, int flags, mode_t mode = 0);
// The same below an open folder.
int openBelowAt(int rootFd, const std::string& rel, int flags, mode_t mode = 0);

// Opens the folder at an absolute path without following any symbolic link
// on the way (a canonical path has none); -1 on any failure.
int openFolderNoFollow(const std::string& absolutePath);

// Reads the regular file rel below root whole; false when it is missing, not
// a regular file, reached through a link or larger than cap bytes.
bool readFileBelow(const std::string& root, const std::string& rel, std::size_t cap, std::string* out);
bool readFileBelowAt(int rootFd, const std::string& rel, std::size_t cap, std::string* out);

// True when some existing part of rel below root is a symbolic link.
bool symlinkBelow(const std::string& root, const std::string& rel);

// Lower-case SHA-256 of the regular file rel below root; empty when it cannot
// be read that way.
std::string digestBelow(const std::string& root, const std::string& rel);

// The mode an installed file gets: the mode of the file it replaces, else
// 0755 when the signed manifest marks it executable and 0644 when not; never
// setuid, setgid, sticky, or writable by group or others.
mode_t installMode(bool replacesFile, mode_t oldMode, bool executable);

// Appends one line to "apply-log.txt" in the folder g_logDirFd names (opened
// once, after it was checked), or else to the file g_logPath.
extern int g_logDirFd;
extern std::string g_logPath;
void logLine(const std::string& line);

// Called after each step that changes the install folder; a test build
// sets it to stop the updater there.
extern void (*g_stepHook)(const char* step);
inline void afterStep(const char* step) {
    if (g_stepHook) g_stepHook(step);
}
