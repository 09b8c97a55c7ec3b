/*
 * Reads a camera path out of script text and keeps the code around it as separate text. readBlock
 * finds the path commands by the first word of each line, joins the remaining lines into the code
 * before and after the path, then turns path_start and the waypoint lines into keyframes through
 * parseKV and the converters. Nothing here reports an error: missing or unreadable values become
 * defaults or 0. The functions that format numbers as text are not used in reading.
 */
#include "flybyedit/FlybyScriptText.h"

#include <QRegularExpression>

#include <cmath>

namespace flybytext {

// Skips the first word, the command itself. Keys are lower-cased, values keep their case, and a
// repeated key keeps its last value. Blanks around the sign break a pair: "x = 5" yields nothing,
// while "a=b=c" gives a the value "b=c".
QMap<QString, QString> parseKV(const QString& line) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QMap<QString, QString> out;
    const QStringList parts = line.trimmed().split(blanks, Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        out.insert(part.left(eq).toLower(), part.mid(eq + 1));
    }
    return out;
}

// Only white space ends the word, and a blank line gives an empty string, which matches no
// command.
QString firstWord(const QString& line) {
    const QString t = line.trimmed();
    qsizetype end = 0;
    while (end < t.size() && !t.at(end).isSpace()) ++end;
    return t.left(end).toLower();
}

// Joins lines from..to-1, clamped to the list, and strips line breaks at both ends but not spaces,
// so the first line keeps its indentation. An empty range gives an empty string.
QString joinStrip(const QStringList& lines, int from, int to) {
    const int end = std::min<int>(to, int(lines.size()));
    if (from < 0) from = 0;
    if (from >= end) return QString();
    QString s = lines.mid(from, end - from).join(QLatin1Char('\n'));
    // Text is split at \n only, so lines ending in \r\n still carry their \r here.
    auto isBreak = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
    qsizetype a = 0, b = s.size();
    while (a < b && isBreak(s.at(a))) ++a;
    while (b > a && isBreak(s.at(b - 1))) --b;
    return s.mid(a, b - a);
}

int easeIndex(const QString& word) {
    const QString w = word.toLower();
    if (w == QLatin1String("linear")) return 0;
    if (w == QLatin1String("in")) return 1;
    if (w == QLatin1String("out")) return 2;
    return 3;
}

// Halves round away from zero: 2.5 gives "3", -2.5 gives "-3". The value must be finite and fit in
// a qint64.
QString rounded(double v) {
    return QString::number(qint64(std::round(v)));
}

QString fixed3(double v) {
    return QString::number(v, 'f', 3);
}

// Six significant digits without trailing zeros, with an exponent for large values: 1234567
// becomes "1.23457e+06".
QString general6(double v) {
    return QString::number(v, 'g', 6);
}

