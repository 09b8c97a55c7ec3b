// The boxes and outside effects of the update flow. The flow asks through
// these function objects; the defaults show the real boxes, and tests replace
// them with answers.
#pragma once

#include "updates/UpdateInfo.h"

#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <functional>

struct UpdatePrompts {
    enum OfferAnswer { Download, ReleaseNotes, RemindLater, Skip };

    // Runs "Update Available" for info; the button chosen (closing = RemindLater).
    std::function<OfferAnswer(QWidget* parent, const lvupd::UpdateInfo& info)> offer;
    // Runs "Update Ready" for version; true for "Restart & Install".
    std::function<bool(QWidget* parent, const QString& version)> askInstall;
    // A box with one OK button; text is shown as plain text (it may carry a
    // server's words).
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)>
        message;
    // Opens an address with the desktop's handler.
    std::function<bool(const QUrl& url)> openUrl;
    // Whether a modal dialog is up (an automatic offer then waits).
    std::function<bool()> modalActive;
    // Ends the program after the updater was started: closes the modal
    // dialogs, quits the event loop and ends the process after 2 s at most.
    std::function<void()> quitForInstall;

    static UpdatePrompts interactive();
};
