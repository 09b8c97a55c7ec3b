// The apply plan that the program writes into the staging folder, its checks
// against the signed manifest beside it, and the path rules that keep every
// action inside the installation folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Action {
    std::string kind;        // "replace" or "delete"
    std::string path;        // relative to the installation folder
    std::string staged;      // relative to the staging folder; empty for "delete"
    std::string sha256;      // expected hex digest; empty for "delete"
    bool executable = false; // a new file the signed manifest marks executable
};

struct Plan {
    std::string version;
    std::string install;
    std::string staging;
    std::vector<Action> actions;
};

struct ManifestEntry {
    std::string path;
    bool remove = false; // action "delete"; any other action installs a file
    std::string sha256;  // lower case
    // "executable": true marks a new file 0755 (a key older readers ignore).
    bool executable = false;
};

struct Manifest {
    std::string product, os, arch, channel, version;
    std::vector<ManifestEntry> files;
};

inline constexpr std::size_t kPlanMaxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kManifestMaxBytes = 1024 * 1024;
inline constexpr std::size_t kSignatureMaxBytes = 4096;

// Reads the plan text: LF-ended lines (CR dropped anywhere), TAB-separated
// fields, unknown or short lines ignored, later header lines win.
Plan parsePlanText(const std::string& text);

// A relative "/"-separated path with no empty, "." or ".." part, no
// backslash and no NUL.
bool isSafeRelativePath(const std::string& path);

// 64 hex digits, either case.
bool isHexDigest(const std::string& text);

// Reads the manifest's JSON (strict, capped); false with a reason when it is
// not JSON, not an object, lacks a version, or names an unsafe or repeated
// path or a file without a 64-hex digest. Entries with an empty path are
// dropped, as the program's own reader does.
bool parseManifest(const std::string& bytes, Manifest* out, std::string* reason);

// -1, 0 or 1: dot-separated parts compared by their leading decimal digits
// (a missing part or one without digits counts 0), as the program compares.
int compareVersions(const std::string& a, const std::string& b);

// The processor name the release channels use ("x64", "arm64", ...).
std::string platformArch(const std::string& machine);

// Accepts the plan only when it is exactly what the manifest allows: the same
// version, newer than installedVersion; each action a manifest entry with the same path, kind and digest;
// no path twice; every manifest entry carried out, except a file whose
// installed copy already has its digest (installedDigest gives the lower-case
// digest of an installed file, empty when it is missing).
// Marks the plan's actions executable as the manifest says.
bool checkPlanAgainstManifest(Plan& plan, const Manifest& manifest, const std::string& installedVersion,
                              const std::function<std::string(const std::string&)>& installedDigest,
                              std::string* reason);
