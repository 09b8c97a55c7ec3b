// The file, folder and colour choosers of the Preferences window. The dialog asks through these
// function objects; the defaults show the real dialogs, and tests replace them with answers.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

struct PrefsPrompts {
    // An open-file dialog; an empty text when the user cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter)>
        openFileName;
    // A folder chooser showing folders only; an empty text when the user cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& start)> existingDirectory;
    // The colour dialog; an invalid colour when the user cancelled.
    std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)> color;

    // Prompts that show the real dialogs.
    static PrefsPrompts interactive();
};
