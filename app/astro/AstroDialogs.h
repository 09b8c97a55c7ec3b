// How the main window runs the modal windows of its sky commands (the solve dialog, the manual solve
// window) and asks whether to replace a solution. The defaults run the real
// windows; tests replace them with answers.
#pragma once

#include <QString>

#include <functional>

class ManualSolveWindow;
class QWidget;
class SolveDialog;

struct AstroDialogs {
    // Each runner gets the window built and connected and returns its exec() result.
    std::function<int(SolveDialog&)> runSolve;
    std::function<int(ManualSolveWindow&)> runManualSolve;
    // A Yes/No question whose default is No (the answer that keeps what is there); true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askDefaultNo;

    // The real windows and question box.
    static AstroDialogs interactive();
};
