// The window as the PresetsHost of its controller: each operation the controller asks for, carried out
// on the window.
#pragma once

#include "documents/PresetsController.h"

class MainWindow;

class PresetsFace final : public PresetsHost {
public:
    explicit PresetsFace(MainWindow& window) : win(window) {}
    QWidget* window() const override;
    const DocumentPrompts& prompts() override;
    void readControls() override;
    void showRecord() override;
    void paramsChanged() override;
    void status(const QString& text, int ms) override;
    void addRecentFile(const QString& path) override;

private:
    MainWindow& win;
};
