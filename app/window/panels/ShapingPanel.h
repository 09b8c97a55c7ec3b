// The Shaping tab of the control panel: colour depth, the external depth map, structure depth and
// the depth model.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class CollapsibleGroupBox;
class PanelHost;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class ShapingPanel : public QWidget {
    Q_OBJECT
public:
    ShapingPanel(PanelHost& host, QWidget* parent = nullptr);

    // "Current: <name>" / "Current: None"; "View" and "Clear" only while a map is loaded.
    void refreshDepthMapLabel();
    // Floor value box typing: "%" removed, percent mode divides by 100, non-numbers ignored.
    void onFloorTyped(const QString& text);
    // "Apply to preview" while the depth map does not reflect the colour rows yet, else "Current".
    void showColorDepthPending(bool pending);
    // Colour-depth rows whose enable box is checked.
    int activeColorRows() const;
    // "Color depth" is ticked.
    bool colorDepthOn() const;
    // The floor slider is usable only while the floor is not automatic.
    void followFloorAuto();
    // What the depth model's status line says for a model of `actions` actions (0: none).
    void showDepthModelStatus(size_t actions);
    // The two muted status lines take the style of a dark or light background again.
    void restyleMutedLabels(bool dark);

    // ---- the structure-depth group's object distance ----
    // The "Object:" field with its status line, and the manual distance row with it, are there.
    bool hasObjectLookup() const;
    bool hasManualDistance() const;
    // The "Object:" text as typed, and trimmed.
    QString objectFieldText() const;
    QString objectName() const;
    void clearObjectName();
    // How the status line under the group looks: muted, a failed lookup, a distance found, one clamped.
    enum class ObjectTone { Muted, Failed, Found, Clamped };
    void showObjectStatus(ObjectTone tone, const QString& text);
    // The manual distance row: its unit (the combo's row) and value, and both shown from the record.
    int manualDistanceUnit() const;
    double manualDistance() const;
    void showManualDistance(int unit, double value);
    // Anchors the structure depth at `depth` 0..1 for an object's distance: the group ticked, the
    // object weight at 100 % when it was off, the anchor depth rounded to the slider.
    void anchorAtObjectDepth(double depth);
    // The same for a marker dragged on the distance chart: the object weight at its maximum, the
    // anchor at `sliderValue`.
    void anchorAtDraggedDepth(int sliderValue);

    // ---- the rows the parameter binding reads and shows (the record's conversions are its own) ----
    // "Structure depth" ticked, and shown ticked or not.
    bool structureDepthOn() const;
    void showStructureDepth(bool on);
    // The colour-depth rows: whether each is on, its colour and its two sliders' positions (range and
    // depth, in hundredths).
    static constexpr int kColorRows = 10;
    struct ColorRowValues {
        bool enabled = false;
        QColor colour;
        int range = 0;
        int depth = 0;
    };
    ColorRowValues colorRow(int row) const;
    // Shows a row: its switch, its colour on the swatch and the sliders at the positions nearest to
    // range and depth (a position that is not a number leaves its slider).
    void showColorRow(int row, bool enabled, const QColor& colour, double range, double depth);
    // Ticks "External depth map" when it is not ticked.
    void switchOnExternalDepth();
    // Fills the "Object:" field when it is there and empty; false when it is not.
    bool objectFieldEmpty() const;
    void fillObjectField(const QString& name);

    // Colour dialog seam of the colour-depth swatches: returns an invalid colour on cancel.
    std::function<QColor(const QColor& initial)> pickColour;

signals:
    // The user changed a value of the record.
    void edited();
    // A colour row changed: a slow cue, applied only on "Apply to preview".
    void colorDepthEdited();
    void viewDepthMapRequested();
    void loadDepthMapRequested();
    void clearDepthMapRequested();
    void depthEditorRequested();
    void matchObjectDistanceRequested();
    // The user changed the "Object:" text by hand.
    void objectNameEdited();
    void manualDistanceRequested();

private:
    void nameWidgets();

    struct ColorDepthRowControls {
        QCheckBox* enable = nullptr;
        QColor colour;
        QSlider* first = nullptr;
        QSlider* second = nullptr;
    };
    QGroupBox* colorDepthGroup = nullptr;
    QSlider* colorDepthWeightSlider = nullptr;
    QSlider* colorDepthGammaSlider = nullptr;
    QSlider* colorDepthEdgeFadeSlider = nullptr;
    QSlider* colorDepthSmoothnessSlider = nullptr;
    std::array<ColorDepthRowControls, kColorRows> colorDepthRows{};
    std::array<QPushButton*, kColorRows> colorRowSwatch{};
    QPushButton* colorDepthApplyButton = nullptr;
    QLabel* colorDepthCurrentLabel = nullptr;

    QGroupBox* externalDepthBox = nullptr;
    QLabel* depthMapNameLabel = nullptr;
    QPushButton* viewDepthMapButton = nullptr;
    QPushButton* clearDepthMapButton = nullptr;
    QSlider* depthMapBlendSlider = nullptr;
    QComboBox* depthMapModeCombo = nullptr;
    QSlider* paintedSmoothnessSlider = nullptr;
    QSlider* paintedGammaSlider = nullptr;

    QGroupBox* structureDepthBox = nullptr;
    QSlider* objectFitSlider = nullptr;
    QSlider* anchorDepthSlider = nullptr;
    QSlider* objectThicknessSlider = nullptr;
    QCheckBox* floorAutoCheck = nullptr;
    QSlider* floorSlider = nullptr;
    QLineEdit* floorEdit = nullptr;
    QLineEdit* objectNameEdit = nullptr;
    QDoubleSpinBox* manualDistanceSpin = nullptr;
    QComboBox* manualDistanceUnitCombo = nullptr;
    // The object-distance line under the structure-depth rows (plain text: it repeats typed names).
    QLabel* objectStatusLabel = nullptr;

    QGroupBox* depthModelBox = nullptr;
    QLabel* depthModelStatusLabel = nullptr;
    QComboBox* depthModelModeCombo = nullptr;
    QSlider* depthModelBlendSlider = nullptr;

    CollapsibleGroupBox* buildStructureDepthGroup(QWidget* page);
    CollapsibleGroupBox* buildColorDepthGroup(QWidget* page);

    PanelHost& host_;
};
