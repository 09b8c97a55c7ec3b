/*
 * Turns the theme's dark or light setting into a list of pattern and format pairs and runs them
 * over each text block Qt passes in. Where matches overlap, the later rule replaces the format of
 * the earlier one, so the order in which buildRules() appends them decides the colour.
 */
#include "flybyedit/FlybyHighlighter.h"

#include "Theme.h"

namespace {

const char* const kKeywords[] = {
    "moveto", "zoomto",  "flyto",      "flyin",      "zoom",     "zoomd",    "pan", "panl",
    "panr",   "pant",    "panb",       "hold",       "roll",     "sway",     "amp", "period",
    "setfps", "ease",    "motion",     "reset",      "home",     "repeat",   "end", "update",
    "write",  "writeln", "path_start", "path_begin", "path_end", "waypoint", "stay"};

} // namespace

FlybyHighlighter::FlybyHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    buildRules();
    // The rules must be rebuilt before rehighlight(), which would otherwise paint the old colours
    // again.
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, [this] {
        buildRules();
        rehighlight();
    });
}

void FlybyHighlighter::buildRules() {
    // Without this a theme change would append a second set of rules to the old one.
    rules.clear();
    const bool dark = ThemeManager::instance()->effectiveDark();
    QTextCharFormat keyword;
    keyword.setForeground(dark ? QColor(0x78, 0xbe, 0xff) : QColor(0x14, 0x5a, 0xaa));
    keyword.setFontWeight(700);
    // The word boundaries keep "pan" from matching inside "panl".
    for (const char* word : kKeywords)
        rules.append({QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(word))), keyword});
    QTextCharFormat key;
    key.setForeground(dark ? QColor(0xc8, 0xa0, 0x5a) : QColor(0x8c, 0x55, 0x0a));
    // The lookahead needs "=" right after the name but does not colour it: in "amp=2" only "amp"
    // matches. Coming after the keywords, this rule also replaces their bold format there.
    rules.append({QRegularExpression(QStringLiteral("\\b[A-Za-z_]+(?==)")), key});
    QTextCharFormat number;
    number.setForeground(dark ? QColor(0xb4, 0xdc, 0x96) : QColor(0x28, 0x6e, 0x2d));
    // A digit run that does not continue a word: in 1e-5 both the 1 and the 5 are numbers (a closing
    // word boundary would leave the 1 of an exponent form plain), in x1 nothing is.
    rules.append({QRegularExpression(QStringLiteral("(?<![A-Za-z_\\d.])\\d+(\\.\\d+)?")), number});
    QTextCharFormat comment;
    comment.setForeground(dark ? QColor(0x78, 0x82, 0x78) : QColor(0x69, 0x73, 0x69));
    comment.setFontItalic(true);
    commentRule = {QRegularExpression(QStringLiteral("#[^\\n]*")), comment};
}

void FlybyHighlighter::highlightBlock(const QString& text) {
    const auto apply = [&](const Rule& rule) {
        QRegularExpressionMatchIterator it = rule.pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), rule.format);
        }
    };
    for (const Rule& rule : rules) apply(rule);
    apply(commentRule);
}
