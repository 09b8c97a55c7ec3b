// The main window's status bar. A temporary message longer than the room left of the permanent
// indicators is cut with an ellipsis, a gap before the first indicator, instead of running up to it
// and being clipped mid-letter; the full text is the message as set (currentMessage) and shows as the
// bar's tooltip.
#pragma once

#include <QRect>
#include <QStatusBar>
#include <QString>

class StatusLine : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

    // Free space kept between the message and the first indicator, in pixels.
    static constexpr int kGap = 16;

    // Where the message is drawn: from the left edge to kGap before the first visible indicator.
    QRect messageArea() const;
    // The message as drawn: currentMessage(), cut with an ellipsis to fit messageArea().
    QString shownMessage() const;

    // A step of a long job, shown at once (the bar repaints inside the job's loop). endProgress clears
    // it when a busy run ends, unless another message has replaced it since.
    void showProgress(const QString& text);
    void endProgress();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString progressText; // the text showProgress last showed
};
