// The code view of the flyby tools: a fixed-width plain-text editor without wrapping, with a gutter
// of line numbers, the cursor's line marked by a band and a line with an error marked in red, in the
// current theme's colours.
#pragma once

#include <QPlainTextEdit>

class QPaintEvent;
class QResizeEvent;

class CodeEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeEdit(QWidget* parent = nullptr);

    // Gutter width for the current line count: its digits' width plus 12 pixels.
    int lineNumberAreaWidth() const;
    // Paints the gutter (called by the gutter itself).
    void lineNumberAreaPaintEvent(QPaintEvent* event);
    // Marks the 1-based line a diagnostic names (a red band and a red line number); 0 or a line
    // past the end clears the mark.
    void setErrorLine(int line);
    int errorLine() const { return errorLineNo; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateGutterWidth(int blockCount);
    void updateGutter(const QRect& rect, int dy);
    void highlightCurrentLine();

private:
    QWidget* gutter = nullptr;
    int errorLineNo = 0;
};
