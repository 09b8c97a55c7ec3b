// The flyby editor window: a flyby built as a 2.5-D point path over the image or as a true 3-D camera
// flight, on the image canvas, the depth view below it and the side panel. The whole flyby crosses
// to the main window as script text: it comes in through setScriptText, and every change goes back
// at once as applyRequested(script, false). A point path travels as an Interactive Path block with
// the user's own code kept around it. Edits less than 500 ms apart become one undo step.
//
// Sources: FlybyEditor.cpp (window), FlybyEditor_script.cpp (block text, files, Convert to script),
// FlybyEditor_undo.cpp (live sync and undo), FlybyEditor_panel.cpp (point panel, status, playback),
// FlybyEditor_3d.cpp (3-D flight editing), FlybyEditor_selftest*.cpp (built-in checks).
#pragma once

#include "ToolbarStyle.h"
#include "flybyedit/FlybyCanvas.h"
#include "flybyedit/FlybyEditorPrompts.h"
#include "flybyedit/FlybyPlanView.h"
#include "lv_flight3d.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QSpinBox;
class QSplitter;
class QTimer;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class UndoStack;
struct OptBinding;

class FlybyEditor : public QDialog {
    Q_OBJECT
public:
    // One undo state: the full script, the selection and the flag the script was loaded with.
    struct EditorState {
        QString script;
        int selected = 0;
        bool externalText = false;
        bool operator==(const EditorState& o) const {
            return script == o.script && selected == o.selected && externalText == o.externalText;
        }
    };

    // One optional-value row of the point panel.
    struct OptRow {
        QCheckBox* check = nullptr;
        QSlider* slider = nullptr;
        QLineEdit* edit = nullptr;
        double step = 1.0;
        double defaultValue = 0.0;
    };

    explicit FlybyEditor(QWidget* parent = nullptr);
    ~FlybyEditor() override;

    // ---- called by the main window ----
    void setBackdrop(const QImage& image, int width, int height);
    void setScriptText(const QString& text, bool externalText);
    // Replaces the path with a rewritten form of it (a coordinate conversion) as one undo step on top
    // of the history, which it keeps; edits not yet committed become a step of their own first.
    void replaceScriptAsStep(const QString& text, const QString& label);
    QString fullScript() const;
    QString scriptForHandoff();
    void setFlybyFrame(int width, int height);
    void setWiggleDefaults(double angle, double amp, bool on);
    void setOngoingWiggle(bool on);
    void setContinuousLoop(bool on);
    void refreshValueDisplay();
    void setOccupancy(const FlybyPlanView::Occupancy& occupancy);
    lve::Flight3DPath windowed3dPath(int from, int to) const;
    // The flight "New 3D flight" starts from: a glide in from the reference distance.
    static lve::Flight3DPath newFlight3DPath(int fps);
    FlybyPlanView::Occupancy occupancyForSelftest() const;

    // ---- script text ----
    QString buildScript(int from, bool comments, int to) const;
    static QString easeName(int ease);
    static QString actionName(int move);

    // ---- state and undo ----
    EditorState captureState() const;
    void pushLiveSync();
    void scheduleUndoCommit();
    void commitUndoState(const QString& label);
    void onUndo();
    void onRedo();
    void applyState(const EditorState& state);
    void refreshUndoButtons();

    // ---- point panel and status ----
    void loadPanel(int index);
    void refreshStatus();
    void commitPendingEdit();
    void copyWiggle(bool down);
    void refreshWiggleArrows();

    // ---- 3-D flight ----
    void buildPanel3d(QWidget* parent, QVBoxLayout* layout);
    void updateMode3dUi();
    void load3dPanel(int index);
    void on3dPropsEdited();
    void on3dSceneEdited();
    void on3dPropsEditedFromModel();
    void canvasToPath3d();
    static bool keepLookAhead(lve::Flight3DWaypoint& camera, const lve::Flight3DWaypoint& before);
    void set3dAimAt(double ix, double iy);
    void add3dPointAt(double ix, double iy);
    void insert3dPointOnSegment(int seg, double t, double ix, double iy);
    void delete3dPoint(int index);
    void showPath3dOnCanvas();
    // fov = 2 atan(tan 27.5 deg / zoom), clamped to 10..120; and back.
    static double zoomToFov(double zoom);
    static double fovToZoom(double fov);

    // ---- window ----
    void reparentNavRow();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Widens the side panel to what the points panel needs when that is more than its 370 pixels.
    void fitSidePanel();
    // True while the canvas or the depth view holds a drag; undo, redo and delete wait for its end.
    bool dragInProgress() const;

