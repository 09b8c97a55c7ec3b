// Pieces of the Interactive Path block text: splitting a block line into its keys, the number
// formats the block is written in and the reading rules for its values. Every number is written and
// read with "." as decimal point, whatever the locale.
#pragma once

#include "flybyedit/FlybyKeyframe.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace flybytext {

// The line's keys: the line trimmed and split at runs of white space, the keyword skipped, every part
// with "=" after its first character giving key (before the first "=", lower-cased) = value (after
// it). A later duplicate replaces the earlier value; other parts are ignored.
QMap<QString, QString> parseKV(const QString& line);

// The first word of the trimmed line, lower-cased.
QString firstWord(const QString& line);

// lines[from, min(to, size)) joined with "\n", leading and trailing "\n" and "\r" removed; empty when
// from is not below to.
QString joinStrip(const QStringList& lines, int from, int to);

// "linear" 0, "in" 1, "out" 2, any other word 3; case ignored.
int easeIndex(const QString& word);

// Writing: halves rounded away from zero, as an integer.
QString rounded(double v);
// Fixed-point with three decimals.
QString fixed3(double v);
// Six significant digits, trailing zeros dropped, exponent form below 1e-4 and from 1e6.
QString general6(double v);

// Reading: a decimal floating-point number, any other text (and infinities) 0.
double number(const QString& text);
// A base-10 integer that fits 32 signed bits, any other text (2.5 included) 0.
int wholeNumber(const QString& text);

// What a 2-D script text holds for the editor: the code kept before and after the block and the
// path points (the start point first). The reader never fails; missing lines, unlisted keys and
// malformed values follow the reading rules above.
struct BlockText {
    bool hasStart = false; // a path_start line was found; points are read only then
    QString preBlockCode;  // between path_start (or the top) and path_begin
    QString postBlockCode; // after path_end, or the whole text without a block
    QList<FlybyKeyframe> points;
    bool hasFps = false; // the path_start line names fps
    int fps = 0;
};
BlockText readBlock(const QString& text);

} // namespace flybytext
