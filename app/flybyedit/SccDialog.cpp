/*
 * Builds a modal form with four pixel-size boxes and reads them back through getters. Both size
 * pairs start from the same width and height, so an untouched form describes no change of scale.
 * The buttons only end the dialog; the getters return the boxes' values after Cancel too, so
 * whoever opens it must test the dialog's result first.
 */
#include "flybyedit/SccDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QSpinBox* dimSpin(QWidget* parent, int value) {
    auto* box = new QSpinBox(parent);
    // The range comes before the value because a spin box clamps to its current range, 0 to 99 by
    // default: 1920 set first would become 99. The minimum of 1 turns an incoming 0 into 1.
    box->setRange(1, 1000000);
    box->setValue(value);
    box->setSuffix(QStringLiteral(" px"));
    return box;
}

} // namespace

SccDialog::SccDialog(int width, int height, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Script Coordinates Converter"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("Rescale the flyby path's literal x,y coordinates from one image size to "
                                  "another. Expressions and $variables are left unchanged."),
                   this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    oldWBox = dimSpin(this, width);
    oldHBox = dimSpin(this, height);
    newWBox = dimSpin(this, width);
    newHBox = dimSpin(this, height);
    form->addRow(QStringLiteral("Script width:"), oldWBox);
    form->addRow(QStringLiteral("Script height:"), oldHBox);
    form->addRow(QStringLiteral("New width:"), newWBox);
    form->addRow(QStringLiteral("New height:"), newHBox);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Convert"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int SccDialog::oldW() const {
    return oldWBox->value();
}
int SccDialog::oldH() const {
    return oldHBox->value();
}
int SccDialog::newW() const {
    return newWBox->value();
}
int SccDialog::newH() const {
    return newHBox->value();
}
