// The depth-modelling window: regions drawn over a depth map, each with one effect, edited at a working
// resolution and handed back to the main window at full resolution, with every change undoable.
//
// The document: the full-resolution base depth and source luminance from the main window, their copies at
// the working size, the region list (masks at the working size), the current region and its derived mask,
// and the edited depth (the working base with every region applied). The main window talks to it through
// openWith / loadActions / serialize / fullResActions / refreshBase / resetToBase / forgetDocument and the
// source setters; the window answers only through its signals.
#pragma once

#include "lv_depthedit.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class DepthCanvas;
class GradientAngleDial;
class QColor;
class QComboBox;
class QPainter;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QResizeEvent;
class QSlider;
class QTimer;
class QToolButton;
class UndoStack;

// Rescales one region to a width x height image: the mask is area-resampled when its size differs, the
// feather, grow and Contour peak-steps distance (the only pixel-valued settings) are multiplied by factor.
void scaleActionTo(lve::DepthAction& region, int width, int height, double factor);

class DepthEditorWindow : public QWidget {
    Q_OBJECT
public:
    // A region's editable settings: everything but its mask.
    struct ActionParams {
        float feather = 0.0f;
        int grow = 0;
        int effect = 9;
        double p1 = 0.2;
        double p2 = 0.5;
        int option = 0;
        double p3 = 0.5;
        double outLow = 0.0;
        double outHigh = 1.0;
        double gradientAngle = 0.0;
        double amount = 1.0;

        ActionParams() = default;
        explicit ActionParams(const lve::DepthAction& a);
        void applyTo(lve::DepthAction& a) const;
        bool operator==(const ActionParams& o) const;
    };

    // Bookkeeping that travels with each region through the list and the history.
    struct RegionMeta {
        // The region's full-resolution original, kept from the moment it entered at full resolution
        // (openWith, loadActions) until it changes, so that saving an untouched region below 100 %
        // returns it exactly instead of a down- and up-sampled copy. Null: derive by scaling.
        std::shared_ptr<const lve::DepthAction> original;
        // Changes whenever the region does; the recompute cache compares it.
        quint64 revision = 0;
    };

    explicit DepthEditorWindow(QWidget* parent = nullptr);
    ~DepthEditorWindow() override;

    // ---- The main window's calls ----
    void openWith(const lve::Image& base, const lve::Image& source,
                  const std::vector<lve::DepthAction>& regions);
    // Restores regions saved as an action blob. False, changing nothing and emitting nothing, when the base
    // is empty or the blob holds no region it could decode.
    bool loadActions(const lve::Image& base, const lve::Image& source,
                     const std::vector<unsigned char>& blob);
    std::vector<unsigned char> serialize() const;
    std::vector<lve::DepthAction> fullResActions() const;
    void refreshBase(const lve::Image& base);
    void resetToBase(const lve::Image& base);
    void forgetDocument();
    void setSourceImage(const QImage& image);
    void setSourceUnderlay(bool on, double opacity);
    void setWorkingScale(double scale);

    // ---- Regions and history ----
    void addAction(const lve::Image& mask);
    void selectAction(int index);
    void pushAddStep(int index);
    void pushRemoveStep(int index, lve::DepthAction removed);
    void pushCoverStep(int index, lve::Image previousMask);
    void pushClearStep(std::vector<lve::DepthAction> removed, int currentIndex);
    void pushParamStep(int index, const lve::DepthAction& before);
    static qint64 coverBytes(const lve::Image& mask);
    // Writes the current settings into the current region as one "change region settings" step.
    void applyParamsToCurrent();
    // The controls' working copy of a region's settings, from which applyParamsToCurrent and addAction
    // take their values.
    void setCurrentSettings(const ActionParams& params) { m_params = params; }
    // Gives region index a new coverage as one "transform region" step (brush strokes, gizmo drags).
    void commitCoverage(int index, lve::Image mask);

    // ---- Working resolution ----
    void recompute();
    double optimizedScale() const;
    void rebuildWorkingBase();
    void rebuildScaledSource();

