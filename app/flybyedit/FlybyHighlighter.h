// Colours flyby script text: the language's keywords, key names written before "=", numbers and
// "#" comments, in the current theme's colours (re-coloured on a theme change).
#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QVector>

class FlybyHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // Installs itself on document, which owns it.
    explicit FlybyHighlighter(QTextDocument* document);

    // Rebuilds the rules with the current theme's colours (callers re-highlight afterwards).
    void buildRules();

    struct Rule {
        QRegularExpression pattern;
        QTextCharFormat format;
    };

protected:
    void highlightBlock(const QString& text) override;

private:
    QVector<Rule> rules;
    Rule commentRule; // applied last: everything from "#" on is comment
};
