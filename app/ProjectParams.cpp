#include "ProjectParams.h"

#include <QHash>
#include <QLocale>

#include <cmath>
#include <utility>
#include <vector>

namespace lvproj {

namespace {

using lve::LVParams;

constexpr ParamKey field(const char* key, float LVParams::*f) {
    ParamKey k{key, ParamKind::Real};
    k.real = f;
    return k;
}
constexpr ParamKey field(const char* key, int32_t LVParams::*f) {
    ParamKey k{key, ParamKind::Integer};
    k.integer = f;
    return k;
}
constexpr ParamKey field(const char* key, bool LVParams::*f) {
    ParamKey k{key, ParamKind::Flag};
    k.flag = f;
    return k;
}
constexpr ParamKey field(const char* key, std::string LVParams::*f) {
    ParamKey k{key, ParamKind::Text};
    k.text = f;
    return k;
}
constexpr ParamKey roleId(const char* key, const char* role) {
    ParamKey k{key, ParamKind::RoleId};
    k.role = role;
    return k;
}

constexpr bool sameKey(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// What the text's keys that are not record fields mean here. A key the list
// gains without a meaning here stops the build (a throw is not a constant).
constexpr ParamKey slot(const char* key) {
    if (sameKey(key, "outputMode")) return ParamKey{key, ParamKind::OutputMode};
    if (sameKey(key, "starMaskId")) return roleId(key, "starmask");
    if (sameKey(key, "starlessId")) return roleId(key, "starless");
    if (sameKey(key, "starsId")) return roleId(key, "stars");
    if (sameKey(key, "depthMapId")) return roleId(key, "depthmap");
    if (sameKey(key, "objectId") || sameKey(key, "starlessOnly") || sameKey(key, "starFillCatalog"))
        return ParamKey{key, ParamKind::CarriedOnly};
    throw "a key of the parameter list has no meaning in the parameter text";
}

} // namespace

#define LV_ORDER_FIELD(kind, name, def, bounds) field(#name, &LVParams::name),
#define LV_ORDER_SLOT(key) slot(#key),
constexpr std::array<ParamKey, kParamKeyCount> kParamOrder = {
    {LVE_PARAM_LIST(LV_ORDER_FIELD, LV_ORDER_SLOT)}};
#undef LV_ORDER_FIELD
#undef LV_ORDER_SLOT

namespace {

// Every slot filled, no key twice, and exactly one slot per record field that
// has a key, so the table cannot lose a field of the list.
constexpr bool orderTableSound() {
    int fields = 0;
    for (size_t i = 0; i < kParamOrder.size(); ++i) {
        const ParamKey& k = kParamOrder[i];
        if (!k.key || !*k.key) return false;
        for (size_t j = 0; j < i; ++j)
            if (sameKey(kParamOrder[j].key, k.key)) return false;
        const int pointers =
            (k.real != nullptr) + (k.integer != nullptr) + (k.flag != nullptr) + (k.text != nullptr);
        const bool isField = k.kind == ParamKind::Real || k.kind == ParamKind::Integer ||
                             k.kind == ParamKind::Flag || k.kind == ParamKind::Text;
        if (pointers != (isField ? 1 : 0) || (k.kind == ParamKind::RoleId) != (k.role != nullptr))
            return false;
        fields += isField;
    }
    return fields == kParamFieldKeyCount;
}
static_assert(orderTableSound(), "the parameter key order must name every field and each key once");

const QString kErasuresKey = QStringLiteral("starErasures");

// The C locale without group separators, so "1,000" is not read as a thousand
// and a decimal comma never reads as a number.
const QLocale& cLocale() {
    static const QLocale c = [] {
        QLocale l = QLocale::c();
        l.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
        return l;
    }();
    return c;
}

QString formatReal(float v) {
    return QString::number(double(v), 'g', 9);
}

int32_t readInt(const QString& value) {
    bool ok = false;
    const int v = cLocale().toInt(value, &ok);
    return ok ? int32_t(v) : 0;
}

// How one numeric value was taken.
enum class Taken { AsWritten, Clamped, Refused };

// A value outside the bounds of its field (kParamLimits) is brought to the nearer bound.
Taken bound(const QString& key, double& v) {
    const lve::ParamRange* range = lve::findParamLimit(key.toStdString());
    if (!range) return Taken::AsWritten;
    if (v < range->lo) {
        v = range->lo;
        return Taken::Clamped;
    }
    if (v > range->hi) {
        v = range->hi;
        return Taken::Clamped;
    }
    return Taken::AsWritten;
}

// A real field. Text that is not a number reads as 0; a value that is not finite ("nan", "inf", a
// number beyond the float range) would poison every render that uses it and takes the field's
// default; then the field's bounds apply.
Taken readReal(const QString& key, const QString& value, float def, float& out) {
    bool ok = false;
    double v = cLocale().toDouble(value, &ok);
    Taken taken = Taken::AsWritten;
    if (!ok && !std::isinf(v)) { // an overflow is reported as a failure giving an infinity
        v = 0.0;
        taken = Taken::Refused;
    } else if (!std::isfinite(float(v))) {
        v = def;
        taken = Taken::Refused;
    }
    if (bound(key, v) == Taken::Clamped && taken == Taken::AsWritten) taken = Taken::Clamped;
    out = float(v);
    return taken;
}

// An integer field: text that is not a 32-bit decimal reads as 0; then the field's bounds apply.
Taken readInteger(const QString& key, const QString& value, int32_t& out) {
    bool ok = false;
    const int read = cLocale().toInt(value, &ok);
    double v = ok ? double(read) : 0.0;
    Taken taken = ok ? Taken::AsWritten : Taken::Refused;
    if (bound(key, v) == Taken::Clamped && taken == Taken::AsWritten) taken = Taken::Clamped;
    out = int32_t(v);
    return taken;
}

void note(ParamReadReport* report, Taken taken, const QString& key) {
    if (!report) return;
    if (taken == Taken::Clamped) report->clamped << key;
    if (taken == Taken::Refused) report->refused << key;
}

// A value is one line: a line feed inside it would split it, and the rest
// would be read back as a line of its own (possibly setting another key).
QString oneLine(QString s) {
    return s.remove(QLatin1Char('\n'));
}

QString fieldValue(const ParamKey& k, const LVParams& p) {
    switch (k.kind) {
    case ParamKind::Real:
        return formatReal(p.*k.real);
    case ParamKind::Integer:
        return QString::number(p.*k.integer);
    case ParamKind::Flag:
        return p.*k.flag ? QStringLiteral("1") : QStringLiteral("0");
    case ParamKind::Text:
        return oneLine(QString::fromStdString(p.*k.text));
    default:
        return {};
    }
}

// The keys of kParamOrder as text, in table order.
const QStringList& orderKeys() {
    static const QStringList keys = [] {
        QStringList l;
        for (const ParamKey& k : kParamOrder) l << QString::fromLatin1(k.key);
        return l;
    }();
    return keys;
}

const QHash<QString, const ParamKey*>& keyIndex() {
    static const QHash<QString, const ParamKey*> index = [] {
        QHash<QString, const ParamKey*> h;
        for (const ParamKey& k : kParamOrder) h.insert(QString::fromLatin1(k.key), &k);
        return h;
    }();
    return index;
}

} // namespace

QString paramsToText(const LVParams& params, int outputMode, const QMap<QString, QString>& roles,
                     const QStringList& extraLines) {
    QMap<QString, QString> entries;
    for (const QString& line : extraLines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 1) continue;
        entries.insert(oneLine(line.left(eq)), oneLine(line.mid(eq + 1)));
    }