    // ---- Read access for the canvas, the main window's checks and tests ----
    const lve::Image& fullBase() const { return m_fullBase; }
    const lve::Image& workingBase() const { return m_base; }
    const lve::Image& workingSource() const { return m_source; }
    const lve::Image& editedDepth() const { return m_edited; }
    const lve::Image& regionMask() const { return m_regionMask; }
    const std::vector<lve::DepthAction>& regions() const { return m_actions; }
    int currentIndex() const { return m_current; }
    double workingScaleSetting() const { return m_scaleSetting; }
    const ActionParams& currentSettings() const { return m_params; }
    UndoStack* history() const { return m_history; }
    DepthCanvas* canvas() const { return m_canvas; }
    QToolButton* undoButton() const { return m_undoButton; }
    QToolButton* redoButton() const { return m_redoButton; }
    const QImage& scaledSourcePicture() const { return m_scaledSource; }
    bool underlayOn() const { return m_underlayOn; }
    double underlayStrength() const { return m_underlayStrength; }
    bool overlayShown() const { return m_overlayShown; }
    int currentTool() const { return m_tool; }
    float wandTolerance() const { return m_tolerance; }
    int brushDiameter() const { return m_brushDiameter; }
    double brushSoftness() const { return m_brushSoftness; }
    double brushOpacity() const { return m_brushOpacity; }
    double depthBrushLevel() const { return m_level; }
    GradientAngleDial* dial() const { return m_dial; }

    // The question "Reset from cues" asks before it discards regions and history; true to go on. Tests
    // replace it with an answer.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askDiscard;

    // Shows the depth cross-section of a ruler line, modal; tests replace it.
    std::function<void(QWidget* parent, const std::vector<float>& samples, double length)> showRuler;

    // ---- Canvas: view, mappings, painting and the tools ----
    QPoint imageToCanvas(const lve::DPoint& p) const;
    lve::DPoint canvasToImage(const QPoint& q) const;
    void zoomAt(double factor, int x, int y);
    void canvasWheel(const QPoint& pos, int delta);
    void canvasPaint(QPainter& painter);
    void canvasMousePress(const QPoint& pos, Qt::MouseButton button);
    void canvasMouseMove(const QPoint& pos);
    void canvasMouseRelease(const QPoint& pos, Qt::MouseButton button);
    void canvasMouseDoubleClick(const QPoint& pos);
    void commitShape();
    void openRuler(const lve::DPoint& start, const lve::DPoint& end);
    void beginStroke(const lve::DPoint& p);
    void strokeTo(const lve::DPoint& p);
    void stampAt(const lve::DPoint& p);
    void endStroke();
    bool selectionBBox(int& left, int& top, int& right, int& bottom) const;
    void recomputeGizmoFromSelection();
    int hitTestGizmo(const QPoint& pos) const;
    void drawGizmo(QPainter& painter) const;
    // Moves the current region's coverage to the gizmo's transform and derives its mask, both over the
    // boxes the region covers; returns the box of the region mask that changed.
    lve::PixelBox applyTransformToMask(bool preview);
    void endGizmoDrag();

    double zoomFactor() const { return m_zoom; }
    double displayScale() const { return m_displayScale; }
    QPoint pictureOffset() const { return QPoint(m_offX, m_offY); }
    QSize drawnSize() const { return QSize(m_drawnW, m_drawnH); }
    QPointF panOffset() const { return QPointF(m_panX, m_panY); }
    const QImage& canvasPicture() const { return m_picture; }
    bool canvasPictureValid() const { return m_pictureValid; }
    const std::vector<lve::DPoint>& outline() const { return m_outline; }
    bool shapeInProgress() const { return m_shapeInProgress; }
    bool strokeActive() const { return m_strokeActive; }
    const lve::Image& strokeBuffer() const { return m_strokeBuffer; }
    int dragPart() const { return m_dragPart; }
    bool gizmoValid() const { return m_gizmoValid; }
    double gizmoScaleX() const { return m_scaleX; }
    double gizmoScaleY() const { return m_scaleY; }
    double gizmoAngle() const { return m_angle; }
    lve::DPoint gizmoCentre() const { return m_gizmoCentre; }
    lve::DPoint gizmoShift() const { return m_shift; }
    double gizmoHalfWidth() const { return m_halfW; }
    double gizmoHalfHeight() const { return m_halfH; }
    int brushSession() const { return m_brushSession; }
    // Stamps of the stroke under way (or the last one).
    int strokeStamps() const { return m_strokeStamps; }

