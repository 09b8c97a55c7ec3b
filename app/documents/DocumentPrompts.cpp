/*
 * Builds prompts that run real modal Qt boxes and file dialogs and turn the user's answer into
 * plain values. The functions capture nothing and make their dialog when called, so the returned
 * struct can be copied and kept. A call blocks until the user answers. A dismissed question comes
 * back as Cancel, 2 or false, and a dismissed file dialog as an empty name.
 */
#include "documents/DocumentPrompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

DocumentPrompts DocumentPrompts::interactive() {
    DocumentPrompts p;
    p.askSave = [](QWidget* parent, const QString& text, const QString& informative) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Lumivista"), text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
        box.setInformativeText(informative);
        box.setDefaultButton(QMessageBox::Save);
        const int answer = box.exec();
        // Escape or the window's close button counts as the Cancel button, so what is neither Save
        // nor Discard ends as Cancel.
        if (answer == QMessageBox::Save) return Save;
        if (answer == QMessageBox::Discard) return Discard;
        return Cancel;
    };
    p.askCarry = [](QWidget* parent, const QString& text, const QString& informative) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Lumivista"), text, QMessageBox::NoButton,
                        parent);
        box.setInformativeText(informative);
        QPushButton* carry = box.addButton(QStringLiteral("Carry over"), QMessageBox::AcceptRole);
        QPushButton* fresh = box.addButton(QStringLiteral("Start fresh"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(carry);
        box.exec();
        // Buttons made from a text and a role have no StandardButton value, so the answer comes
        // from comparing clickedButton() with their pointers, not from exec().
        if (box.clickedButton() == carry) return 0;
        if (box.clickedButton() == fresh) return 1;
        return 2;
    };
    p.askYesNo = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    };
    p.warn = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    };
    p.openFileName = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, start, filter);
    };
    p.saveFileName = [](QWidget* parent, const QString& title, const QString& start, const QString& filter,
                        const QString& defaultSuffix) {
        // The dialog is built by hand because the static getSaveFileName takes no default suffix.
        QFileDialog dialog(parent, title, start, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!defaultSuffix.isEmpty()) dialog.setDefaultSuffix(defaultSuffix);
        // An accepted dialog without a selected file is handled like a cancel, which keeps
        // constFirst() off an empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().constFirst();
    };
    p.inform = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    };
    return p;
}
