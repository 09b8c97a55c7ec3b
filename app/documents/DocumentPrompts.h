// The questions, warnings and file choosers of the document commands. The main window asks through
// these function objects; the defaults show the real dialogs, and tests replace them with answers.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

struct DocumentPrompts {
    // Buttons of the save question.
    enum SaveAnswer { Save, Discard, Cancel };

    // "Save changes to ...?" with Save, Discard and Cancel (default Save).
    std::function<SaveAnswer(QWidget* parent, const QString& text, const QString& informative)> askSave;
    // The carry-over question: 0 "Carry over", 1 "Start fresh", 2 cancel.
    std::function<int(QWidget* parent, const QString& text, const QString& informative)> askCarry;
    // A Yes/No question (default Yes); true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesNo;
    // A warning box with one OK button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
    // The open-file dialog; an empty text when the user cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter)>
        openFileName;
    // The save-file dialog; an empty text when the user cancelled. defaultSuffix (without the dot,
    // may be empty) is added to a typed name without one before the dialog's overwrite question, so
    // that question covers the file really written.
    std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter,
                          const QString& defaultSuffix)>
        saveFileName;
    // An information box with one OK button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> inform;

    // Prompts that show the real dialogs.
    static DocumentPrompts interactive();
};
