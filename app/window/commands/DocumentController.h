// The document commands of the window: New and the save question, opening images (with the carry-over
// of work to a new image), saving and opening projects, the recent-file lists and their "Open Recent"
// menu, autosave and the recovery of work a session left behind.
//
// The state of the work is the Document; this class holds the commands over it and the autosave
// session. It tells the pipeline what happened to the document, asks every question through the
// DocumentPrompts seam, names the project in the menu bar and fills its "Open Recent" menu, and
// reaches the rest of the window through its DocumentHost.
#pragma once

#include "documents/Autosave.h"
#include "documents/Document.h"
#include "documents/DocumentPrompts.h"
#include "documents/ProjectFile.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class DepthEditorController;
class FlybyEditorsController;
class MenuBar;
class PlaybackFlightController;
class PresetsController;
class ProgressScope;
class QTimer;
class QWidget;
class RenderPipeline;
class StarPairController;

// What the document commands need of the window around them: the frame that shows a document, the
// panels that follow it, the render pass and the concerns whose windows hold a part of it. Implemented
// once, by DocumentFace (window/faces/).
class DocumentHost {
public:
    virtual ~DocumentHost() = default;

    // Parent of the dialogs, progress windows and the autosave timer; its title names the project.
    virtual QWidget* window() const = 0;
    // A status-bar message with a time-out (0: until the next one), and one shown at once without.
    virtual void status(const QString& text, int ms) = 0;
    virtual void busyStatus(const QString& text) = 0;
    // True while a busy run holds the window.
    virtual bool busy() const = 0;
    // Whether a play action of the View menu is on; endPlay turns both off and stops the clock.
    virtual bool playing() const = 0;
    virtual void endPlay() = 0;

    // The concerns that keep a part of the document in their windows, and open its other files.
    virtual PlaybackFlightController& playbackFlights() = 0;
    virtual DepthEditorController& depthEditing() = 0;
    virtual FlybyEditorsController& flybyEditing() = 0;
    virtual StarPairController& starPairs() = 0;
    virtual PresetsController& presets() = 0;
    // Hides every tool window; each opener shows its window again.
    virtual void closeToolWindows() = 0;

    // The panels follow the record and the image.
    virtual void syncUiFromParams() = 0;
    virtual void setImageGatedSectionsEnabled(bool on) = 0;
    virtual void updateStarControlsEnabled() = 0;
    virtual void updateCatalogControlsVisible() = 0;
    virtual void refreshDepthMapLabel() = 0;
    virtual void refreshDepthModelStatus() = 0;
    virtual void refreshFlybyFrameBoxes() = 0;
    virtual void resetObjectField() = 0;
    virtual void autofillObjectName() = 0;
    virtual void updateStatusIndicators() = 0;
    virtual void refreshSaveViewLabel() = 0;

    // The output view shown, and choosing one in the View menu; quietly, its change renders nothing
    // (the caller renders once afterwards).
    virtual int currentOutputMode() const = 0;
    virtual void selectOutputView(int view, bool quietly) = 0;
    // The frame shows the preview of an opened image (the welcome page's animation stops), or the
    // welcome page.
    virtual void showOpenedImage() = 0;
    virtual void showWelcomePage() = 0;
    // The welcome page's animation stops for good (the page stays shown).
    virtual void stopWelcomeAnimation() = 0;

    // A render pass; one whose progress shows in scope from percent on.
    virtual void renderNow() = 0;
    virtual void renderWithProgress(ProgressScope& scope, int percent) = 0;
};

class DocumentController {
public:
    DocumentController(Document& doc, RenderPipeline& pipeline, const DocumentPrompts& prompts,
                       MenuBar& menus, std::unique_ptr<DocumentHost> host)
        : doc(doc), pipeline(pipeline), prompts(prompts), menus(menus), host(std::move(host)) {}
    DocumentController(const DocumentController&) = delete;
    DocumentController& operator=(const DocumentController&) = delete;

    // ---- document lifecycle and opening images (DocumentController.cpp) ----
    // File > New: after the save question, empties the document and shows the welcome page.
    void newDocument();
    // Forgets the loaded stars/starless pair and the star state read from it.
    void dropStarPair();
    // True when the caller may discard the document: clean, no image, Discard, or a save that
    // succeeded. False on Cancel or a save that did not happen.
    bool maybeSaveChanges();
    // The carry-over question for a new image of newW x newH: 0 carry over, 1 start fresh (also
    // when there is nothing to ask), 2 cancel. Call before the source is replaced. `before` and
    // `after` run around the question only when it is asked (the open hides its progress dialog).
    int askCarrySession(int newW, int newH, const std::function<void()>& before = {},
                        const std::function<void()>& after = {});
    // Rescales the carried work from oldW x oldH to newW x newH; nothing unless all four are > 0.
    void rescaleSessionTo(int oldW, int oldH, int newW, int newH);
    // File > Open Image: after the save question, asks for an image and opens it.
    void openImage();
    // Opens path as the new source image (no save question: callers ask first where it applies).
    void loadImageFromPath(const QString& path);
    // The body of loadImageFromPath, which runs it catching an allocation failure.
    void loadImageNow(const QString& path);
    // Links the document to a project file (empty: unlinked) and retitles the window.
    void setProjectPath(const QString& path);
    // For a 2-D flyby script recorded at another size: asks (unless silent) and rescales its pixel
    // coordinates to newW x newH; before/after run around the question. Records the new size.
    void maybeRescaleFlybyForSize(int newW, int newH, const std::function<void()>& before,
                                  const std::function<void()>& after, bool silent);

