// The code view of the flyby tools: a fixed-width plain-text editor without wrapping, with a gutter
// of line numbers and the cursor's line marked by a band, in the current theme's colours.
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

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateGutterWidth(int blockCount);
    void updateGutter(const QRect& rect, int dy);
    void highlightCurrentLine();

private:
    QWidget* gutter = nullptr;
};
