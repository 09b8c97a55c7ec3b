// The layers opened beside a photograph: a starless image and its stars-only layer opened as one
// document (the three ways a pair replaces the current work, the questions around it, merging the two
// layers back into one image), and an external depth map made elsewhere (loading it with the size
// question, reopening it from the recent list, the window that shows it). The controller owns the
// questions of these commands (tests replace them), writes the Document and the RenderPipeline's star
// state, and reaches the window through StarPairHost.
#pragma once

#include "documents/DocumentPrompts.h"
#include "startools/StarToolPrompts.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Document;
class ProgressScope;
class QLabel;
class QWidget;
class RenderPipeline;

// What the pair and depth-map commands need of the window around them.
class StarPairHost {
public:
    virtual ~StarPairHost() = default;

    // Parent of the dialogs, boxes and the progress window.
    virtual QWidget* window() const = 0;
    // The window's file questions.
    virtual const DocumentPrompts& prompts() = 0;
    virtual bool imageLoaded() = 0;
    // True (and the entry dropped from its list) when a recent entry's file is gone.
    virtual bool pruneMissingRecent(const QString& entry, const QStringList& files) = 0;
    // The document commands a pair of another size goes through: 0 carry the work over, 1 start
    // fresh, 2 cancel; the save question (false: cancel); the rescale of the session and of the flyby.
    virtual int askCarrySession(int newW, int newH) = 0;
    virtual bool maybeSaveChanges() = 0;
    virtual void rescaleSession(int oldW, int oldH, int newW, int newH) = 0;
    virtual void rescaleFlyby(int newW, int newH, bool silent) = 0;
    virtual void setProjectPath(const QString& path) = 0;
    virtual void dropStarPair() = 0;
    virtual void stopPlayback(const QString& reason) = 0;
    // The depth editor's document belongs to the old pixels: its sync key, and the editor's regions.
    virtual void forgetDepthSync() = 0;
    virtual void dropDepthEditorDocument() = 0;
    // Panel texts and controls that follow the document.
    virtual void refreshDepthMapLabel() = 0;
    virtual void refreshDepthModelStatus() = 0;
    virtual void resetObjectField() = 0;
    // The star controls, the catalog controls and the status indicators follow the document again.
    virtual void starControlsChanged() = 0;
    virtual void catalogControlsChanged() = 0;
    // Ticks "External depth map" when it is not ticked.
    virtual void switchOnExternalDepth() = 0;
    virtual void styleMutedLabel(QLabel* label, int px) = 0;
    virtual void addRecentPair(const QString& starless, const QString& stars) = 0;
    virtual void addRecentDepthMap(const QString& path) = 0;
    // A render pass whose progress shows in scope from percent on.
    virtual void renderWithProgress(ProgressScope& scope, int percent) = 0;
    // The new image is shown: sections enabled, frame boxes, controls, indicators, the preview page.
    virtual void imageShown() = 0;
    // The panels read into the record; a change of the record (document changed, render scheduled).
    virtual void readControls() = 0;
    virtual void paramsChanged() = 0;
    // A status-bar message with a time-out, and one shown at once without.
    virtual void status(const QString& text, int ms) = 0;
    virtual void busyStatus(const QString& text) = 0;
};

class StarPairController : public QObject {
    Q_OBJECT
public:
    StarPairController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                       std::unique_ptr<StarPairHost> host);

    // The pair dialog, then loadStarlessStarsPair with its two paths.
    void loadStarlessStarsFiles();
    // Opens the pair as the document: replaces a same-size image in place, carries the work over or
    // starts fresh after the questions; nothing changes on Cancel or a file that cannot be decoded.
    void loadStarlessStarsPair(const QString& starlessPath, const QString& starsPath);
    // A recent pair entry ("starless\nstars"); a missing file drops the entry.
    void openRecentPair(const QString& entry);
    // The same-size notice (unless switched off); true to go on.
    bool confirmPairReplace();
    // The warning before a pair of another size drops what is tied to the old pixels; true to go on.
    bool confirmPairResize(int width, int height);
    // Edit > "Blend starless and stars": drops the layers, keeping the composite as the image.
    void blendStarlessStars();

    // "Load..." of the external depth map: the file dialog, then loadDepthMapFile.
    void loadDepthMap();
    // Reads the map at path (the size question when it will be stretched), keeps it in the document
    // and switches its section on; an unreadable file or a declined question changes nothing.
    void loadDepthMapFile(const QString& path);
    void openRecentDepthMap(const QString& path);
    // "View": the loaded map in a window that fits the screen.
    void viewDepthMap();
    // The size question's text for a map of mapW x mapH on an image of imageW x imageH.
    static QString depthMapSizeQuestion(int mapW, int mapH, int imageW, int imageH);

    // The questions of the pair and depth-map commands; tests replace them.
    StarToolPrompts prompts = StarToolPrompts::interactive();

private:
    Document& doc;
    RenderPipeline& pipeline;
    std::unique_ptr<StarPairHost> hostFace;
    StarPairHost& host;
};
