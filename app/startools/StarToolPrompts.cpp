/*
 * Supplies the real, on-screen version of the prompts. The lambdas capture nothing and build their
 * boxes on the stack, except runDialog, which runs a dialog the caller owns. Each call blocks in
 * exec() until the user answers, and the answer comes back as the return value or through the
 * caller's pointer or references.
 */
#include "startools/StarToolPrompts.h"

#include "startools/LoadStarlessStarsDialog.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

StarToolPrompts StarToolPrompts::interactive() {
    StarToolPrompts p;
    p.warn = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    p.notice = [](QWidget* parent, const QString& title, const QString& text, const QString& informative,
                  bool* dontShowAgain) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(informative);
        box.setDefaultButton(QMessageBox::Ok);
        auto* check = new QCheckBox(QStringLiteral("Do not show this again"), &box);
        box.setCheckBox(check);
        const bool ok = box.exec() == QMessageBox::Ok;
        // Written for Cancel as well as OK, so the caller decides whether a ticked box counts when
        // the result is false.
        if (dontShowAgain) *dontShowAgain = check->isChecked();
        return ok;
    };
    p.confirm = [](QWidget* parent, const QString& title, const QString& text, const QString& informative,
                   const QString& acceptText, bool cancelDefault) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(informative);
        QPushButton* accept = acceptText.isEmpty() ? box.addButton(QMessageBox::Ok)
                                                   : box.addButton(acceptText, QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(cancelDefault ? cancel : accept);
        box.exec();
        // exec() gives no standard button value for a button with custom text, so the pressed
        // button is compared by pointer.
        return box.clickedButton() == accept;
    };
    p.choosePair = [](QWidget* parent, QString& starless, QString& stars) {
        LoadStarlessStarsDialog dialog(parent);
        // On cancel both strings keep what the caller had in them.
        if (dialog.exec() != QDialog::Accepted) return false;
        starless = dialog.starlessPath();
        stars = dialog.starsPath();
        return true;
    };
    p.runDialog = [](QDialog& dialog) { dialog.exec(); };
    return p;
}
