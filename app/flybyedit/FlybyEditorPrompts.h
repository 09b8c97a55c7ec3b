// The message boxes, questions, file choosers and the point-preview settings dialog of the flyby
// editor. The editor asks through these function objects; the defaults show the real dialogs, and
// tests replace them with answers.
#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

struct FlybyEditorPrompts {
    // A warning with Yes and Cancel, Cancel the default; true only for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
    // An information box with one OK button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> inform;
    // A warning box with one OK button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
    // The open-file dialog; an empty text when the user cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter)>
        openFileName;
    // The save-file dialog; an empty text when the user cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter)>
        saveFileName;
    // Runs a modal dialog the editor built; true when it was accepted.
    std::function<bool(QDialog& dialog)> runDialog;

    // Prompts that show the real dialogs.
    static FlybyEditorPrompts interactive();
};
