/*
 * Shows status messages cut with an ellipsis so that they end before the bar's permanent
 * indicators. messageArea finds the free width, shownMessage cuts the text to it, and both the
 * painting and the tooltip use that result.
 */
#include "window/StatusLine.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
    // The whole text of a cut message is one hover away.
    connect(this, &QStatusBar::messageChanged, this,
            [this](const QString& text) { setToolTip(shownMessage() == text ? QString() : text); });
}

void StatusLine::showProgress(const QString& text) {
    progressText = text;
    showMessage(text);
    // Paints at once instead of waiting for the event loop, so the text appears even if the caller
    // goes on to block this thread.
    repaint();
}

void StatusLine::endProgress() {
    if (progressText.isEmpty()) return;
    // A newer message that has replaced the progress text is left standing.
    if (currentMessage() == progressText) clearMessage();
    progressText.clear();
}

QRect StatusLine::messageArea() const {
    const int left = 6;
    int right = width() - 12;
    // While a message shows, the only visible widgets of the bar are its permanent indicators.
    for (const QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden or zero-width children must not shorten the area.
        if (!child->isVisible() || qobject_cast<const QSizeGrip*>(child) || child->width() <= 0) continue;
        right = std::min(right, child->x() - kGap);
    }
    // Never negative, even when the indicators leave no room.
    return QRect(left, 0, std::max(0, right - left), height());
}

QString StatusLine::shownMessage() const {
    return fontMetrics().elidedText(currentMessage(), Qt::ElideRight, messageArea().width());
}

void StatusLine::paintEvent(QPaintEvent* event) {
    // Without a message there is nothing to cut, so the base class paints.
    if (currentMessage().isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    // The base class's painting with the message cut to its area.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible() || qobject_cast<QSizeGrip*>(child)) continue;
        const QRect frame = child->geometry().adjusted(-2, -1, 2, 1);
        // Frames outside the region being repainted are skipped.
        if (!event->rect().intersects(frame)) continue;
        QStyleOption item(0);
        item.rect = frame;
        item.palette = palette();
        item.state = QStyle::State_None;
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &item, &painter, child);
    }
    painter.setPen(palette().windowText().color());
    painter.drawText(messageArea(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shownMessage());
}