    // An icon's SVG text as drawn in the light or dark theme: in the dark one "#1F2937" and "#303030"
    // become "#c9ccd2"; nothing else changes.
    static QString themedSvg(const char* svg, bool dark);
    // The distance in pixels that a Peak steps position stands for, and the position of a distance.
    static double peakStepsDistance(int position);
    static int peakStepsPosition(double distance);

    // ---- Self-test support (the occupancy check seeds the main window's editor) ----
    // Installs `base` as the working base with no region, source or history, then adds one Offset region
    // (first value 0.25) with `coverage` (the base's size) as an "add region" step.
    void selftestSeedDocument(const lve::Image& base, const lve::Image& coverage);
    bool selftestCanUndo() const;
    // The editor's own checks (history, effect None and the deferred gizmo, the Peak steps curve and its
    // entry, the Effect list against its panels, the top strip and Amount row): each appends one line per
    // failure to *report (when given) and returns the number of failures.
    int selftestUndoRedo(QString* report);
    int selftestDeferredEffect(QString* report);
    int selftestPeakScale(QString* report);
    int selftestEffectCombo(QString* report);
    int selftestAdjRow(QString* report);

    // Refreshes of the face, called after document changes.
    void rebuildBitmap();
    // The picture repainted over one box of image pixels (the rest kept), with its scaled copy where that
    // is whole blocks of it; the same pixels as rebuildBitmap.
    void rebuildBitmapIn(const lve::PixelBox& box);
    void refreshStatus();
    void refreshEffectControls();
    void refreshActionUI();
    void updateAdjTopRow();
    void updateToleranceEnabled() { updateAdjTopRow(); }
    void updateUnderlayEnabled() { updateAdjTopRow(); }

public slots:
    void onDeleteAction();
    void onClearAll();
    void onUndo();
    void onRedo();
    void onResizeSettled();
    void applyToolTheme();
    void onEffectSelected(int index);
    void onEffectDir(int index);
    void onNav(int which);
    void onUpdate();
    void onReset();
    void onToolClicked();
    void onSelectAll();
    void onZoom(int which);

signals:
    void depthModelUpdated();
    void resetFromCuesRequested();
    void sourceUnderlayChanged(bool on, double opacity);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    quint64 nextRevision() { return ++m_revisionCounter; }
    // Marks region index as changed.
    void touch(int index);
    // Region index's derived mask into out, from the recompute cache when it is still valid.
    void deriveRegionMask(int index, lve::Image& out) const;
    void afterHistoryChange(int index);
    void refreshUndoButtons();
    void abandonGizmoDrag();
    void resetToolState();
    // Replaces the region list by full-resolution regions, scaled to the working size, originals kept.
    void takeFullResRegions(std::vector<lve::DepthAction> regions);
    // Working size for a full w x h at scale x (each side at least 2).
    static void workingSizeFor(int w, int h, double x, int& ww, int& wh);
    // True while regions or history steps hold masks of the current working size.
    bool workingSizeInUse() const;
    // rebuildWorkingBase at the current working size when it is in use and the full size is unchanged;
    // a full size that changed under existing regions rescales them and clears the history.
    void rebuildWorkingBaseKeepingRegions(int oldFullW, int oldFullH);
    void blankRegionMask();
    lve::Image blankMask() const;
    // The checks' known document: `depth` as the working base, no source, region or history, a zero
    // region mask; the edited depth recomputed when recomputeToo.
    void checkReset(const lve::Image& depth, bool recomputeToo);
    // The checks' text of the regions and the edited depth.
    QString checkSnapshot() const;