    // ---- projects (DocumentController_project.cpp) ----
    // Text and tooltip of the Save Project action after projectPath.
    void refreshSaveProjectAction();
    // File > Save Project: over the linked file, or as Save As when there is none.
    void saveProjectDirect();
    // File > Save Project As: asks for a file name, then saves.
    void saveProject();
    // Builds the project record from the document and writes it to path as given. Success shows as
    // documentDirty false and projectPath == path afterwards.
    void doSaveProject(const QString& path);
    // File > Open Project: after the save question, asks for a project and opens it.
    void openProject();
    // Start-up with a file named on the command line: only existing files with the project suffix
    // (any letter case) are taken; anything else is ignored without a message.
    void openProjectFromCommandLine(const QString& path);
    // Opens the project at path (no save question: callers ask first where it applies).
    void loadProjectFile(const QString& path);
    // The body of loadProjectFile, the same way; false when the project could not be read.
    bool loadProjectNow(const QString& path);

    // ---- recent files (DocumentController_recent.cpp; the lists live in documents/RecentFiles) ----
    void addRecentFile(const QString& path);
    void addRecentDepthMap(const QString& path);
    void addRecentPair(const QString& starless, const QString& stars);
    // Moves the old single list "recentFiles" into the category lists and removes it.
    static void migrateRecentFiles();
    // True when one of files is missing: the user is told and entry leaves every list.
    bool pruneMissingRecent(const QString& entry, const QList<QString>& files);
    // Rebuilds the "Open Recent" submenu from the lists; nothing while it does not exist.
    void buildRecentMenu();
    // Opens path as an image or project (double click, drop, recent files).
    void openRecentFile(const QString& path);
    // The openable image extensions joined by single spaces.
    static QString supportedImageExtList();

    // ---- autosave and recovery (DocumentController_autosave.cpp) ----
    // Whether an autosave may be written now: autosave on, an image loaded, unsaved changes, and no
    // busy run, held mouse button, modal window or playback in the way.
    bool canAutosaveNow() const;
    // Whether that much time since the autosave clock started makes an autosave due.
    bool autosaveDueAfter(qint64 elapsedMs) const;
    // Creates the tick timer once, restarts the clock and runs the timer when autosave is on.
    void startAutosaveTimer();
    // The timer's slot: writes the autosave when allowed and due; "Autosaved" on success.
    void onAutosaveTick();
    // Writes the autosave now, without the checks of canAutosaveNow.
    bool autosaveNow(QString* error);
    // The slim autosave project: settings, script, depth model and file paths, no pixel data.
    void buildSlimProject(lvproj::Project& out) const;
    // Deletes this session's autosave, releases its lock and restarts the clock.
    void resetAutosave();
    // A clean exit: the session's autosave goes (resetAutosave) and the tick timer stops.
    void endAutosave();
    // Offers work autosaved by an earlier run; queued after the start-up notices.
    void checkForRecovery();
    // Reopens the files an autosave was based on and applies its settings as unsaved work.
    void recoverFrom(const lvproj::Project& autosave, const QString& name);
    // The body of recoverFrom, the same way.
    void recoverNow(const lvproj::Project& autosave, const QString& name);
    // Copies an autosave's settings, flyby script and extra parameter lines into the window.
    void applyRecoveredProject(const lvproj::Project& autosave);

    // The session's autosave file, lock and clock (its clock can be replaced by tests).
    autosave::Session autosaveSession;
    // The recovery question ("Recover" / "Discard"); tests replace it.
    std::function<autosave::Answer(QWidget* parent, const QString& text, const QString& informative)>
        askRecover;

private:
    // The Open command's chosen file while it opens, until it is filed as the dialog's start folder.
    QString pendingImageStart;
    QTimer* autosaveTimer = nullptr;
    Document& doc;
    RenderPipeline& pipeline;
    const DocumentPrompts& prompts;
    MenuBar& menus;
    std::unique_ptr<DocumentHost> host;
};
