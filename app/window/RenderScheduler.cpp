/*
 * Drives render passes from one single-shot timer and two flags: defer remembers a pass that could
 * not run, and busyRunEnded hands it back to the same timer.
 */
#include "window/RenderScheduler.h"

#include <QTimer>

#include <utility>

RenderScheduler::RenderScheduler(QObject* parent, std::function<void()> due) : QObject(parent) {
    renderTimer = new QTimer(this);
    renderTimer->setSingleShot(true);
    connect(renderTimer, &QTimer::timeout, this, std::move(due));
}

void RenderScheduler::restart(int ms) {
    renderTimer->start(ms);
}

void RenderScheduler::stop() {
    renderTimer->stop();
}

void RenderScheduler::defer(bool busy) {
    renderDeferred = true;
    if (!busy) renderTimer->start(kRenderDebounceMs);
}

void RenderScheduler::busyRunEnded() {
    if (!renderDeferred) return;
    renderDeferred = false;
    // The zero timeout runs the callback from the event loop, not inside this call.
    renderTimer->start(0);
}

RenderScheduler::Pass RenderScheduler::startPass() {
    renderInProgress = true;
    ++renderPassesRun;
    return Pass{*this};
}
