/*
 * Builds the interactive set of dialog callables: the two astro windows run modally through exec,
 * and tests can put their own functions in place of these.
 */
#include "astro/AstroDialogs.h"

#include "astro/ManualSolveWindow.h"
#include "astro/SolveDialog.h"

#include <QMessageBox>

AstroDialogs AstroDialogs::interactive() {
    AstroDialogs d;
    d.runSolve = [](SolveDialog& dialog) { return dialog.exec(); };
    d.runManualSolve = [](ManualSolveWindow& window) { return window.exec(); };
    // Only an explicit Yes gives true; Enter picks No by default.
    d.askDefaultNo = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    return d;
}