    // The face.
    struct ThemedButton {
        QToolButton* button;
        const char* svg;
        int iconSize;
    };
    void buildUi();
    void buildRows();
    QToolButton* makeToolButton(const char* svg, int size, const QString& toolTip, bool checkable);
    QSlider* makeParamRow(QHBoxLayout* row, const QString& label, int min, int max, int start, double scale,
                          int decimals, QLabel** labelOut, QLineEdit** boxOut,
                          std::function<double(int)> curve = {});
    void bindParamSlider(QSlider* slider, std::function<void(int)> setter);
    double fitScale() const;
    void cancelOutline();
    void drawDot(QPainter& painter, const QPoint& at, const QColor& fill) const;
    void paintBrush(QPainter& painter) const;
    // The picture's pixels over a box within it, from the edited depth, underlay and region mask.
    void paintPictureBox(const lve::PixelBox& box, bool underlay, double strength);
    // Redraws the stroke preview over the buffer's box left..right x top..bottom (image pixels).
    void updatePreview(int left, int top, int right, int bottom);
    void gizmoPress(const QPoint& pos);
    void gizmoMove(const QPoint& pos);
    void gizmoRelease();
    void onAngleBoxEdited();
    void onLevelChanged();
    void updateUnderlayControls();
    void repaintCanvas();
    void loadRegionControls();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Document.
    lve::Image m_fullBase;
    lve::Image m_fullSource;
    lve::Image m_base;
    lve::Image m_source;
    lve::Image m_edited;
    std::vector<lve::DepthAction> m_actions;
    std::vector<RegionMeta> m_meta; // parallel to m_actions
    RegionMeta m_removedMeta;       // the deleted region's bookkeeping, on its way into its step
    quint64 m_revisionCounter = 0;
    // Recompute cache: the depth before region i for some i, valid while the working base and the
    // revisions of regions 0 .. i-1 are those recorded, so an edit recomputes only from its region on.
    struct Stage {
        lve::Image depth;
        std::vector<quint64> revisions; // of the regions before it
        lve::Image derived;             // region i's derived mask, while its revision is derivedRevision
        quint64 derivedRevision = 0;
    };
    std::vector<Stage> m_stages; // index i: the depth before region i (index 0 unused)
    quint64 m_baseRevision = 0;
    quint64 m_stagesBaseRevision = 0;
    int m_current = -1;
    lve::Image m_regionMask;
    double m_scaleSetting = 0.0;
    QImage m_sourcePicture;
    QImage m_scaledSource;
    bool m_underlayOn = false;
    double m_underlayStrength = 0.7;
    bool m_underlayEcho = false;
    QTimer* m_resizeTimer = nullptr;
    UndoStack* m_history = nullptr;

    // Current settings and the guard raised while controls are loaded from them.
    ActionParams m_params;
    bool m_refreshing = false;

    // View and tool state of the canvas.
    double m_zoom = 1;
    double m_panX = 0, m_panY = 0;
    double m_displayScale = 1;
    int m_offX = 0, m_offY = 0;
    int m_drawnW = 0, m_drawnH = 0;
    QImage m_picture;
    QImage m_scaledPicture; // m_picture at its drawn size, while that size stays
    bool m_pictureValid = false;
    std::vector<lve::DPoint> m_outline;
    bool m_shapeInProgress = false;
    lve::DPoint m_pressPoint;
    lve::DPoint m_hover;
    bool m_hoverValid = false;
    bool m_panDrag = false;
    QPoint m_lastPan;
    bool m_rulerShown = false;
    lve::DPoint m_rulerStart, m_rulerEnd;

    // Brush stroke.
    bool m_strokeActive = false;
    lve::DPoint m_lastStroke;
    lve::Image m_strokeBuffer;
    std::array<int, 4> m_dirty{0, 0, -1, -1}; // left, top, right, bottom; empty while right < left
    lve::Image m_strokeStartCoverage;
    QImage m_strokePreview;
    double m_previewScale = 1; // preview pixels per image pixel
    int m_strokeStamps = 0;

