// The dialog in which the user chooses how a parallax-motion, flyby or 3-D flight video is exported:
// container, 3D format, output size (a preset or a custom box that may keep the source's shape) and
// frame rate. It remembers the choices of an accepted dialog in the settings and exports nothing; the
// frame rate is remembered for parallax motion only, a flyby keeps the rate it plays at.
#pragma once

#include <QDialog>
#include <QSize>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    // fps: the caller's proposed rate (0 or less for none); srcAspect: source width over height (0
    // when unknown).
    ExportDialog(bool flyby, int fps, double srcAspect, QWidget* parent);
    ~ExportDialog() override;

    // The size of one eye of the frames to export. With it, a choice that would make an MP4 larger
    // than H.264 allows is shown in the note with the size that fits, and OK returns that size.
    void setEyeSize(int width, int height);

    // The output size presets in the Output size box's order; -1 marks "Custom...".
    struct Preset {
        const char* label;
        int width;
        int height;
    };
    static const Preset kPresets[9];
    static constexpr int kCustomIndex = 8;

    // Results, read by the caller after exec() returned Accepted and accepted is set.
    int format = 0;   // 0 MP4 video (H.264), 1 animated GIF
    int stereo3d = 0; // 0 2D, 1 anaglyph, 2 side-by-side full, 3 side-by-side half, 4 top-bottom
    int outWidth = 0; // output box; 0 means no resize
    int outHeight = 0;
    int fps = 20;
    bool accepted = false;

    // The controls, for tests.
    QComboBox* formatCombo() const { return formatBox; }
    QComboBox* stereoCombo() const { return stereoBox; }
    QComboBox* sizeCombo() const { return sizeBox; }
    QSpinBox* widthBox() const { return widthSpin; }
    QSpinBox* heightBox() const { return heightSpin; }
    QSpinBox* fpsBox() const { return fpsSpin; }
    QCheckBox* keepAspectBox() const { return keepAspect; }
    QLabel* noteLabel() const { return note; }

public slots:
    void onSizeChanged();
    void onAccept();

private:
    void syncFromWidth();
    void syncFromHeight();
    void captureRatio();
    void load();
    void persist() const;
    // The output box the current choice asks for (0 x 0: "Original").
    QSize chosenBox() const;

    bool flyby = false;
    double srcAspect = 0.0;
    double ratio = 0.0;
    bool syncing = false;
    int eyeW = 0, eyeH = 0;
    QComboBox* formatBox = nullptr;
    QComboBox* stereoBox = nullptr;
    QComboBox* sizeBox = nullptr;
    QSpinBox* widthSpin = nullptr;
    QSpinBox* heightSpin = nullptr;
    QSpinBox* fpsSpin = nullptr;
    QCheckBox* keepAspect = nullptr;
    QLabel* note = nullptr;
};
