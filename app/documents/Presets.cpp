/*
 * Turns chosen scopes of the parameter record into preset text and reads such text back. One table
 * maps each scope to its name, label and parameter keys, and both directions filter by it, so a
 * key outside the declared scopes is neither written nor applied. Reading first checks size, line
 * count, format and scopes, and only then applies the values line by line, each bounded to its
 * range and tried on a copy. No refusal comes after the first value is applied, which is what
 * keeps params unchanged when the result is not ok.
 */
#include "documents/Presets.h"

#include "ProjectParams.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QSaveFile>

#include <cmath>

namespace lvpreset {
namespace {

// These strings must match the keys of the parameter text exactly, as write and read compare them
// letter by letter. Their order only decides the order of the absent list; written lines follow
// the parameter text.
constexpr const char* kLook[] = {"postBlack",    "postWhite",       "postGamma", "postBrightness",
                                 "postContrast", "postTemperature", "postTint",  "postSaturation",
                                 "postVibrance", "postHue"};
constexpr const char* kDepth[] = {"smoothness",    "edgePreservation", "depthGamma",     "luminanceWeight",
                                  "aiDepthWeight", "structureWeight",  "structureScale", "invertDepth"};
constexpr const char* kNarrowband[] = {"narrowbandWeight", "nearChannel", "farChannel"};
constexpr const char* kStars[] = {"starSoftEdges",     "starEdgeGlow",     "starEdgeSoftness",
                                  "starCompanionWipe", "starClusterSplit", "starMaxRendered",
                                  "starPlane",         "starFloatation",   "starOcclusion",
                                  "starDepthRange",    "starDepthScale",   "starDepthExaggeration",
                                  "starAbsNearPc",     "starAbsFarPc"};
constexpr const char* kStereo[] = {"parallaxAmount",  "convergence",     "swapEyes",      "autoConvergence",
                                   "maxDisparity",    "anaglyphMode",    "wiggleFrames",  "wiggleFps",
                                   "wiggleAmplitude", "wigglePathAngle", "wiggleCircular"};
// The "star" prefix does not tell the scope: starBrightness belongs here, starPlane to kStars. No
// key stands in two tables.
constexpr const char* kSynthStars[] = {"starLimitMag", "starBrightness", "starFwhm", "starFaintBoost"};
constexpr const char* kColorDepth[] = {"colorDepthWeight", "colorDepthSmoothness", "colorDepthGaussian",
                                       "colorDepthGamma", "colorDepthEntries"};

// The name is the form stored in files, so changing one makes existing presets fail as an unknown
// scope; the label is only shown to the user.
struct ScopeRow {
    const char* name;
    const char* label;
    const char* const* keys;
    int count;
};

// The key count is deduced from the array, so it follows when a key is added: kLook gives 10,
// kNarrowband 3.
template <size_t N>
constexpr ScopeRow row(const char* name, const char* label, const char* const (&keys)[N]) {
    return {name, label, keys, int(N)};
}

// Rows are indexed by the Scope value and must stay in the order of the enum. A new scope needs an
// enum value, a higher kScopeCount and a row here; a row left out would hold null pointers.
constexpr ScopeRow kScopes[kScopeCount] = {
    row("look", "Look", kLook),
    row("depth", "Depth", kDepth),
    row("narrowband", "Narrowband", kNarrowband),
    row("stars", "Stars", kStars),
    row("stereo", "Stereo", kStereo),
    row("synthstars", "Synthetic stars", kSynthStars),
    row("colordepth", "Color depth", kColorDepth),
};

// A Scope can hold any int after a cast, so table lookups by scope go through this check first.
bool valid(Scope s) {
    return int(s) >= 0 && int(s) < kScopeCount;
}

// Numbers in presets use a decimal point whatever the system's language, so the C locale reads
// them.
const QLocale& cLocale() {
    static const QLocale c = QLocale::c();
    return c;
}

// The parameter-text slot of a key, for reading its value by kind.
const lvproj::ParamKey* paramKey(const QString& key) {
    // Built once, on the first call. The values point into kParamOrder itself, so nothing is
    // copied.
    static const QHash<QString, const lvproj::ParamKey*> index = [] {
        QHash<QString, const lvproj::ParamKey*> h;
        for (const lvproj::ParamKey& k : lvproj::kParamOrder) h.insert(QString::fromLatin1(k.key), &k);
        return h;
    }();
    return index.value(key, nullptr);
}

QList<Scope> normalised(const QList<Scope>& scopes) {
    // Walking the table instead of the input sorts, removes repeats and drops values out of range
    // in one go: Stars, Look, Stars becomes Look, Stars.
    QList<Scope> out;
    for (int i = 0; i < kScopeCount; ++i)
        if (scopes.contains(Scope(i))) out << Scope(i);
    return out;
}

// How one value of a preset is taken: the text handed to the parameter reader, or nothing.
enum class Take { AsIs, Bounded, Refused };

// Reads value by the kind of key's field and bounds it by the key's range. A Real or Integer that
// is not a finite number is refused (the parameter reader would make it 0, or poison the render).
Take boundValue(const QString& key, QString& value) {
    const lvproj::ParamKey* k = paramKey(key);
    // Unknown keys and fields that are not numeric pass unchanged; the parameter reader decides
    // about them.
    if (!k) return Take::AsIs;
    const bool numeric = k->kind == lvproj::ParamKind::Real || k->kind == lvproj::ParamKind::Integer ||
                         k->kind == lvproj::ParamKind::Flag;
    if (!numeric) return Take::AsIs;
    bool ok = false;
    double v = cLocale().toDouble(value.trimmed(), &ok);
    if (!ok || !std::isfinite(v)) return Take::Refused;
    bool bounded = false;
    if (k->kind != lvproj::ParamKind::Real) {
        // Whole-number fields: the nearest whole number, not the parameter reader's 0 for "2.5".
        const double r = std::round(v);
        if (r != v) bounded = true;
        v = r;
        if (v > 2147483647.0 || v < -2147483648.0) return Take::Refused;
    }
    // A key without an entry in the limits keeps its value. With a range of 0 to 1, for example,
    // 1.7 becomes 1.
    if (const lve::ParamRange* range = lve::findParamLimit(key.toStdString())) {
        if (v < range->lo) {
            v = range->lo;
            bounded = true;
        } else if (v > range->hi) {
            v = range->hi;
            bounded = true;
        }
    }
    // An unchanged value keeps its original text, so it does not lose digits by being printed
    // again. Whole numbers are printed through qint64, because the 'g' format could give them an
    // exponent.
    if (!bounded) return Take::AsIs;
    value = k->kind == lvproj::ParamKind::Real ? QString::number(v, 'g', 10) : QString::number(qint64(v));
    return Take::Bounded;
}

} // namespace

const char* scopeName(Scope s) {
    return valid(s) ? kScopes[s].name : "";
}

QString scopeLabel(Scope s) {
    return valid(s) ? QString::fromLatin1(kScopes[s].label) : QString();
}

// out is left alone when no name matches.
bool scopeFromName(const QString& name, Scope& out) {
    for (int i = 0; i < kScopeCount; ++i) {
        if (name.compare(QLatin1String(kScopes[i].name), Qt::CaseInsensitive) == 0) {
            out = Scope(i);
            return true;
        }
    }
    return false;
}

int scopeKeyCount(Scope s) {
    return valid(s) ? kScopes[s].count : 0;
}

const char* const* scopeKeys(Scope s) {
    return valid(s) ? kScopes[s].keys : nullptr;
}

bool scopeHasKey(Scope s, const QString& key) {
    if (!valid(s)) return false;
    for (int i = 0; i < kScopes[s].count; ++i)
        if (key == QLatin1String(kScopes[s].keys[i])) return true;
    return false;
}

bool keyIsPresettable(const QString& key) {
    for (int i = 0; i < kScopeCount; ++i)
        if (scopeHasKey(Scope(i), key)) return true;
    return false;
}

bool anyScopeHasKey(const QList<Scope>& scopes, const QString& key) {
    for (Scope s : scopes)
        if (scopeHasKey(s, key)) return true;
    return false;
}

int maxFileBytes() {
    return 65536;
}

int maxLines() {
    return 400;
}

void enableForScope(lve::LVParams& params, Scope s) {
    switch (s) {
    case Look:
        params.postEnabled = true;
        break;
    case Depth:
        params.luminanceEnabled = true;
        break;
    case Narrowband:
        params.narrowbandEnabled = true;
        break;
    case Stars:
        params.starSeparationEnabled = true;
        break;
    case SynthStars:
        params.syntheticStarsEnabled = true;
        break;
    case ColorDepth:
        params.colorDepthEnabled = true;
        break;
    // Stereo ends up here, as it has no switch, and so does any value outside the enum.
    default:
        break;
    }
}

void enableForScopes(lve::LVParams& params, const QList<Scope>& scopes) {
    for (Scope s : scopes) enableForScope(params, s);
}

bool parseScopeList(const QString& text, QList<Scope>& out, QString* error) {
    out.clear();
    // Empty pieces are skipped, so "look,,stars" is accepted, but a piece of blanks is trimmed to
    // an empty name and fails as unknown. out is filled only after all pieces passed, so it stays
    // empty on failure.
    const QStringList pieces = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) {
        if (error) *error = QStringLiteral("preset declares no scope");
        return false;
    }
    bool seen[kScopeCount] = {};
    for (const QString& piece : pieces) {
        const QString name = piece.trimmed();
        Scope s;
        if (!scopeFromName(name, s)) {
            if (error) *error = QStringLiteral("unknown preset scope '%1'").arg(name);
            return false;
        }
        if (seen[s]) {
            if (error) *error = QStringLiteral("preset lists scope '%1' twice").arg(name);
            return false;
        }
        seen[s] = true;
    }
    // Collecting from the flags gives table order: "stars,Look" yields Look, Stars.
    for (int i = 0; i < kScopeCount; ++i)
        if (seen[i]) out << Scope(i);
    return true;
}

