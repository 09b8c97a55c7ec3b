/*
 * Builds the About box in its constructor: the icon beside a column of title and version, with the
 * Close button in a row below. The widgets and layouts end up owned by the dialog and go with it.
 * The version text is read from the application object while the box is built, so the application
 * version must be set before then; showAboutDialog builds a fresh box on each call.
 */
#include "prefs/AboutDialog.h"

#include "Theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Lumivista Studio"));
    setModal(true);

    auto* icon = new QLabel(this);
    // QIcon may hand back a smaller pixmap than asked for but does not enlarge one, so the label
    // is given a fixed size to keep the text column in place.
    icon->setPixmap(windowIcon().pixmap(72, 72));
    icon->setFixedSize(72, 72);
    icon->setAlignment(Qt::AlignTop);

    auto* title =
        new QLabel(QStringLiteral("<span style='font-size:16px'><b>Lumivista Studio</b></span>"), this);
    title->setTextFormat(Qt::RichText);
    auto* version = new QLabel(QStringLiteral("Version ") + QCoreApplication::applicationVersion(), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    // Muted like the main window's secondary labels: judged on the window colour actually shown.
    const bool dark = palette().color(QPalette::Current, QPalette::Window).lightness() <= 127;
    version->setStyleSheet(ThemeManager::mutedLabelStyle(dark, 0));

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(title);
    column->addWidget(version);
    column->addStretch();

    auto* header = new QHBoxLayout;
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addSpacing(14);
    header->addLayout(column, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 14);
    outer->addLayout(header);
    outer->addSpacing(12);
    outer->addLayout(buttons);
    setMinimumWidth(400);
}

void showAboutDialog(QWidget* parent) {
    AboutDialog dialog(parent);
    dialog.exec();
}
