// Progress for work that runs on the user-interface thread: a scoped modal progress dialog, and the
// "this one will take a few minutes" badge that long multi-item jobs put into their own dialog.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

class QBoxLayout;
class QLabel;
class QWidget;

// An application-modal progress dialog (0..100, no cancel button) that lives exactly as long as the
// work it covers: made on the stack before the work, closed when the scope is left on any path.
class ProgressScope {
public:
    ProgressScope(QWidget* parent, const QString& title);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    // Shows percent (clamped to 0..100) and text, then lets the window paint (user input is held
    // back). A step equal to the last one shown does nothing, so tight loops cost no repaints.
    void step(int percent, const QString& text);

    // Take the dialog out of the way while the work asks the user something, and bring it back;
    // both let the window paint at once.
    void hide();
    void showAgain();

    QProgressDialog* dialog() const { return m_dialog; }
    int lastPercent() const { return m_lastPercent; }

    // How many scopes are alive in the process; work that must not start inside another job (a
    // render, a cache build) waits while this is above 0.
    static int liveCount();

private:
    QPointer<QProgressDialog> m_dialog;
    int m_lastPercent = -1;
    QString m_lastText;
};

// The steaming-cup badge of long multi-item jobs. Its owner calls update() at each progress poll;
// once the job looks like it will run on for two minutes or more, the badge appears and stays.
class LongWaitBadge {
public:
    // Adds the hidden badge label (parent: parent) to the end of layout.
    LongWaitBadge(QWidget* parent, QBoxLayout* layout);
    LongWaitBadge(const LongWaitBadge&) = delete;
    LongWaitBadge& operator=(const LongWaitBadge&) = delete;

    // Applies the rule with done of total items finished.
    void update(int done, int total);
    // The same with the seconds since the first report given by the caller (tests).
    void updateAt(int done, int total, double secondsSinceFirstReport);

    bool shown() const { return m_shown; }
    QLabel* label() const { return m_label; }

    // The rule on its own: n items finished in t seconds since the first report, remaining items
    // left. True when more than 7 finished, at least 4 s passed and the projected rest is >= 120 s.
    static bool projectsLongWait(int n, double t, int remaining);

private:
    QPointer<QLabel> m_label;
    QElapsedTimer m_sinceMade;
    QElapsedTimer m_sinceFirstReport;
    int m_firstDone = -1;
    bool m_shown = false;
};