QString scopeListText(const QList<Scope>& scopes) {
    QStringList names;
    for (Scope s : scopes) names << QString::fromLatin1(scopeName(s));
    return names.join(QLatin1Char(','));
}

QString scopeListLabel(const QList<Scope>& scopes) {
    if (scopes.isEmpty()) return {};
    if (scopes.size() > 3) return QStringLiteral("%1 sections").arg(scopes.size());
    QStringList labels;
    for (Scope s : scopes) labels << scopeLabel(s);
    return labels.join(QStringLiteral(", "));
}

QString write(const lve::LVParams& params, const QList<Scope>& scopes, const Header& header) {
    const QList<Scope> list = normalised(scopes);
    // The whole record is rendered and then filtered, so preset values have the same form as in
    // the parameter text. The scopes come from the argument; header.scopes is not used.
    const QString rendered = lvproj::paramsToText(params, 0, {}, {});
    QString out = QStringLiteral("preset.format=") + header.format + QLatin1Char('\n');
    out += QStringLiteral("preset.scope=") + scopeListText(list) + QLatin1Char('\n');
    if (!header.name.isEmpty()) out += QStringLiteral("preset.name=") + header.name + QLatin1Char('\n');
    if (!header.author.isEmpty()) out += QStringLiteral("preset.author=") + header.author + QLatin1Char('\n');
    if (!header.appVersion.isEmpty())
        out += QStringLiteral("preset.appVersion=") + header.appVersion + QLatin1Char('\n');
    for (const QString& piece : rendered.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 1) continue;
        if (anyScopeHasKey(list, piece.left(eq).trimmed())) out += piece + QLatin1Char('\n');
    }
    return out;
}

