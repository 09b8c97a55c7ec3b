/*
 * Fills the prompt slots with lambdas that forward to Qt's own choosers and return their result
 * unchanged, so a cancelled chooser reaches the caller as an empty text or an invalid colour.
 */
#include "prefs/PrefsPrompts.h"

#include <QColorDialog>
#include <QFileDialog>

PrefsPrompts PrefsPrompts::interactive() {
    PrefsPrompts p;
    p.openFileName = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, start, filter);
    };
    p.existingDirectory = [](QWidget* parent, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    };
    p.color = [](const QColor& initial, QWidget* parent, const QString& title) {
        return QColorDialog::getColor(initial, parent, title);
    };
    return p;
}
