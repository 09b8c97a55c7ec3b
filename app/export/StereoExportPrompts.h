// The questions and boxes of the VR180 and spatial exports and of the start-up ffmpeg notice, as
// function objects a test can replace (the interactive ones show the real boxes). Every text they show
// is plain text: paths and ffmpeg's error output never turn into markup.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

struct StereoExportPrompts {
    // A question box with one accept button per choice and Cancel; the index of the chosen button, or
    // -1 for Cancel or closing.
    std::function<int(QWidget* parent, const QString& title, const QString& text, const QString& informative,
                      const QStringList& choices)>
        choose;
    // The "ffmpeg required" warning with "Open Preferences..." and Cancel; true for "Open Preferences...".
    std::function<bool(QWidget* parent, const QString& text, const QString& informative)> ffmpegRequired;
    // The start-up notice with the "Don't remind me again" box, "Open Preferences..." and OK; true for
    // "Open Preferences...", *dontRemind receives the box's state.
    std::function<bool(QWidget* parent, const QString& title, const QString& text, const QString& informative,
                       bool* dontRemind)>
        ffmpegNotice;
    // A warning box with one OK button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
    // The save-file dialog; an empty text when the user cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& start,
                          const QString& filter)>
        saveFileName;

    static StereoExportPrompts interactive();
};
