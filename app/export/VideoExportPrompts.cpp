/*
 * Supplies the real ffmpeg warning and the modal run of the export dialog.
 */
#include "export/VideoExportPrompts.h"

#include "export/ExportDialog.h"

#include <QMessageBox>
#include <QPushButton>

VideoExportPrompts VideoExportPrompts::interactive() {
    VideoExportPrompts p;
    p.askFfmpegMissing = [](QWidget* parent) {
        QMessageBox box(parent);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("ffmpeg required"));
        box.setText(QStringLiteral("Video export needs ffmpeg, which is not configured."));
        box.setInformativeText(QStringLiteral("Set its location in Edit > Preferences."));
        QPushButton* open = box.addButton(QStringLiteral("Open Preferences..."), QMessageBox::ActionRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == open;
    };
    // Both the dialog's return code and its own accepted flag must agree before the export goes
    // on.
    p.runDialog = [](ExportDialog& dialog) { return dialog.exec() == QDialog::Accepted && dialog.accepted; };
    // progressShown stays empty here, so callers must test it first; calling an empty
    // std::function throws.
    return p;
}
