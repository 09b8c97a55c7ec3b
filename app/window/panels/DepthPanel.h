// The Depth tab of the control panel: depth filters, the image depth cues and the narrowband cue.
#pragma once

#include <QWidget>

class CollapsibleGroupBox;
class PanelHost;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QSlider;

class DepthPanel : public QWidget {
    Q_OBJECT
public:
    DepthPanel(PanelHost& host, QWidget* parent = nullptr);

    // Enables "Landscape AI Depth" only when its model is present and explains why otherwise.
    void refreshAiDepthAvailability();

    QSlider* smoothnessSlider = nullptr;
    QSlider* edgePreservationSlider = nullptr;
    QSlider* depthGammaSlider = nullptr;
    QGroupBox* imageDepthBox = nullptr;
    QSlider* luminanceWeightSlider = nullptr;
    QSlider* structureWeightSlider = nullptr;
    QSlider* structureScaleSlider = nullptr;
    QSlider* aiDepthWeightSlider = nullptr;
    QCheckBox* invertDepthCheck = nullptr;
    QGroupBox* narrowbandBox = nullptr;
    QSlider* narrowbandWeightSlider = nullptr;
    QComboBox* nearChannelCombo = nullptr;
    QComboBox* farChannelCombo = nullptr;

signals:
    // The user changed a value of the record.
    void edited();

private:
    CollapsibleGroupBox* buildNarrowbandGroup(QWidget* page);

    PanelHost& host_;
};
