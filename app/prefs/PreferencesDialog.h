// The modal "Preferences" window: theme and colours, value display, toolbar groups, flyby and 3-D
// preview options, star colour, ffmpeg, the default work folder, the preview cache, autosave, the update
// check, and the AI model and star catalog files.
//
// Every control stores its setting the moment it changes; "Close" only ends the dialog. Changes the main
// window must act on while the dialog is open are announced by the five signals.
#pragma once

#include "prefs/PrefsPrompts.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent, PrefsPrompts prompts = PrefsPrompts::interactive());

    // The status lines of the six file rows, as last refreshed.
    QLabel* ffmpegStatusLabel() const { return m_ffmpegStatus; }
    QLabel* aiStatusLabel() const { return m_aiStatus; }
    QLabel* aiDepthStatusLabel() const { return m_aiDepthStatus; }
    QLabel* gaiaCatalogStatusLabel() const { return m_gaiaStatus; }
    QLabel* solveCatalogStatusLabel() const { return m_solveStatus; }
    QLabel* workFolderStatusLabel() const { return m_workFolderStatus; }

signals:
    void aiModelChanged();
    void catalogChanged();
    void aiDepthModelChanged();
    void solveCatalogChanged();
    void toolbarGroupsChanged();

private slots:
    void onModeChanged(int index);
    void pickAccent();
    void pickSectionTitleColor();
    void restoreDefaults();
    void pickFfmpeg();
    void clearFfmpeg();
    void pickAiModel();
    void clearAiModel();
    void pickWorkFolder();
    void clearWorkFolder();
    void pickAiDepthModel();
    void clearAiDepthModel();
    void pickGaiaCatalog();
    void clearGaiaCatalog();
    void pickSolveCatalog();
    void clearSolveCatalog();

private:
    void buildInterface(QVBoxLayout* content);
    void buildRendering(QVBoxLayout* content);
    void buildVideoExport(QVBoxLayout* content);
    void buildSystem(QVBoxLayout* content);
    void buildCatalogs(QVBoxLayout* content);
    void addFileRow(QVBoxLayout* content, const char* name, const QString& title, const QString& loadTip,
                    const QString& defaultTip, void (PreferencesDialog::*pick)(),
                    void (PreferencesDialog::*clear)(), QLabel** status, QPushButton** useDefault);

    void updateSwatch();
    void updateSectionTitleSwatch();
    void updateFfmpegStatus();
    void updateAiStatus();
    void updateAiDepthStatus();
    void updateGaiaCatalogStatus();
    void updateSolveCatalogStatus();
    void updateWorkFolderStatus();

    PrefsPrompts m_prompts;

    QComboBox* m_themeBox = nullptr;
    QPushButton* m_accentSwatch = nullptr;
    QPushButton* m_sectionTitleSwatch = nullptr;
    QCheckBox* m_unitsBox = nullptr;
    QSpinBox* m_cacheSpin = nullptr;
    QSpinBox* m_pointsAheadSpin = nullptr;
    QCheckBox* m_playToEndBox = nullptr;
    QCheckBox* m_trueColorBox = nullptr;
    QLabel* m_ffmpegStatus = nullptr;
    QPushButton* m_ffmpegAutoDetect = nullptr;
    QLabel* m_aiStatus = nullptr;
    QPushButton* m_aiUseDefault = nullptr;
    QLabel* m_aiDepthStatus = nullptr;
    QPushButton* m_aiDepthUseDefault = nullptr;
    QLabel* m_gaiaStatus = nullptr;
    QPushButton* m_gaiaUseDefault = nullptr;
    QLabel* m_solveStatus = nullptr;
    QLabel* m_workFolderStatus = nullptr;
    QPushButton* m_workFolderClear = nullptr;
    QPushButton* m_solveUseDefault = nullptr;
    QCheckBox* m_toolbarBoxes[6] = {};
};

// Text colour that reads on a swatch of the given colour: "white" when its luma is below 0.55, else
// "black".
QString swatchTextColor(const QColor& color);
