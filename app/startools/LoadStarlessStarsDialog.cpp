/*
 * Asks for two image paths, a starless picture and its stars-only match, and hands them back as
 * text. Each path has a line edit and a Browse button, and both buttons lead to browse(), which
 * gets the field to fill. The dialog loads no image itself: the caller runs it and reads the two
 * paths once it is accepted.
 */
#include "startools/LoadStarlessStarsDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LoadStarlessStarsDialog::LoadStarlessStarsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Load Stars + Starless"));
    setModal(true);
    // Kept as a function object, so browse() depends on its signature and not on QFileDialog
    // directly. An empty result means the user cancelled.
    m_chooser = [](QWidget* p, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(p, title, start, filter);
    };

    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(tr("Load a starless image and its matching stars-only image (the two layers a PI "
                      "starless+stars project stores separately)."),
                   this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    // Takes the member pointer by reference and fills it in, so m_starless and m_stars are set as
    // their rows are built.
    auto pathRow = [this](QLineEdit*& field) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        field = new QLineEdit(row);
        field->setMinimumWidth(360);
        auto* button = new QPushButton(tr("Browse..."), row);
        h->addWidget(field, 1);
        h->addWidget(button);
        // The click handler keeps its own copy of the pointer, which still holds after pathRow has
        // returned.
        QLineEdit* target = field;
        connect(button, &QPushButton::clicked, this, [this, target] { browse(target); });
        return row;
    };
    form->addRow(tr("Starless image:"), pathRow(m_starless));
    form->addRow(tr("Stars only image:"), pathRow(m_stars));
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The standard OK button is renamed but keeps its accept role, so Load closes the dialog
    // through accepted.
    m_load = buttons->button(QDialogButtonBox::Ok);
    m_load->setText(tr("Load"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Returns the text as typed, with no trimming and no test that the file exists. It may be empty.
QString LoadStarlessStarsDialog::starlessPath() const {
    return m_starless->text();
}

QString LoadStarlessStarsDialog::starsPath() const {
    return m_stars->text();
}

void LoadStarlessStarsDialog::browse(QLineEdit* field) {
    if (!field || !m_chooser) return;
    const QString picked =
        m_chooser(this, tr("Select Image"), field->text(),
                  tr("Images (*.xisf *.png *.jpg *.jpeg *.tif *.tiff *.bmp);;All files (*)"));
    // A cancelled choice keeps the path already in the field.
    if (!picked.isEmpty()) field->setText(picked);
}
