/*
 * Draws a strip of line numbers beside a plain-text editor and tints whole lines of its text
 * through extra selections. The editor reserves room for the strip as a left viewport margin,
 * while the strip, a child widget, hands its size hint and paint events back to the editor, which
 * knows the block geometry. Qt's signals drive the rest: a new block count resets the margin, a
 * scroll or repaint request moves or repaints the strip, and a cursor move rebuilds the
 * selections. The error line number feeds both the strip and the selections, so setting it
 * refreshes both.
 */
#include "flybyedit/CodeEdit.h"

#include "Theme.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

namespace {

bool darkTheme() {
    return ThemeManager::instance()->effectiveDark();
}

QColor errorBand(bool dark) {
    return dark ? QColor(0x5a, 0x26, 0x2a) : QColor(0xf6, 0xd2, 0xd2);
}

QColor errorText(bool dark) {
    return dark ? QColor(0xff, 0x8a, 0x8a) : QColor(0xb0, 0x1c, 0x1c);
}

// The strip left of the text: it only asks its editor to size and paint it.
class Gutter : public QWidget {
public:
    explicit Gutter(CodeEdit* editor) : QWidget(editor), editor(editor) {}
    QSize sizeHint() const override { return QSize(editor->lineNumberAreaWidth(), 0); }

protected:
    void paintEvent(QPaintEvent* event) override { editor->lineNumberAreaPaintEvent(event); }

private:
    CodeEdit* editor;
};

} // namespace

CodeEdit::CodeEdit(QWidget* parent) : QPlainTextEdit(parent) {
    gutter = new Gutter(this);
    // The font comes before the tab stop and the gutter width, as both are measured with its
    // metrics.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabStopDistance(4 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEdit::updateGutterWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEdit::updateGutter);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEdit::highlightCurrentLine);
    // The signals report changes only, so the first margin and the first band are set by hand.
    updateGutterWidth(0);
    highlightCurrentLine();
}

int CodeEdit::lineNumberAreaWidth() const {
    int n = std::max(1, blockCount());
    int digits = 1;
    // Each division by ten drops one digit: 120 becomes 12, then 1, which gives 3 digits.
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits * fontMetrics().horizontalAdvance(QLatin1Char('9')) + 12;
}

void CodeEdit::updateGutterWidth(int) {
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void CodeEdit::updateGutter(const QRect& rect, int dy) {
    if (dy != 0)
        gutter->scroll(0, dy);
    else
        gutter->update(0, rect.y(), gutter->width(), rect.height());
    // A request that covers the whole viewport can follow a change of font, so the margin is
    // measured again.
    if (rect.contains(viewport()->rect())) updateGutterWidth(0);
}

void CodeEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect cr = contentsRect();
    gutter->setGeometry(QRect(cr.left(), cr.top(), lineNumberAreaWidth(), cr.height()));
}

void CodeEdit::lineNumberAreaPaintEvent(QPaintEvent* event) {
    const bool dark = darkTheme();
    QPainter painter(gutter);
    painter.fillRect(event->rect(), dark ? QColor(0x30, 0x33, 0x39) : QColor(0xd8, 0xdc, 0xe2));
    painter.setPen(dark ? QColor(0x82, 0x87, 0x91) : QColor(0x6e, 0x73, 0x7d));
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    // Block geometry is in content coordinates; adding the content offset gives the position in
    // the viewport, which follows scrolling.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            const bool bad = number + 1 == errorLineNo;
            if (bad) {
                painter.fillRect(0, top, gutter->width(), bottom - top, errorBand(dark));
                painter.setPen(errorText(dark));
            }
            painter.drawText(0, top, gutter->width() - 5, fontMetrics().height(), Qt::AlignRight,
                             QString::number(number + 1));
            // The pen goes back to the normal colour, or the numbers below would turn red too.
            if (bad) painter.setPen(dark ? QColor(0x82, 0x87, 0x91) : QColor(0x6e, 0x73, 0x7d));
        }
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
        ++number;
    }
}

void CodeEdit::highlightCurrentLine() {
    QList<QTextEdit::ExtraSelection> selections;
    if (!isReadOnly()) {
        QTextEdit::ExtraSelection line;
        line.format.setBackground(darkTheme() ? QColor(0x33, 0x36, 0x3d) : QColor(0xe8, 0xed, 0xf4));
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        line.cursor = textCursor();
        // Only the copied cursor loses its selection, so the band covers one line and the user's
        // selection stays.
        line.cursor.clearSelection();
        selections.append(line);
    }
    // The error band goes last so that it stays visible on the cursor's line too.
    const QTextBlock bad = errorLineNo > 0 ? document()->findBlockByNumber(errorLineNo - 1) : QTextBlock();
    if (bad.isValid()) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(errorBand(darkTheme()));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(bad);
        selections.append(mark);
    }
    setExtraSelections(selections);
}

void CodeEdit::setErrorLine(int line) {
    // The range is checked against the text as it is now, so the text has to be set before its
    // error line.
    const int valid = line > 0 && line <= blockCount() ? line : 0;
    if (valid == errorLineNo) return;
    errorLineNo = valid;
    highlightCurrentLine();
    gutter->update();
}
