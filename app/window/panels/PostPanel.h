// The Post tab of the control panel: tone and colour grading applied to every output and export.
#pragma once

#include <QWidget>

#include <array>

class PanelHost;
class QCheckBox;
class QGroupBox;
class QSlider;

class PostPanel : public QWidget {
    Q_OBJECT
public:
    PostPanel(PanelHost& host, QWidget* parent = nullptr);

    // Enables the Tone and Color sections when an image is loaded and post-processing is on.
    void updatePostEnabled();
    // "Defaults": every grade slider to no change, one edit.
    void resetPostDefaults();

    QCheckBox* postEnableCheck = nullptr;
    // The ten sliders: black, white, gamma, brightness, contrast, temperature, tint, saturation,
    // vibrance, hue.
    std::array<QSlider*, 10> postSliders{};
    QGroupBox* toneBox = nullptr;
    QGroupBox* colorBox = nullptr;

signals:
    // The user changed a value of the record.
    void edited();

private:
    PanelHost& host_;
};