QString write(const lve::LVParams& params, Scope scope, const Header& header) {
    return write(params, QList<Scope>{scope}, header);
}

LoadResult read(const QString& text, lve::LVParams& params) {
    LoadResult r;
    // The refused result keeps what was filled in before, so a text with too many lines still
    // reports its signature state.
    auto refuse = [&r](const QString& message) {
        r.ok = false;
        r.error = message;
        return r;
    };
    // The limit counts UTF-8 bytes, not characters: "é" counts as two. It comes before verify, so
    // an oversized text is turned away before its signature is worked on.
    if (text.toUtf8().size() > maxFileBytes())
        return refuse(QStringLiteral("preset is larger than %1 bytes").arg(maxFileBytes()));
    r.sig = verify(text);
    const QStringList pieces = text.split(QLatin1Char('\n'));
    if (pieces.size() > maxLines())
        return refuse(QStringLiteral("preset has more than %1 lines").arg(maxLines()));

    QHash<QString, QString> entries;
    QList<QPair<QString, QString>> lines;
    for (const QString& piece : pieces) {
        const QString line = piece.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // The first equals sign splits the line, so a value may contain more of them:
        // "preset.name=a=b" gives the name "a=b". Lines without a key are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 1) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Header lines are gathered first and may stand anywhere in the text; when one repeats,
        // the last wins. The signature line lands here too and is not used further, since verify
        // has dealt with it.
        if (key.startsWith(QLatin1String("preset.")))
            entries.insert(key.mid(7), value);
        else
            lines.append({key, value});
    }
    if (!entries.contains(QStringLiteral("format")))
        return refuse(QStringLiteral("not a preset: no preset.format line"));
    const QString format = entries.value(QStringLiteral("format"));
    if (format != QLatin1String("1"))
        return refuse(QStringLiteral("unsupported preset format '%1'").arg(format));
    if (!entries.contains(QStringLiteral("scope")))
        return refuse(QStringLiteral("preset does not declare a scope"));
    QList<Scope> scopes;
    QString error;
    if (!parseScopeList(entries.value(QStringLiteral("scope")), scopes, &error)) return refuse(error);
    r.header.format = format;
    r.header.scopes = scopes;
    r.header.name = entries.value(QStringLiteral("name"));
    r.header.author = entries.value(QStringLiteral("author"));
    r.header.appVersion = entries.value(QStringLiteral("appVersion"));

    QStringList appliedKeys;
    // Lines are applied in file order, so the last of a repeated key wins, and each one that takes
    // effect adds to the applied count.
    for (const auto& [key, rawValue] : lines) {
        if (!anyScopeHasKey(scopes, key)) {
            r.outOfScope << key;
            continue;
        }
        QString value = rawValue;
        const Take take = boundValue(key, value);
        if (take == Take::Bounded) r.clamped << key;
        if (take == Take::Refused) {
            r.refused << key;
            continue; // the current value stays
        }
        // Each line is tried on a copy, so a line the reader hands back as carried leaves no trace
        // in params. The output mode is only there because the reader asks for it.
        lve::LVParams copy = params;
        int outputMode = 0;
        QStringList carried;
        lvproj::paramsFromText(key + QLatin1Char('=') + value, copy, outputMode, carried);
        if (!carried.isEmpty()) {
            r.unknown << key;
            continue;
        }
        params = copy;
        appliedKeys << key;
        ++r.applied;
    }
    // Anything not applied counts as absent, so refused and unknown keys of a declared scope
    // appear here as well. A Narrowband preset that sets only nearChannel lists narrowbandWeight
    // and farChannel.
    for (Scope s : scopes)
        for (int i = 0; i < scopeKeyCount(s); ++i) {
            const QString key = QString::fromLatin1(scopeKeys(s)[i]);
            if (!appliedKeys.contains(key)) r.absent << key;
        }
    r.ok = true;
    return r;
}

} // namespace lvpreset
