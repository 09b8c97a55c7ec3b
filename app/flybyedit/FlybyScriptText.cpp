#include "flybyedit/FlybyScriptText.h"

#include <QRegularExpression>

#include <cmath>

namespace flybytext {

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

QString firstWord(const QString& line) {
    const QString t = line.trimmed();
    qsizetype end = 0;
    while (end < t.size() && !t.at(end).isSpace()) ++end;
    return t.left(end).toLower();
}

QString joinStrip(const QStringList& lines, int from, int to) {
    const int end = std::min<int>(to, int(lines.size()));
    if (from < 0) from = 0;
    if (from >= end) return QString();
    QString s = lines.mid(from, end - from).join(QLatin1Char('\n'));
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

QString rounded(double v) {
    return QString::number(qint64(std::round(v)));
}

QString fixed3(double v) {
    return QString::number(v, 'f', 3);
}

QString general6(double v) {
    return QString::number(v, 'g', 6);
}

double number(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

int wholeNumber(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

} // namespace flybytext