    // ---- built-in checks (self-test modes); each appends its failures to report ----
    int selftestUndoRedo(QString* report);
    int selftestScenePanel(QString* report);
    int selftestParamPersistence(int point, QString* report);

signals:
    void applyRequested(const QString& script, bool play);
    void previewFromHereRequested(const QString& script, int pointOffset);
    void sccRequested();
    void switchToScriptRequested();
    void pauseRequested();
    void stopRequested();
    void loopToggled(bool on);
    void ongoingWiggleToggled(bool on);
    void convertToScriptRequested(const QString& script);
    void fileUsed(const QString& path);
    void exportRequested();
    void previewScaleChanged(int percent);

public slots:
    void onSelectionChanged(int index);
    void onModelChanged();
    void onPropsEdited();
    void onNew();
    void onNew3DFlight();
    void onDeletePoint();
    void onPlay();
    void onPlayPointPreview();
    void onPlayPointPreviewSettings();
    void onLoadFile();
    void onSaveFile();
    void onConvertToScript();

public:
    // ---- state (read by the self-tests and the tests) ----
    FlybyEditorPrompts prompts;
    FlybyCanvas* canvas = nullptr;
    FlybyPlanView* planView = nullptr;
    lve::Flight3DPath path3d;
    bool mode3d = false;
    int selected3d = 0;
    QString preBlockCode;
    QString postBlockCode;
    bool handedOff = false;
    QString scriptPath;
    bool loadingScript = false;
    bool fillingPanel = false;
    UndoStack* undoStack = nullptr;
    QTimer* commitTimer = nullptr;
    EditorState lastCommitted;
    bool externalText = false;
    double wiggleAngle = 0.0;
    double wiggleAmp = 0.0;
    bool wiggleOn = false;
    ToolbarStyle::ButtonRecords buttonRecords;
    std::vector<std::function<void()>> refreshers;

    // ---- controls ----
    QSplitter* splitter = nullptr;
    QWidget* toolbarRow = nullptr;
    QToolButton* newButton = nullptr;
    QToolButton* newArrow = nullptr;
    QMenu* newMenu = nullptr;
    QToolButton* loadButton = nullptr;
    QToolButton* saveButton = nullptr;
    QToolButton* switchButton = nullptr;
    QToolButton* undoButton = nullptr;
    QToolButton* redoButton = nullptr;
    QToolButton* playButton = nullptr;
    QToolButton* previewButton = nullptr;
    QToolButton* pauseButton = nullptr;
    QToolButton* stopButton = nullptr;
    QToolButton* loopButton = nullptr;
    QToolButton* zoomOutButton = nullptr;
    QToolButton* zoomInButton = nullptr;
    QToolButton* fitButton = nullptr;
    QToolButton* sccButton = nullptr;
    QWidget* sidePanel = nullptr;
    QScrollArea* sideScroll = nullptr;
    QToolButton* convertButton = nullptr;
    QToolButton* wiggleButton = nullptr;
    QToolButton* exportButton = nullptr;
    QToolButton* firstButton = nullptr;
    QToolButton* prevButton = nullptr;
    QToolButton* nextButton = nullptr;
    QToolButton* lastButton = nullptr;
    QWidget* navSpacer = nullptr;
    QToolButton* deleteButton = nullptr;
    QSpinBox* fpsBox = nullptr;
    QComboBox* previewScaleBox = nullptr;
    QLabel* hintLabel = nullptr;
    QLabel* statusLabel = nullptr;
    // point panel
    QGroupBox* pointGroup = nullptr;
    QWidget* pointNavRow = nullptr;
    QHBoxLayout* pointNavLayout = nullptr;
    QLabel* pointLabel = nullptr;
    QLabel* actionLabel = nullptr;
    QComboBox* actionBox = nullptr;
    QSlider* framesSlider = nullptr;
    QSlider* zoomSlider = nullptr;
    QSlider* warpSlider = nullptr;
    QComboBox* easeBox = nullptr;
    QSpinBox* holdBox = nullptr;
    OptRow rollRow;
    OptRow beforeRows[4]; // Angle, Amp, Frames, FPS of "During move"
    OptRow afterRows[4];  // the same of "On arrival"
    QGroupBox* beforeGroup = nullptr;
    QGroupBox* afterGroup = nullptr;
    QToolButton* copyUpButton = nullptr;
    QToolButton* copyDownButton = nullptr;
    // 3-D panel
    QGroupBox* waypointGroup = nullptr;
    QGroupBox* sceneGroup = nullptr;
    QWidget* nav3dRow = nullptr;
    QHBoxLayout* nav3dLayout = nullptr;
    QLabel* title3dLabel = nullptr;
    QSlider* camSliders[6] = {}; // Cam X, Y, Z, Look X, Y, Z
    QSlider* fovSlider = nullptr;
    QSlider* rollSlider = nullptr;
    QSlider* frames3dSlider = nullptr;
    QComboBox* ease3dBox = nullptr;
    QSpinBox* hold3dBox = nullptr;
    QSlider* sceneSliders[10] = {}; // Structure 3D .. Blur onset, in panel order
    QWidget* navRowHost = nullptr;

private:
    void buildToolbar(QVBoxLayout* mainLayout);
    void buildPointPanel(QVBoxLayout* layout);
    OptRow addOptRow(QVBoxLayout* layout, QWidget* parent, const QString& label, double minimum,
                     double maximum, double step, int decimals, double defaultValue, const QString& tooltip);
    void navigate(int which);
    void setScriptTextImpl(const QString& text, bool externalText);
    int canvasPointCount() const;
    // The nine optional-value rows paired with the point fields they show, in panel order.
    std::vector<OptBinding> optBindings();
};
