// The Script Coordinates Converter: asks the image size a flyby script was written for and the size
// it should fit now. It only asks; the caller rescales the script.
#pragma once

#include <QDialog>

class QSpinBox;

class SccDialog : public QDialog {
    Q_OBJECT
public:
    SccDialog(int width, int height, QWidget* parent = nullptr);

    int oldW() const;
    int oldH() const;
    int newW() const;
    int newH() const;

private:
    QSpinBox* oldWBox = nullptr;
    QSpinBox* oldHBox = nullptr;
    QSpinBox* newWBox = nullptr;
    QSpinBox* newHBox = nullptr;
};
