// Preset signatures, header peeking, the two preset folders and the scan.
#include "documents/Presets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace lvpreset {
namespace {

bool isSignatureLine(const QString& piece) {
    return piece.trimmed().startsWith(QLatin1String(kSigKey));
}

} // namespace

const lvsig::PublicKey& presetPublicKey() {
    static const lvsig::PublicKey key = [] {
        const std::optional<lvsig::PublicKey> k = lvsig::publicKeyFromHex(LV_PRESET_PUBKEY_HEX);
        return k ? *k : lvsig::PublicKey{};
    }();
    return key;
}

QByteArray canonicalBytes(const QString& text) {
    QStringList kept;
    for (QString piece : text.split(QLatin1Char('\n'))) {
        qsizetype end = piece.size();
        while (end > 0 && piece.at(end - 1).isSpace()) --end;
        piece.truncate(end);
        if (isSignatureLine(piece)) continue;
        kept << piece;
    }
    while (!kept.isEmpty() && kept.last().isEmpty()) kept.removeLast();
    return (kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QString signatureOf(const QString& text) {
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        if (!isSignatureLine(piece)) continue;
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        return piece.mid(eq + 1).trimmed();
    }
    return {};
}

SigState verify(const QString& text) {
    return verify(text, presetPublicKey());
}

SigState verify(const QString& text, const lvsig::PublicKey& key) {
    const QString s = signatureOf(text);
    if (s.isEmpty()) return SigState::Unsigned;
    // Only strict standard Base64 (padding optional) of exactly 64 bytes is a signature.
    for (QChar c : s)
        if (c.unicode() > 0x7f) return SigState::Malformed;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != qsizetype(lvsig::kSignatureBytes)) return SigState::Malformed;
    const QByteArray message = canonicalBytes(text);
    return lvsig::verifyEd25519(message.constData(), size_t(message.size()), decoded.decoded.constData(),
                                size_t(decoded.decoded.size()), key)
               ? SigState::Valid
               : SigState::Mismatch;
}

QString sigLabel(SigState s) {
    switch (s) {
    case SigState::Valid:
        return QStringLiteral("signed");
    case SigState::Mismatch:
        return QStringLiteral("signature does not match");
    case SigState::Malformed:
        return QStringLiteral("damaged signature");
    default:
        return {};
    }
}

bool readPresetFile(const QString& path, QString& text, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error) *error = QStringLiteral("Could not open:\n") + path;
        return false;
    }
    text = QString::fromUtf8(file.read(qint64(maxFileBytes()) + 1));
    return true;
}

bool writePresetFile(const QString& path, const QString& text, QString* error) {
    const QByteArray bytes = text.toUtf8();
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                    file.write(bytes) == bytes.size() && file.commit();
    if (!ok && error) *error = QStringLiteral("Could not write:\n") + path;
    return ok;
}

namespace {

bool readPresetText(const QString& path, qint64 limit, QString& text, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error) *error = QStringLiteral("cannot open");
        return false;
    }
    // Never more than the limit and one byte: a larger file is refused, not read whole.
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit) {
        if (error) *error = QStringLiteral("larger than a preset should be");
        return false;
    }
    text = QString::fromUtf8(bytes);
    return true;
}

} // namespace

bool peekHeader(const QString& path, Header& out, QString* error, SigState* sig) {
    if (sig) *sig = SigState::Unsigned;
    QString text;
    if (!readPresetText(path, maxFileBytes(), text, error)) return false;
    if (sig) *sig = verify(text);
    QHash<QString, QString> entries;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        const QString line = piece.trimmed();
        if (!line.startsWith(QLatin1String("preset."))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        entries.insert(line.mid(7, eq - 7).trimmed(), line.mid(eq + 1).trimmed());
    }
    if (entries.value(QStringLiteral("format")) != QLatin1String("1") ||
        !entries.contains(QStringLiteral("format"))) {
        if (error) *error = QStringLiteral("not a preset, or an unsupported format");
        return false;
    }
    QList<Scope> scopes;
    if (!parseScopeList(entries.value(QStringLiteral("scope")), scopes, error)) return false;
    out = Header();
    out.format = entries.value(QStringLiteral("format"));
    out.scopes = scopes;
    out.name = entries.value(QStringLiteral("name"));
    out.author = entries.value(QStringLiteral("author"));
    out.appVersion = entries.value(QStringLiteral("appVersion"));
    return true;
}

void scanDir(const QString& folder, bool shipped, QList<FileInfo>& list) {
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) return;
    // Plain files, not hidden ones; the suffix matches in any letter case.
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files, QDir::Name)) {
        if (f.suffix().compare(QLatin1String("lvp"), Qt::CaseInsensitive) != 0 || f.isHidden()) continue;
        FileInfo info;
        info.path = dir.filePath(f.fileName());
        info.shipped = shipped;
        info.ok = peekHeader(info.path, info.header, &info.error, &info.sig);
        if (info.ok) info.error.clear();
        list.append(info);
    }
}

QList<FileInfo> scan() {
    QList<FileInfo> list;
    scanDir(bundledDir(), true, list);
    const qsizetype n = list.size();
    scanDir(userDir(), false, list);
    const auto byName = [](const FileInfo& a, const FileInfo& b) {
        return QString::localeAwareCompare(displayName(a), displayName(b)) < 0;
    };
    std::sort(list.begin(), list.begin() + n, byName);
    std::sort(list.begin() + n, list.end(), byName);
    return list;
}

QString displayName(const FileInfo& info) {
    return info.header.name.isEmpty() ? QFileInfo(info.path).completeBaseName() : info.header.name;
}

QString bundledDir() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/presets");
}

QString userDir() {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/presets");
    QDir().mkpath(path);
    return path;
}

} // namespace lvpreset
