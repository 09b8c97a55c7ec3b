/*
 * Builds the real message boxes and file dialog behind the prompt functions. Each lambda creates
 * its box on the stack, runs it modally and turns the clicked button into a plain result, so no
 * box outlives its call. The lambdas capture nothing, which lets the returned object be copied
 * freely.
 */
#include "export/StereoExportPrompts.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

StereoExportPrompts StereoExportPrompts::interactive() {
    StereoExportPrompts p;
    p.choose = [](QWidget* parent, const QString& title, const QString& text, const QString& informative,
                  const QStringList& choices) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        if (!informative.isEmpty()) box.setInformativeText(informative);
        QList<QPushButton*> buttons;
        // All choices share one role, so the role cannot tell them apart. The list keeps the
        // buttons in the order of choices for the lookup below.
        for (const QString& choice : choices) buttons.append(box.addButton(choice, QMessageBox::AcceptRole));
        box.addButton(QMessageBox::Cancel);
        box.exec();
        // Cancel is not in the list, so indexOf gives -1 for it and also for a null button. With
        // three choices, clicking the second gives 1.
        return int(buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
    };
    p.ffmpegRequired = [](QWidget* parent, const QString& text, const QString& informative) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("ffmpeg required"), text, QMessageBox::NoButton,
                        parent);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(informative);
        QPushButton* prefs = box.addButton(QStringLiteral("Open Preferences..."), QMessageBox::ActionRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == prefs;
    };
    p.ffmpegNotice = [](QWidget* parent, const QString& title, const QString& text,
                        const QString& informative, bool* dontRemind) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(informative);
        // The box owns the check box and deletes it on return, so its state must be read inside
        // this lambda.
        auto* check = new QCheckBox(QStringLiteral("Don't remind me again"), &box);
        box.setCheckBox(check);
        QPushButton* prefs = box.addButton(QStringLiteral("Open Preferences..."), QMessageBox::ActionRole);
        box.addButton(QMessageBox::Ok);
        box.exec();
        // The state is reported whichever button closed the box, and a caller that does not need
        // it may pass null.
        if (dontRemind) *dontRemind = check->isChecked();
        return box.clickedButton() == prefs;
    };
    p.warn = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    p.saveFileName = [](QWidget* parent, const QString& caption, const QString& start,
                        const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, start, filter);
    };
    return p;
}
