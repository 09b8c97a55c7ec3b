// The questions and boxes of the starless + stars pair and external depth-map commands, as function
// objects a test can replace (the interactive ones show the real boxes). Every text they show is
// plain text: file names and paths never turn into markup.
#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

struct StarToolPrompts {
    // A warning box with one OK button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
    // An information notice with OK (default) and Cancel and a "Do not show this again" box; true for
    // OK, *dontShowAgain receives the box's state.
    std::function<bool(QWidget* parent, const QString& title, const QString& text, const QString& informative,
                       bool* dontShowAgain)>
        notice;
    // A warning question: a button acceptText (or OK when empty) and Cancel; cancelDefault makes
    // Cancel the default button. True when acceptText / OK was pressed.
    std::function<bool(QWidget* parent, const QString& title, const QString& text, const QString& informative,
                       const QString& acceptText, bool cancelDefault)>
        confirm;
    // The pair dialog: true when accepted, with the two paths as typed.
    std::function<bool(QWidget* parent, QString& starless, QString& stars)> choosePair;
    // Runs a modal window (the depth-map view).
    std::function<void(QDialog& dialog)> runDialog;

    static StarToolPrompts interactive();
};
