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

// The start of the line alone decides, once blanks around it are removed. canonicalBytes and
// signatureOf both use this test, so the line that holds the signature is never part of the
// message it signs.
bool isSignatureLine(const QString& piece) {
    return piece.trimmed().startsWith(QLatin1String(kSigKey));
}

} // namespace

const lvsig::PublicKey& presetPublicKey() {
    // The hex text is parsed on the first call only; C++ makes this initialisation thread-safe,
    // and later calls return the same object.
    static const lvsig::PublicKey key = [] {
        const std::optional<lvsig::PublicKey> k = lvsig::publicKeyFromHex(LV_PRESET_PUBKEY_HEX);
        return k ? *k : lvsig::PublicKey{};
    }();
    return key;
}

// Gives the bytes a signature covers: blanks at line ends, signature lines and empty lines at the
// end are dropped, and one line feed closes the text. So "a=1 \n\nb=2\n\n" gives "a=1\n\nb=2\n";
// an empty line in the middle and blanks at the start of a line still count. Signing must use this
// same form, and a change to it can make existing signatures fail.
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

// The first signature line with an equals sign wins, even when its value is empty; verify then
// sees an empty text and reports Unsigned.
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
    // Without AbortOnBase64DecodingErrors Qt skips illegal characters, and a damaged text could
    // still decode. 64 bytes take 86 Base64 characters, or 88 with padding.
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

// Reads at most one byte more than maxFileBytes() and reports no size error itself, so a longer
// file comes back cut at that length. text stays untouched when the file cannot be opened.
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
    // QSaveFile writes to a temporary file and commit() moves it over path, so a failed open, a
    // short write or a failed commit leaves the old file as it was. Unbuffered lets write() itself
    // report a failure. No Text flag is given, so line feeds are stored as they are on every
    // platform.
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
    // The signature state is set before the header is parsed, so a file refused below still
    // reports it; a file that cannot be read stays Unsigned.
    if (sig) *sig = verify(text);
    QHash<QString, QString> entries;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        const QString line = piece.trimmed();
        if (!line.startsWith(QLatin1String("preset."))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        // Index 7 is the first character after "preset.". The line "preset.name = Dusk" has its
        // equals sign at 12 and gives the key "name" with the value "Dusk"; a repeated key keeps
        // its last value.
        entries.insert(line.mid(7, eq - 7).trimmed(), line.mid(eq + 1).trimmed());
    }
    if (entries.value(QStringLiteral("format")) != QLatin1String("1") ||
        !entries.contains(QStringLiteral("format"))) {
        if (error) *error = QStringLiteral("not a preset, or an unsupported format");
        return false;
    }
    QList<Scope> scopes;
    if (!parseScopeList(entries.value(QStringLiteral("scope")), scopes, error)) return false;
    // out is first written here, so a refused file leaves it as the caller passed it.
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
        // A file that fails is listed too, with ok false and the reason in error.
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
    // The shipped presets fill the first n places and the user's the rest; sorting the two ranges
    // apart keeps the shipped ones in front whatever the names.
    std::sort(list.begin(), list.begin() + n, byName);
    std::sort(list.begin() + n, list.end(), byName);
    return list;
}

namespace {

// Latin letters that other scripts' letters are drawn like (Cyrillic and Greek), for reading a
// remark the way it looks.
QChar latinLookAlike(QChar c) {
    static const QHash<char16_t, char> kLookAlikes = {
        {u'а', 'a'}, {u'в', 'b'}, {u'с', 'c'}, {u'ԁ', 'd'}, {u'е', 'e'}, {u'ё', 'e'}, {u'һ', 'h'},
        {u'і', 'i'}, {u'ї', 'i'}, {u'ј', 'j'}, {u'к', 'k'}, {u'м', 'm'}, {u'н', 'h'}, {u'о', 'o'},
        {u'р', 'p'}, {u'ԛ', 'q'}, {u'г', 'r'}, {u'ѕ', 's'}, {u'т', 't'}, {u'у', 'y'}, {u'х', 'x'},
        {u'ԝ', 'w'}, {u'п', 'n'}, {u'и', 'u'}, {u'α', 'a'}, {u'β', 'b'}, {u'ε', 'e'}, {u'η', 'n'},
        {u'ι', 'i'}, {u'κ', 'k'}, {u'ν', 'v'}, {u'ο', 'o'}, {u'ρ', 'p'}, {u'τ', 't'}, {u'υ', 'u'},
        {u'χ', 'x'}, {u'ɡ', 'g'}, {u'ı', 'i'}, {u'ո', 'n'}, {u'ѵ', 'v'}, {u'ԍ', 'g'}, {u'ɩ', 'i'},
    };
    // Lower-casing first lets the table hold small letters only. A character that is not in it
    // comes back lower-cased, so Latin letters pass through.
    const auto it = kLookAlikes.constFind(c.toLower().unicode());
    return it == kLookAlikes.cend() ? c.toLower() : QChar::fromLatin1(*it);
}

// True when a bracketed remark reads as something said about the file's signature or origin.
bool readsAsSignatureState(const QString& remark) {
    QString letters;
    // Keeps only a to z after the look-alikes are mapped, so blanks, digits and punctuation cannot
    // split a word: "s-i-g-n-e-d" reads as "signed".
    for (const QChar c : remark.normalized(QString::NormalizationForm_KC)) {
        const QChar l = latinLookAlike(c);
        if (l >= QLatin1Char('a') && l <= QLatin1Char('z')) letters += l;
    }
    static const char* const kWords[] = {"sign",     "verif",  "trust", "authentic", "genuine",
                                         "official", "certif", "damag", "match",     "tamper"};
    // The entries are word stems matched anywhere, so "sign" finds signed, unsigned and signature
    // alike.
    for (const char* w : kWords)
        if (letters.contains(QLatin1String(w))) return true;
    return false;
}

// Unicode's default-ignorable code points: drawn as nothing (or as blank space, the Hangul
// fillers) by any font, so a name could hide them after a remark. Format characters are dropped
// with their category; these are the others.
bool isDefaultIgnorable(char32_t c) {
    // Takes a whole code point, since the last three ranges lie above 0xFFFF, beyond a single
    // QChar.
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) ||
           (c >= 0x17B4 && c <= 0x17B5) || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Characters after a closing bracket that leave the remark looking like the last thing in the
// name: blanks, punctuation other than brackets, and marks drawn onto the bracket.
bool trailsARemark(QChar c) {
    // Opening and closing punctuation fall to the default and stop the walk in cleanName, which
    // then looks for a closing bracket at that spot.
    switch (c.category()) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
        return true;
    default:
        return c == QLatin1Char(' ');
    }
}

} // namespace