    const QStringList& keys = orderKeys();
    for (size_t i = 0; i < kParamOrder.size(); ++i) {
        const ParamKey& k = kParamOrder[i];
        const QString& key = keys[qsizetype(i)];
        switch (k.kind) {
        case ParamKind::OutputMode:
            entries.insert(key, QString::number(outputMode));
            break;
        case ParamKind::RoleId:
            entries.insert(key, oneLine(roles.value(QString::fromLatin1(k.role))));
            break;
        case ParamKind::CarriedOnly:
            break;
        default:
            entries.insert(key, fieldValue(k, params));
            break;
        }
    }
    if (!params.starErasures.empty())
        entries.insert(kErasuresKey, QString::fromStdString(lve::starErasuresToText(params.starErasures)));

    QString out;
    out.reserve(4096);
    const auto put = [&out](const QString& key, const QString& value) {
        out += key;
        out += QLatin1Char('=');
        out += value;
        out += QLatin1Char('\n');
    };
    for (const QString& key : keys) {
        const auto it = entries.constFind(key);
        if (it == entries.cend()) continue;
        put(it.key(), it.value());
        entries.erase(it);
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) put(it.key(), it.value());
    return out;
}

void paramsFromText(const QString& text, LVParams& params, int& outputMode, QStringList& carried,
                    ParamReadReport* report) {
    static const LVParams defaults;
    carried.clear();
    const QHash<QString, const ParamKey*>& index = keyIndex();
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 1) continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);

        if (key == kErasuresKey) {
            lve::starErasuresFromText(value.toStdString(), params.starErasures);
            continue;
        }
        const ParamKey* k = index.value(key, nullptr);
        if (!k || k->kind == ParamKind::CarriedOnly) {
            carried << line;
            continue;
        }
        switch (k->kind) {
        case ParamKind::Real:
            note(report, readReal(key, value, defaults.*k->real, params.*k->real), key);
            break;
        case ParamKind::Integer:
            note(report, readInteger(key, value, params.*k->integer), key);
            break;
        case ParamKind::Flag:
            params.*k->flag = readInt(value) != 0;
            break;
        case ParamKind::Text:
            params.*k->text = value.toStdString();
            break;
        case ParamKind::OutputMode:
            outputMode = readInt(value);
            break;
        case ParamKind::RoleId:
            break; // a project's roles come from its header
        case ParamKind::CarriedOnly:
            break;
        }
    }
}

QString valueNotes(qsizetype clamped, qsizetype refused, const QString& refusedOutcome) {
    QStringList notes;
    if (clamped > 0) notes << QStringLiteral("%1 value(s) were out of range and clamped").arg(clamped);
    if (refused > 0)
        notes << QStringLiteral("%1 value(s) could not be read and %2").arg(refused).arg(refusedOutcome);
    return notes.join(QStringLiteral("; "));
}

} // namespace lvproj
