// The questions a video export asks, as function objects the window calls: the "ffmpeg required" box,
// the export dialog's run, and a look at the progress window once it shows. The defaults show the real
// dialogs; tests replace them with answers (the save dialog and the failure box are the document
// prompts').
#pragma once

#include <functional>

class ExportDialog;
class QWidget;
class VideoProgressWindow;

struct VideoExportPrompts {
    // The "ffmpeg required" box; true when the user chose "Open Preferences...".
    std::function<bool(QWidget* parent)> askFfmpegMissing;
    // Runs the export dialog modally; true when it was accepted (its result fields are then set).
    std::function<bool(ExportDialog& dialog)> runDialog;
    // Called once the progress window shows (tests press Cancel through it). May be empty.
    std::function<void(VideoProgressWindow& window)> progressShown;

    static VideoExportPrompts interactive();
};