// Works in two passes: the first drops or folds single characters, the second cuts remarks about
// the signature off the end. The result can be empty, as for "(signed)", which is why displayName
// has fallbacks.
QString cleanName(const QString& name) {
    // Compatibility forms first: fullwidth and superscript brackets and letters become plain ones.
    const QString normal = name.normalized(QString::NormalizationForm_KC);
    QString out;
    out.reserve(normal.size());
    for (const char32_t c : normal.toUcs4()) {
        const QChar::Category cat = QChar::category(c);
        if (QChar::isSpace(c) || cat == QChar::Separator_Space || cat == QChar::Separator_Line ||
            cat == QChar::Separator_Paragraph) {
            if (!out.isEmpty() && !out.endsWith(QLatin1Char(' '))) out += QLatin1Char(' ');
            continue;
        }
        // Controls, format characters (direction overrides, zero-width joiners), unassigned and
        // private-use code points, and pictographic symbols.
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Other_NotAssigned ||
            cat == QChar::Other_PrivateUse || cat == QChar::Other_Surrogate || cat == QChar::Symbol_Other ||
            cat == QChar::Mark_Enclosing || isDefaultIgnorable(c))
            continue;
        out += QString::fromUcs4(&c, 1);
    }
    // Bracket pairs a remark may stand in, with the look-alikes that compatibility forms keep.
    static const QString kOpen = QStringLiteral("([{<❨❪❬❮❰❲❴⟦⟨⟪⟬⟮⦅⦇⦉⦋⦑⦗〈《「『【〔〖〘〚");
    // A closing bracket finds its opener by having the same index in kOpen, so the two strings
    // must be kept in step.
    static const QString kClose = QStringLiteral(")]}>❩❫❭❯❱❳❵⟧⟩⟫⟭⟯⦆⦈⦊⦌⦒⦘〉》」』】〕〗〙〛");
    // Each round cuts one remark, so stacked ones go too: "Dusk (signed) - (verified)." becomes
    // "Dusk (signed) - " and then "Dusk". A round that does not break shortens out, so the loop
    // ends.
    for (;;) {
        while (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('-')) ||
               out.endsWith(QLatin1Char(',')) || out.endsWith(QLatin1Char(':')))
            out.chop(1);
        // Punctuation after a remark ("(signed).") goes with it; otherwise the name keeps its own.
        qsizetype end = out.size();
        while (end > 0 && trailsARemark(out.at(end - 1))) --end;
        if (end == 0) break;
        const qsizetype kind = kClose.indexOf(out.at(end - 1));
        if (kind < 0) break;
        const qsizetype open = out.lastIndexOf(kOpen.at(kind), end - 1);
        // For "Dusk (signed)" open is 5 and end is 13, so the six characters from index 6,
        // "signed", are tested. A remark on another subject, such as "(warm)", stays.
        if (open < 0 || !readsAsSignatureState(out.mid(open + 1, end - open - 2))) break;
        out.truncate(open);
    }
    return out.trimmed();
}

QString displayName(const FileInfo& info) {
    const QString fileName = QFileInfo(info.path).completeBaseName();
    QString name = cleanName(info.header.name.isEmpty() ? fileName : info.header.name);
    // When nothing is left of the header's name, the file's own name is used. completeBaseName
    // drops only the last suffix, so dusk.v2.lvp gives dusk.v2.
    if (name.isEmpty()) name = cleanName(fileName);
    return name.isEmpty() ? QStringLiteral("Unnamed preset") : name;
}

QString bundledDir() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/presets");
}

QString userDir() {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/presets");
    // mkpath also succeeds when the folder is already there, so repeated calls are fine.
    QDir().mkpath(path);
    return path;
}

} // namespace lvpreset
