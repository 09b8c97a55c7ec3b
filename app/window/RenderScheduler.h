// When the window's render pass runs. A parameter change restarts a short debounce, so a burst of
// changes costs one pass after the last; a pass that comes due while a job or another pass runs is
// deferred and starts once that work has ended. It also counts the passes and the change
// notifications that took effect, which the window's tests and benchmarks read.
#pragma once

#include <QObject>

#include <functional>

class QTimer;

class RenderScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int kRenderDebounceMs = 120;

    // due runs when the debounce ends.
    RenderScheduler(QObject* parent, std::function<void()> due);

    QTimer* timer() const { return renderTimer; }
    // (Re)starts the debounce: the pass runs ms after the last call.
    void restart(int ms = kRenderDebounceMs);
    void stop();

    // A pass came due while work runs: it runs once the work has ended. Outside a busy run (a bare
    // progress loop or a depth build) the debounce is started again so that it is checked later.
    void defer(bool busy);
    bool deferred() const { return renderDeferred; }
    // The deferred pass, if any, is no longer owed (a pass is starting).
    void clearDeferred() { renderDeferred = false; }
    // The outermost busy run has ended: a deferred pass starts at once.
    void busyRunEnded();

    // Marks a pass running for the lifetime of the returned guard.
    struct Pass {
        RenderScheduler& scheduler;
        ~Pass() { scheduler.renderInProgress = false; }
    };
    [[nodiscard]] Pass startPass();
    bool running() const { return renderInProgress; }
    int passCount() const { return renderPassesRun; }

    void noteParamChange() { ++paramChangesNotified; }
    int paramChangeCount() const { return paramChangesNotified; }

private:
    QTimer* renderTimer = nullptr;
    bool renderDeferred = false;
    bool renderInProgress = false;
    int renderPassesRun = 0;
    int paramChangesNotified = 0;
};
