// The modal "About Lumivista Studio" box: the program's icon, name and version, and "Close".
#pragma once

#include <QDialog>

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
};

// Shows the About box modally and destroys it when it closes.
void showAboutDialog(QWidget* parent);
