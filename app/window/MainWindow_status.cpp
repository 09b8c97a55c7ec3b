// Busy runs, status-bar messages and the export command's title after the current view.
#include "pipeline/OutputView.h"
#include "window/MainWindow.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "Theme.h"
#include "lv_starless_ai.h"
#include "widgets/ProgressScope.h"
#include "window/RenderScheduler.h"
#include "window/StatusLine.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <cmath>

void MainWindow::busyRun(const std::function<void()>& fn) {
    if (busy) {
        fn(); // a nested run keeps the outer cursor
        return;
    }
    busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor and the flag however fn ends, so a failing job cannot leave the window busy.
    struct Restore {
        MainWindow* window;
        ~Restore() {
            QApplication::restoreOverrideCursor();
            window->busy = false;
            if (auto* line = qobject_cast<StatusLine*>(window->statusBar())) line->endProgress();
            window->m_render->busyRunEnded();
        }
    } restore{this};
    fn();
}

bool MainWindow::jobRunning() const {
    return busy || ProgressScope::liveCount() > 0;
}

void MainWindow::busyStatus(const QString& text) {
    QStatusBar* bar = statusBar();
    if (!bar) return;
    bar->showMessage(text);
    bar->repaint();
}

void MainWindow::stageStatus(int percent, const QString& text) {
    if (pipeline.state().stageProgress)
        pipeline.state().stageProgress(percent, text);
    else
        progressStatus(text);
}

void MainWindow::progressStatus(const QString& text) {
    if (auto* line = qobject_cast<StatusLine*>(statusBar())) line->showProgress(text);
}

void MainWindow::styleMutedLabel(QLabel* label, int px) const {
    if (!label) return;
    const bool dark = !ThemeManager::isLightBackground(palette().color(QPalette::Current, QPalette::Window));
    label->setStyleSheet(ThemeManager::mutedLabelStyle(dark, px));
}

bool MainWindow::imageLoaded() const {
    return doc.imageLoaded();
}

int MainWindow::currentOutputView() const {
    const int view = menus.checkedView();
    return view >= 0 ? view : 2; // the anaglyph is the starting view
}

QString MainWindow::currentViewName() const {
    return starOverlayShown ? QStringLiteral("Star overlay") : ::outputViewName(currentOutputView());
}

void MainWindow::refreshSaveViewLabel() {
    QString tip = menus.nameExportCommand(imageLoaded() ? currentViewName() : QString());
    if (tip.isEmpty() || !toolbar.exportViewButton) return;
    // A button whose command does not exist yet keeps saying so.
    if (!toolbar.exportViewButton->isEnabled()) tip += QStringLiteral(" - ") + MenuBar::notAvailableYetText();
    toolbar.exportViewButton->setToolTip(tip);
}
