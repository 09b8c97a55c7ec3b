// The sky commands: View > "Locate in the Sky..." (detection and the solve dialog), Edit > "Manual
// solve..." (the reference-point window), installing a new solution and filling the "Object:" field
// from it. The controller owns the seam its modal windows run through; it writes the Document's
// solution, drops what the RenderPipeline matched from the old one and reaches the window through
// AstroHost.
#pragma once

#include "astro/AstroDialogs.h"
#include "documents/DocumentPrompts.h"

#include "lv_wcs.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Document;
class QWidget;
class RenderPipeline;

// What the sky commands need of the window around them.
class AstroHost {
public:
    virtual ~AstroHost() = default;

    // Parent of the dialogs and boxes.
    virtual QWidget* window() const = 0;
    virtual const DocumentPrompts& prompts() = 0;
    virtual bool imageLoaded() = 0;
    // Status-bar texts (see MainWindow::busyStatus, progressStatus) and a run under the wait cursor.
    virtual void busyStatus(const QString& text) = 0;
    virtual void progressStatus(const QString& text) = 0;
    virtual void busyRun(const std::function<void()>& fn) = 0;
    // The Shaping tab's "Object:" field is there and empty; fills it (without a change notice of
    // the user's).
    virtual bool objectFieldEmpty() = 0;
    virtual void fillObjectField(const QString& name) = 0;
    // A new solution was installed: the star controls follow and the preview renders again.
    virtual void solutionShown() = 0;
};

class AstroController : public QObject {
    Q_OBJECT
public:
    AstroController(QObject* owner, Document& doc, RenderPipeline& pipeline, std::unique_ptr<AstroHost> host);

    // View > "Locate in the Sky..." and the Stars tab's button: detects stars and runs the solve dialog.
    void plateSolveImage();
    // Edit > "Manual solve..." (and the solve dialog's "Manual solve..."): the reference-point window.
    void openManualSolve();
    // A new solution for the image: everything matched or placed from the old one is rebuilt.
    void installSolution(const lve::Wcs& solution);
    // Fills an empty "Object:" field with the catalogued object nearest the solved centre.
    void autofillObjectName();

    // How the modal windows run and the replace question is asked (tests answer here).
    AstroDialogs& dialogs() { return m_dialogs; }

private:
    Document& doc;
    RenderPipeline& pipeline;
    std::unique_ptr<AstroHost> hostFace;
    AstroHost& host;
    AstroDialogs m_dialogs = AstroDialogs::interactive();
};
