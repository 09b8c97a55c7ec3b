// Preset files (".lvp"): a chosen part of the parameter record, grouped in seven
// fixed scopes, as key=value text with a small "preset." header and an
// optional Ed25519 signature line. Reading validates the text, applies the
// in-scope values with range clamping and reports what it did; the signature
// state is information only and never stops a preset from applying.
#pragma once

#include "lv_params.h"
#include "lv_signature.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace lvpreset {

enum Scope : int { Look = 0, Depth, Narrowband, Stars, Stereo, SynthStars, ColorDepth };
inline constexpr int kScopeCount = 7;

// Signature state of a preset text.
enum class SigState : int { Unsigned = 0, Valid = 1, Mismatch = 2, Malformed = 3 };

// The header of a preset.
struct Header {
    QString format = QStringLiteral("1");
    QList<Scope> scopes; // table order, no repeats once read
    QString name;
    QString author;
    QString appVersion;
};

// The outcome of read.
struct LoadResult {
    bool ok = false;
    QString error;
    Header header;
    int applied = 0;
    QStringList outOfScope; // keys of no declared scope
    QStringList clamped;    // keys whose value was bounded to its field's range
    QStringList refused;    // keys whose value was not applied for not being a finite number
    QStringList absent;     // declared keys no line applied
    QStringList unknown;    // keys the parameter reader did not take
    SigState sig = SigState::Unsigned;
};

// ---- Scopes ----
const char* scopeName(Scope s);                      // "look", ...; "" outside 0..6
QString scopeLabel(Scope s);                         // "Look", ...; empty outside 0..6
bool scopeFromName(const QString& name, Scope& out); // any letter case
int scopeKeyCount(Scope s);                          // 0 outside 0..6
const char* const* scopeKeys(Scope s);               // null outside 0..6
bool scopeHasKey(Scope s, const QString& key);
bool keyIsPresettable(const QString& key);
bool anyScopeHasKey(const QList<Scope>& scopes, const QString& key);
int maxFileBytes(); // 65536
int maxLines();     // 400

// Switches on the section each scope belongs to (stereo has none); never switches anything off.
void enableForScope(lve::LVParams& params, Scope s);
void enableForScopes(lve::LVParams& params, const QList<Scope>& scopes);

// Comma-separated scope names into table order; false with *error (when given) on an empty list,
// an unknown name or a repeat.
bool parseScopeList(const QString& text, QList<Scope>& out, QString* error);
QString scopeListText(const QList<Scope>& scopes);  // "look,stars"
QString scopeListLabel(const QList<Scope>& scopes); // "Look, Stars"; "%1 sections" for more than three

// ---- Text ----
// The preset text of params for the scopes (normalised to table order, repeats and values outside
// 0..6 dropped) with header: the "preset." lines, then the scopes' parameter lines in parameter-text
// order. Never a signature line.
QString write(const lve::LVParams& params, const QList<Scope>& scopes, const Header& header);
QString write(const lve::LVParams& params, Scope scope, const Header& header);

// Validates text and applies its in-scope values to params; params is untouched when the result
// is not ok. A value is read by its field's kind: a number that is not finite (or not a number) is
// not applied and its key is listed in refused; a number outside its field's bounds
// (lve::kParamLimits) is bounded and listed in clamped.
LoadResult read(const QString& text, lve::LVParams& params);

// ---- Signatures ----
inline constexpr char kSigKey[] = "preset.signature";

// The bytes a signature covers: lines without trailing white space and without signature lines,
// trailing empty lines dropped, joined by "\n" with one final "\n", as UTF-8.
QByteArray canonicalBytes(const QString& text);
// The value of the first signature line, trimmed; empty when there is none.
QString signatureOf(const QString& text);
// The signature state against the built-in preset key, or against key.
SigState verify(const QString& text);
SigState verify(const QString& text, const lvsig::PublicKey& key);
// "", "signed", "signature does not match", "damaged signature".
QString sigLabel(SigState s);
// The built-in preset public key (the build option LV_PRESET_PUBKEY, or the build tree's
// throwaway key when that is unset).
const lvsig::PublicKey& presetPublicKey();

// ---- Files and folders ----
// Reads the preset file at path as UTF-8 text, at most maxFileBytes() + 1 bytes of it (so that
// read refuses a larger file by its size without it ever being held whole). False with *error =
// "Could not open:\n<path>" when it cannot be opened.
bool readPresetFile(const QString& path, QString& text, QString* error);
// Writes text as UTF-8 to path through a file beside it that replaces path only when every byte was
// written: a failure keeps the old file. False with *error = "Could not write:\n<path>".
bool writePresetFile(const QString& path, const QString& text, QString* error);

struct FileInfo {
    QString path;
    Header header;
    bool shipped = false;
    bool ok = false;
    QString error;
    SigState sig = SigState::Unsigned;
};

// Reads only the header of the preset file at path (at most maxFileBytes); *sig (when given) gets
// its signature state. False with *error on a file that cannot be read or is no preset.
bool peekHeader(const QString& path, Header& out, QString* error, SigState* sig);
// Appends every "*.lvp" file of folder (name order), accepted or not.
void scanDir(const QString& folder, bool shipped, QList<FileInfo>& list);
// Every preset of the shipped folder, then of the user folder, each part sorted by display name.
QList<FileInfo> scan();
// A preset's name as the program shows it: a name comes from the file, so it must not be able to
// pass for what the program itself says about the file. Invisible and control characters (the
// default-ignorable code points among them: joiners, Hangul fillers, variation selectors) and symbols
// (check marks, locks, seals, emoji) are dropped, every run of blanks becomes one blank, and trailing
// bracketed remarks that read as a signature state ("(signed)", "[verified]", "（ѕigned）" with
// look-alike letters), with any punctuation after them, are removed. May be empty.
QString cleanName(const QString& name);
// The header's name, else the file's complete base name; cleaned (cleanName), and the file's name
// when the name cleans away to nothing.
QString displayName(const FileInfo& info);
// The folder of presets shipped beside the program (never created) and the user's folder
// (created on each call).
QString bundledDir();
QString userDir();

} // namespace lvpreset