    // Gizmo.
    bool m_gizmoValid = false;
    lve::DPoint m_gizmoCentre;
    double m_halfW = 1, m_halfH = 1;
    lve::DPoint m_shift;
    double m_angle = 0;
    double m_scaleX = 1, m_scaleY = 1;
    int m_dragPart = 0;
    lve::DPoint m_dragPress;
    double m_dragStartAngle = 0;
    lve::Image m_dragStartCoverage;
    lve::PixelBox m_dragStartBox; // where the start coverage is not 0
    lve::PixelBox m_dragCoverBox; // where the moved coverage may not be 0
    lve::PixelBox m_dragMaskBox;  // where the region mask may not be 0
    lve::Image m_depthWithoutRegion;

    // Window settings.
    int m_tool = 0;
    bool m_overlayShown = true;
    float m_tolerance = 0.1f;
    int m_brushDiameter = 64;
    double m_brushSoftness = 0.5;
    double m_brushOpacity = 1.0;
    double m_level = 0.5;
    int m_brushSession = -1;
    bool m_sliderHeld = false;
    bool m_pendingApply = false;

    // Widgets.
    std::vector<ThemedButton> m_themed;
    DepthCanvas* m_canvas = nullptr;
    std::array<QToolButton*, 9> m_toolButtons{};
    QToolButton* m_selectAllButton = nullptr;
    QToolButton* m_firstButton = nullptr;
    QToolButton* m_prevButton = nullptr;
    QToolButton* m_nextButton = nullptr;
    QToolButton* m_lastButton = nullptr;
    QToolButton* m_deleteButton = nullptr;
    QToolButton* m_clearAllButton = nullptr;
    QToolButton* m_overlayButton = nullptr;
    QToolButton* m_underlayButton = nullptr;
    QToolButton* m_undoButton = nullptr;
    QToolButton* m_redoButton = nullptr;
    QLabel* m_counter = nullptr;
    QComboBox* m_resList = nullptr;
    QWidget* m_topStrip = nullptr;
    QWidget* m_toleranceRow = nullptr;
    QWidget* m_sourceRow = nullptr;
    QWidget* m_newRegionRow = nullptr;
    QWidget* m_effectRow = nullptr;
    QWidget* m_brushPanel = nullptr;
    QWidget* m_histPanel = nullptr;
    QWidget* m_outputPanel = nullptr;
    QWidget* m_gradientPanel = nullptr;
    QWidget* m_contourPanel = nullptr;
    QWidget* m_posterizePanel = nullptr;
    QSlider* m_toleranceSlider = nullptr;
    QSlider* m_sourceSlider = nullptr;
    QLineEdit* m_sourceBox = nullptr;
    QSlider* m_featherSlider = nullptr;
    QSlider* m_growSlider = nullptr;
    QSlider* m_amountSlider = nullptr;
    QSlider* m_brushSizeSlider = nullptr;
    QSlider* m_softnessSlider = nullptr;
    QSlider* m_opacitySlider = nullptr;
    QSlider* m_levelSlider = nullptr;
    QLineEdit* m_levelBox = nullptr;
    QSlider* m_value1Slider = nullptr;
    QSlider* m_value2Slider = nullptr;
    QLabel* m_value1Label = nullptr;
    QLabel* m_value2Label = nullptr;
    QLineEdit* m_value1Box = nullptr;
    QLineEdit* m_value2Box = nullptr;
    QSlider* m_shadowsSlider = nullptr;
    QSlider* m_midtonesSlider = nullptr;
    QSlider* m_highlightsSlider = nullptr;
    QSlider* m_lowSlider = nullptr;
    QSlider* m_highSlider = nullptr;
    QSlider* m_peakSlider = nullptr;
    QLineEdit* m_peakBox = nullptr;
    QSlider* m_smoothSlider = nullptr;
    QSlider* m_levelsSlider = nullptr;
    QComboBox* m_effectList = nullptr;
    QComboBox* m_optionList = nullptr;
    GradientAngleDial* m_dial = nullptr;
    QLineEdit* m_angleBox = nullptr;
    QLabel* m_statusLabel = nullptr;
};
