// The Parallax tab of the control panel: stereo strength, the anaglyph mode with the glasses picture
// and their tint, the parallax-motion animation and the flyby frame.
#pragma once

#include <QWidget>

class AnaglyphGlasses;
class PanelHost;
class QCheckBox;
class QComboBox;
class QSlider;
class QSpinBox;
class QVBoxLayout;

class ParallaxPanel : public QWidget {
    Q_OBJECT
public:
    ParallaxPanel(PanelHost& host, QWidget* parent = nullptr);

    // Glasses follow the anaglyph mode and the tint settings.
    void refreshAnaglyphGlasses();
    void onAnaglyphTintCommitted();
    void resetAnaglyphTint();
    // Flyby frame boxes <-> record.
    void syncFlybyFrameUi();
    void refreshFlybyFrameBoxes();
    void onFlybyRatioChosen(int index);
    void resetFlybyFrameToImage();
    // Puts the window's flyby status line under the flyby frame rows.
    void addFlybyFrameStatus(QWidget* status);

    QSlider* parallaxAmountSlider = nullptr;
    QSlider* convergenceSlider = nullptr;
    QCheckBox* autoConvergenceCheck = nullptr;
    QSlider* maxDisparitySlider = nullptr;
    QCheckBox* swapEyesCheck = nullptr;
    QComboBox* anaglyphModeCombo = nullptr;
    AnaglyphGlasses* anaglyphGlasses = nullptr;
    QSlider* cyanHueSlider = nullptr;
    QSlider* redCyanSlider = nullptr;
    QSlider* wiggleAmplitudeSlider = nullptr;
    QSlider* wiggleFramesSlider = nullptr;
    QSlider* wiggleFpsSlider = nullptr;
    QSlider* wigglePathAngleSlider = nullptr;
    QCheckBox* wiggleCircularCheck = nullptr;
    QSpinBox* flybyFrameWidthSpin = nullptr;
    QSpinBox* flybyFrameHeightSpin = nullptr;
    QComboBox* flybyFrameRatioCombo = nullptr;

signals:
    // The user changed a value of the record.
    void edited();
    // The glasses tint (a user setting, preview only) changed.
    void tintCommitted();
    // The record's flyby frame was set from the boxes, or the boxes were filled from the record: an
    // open flyby editor shows the new frame.
    void flybyFrameChanged();

private:
    PanelHost& host_;
    bool flybyFrameUpdating = false;
    QVBoxLayout* flybyFrameContent = nullptr;
};
