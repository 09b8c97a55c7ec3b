// The window as the AstroHost of its controller: each operation the controller asks for, carried out
// on the window.
#pragma once

#include "astro/AstroController.h"

class MainWindow;

class AstroFace final : public AstroHost {
public:
    explicit AstroFace(MainWindow& window) : win(window) {}
    QWidget* window() const override;
    const DocumentPrompts& prompts() override;
    bool imageLoaded() override;
    void busyStatus(const QString& text) override;
    void progressStatus(const QString& text) override;
    void busyRun(const std::function<void()>& fn) override;
    bool objectFieldEmpty() override;
    void fillObjectField(const QString& name) override;
    void solutionShown() override;

private:
    MainWindow& win;
};
