// The window as the DepthEditorHost of its controller: each operation the controller asks for, carried out
// on the window.
#pragma once

#include "depthedit/DepthEditorController.h"

class MainWindow;

class DepthEditorFace final : public DepthEditorHost {
public:
    explicit DepthEditorFace(MainWindow& window) : win(window) {}
    bool imageLoaded() override;
    void prepareInputs() override;
    void paramsChanged() override;
    void modelChanged() override;
    void status(const QString& text) override;
    void windowCreated(QWidget* window) override;
    void windowsShown() override;
    bool fillingFromRecord() override;
    void setFillingFromRecord(bool on) override;

private:
    MainWindow& win;
};
