// The window as the StarToolsHost of its controller: each operation the controller asks for, carried out
// on the window.
#pragma once

#include "startools/StarToolsController.h"

class MainWindow;

class StarToolsFace final : public StarToolsHost {
public:
    explicit StarToolsFace(MainWindow& window) : win(window) {}
    bool imageLoaded() override;
    void prepareInputs() override;
    void buildDepth() override;
    void paramsChanged() override;
    void windowCreated(QWidget* window, bool table) override;
    void windowsShown() override;
    void locate(double x, double y) override;
    QString objectFieldText() override;
    void convergenceDragged(double depth) override;
    void structureDragged(double depth) override;
    bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName) override;
    double distanceToDepth(double parsecs) override;
    QString formatDistance(double parsecs) override;
    DocumentPrompts prompts() override;

private:
    MainWindow& win;
};
