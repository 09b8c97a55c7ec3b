// The check behind --selftest-overlaybtn: a picture of the star-overlay button and its filter arrow,
// enlarged so that a reviewer can judge both themes pixel by pixel.
#include "selftest/WindowChecks.h"
#include "window/MainWindow.h"

#include "Theme.h"
#include "selftest/SelftestReport.h"

#include <QLayout>
#include <QPixmap>
#include <QToolButton>

// Returns 0 when the picture was written and 1 otherwise, including when button or arrow is
// missing or they do not share a parent.
int grabOverlayPair(const QString& path, bool dark) {
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // The theme is chosen before the window is built, so its widgets are created under it.
    ThemeManager::instance()->setModeTransient(dark ? ThemeManager::Mode::Dark : ThemeManager::Mode::Light);
    MainWindow window;

    bool saved = false;
    QWidget* pair = window.toolbarCommands().starOverlayButton
                        ? window.toolbarCommands().starOverlayButton->parentWidget()
                        : nullptr;
    if (window.toolbarCommands().starOverlayButton && window.toolbarCommands().starOverlayArrow && pair &&
        window.toolbarCommands().starOverlayArrow->parentWidget() == pair) {
        // The arrow can be hidden by the current star depth mode; it is shown so that both
        // controls are in the picture.
        window.toolbarCommands().starOverlayArrow->setVisible(true);
        // Layouts are settled from the outside in, since the window is never shown.
        if (QWidget* holder = pair->parentWidget()) {
            holder->resize(holder->sizeHint());
            if (holder->layout()) holder->layout()->activate();
        }
        pair->resize(pair->sizeHint());
        if (pair->layout()) pair->layout()->activate();
        const QPixmap grab = pair->grab();
        // Fast transformation does not smooth: each pixel becomes a 6 by 6 block.
        const QPixmap large = grab.scaled(grab.size() * 6, Qt::KeepAspectRatio, Qt::FastTransformation);
        saved = !large.isNull() && large.save(path);
    }
    lvPrintLocal(
        stdout, QStringLiteral("overlaybtn: %1 -> %2\n").arg(theme, saved ? path : QStringLiteral("FAILED")));
    return saved ? 0 : 1;
}
