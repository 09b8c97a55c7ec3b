/*
 * Reads the JSON manifest into an UpdateInfo and holds the rules for what it may name.
 * parseManifest applies the path and digest rules while reading; stagingProblem applies them again
 * to a finished record, adds the version rule, and is what UpdateDownloader::start asks before it
 * touches the disk.
 */
#include "updates/UpdateInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace lvupd {

namespace {

// A value of another type counts as missing, so an "action" that is a number becomes "replace" and
// then needs a digest.
QString stringOf(const QJsonObject& o, const char* key, const QString& fallback = QString()) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// The JSON number truncated toward zero, held within the 64-bit range.
qint64 sizeOf(const QJsonValue& v) {
    if (!v.isDouble()) return 0;
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d)) return 0;
    // The bounds lie just inside the 64-bit range, since converting a double beyond it is
    // undefined: 12.9 gives 12, 1e30 the maximum.
    if (d >= 9.2e18) return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18) return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

bool isSafeRelativePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
        path.contains(QChar(0)))
        return false;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        // Doubled and trailing slashes leave an empty part, so "a//b" and "a/" are refused; "..a"
        // is an ordinary name.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    }
    return true;
}

bool isHexDigest(const QString& text) {
    // \z and not $, which would also accept a line break after the last digit.
    static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{64}\\z"));
    return re.match(text).hasMatch();
}

bool isPlainVersion(const QString& version) {
    // "1.4.0-beta.2" matches; "v1.4" and "1..2" do not. No slash can match, so the version stays a
    // single folder name.
    static const QRegularExpression re(QStringLiteral("^[0-9]+(\\.[0-9]+)*([-+][0-9A-Za-z.+-]*)?\\z"));
    return version.size() <= 64 && re.match(version).hasMatch();
}

QString stagingProblem(const UpdateInfo& info) {
    if (!isPlainVersion(info.version)) return QStringLiteral("the version is not a plain version number");
    QSet<QString> seen;
    for (const FileEntry& f : info.files) {
        if (!isSafeRelativePath(f.path)) return QStringLiteral("a file path leaves the install folder");
        // Covers deletions as well, so one path cannot be both removed and replaced.
        if (seen.contains(f.path)) return QStringLiteral("a file is named twice");
        seen.insert(f.path);
        // Any action other than "delete" counts as an installation, just as start queues it.
        if (f.action != QLatin1String("delete") && !isHexDigest(f.sha256))
            return QStringLiteral("a file has no SHA-256 digest");
    }
    return QString();
}

ManifestRead parseManifest(const QByteArray& bytes, UpdateInfo* out) {
    if (bytes.size() > kManifestMaxBytes) return ManifestRead::Unreadable;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return ManifestRead::Unreadable;
    const QJsonObject o = doc.object();
    UpdateInfo info;
    info.version = stringOf(o, "version");
    info.minUpgradableFrom = stringOf(o, "minUpgradableFrom");
    info.mandatory = o.value(QLatin1String("mandatory")).toBool(false);
    info.releaseNotesUrl = stringOf(o, "releaseNotesUrl");
    info.whatsNew = stringOf(o, "whatsNew");
    info.whatsNewHtml = stringOf(o, "whatsNewHtml");
    info.product = stringOf(o, "product");
    info.os = stringOf(o, "os");
    info.arch = stringOf(o, "arch");
    info.channel = stringOf(o, "channel");
    QSet<QString> seen;
    // A missing "files" array gives an empty list, which is accepted.
    for (const QJsonValue& item : o.value(QLatin1String("files")).toArray()) {
        const QJsonObject f = item.toObject();
        FileEntry e;
        e.path = stringOf(f, "path");
        e.action = stringOf(f, "action", QStringLiteral("replace"));
        e.sha256 = stringOf(f, "sha256").toLower();
        e.size = sizeOf(f.value(QLatin1String("size")));
        e.url = stringOf(f, "url");
        if (e.path.isEmpty()) continue;
        // Nothing unverified may be staged, and nothing outside the install
        // folder named: such a manifest is refused whole.
        if (!isSafeRelativePath(e.path) || seen.contains(e.path)) return ManifestRead::Unreadable;
        if (e.action != QLatin1String("delete") && !isHexDigest(e.sha256)) return ManifestRead::Unreadable;
        seen.insert(e.path);
        info.files.append(e);
    }
    // Comes after the file checks, so a bad path is reported as Unreadable even when the version
    // is missing too.
    if (info.version.isEmpty()) return ManifestRead::Incomplete;
    // Keeps the exact bytes, as the signature would not match re-written JSON. out is assigned
    // last and stays untouched on failure.
    info.manifestBytes = bytes;
    *out = info;
    return ManifestRead::Ok;
}

} // namespace lvupd
