/*
 * Keeps a progress dialog painted while work blocks the user-interface thread, and decides when a
 * long job earns its badge. ProgressScope pumps events itself after each visible change, because
 * the event loop does not run during the work. LongWaitBadge is separate: its first report sets a
 * baseline, and later ones project the remaining time from the pace since then.
 */
#include "widgets/ProgressScope.h"

#include "Theme.h"
#include "ToolbarStyle.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressDialog>

#include <algorithm>

namespace {

// A plain int without locking, so scopes belong on the user-interface thread, as their widgets do.
int g_liveScopes = 0;

// A steaming cup on a saucer, in browns.
constexpr char kCupSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M30 10 q-4 6 0 12 q4 6 0 12" fill="none" stroke="#b08a6a" stroke-width="2.5" stroke-linecap="round" opacity="0.8"/>
<path d="M40 8 q-4 6 0 12 q4 6 0 12" fill="none" stroke="#b08a6a" stroke-width="2.5" stroke-linecap="round" opacity="0.8"/>
<path d="M50 10 q-4 6 0 12 q4 6 0 12" fill="none" stroke="#b08a6a" stroke-width="2.5" stroke-linecap="round" opacity="0.8"/>
<path d="M18 38 h44 v8 a22 20 0 0 1 -44 0 z" fill="#8b5a3c" stroke="#5c3a24" stroke-width="2"/>
<path d="M62 42 a8 8 0 0 1 0 14" fill="none" stroke="#5c3a24" stroke-width="3.5"/>
<ellipse cx="40" cy="70" rx="28" ry="5" fill="#c49a6c" stroke="#5c3a24" stroke-width="2"/>
</svg>)";

} // namespace

ProgressScope::ProgressScope(QWidget* parent, const QString& title) {
    ++g_liveScopes;
    m_dialog = new QProgressDialog(QStringLiteral(" "), QString(), 0, 100, parent);
    m_dialog->setWindowTitle(title);
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->setCancelButton(nullptr);
    m_dialog->setMinimumDuration(0);
    // Reaching 100 would otherwise reset and hide the dialog while the scope is still alive.
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setMinimumWidth(380);
    m_dialog->setValue(0);
    m_dialog->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

ProgressScope::~ProgressScope() {
    --g_liveScopes;
    // The pointer becomes null if the dialog was deleted first, for example along with its parent.
    if (m_dialog) {
        m_dialog->close();
        m_dialog->deleteLater();
    }
}

// The scope still counts in liveCount() while its dialog is hidden.
void ProgressScope::hide() {
    if (m_dialog) m_dialog->hide();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ProgressScope::showAgain() {
    if (m_dialog) m_dialog->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

int ProgressScope::liveCount() {
    return g_liveScopes;
}

void ProgressScope::step(int percent, const QString& text) {
    if (!m_dialog) return;
    const int clamped = std::clamp(percent, 0, 100);
    // The last percent starts at -1, so a first step at 0 is not taken for a repeat.
    if (clamped == m_lastPercent && text == m_lastText) return;
    m_lastPercent = clamped;
    m_lastText = text;
    // The text goes in before the value, because setValue on a modal dialog can process events and
    // paint at once.
    m_dialog->setLabelText(text);
    m_dialog->setValue(clamped);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

LongWaitBadge::LongWaitBadge(QWidget* parent, QBoxLayout* layout) {
    m_label = new QLabel(parent);
    m_label->setPixmap(
        ToolbarStyle::svgPixmap(QByteArray(kCupSvg), 34, ThemeManager::instance()->effectiveDark()));
    m_label->setToolTip(QStringLiteral("This one will take a few minutes."));
    m_label->hide();
    if (layout) layout->addWidget(m_label);
    m_sinceMade.start();
}

bool LongWaitBadge::projectsLongWait(int n, double t, int remaining) {
    // The item limit also keeps the division below away from n = 0.
    if (n <= 7 || t < 4.0) return false;
    // Average time per item times the items left: 10 items in 20 s with 60 left gives 2 * 60 =
    // 120, which is enough; 59 left gives 118, which is not.
    return t / n * remaining >= 120.0;
}

void LongWaitBadge::update(int done, int total) {
    const double t = m_sinceFirstReport.isValid() ? m_sinceFirstReport.elapsed() / 1000.0 : 0.0;
    updateAt(done, total, t);
}

// The first report with done above 0 only records the baseline, so items finished before it do not
// distort the pace. With a baseline of 5, a report of 15 out of 75 counts as 10 finished and 60
// left.
void LongWaitBadge::updateAt(int done, int total, double secondsSinceFirstReport) {
    if (m_shown || done <= 0 || total <= 0) return;
    if (m_firstDone < 0) {
        m_firstDone = done;
        m_sinceFirstReport.start();
        return;
    }
    if (!projectsLongWait(done - m_firstDone, secondsSinceFirstReport, total - done)) return;
    m_shown = true;
    if (m_label) m_label->show();
}
