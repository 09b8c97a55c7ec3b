/*
 * Shows the real message boxes of the update flow and makes its system calls. interactive() puts
 * the functions here into the function objects of the struct it returns, and callers reach them
 * through that. The box functions block in exec() until the user has answered.
 */
#include "updates/UpdatePrompts.h"

#include "updates/UpdateDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

namespace {

UpdatePrompts::OfferAnswer runOffer(QWidget* parent, const lvupd::UpdateInfo& info) {
    const UpdateOfferBox offer = buildUpdateOfferBox(parent, info);
    offer.box->exec();
    const QAbstractButton* clicked = offer.box->clickedButton();
    // Stays the answer when the box is closed without a button; the null tests below keep that
    // case from matching a button pointer that is itself null.
    UpdatePrompts::OfferAnswer answer = UpdatePrompts::RemindLater;
    if (clicked && clicked == offer.download)
        answer = UpdatePrompts::Download;
    else if (clicked && clicked == offer.releaseNotes)
        answer = UpdatePrompts::ReleaseNotes;
    else if (clicked && clicked == offer.skip)
        answer = UpdatePrompts::Skip;
    // The buttons go with the box, so the comparisons come first.
    delete offer.box;
    return answer;
}

bool runAskInstall(QWidget* parent, const QString& version) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Update Ready"));
    // Rich text is for the bold tag; the version is escaped so that an angle bracket in it shows
    // as typed.
    box.setTextFormat(Qt::RichText);
    box.setText(
        QStringLiteral("<b>Lumivista Studio %1 is ready to install.</b>").arg(version.toHtmlEscaped()));
    box.setInformativeText(
        QStringLiteral("The app will close, apply the update (you may be asked for administrator "
                       "permission if it is installed in a protected folder), and reopen."));
    // The doubled ampersand shows as one; a single one would mark a shortcut key.
    QPushButton* install = box.addButton(QStringLiteral("Restart && Install"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box.setDefaultButton(install);
    box.exec();
    return box.clickedButton() == install;
}

void runMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // The default format would render text that looks like HTML.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void quitAfterHandOver() {
    // Close the modal dialogs one after another; stop when one refuses to go.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        // The same dialog still on top has refused to close; without this test the loop would not
        // end.
        if (QApplication::activeModalWidget() == modal) break;
    }
    QCoreApplication::quit();
    // The updater waits for this process to end: never let a stuck clean-up
    // keep it waiting.
    QTimer::singleShot(2000, qApp, [] { std::_Exit(0); });
}

} // namespace

UpdatePrompts UpdatePrompts::interactive() {
    UpdatePrompts p;
    p.offer = runOffer;
    p.askInstall = runAskInstall;
    p.message = runMessage;
    p.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    p.modalActive = [] { return QApplication::activeModalWidget() != nullptr; };
    p.quitForInstall = quitAfterHandOver;
    return p;
}
