// The update manifest as the program reads it, and the rules that decide
// whether what it names may be staged. Qt Core only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace lvupd {

struct FileEntry {
    QString path;                               // relative to the install folder, "/" separated
    QString action = QStringLiteral("replace"); // "replace" or "delete"
    QString sha256;                             // lower-case hex
    qint64 size = 0;                            // declared byte count
    QString url;                                // absolute, or relative to the repository base
};

struct UpdateInfo {
    QString version;
    QString minUpgradableFrom;
    bool mandatory = false;
    QString releaseNotesUrl;
    QString whatsNew;
    QString whatsNewHtml;
    QList<FileEntry> files;
    // What the signature binds besides the files: the release's product,
    // platform and channel.
    QString product;
    QString os;
    QString arch;
    QString channel;
    // The manifest and its signature as received, written into the staging
    // folder so that the updater can check them again.
    QByteArray manifestBytes;
    QByteArray signatureBytes;
};

inline constexpr qint64 kManifestMaxBytes = 1024 * 1024;
inline constexpr qint64 kSignatureMaxBytes = 4096;

enum class ManifestRead { Ok, Unreadable, Incomplete };

// Reads manifest JSON into out. Unreadable when it is not a JSON object, or
// names an unsafe or repeated path, or a file to install without a 64-hex
// digest; Incomplete when the version is missing. Entries with an empty path
// are dropped; digests are lower-cased.
ManifestRead parseManifest(const QByteArray& bytes, UpdateInfo* out);

// A relative "/"-separated path without empty, "." or ".." parts and without
// backslashes.
bool isSafeRelativePath(const QString& path);

// 64 hex digits, either case.
bool isHexDigest(const QString& text);

// Digits and dots, optionally followed by "-" or "+" and a suffix of letters,
// digits, ".", "-" and "+"; at most 64 characters. Only such a version may
// name a staging folder.
bool isPlainVersion(const QString& version);

// Checks a record before anything is staged from it: plain version, safe and
// unique paths, a digest for every file to install. Returns an empty text or
// the reason.
QString stagingProblem(const UpdateInfo& info);

} // namespace lvupd
