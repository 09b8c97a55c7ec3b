// File access below a root folder that follows no symbolic link, and the
// updater's line log.
#pragma once

#include <sys/types.h>

#include <string>

// Opens rel below root, walking each part with O_NOFOLLOW so that no symbolic
// link below root is followed; -1 on any failure.
int openBelow(const std::string& root, const std::string& rel, int flags, mode_t mode = 0);

// Reads the regular file rel below root whole; false when it is missing, not
// a regular file, reached through a link or larger than cap bytes.
bool readFileBelow(const std::string& root, const std::string& rel, std::size_t cap, std::string* out);

// True when some existing part of rel below root is a symbolic link.
bool symlinkBelow(const std::string& root, const std::string& rel);

// Lower-case SHA-256 of the regular file rel below root; empty when it cannot
// be read that way.
std::string digestBelow(const std::string& root, const std::string& rel);

// The mode an installed file gets: 0755 when the source is executable by its
// owner, else 0644 (never setuid, setgid, sticky or writable by others).
mode_t installMode(mode_t sourceMode);

// Appends one line to the log (see logLine in the main program).
extern std::string g_logPath;
void logLine(const std::string& line);
