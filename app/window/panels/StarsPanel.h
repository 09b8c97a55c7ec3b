// The Stars tab of the control panel: star separation, detection, star depth with the real-depth
// group, star profiling and synthetic stars.
#pragma once

#include "lv_stars.h"

#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>

class PanelHost;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class StarsPanel : public QWidget {
    Q_OBJECT
public:
    StarsPanel(PanelHost& host, QWidget* parent = nullptr);

    // Enables the sections and rows after the document (image, loaded pair), the separation switch,
    // synthetic stars and the AI model.
    void updateStarControlsEnabled();
    // Shows the real-depth group and its rows after the depth model, synthetic stars and the sky
    // solution, with the catalogue status line; then emits starChoicesChanged.
    void updateCatalogControlsVisible();
    // Limits "Max stars" to starCount (at least 1) without a change notice.
    void updateMaxStarsRange(size_t starCount);
    // "Max stars" value box: "All"/empty -> 0, a whole number clamped to the slider, anything else
    // ignored.
    void onMaxStarsTyped(const QString& text);
    // Keep row: the amount box set up for unit (0 stars, 1 percent) with the record's value.
    void configKeepAmount(int unit);
    // The profiling section's state behind its Cancel.
    void snapshotStarProfile();
    void restoreStarProfileSnapshot();
    // Rewrites the two profiling rows' value boxes after their sliders moved with signals blocked.
    void refreshStarProfileText();
    // The four detection settings of the panel (the rest at the detector's defaults).
    lve::StarDetectParams starDetectParams() const;
    // "Foreground pop" as 0..1.
    double starPop() const;

    // ---- the choices and status lines the window follows ----
    // "Star separation", "AI Star separation" and "Synthetic stars" as ticked now.
    bool starSeparationOn() const;
    bool aiSeparationOn() const;
    bool syntheticStarsOn() const;
    // The row of the star depth model chosen, -1 while the panel has no such choice.
    int starDepthModelIndex() const;
    // Chooses star depth model `index` (the caller keeps the record in step).
    void chooseStarDepthModel(int index);
    // Calls f(on) whenever "AI Star separation" is ticked or unticked, after the handlers connected
    // before it.
    void onAiSeparationToggled(QObject* context, const std::function<void(bool)>& f);
    // The status lines of synthetic stars and of real star depth.
    void setSyntheticStatus(const QString& text);
    void setCatalogStatus(const QString& text);

    // ---- the rows the parameter binding reads and shows (the record's conversions are its own) ----
    // "Synthetic stars" shown ticked or not.
    void showSyntheticStars(bool on);
    // "Unmatched stars" (its row) and the keep row under it, shown for "Omit" only.
    int unmatchedStarsChoice() const;
    void showUnmatchedStarsChoice(int index, bool keepRowShown);
    // The keep row's pick ("brightest" / "faintest") and unit (0 stars, 1 percent) rows.
    int keepPickChoice() const;
    void showKeepPickChoice(int index);
    int keepUnitChoice() const;
    void showKeepUnitChoice(int index);
    // The keep row's amount, shown without a change notice.
    double keepAmount() const;
    void showKeepAmount(double value);
    // "Distance scale" (its row).
    int distanceScaleChoice() const;
    void showDistanceScaleChoice(int index);

    struct StarProfileSnapshot {
        bool on = true;
        double glow = 1.0;
        double softness = 1.0;
    } starProfileSnapshot;
    // The message of the last real-star-depth assignment (the pipeline's), shown in the catalogue
    // status line while Real Star depth is chosen; empty or unset: the panel's own texts.
    std::function<QString()> realDepthMessage;
    // The AI switch's own tooltip, given back when the loaded-pair explanation no longer applies.
    QString aiStarSeparationTip;
    // The user's own choice for "AI Star separation": without a model the box shows unticked (it
    // is not in effect) and gets this choice back once a model is available.
    bool aiStarSeparationChosen = true;

signals:
    // The user changed a value of the record.
    void edited();
    // A choice the window's star overlay and status line follow changed (separation, AI, depth
    // model, synthetic stars).
    void starChoicesChanged();
    // "Locate in the Sky..." was clicked.
    void locateInSkyRequested();

private:
    void onStarSeparationToggled(bool on);
    void nameWidgets();

    QCheckBox* starSeparationCheck = nullptr;
    QGroupBox* starDetectionBox = nullptr;
    QSlider* detectThresholdSlider = nullptr;
    QSlider* detectMinBrightnessSlider = nullptr;
    QLineEdit* detectMinBrightnessEdit = nullptr;
    QSlider* detectMaxRadiusSlider = nullptr;
    QSlider* companionWipeSlider = nullptr;
    QCheckBox* splitMergedCheck = nullptr;
    QSlider* detectBackgroundSlider = nullptr;
    QGroupBox* starDepthBox = nullptr;
    QCheckBox* aiStarSeparationCheck = nullptr;
    QComboBox* starDepthModelCombo = nullptr;
    QSlider* starPlaneSlider = nullptr;
    QSlider* starSpreadSlider = nullptr;
    QSlider* starFloatationSlider = nullptr;
    QSlider* starPopSlider = nullptr;
    QSlider* starOcclusionSlider = nullptr;
    QSlider* maxStarsSlider = nullptr;
    QLineEdit* maxStarsEdit = nullptr;
    QGroupBox* realDepthStarsGroup = nullptr;
    QComboBox* unmatchedStarsCombo = nullptr;
    QWidget* keepRow = nullptr;
    QCheckBox* keepCheck = nullptr;
    QComboBox* keepPickCombo = nullptr;
    QDoubleSpinBox* keepAmountSpin = nullptr;
    QComboBox* keepUnitCombo = nullptr;
    QComboBox* distanceScaleCombo = nullptr;
    QSlider* depthExaggerationSlider = nullptr;
    QLabel* catalogStatusLabel = nullptr;
    QPushButton* locateInSkyButton = nullptr;
    QGroupBox* starProfileBox = nullptr;
    QSlider* starGlowSlider = nullptr;
    QSlider* starSoftnessSlider = nullptr;
    QLineEdit* starGlowEdit = nullptr;
    QLineEdit* starSoftnessEdit = nullptr;
    QPushButton* starProfileDefaultsButton = nullptr;
    QPushButton* starProfileOkButton = nullptr;
    QPushButton* starProfileCancelButton = nullptr;
    QGroupBox* syntheticStarsBox = nullptr;
    QSlider* synthLimitMagSlider = nullptr;
    QSlider* synthBrightnessSlider = nullptr;
    QSlider* synthSizeSlider = nullptr;
    QSlider* synthFaintBoostSlider = nullptr;
    QLabel* synthStatusLabel = nullptr;

    PanelHost& host_;
};