double number(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// Takes whole numbers only: "2.5" gives 0, not 2, as does a value too large for int.
int wholeNumber(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

namespace {

// An absent key leaves the option untouched; a present but unreadable one counts as given, with
// value 0.
void readOpt(const QMap<QString, QString>& kv, const char* key, FlybyOpt& o) {
    const auto it = kv.constFind(QLatin1String(key));
    if (it != kv.constEnd()) o = {true, number(*it)};
}

int moveIndex(const QString& word) {
    const QString m = word.toLower();
    if (m == QLatin1String("moveto")) return flybymove::MoveTo;
    if (m == QLatin1String("flyto")) return flybymove::FlyTo;
    if (m == QLatin1String("flyin")) return flybymove::FlyIn;
    if (m == QLatin1String("zoomto")) return flybymove::ZoomTo;
    return flybymove::Stay;
}

} // namespace

BlockText readBlock(const QString& text) {
    BlockText out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    const int count = int(lines.size());
    int S = -1, B = -1, E = -1;
    for (int i = 0; i < count; ++i) {
        const QString w = firstWord(lines.at(i));
        if (S < 0 && w == QLatin1String("path_start")) S = i;
        if (B < 0 && w == QLatin1String("path_begin")) B = i;
        if (E < 0 && w == QLatin1String("path_end")) E = i;
    }
    if (B >= 0) {
        out.preBlockCode = joinStrip(lines, S >= 0 ? S + 1 : 0, B);
        out.postBlockCode = E >= 0 ? joinStrip(lines, E + 1, count) : QString();
    } else if (S < 0) {
        out.postBlockCode = joinStrip(lines, 0, count);
    } else {
        // Without path_begin the waypoint lines are read as points below; keeping them as code as well
        // would repeat them after the block the editor writes (and its path_end), which then no longer
        // compiles. Only the lines that are not read as the path are kept.
        const int waypointEnd = E >= 0 ? E : count;
        QStringList kept;
        for (int i = S + 1; i < count; ++i) {
            // This range and test must match the reading loop below, or a waypoint would be both
            // kept as code and read as a point, or lost from both.
            const bool inPath = i < waypointEnd && firstWord(lines.at(i)) == QLatin1String("waypoint");
            if (inPath || i == E) continue;
            kept.append(lines.at(i));
        }
        out.postBlockCode = joinStrip(kept, 0, int(kept.size()));
    }
    if (S < 0) return out;
    out.hasStart = true;

    FlybyKeyframe start;
    start.move = flybymove::Stay;
    start.frames = 60;
    start.warp = 30;
    start.zoom = 1.0;
    start.ease = 3;
    const QMap<QString, QString> skv = parseKV(lines.at(S));
    start.x = number(skv.value(QStringLiteral("x")));
    start.y = number(skv.value(QStringLiteral("y")));
    // The key is tested first because number() turns a missing value into 0, not the default of 1.
    // x, y and hold need no test, as 0 is their default.
    if (skv.contains(QStringLiteral("zoom"))) start.zoom = number(skv.value(QStringLiteral("zoom")));
    if (skv.contains(QStringLiteral("ease"))) start.ease = easeIndex(skv.value(QStringLiteral("ease")));
    start.hold = wholeNumber(skv.value(QStringLiteral("hold")));
    readOpt(skv, "roll", start.roll);
    readOpt(skv, "sway", start.sway_before);
    readOpt(skv, "amp", start.amp_before);
    readOpt(skv, "period", start.period_before);
    if (skv.contains(QStringLiteral("fps"))) {
        out.hasFps = true;
        out.fps = wholeNumber(skv.value(QStringLiteral("fps")));
    }
    // Added first, so index 0 is the start camera and the k-th waypoint gets index k.
    out.points.append(start);

    const int first = B >= 0 ? B + 1 : S + 1;
    const int end = E >= 0 ? E : count;
    for (int i = first; i < end; ++i) {
        if (firstWord(lines.at(i)) != QLatin1String("waypoint")) continue;
        const QMap<QString, QString> kv = parseKV(lines.at(i));
        FlybyKeyframe k;
        k.x = number(kv.value(QStringLiteral("x")));
        k.y = number(kv.value(QStringLiteral("y")));
        // A missing move means FlyIn, but an unknown word means Stay.
        k.move = kv.contains(QStringLiteral("move")) ? moveIndex(kv.value(QStringLiteral("move")))
                                                     : flybymove::FlyIn;
        k.frames =
            kv.contains(QStringLiteral("frames")) ? wholeNumber(kv.value(QStringLiteral("frames"))) : 60;
        k.zoom = kv.contains(QStringLiteral("zoom")) ? number(kv.value(QStringLiteral("zoom"))) : 1.5;
        // "away" is read only when "warp" is absent; with neither, the empty text gives 0.
        k.warp = wholeNumber(
            kv.value(kv.contains(QStringLiteral("warp")) ? QStringLiteral("warp") : QStringLiteral("away")));
        k.ease = kv.contains(QStringLiteral("ease")) ? easeIndex(kv.value(QStringLiteral("ease"))) : 3;
        k.hold = wholeNumber(kv.value(QStringLiteral("hold")));
        readOpt(kv, "roll", k.roll);
        readOpt(kv, "sway_before", k.sway_before);
        readOpt(kv, "amp_before", k.amp_before);
        readOpt(kv, "period_before", k.period_before);
        readOpt(kv, "fps_before", k.fps_before);
        readOpt(kv, "sway_after", k.sway_after);
        readOpt(kv, "amp_after", k.amp_after);
        readOpt(kv, "period_after", k.period_after);
        readOpt(kv, "fps_after", k.fps_after);
        out.points.append(k);
    }
    return out;
}

} // namespace flybytext
