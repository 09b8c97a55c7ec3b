/*
 * Fills all six function objects with lambdas that open a modal Qt dialog and hand its answer back
 * as the return value. The lambdas capture nothing, so the returned struct can be copied freely,
 * and each dialog gets its parent at the time of the call.
 */
#include "flybyedit/FlybyEditorPrompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

FlybyEditorPrompts FlybyEditorPrompts::interactive() {
    FlybyEditorPrompts p;
    p.confirm = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::Cancel,
                                    QMessageBox::Cancel) == QMessageBox::Yes;
    };
    p.inform = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    };
    p.warn = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    };
    p.openFileName = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, start, filter);
    };
    p.saveFileName = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    };
    // The dialog stays the caller's: it is only borrowed for the length of exec().
    p.runDialog = [](QDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    return p;
}
