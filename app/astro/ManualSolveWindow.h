// The modal "Manual solve" window: the canvas of reference points framed by zoom tools, a scale field,
// a quality choice, a stretch switch and a point counter. It does not solve: the owner reads points()
// afterwards (also after Cancel, so the points survive into the next manual solve) and, after OK
// (three or more points), fits a solution from them with lve::solveFromPoints.
#pragma once

#include "ManualRefPoint.h"
#include "ToolbarStyle.h"
#include "documents/DocumentPrompts.h"

#include <QDialog>
#include <QImage>

class ManualSolveCanvas;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class ManualSolveWindow : public QDialog {
    Q_OBJECT
public:
    // image: 32-bit RGB of width x height pixels; points: the document's earlier points.
    // prompts: the warning and the Reset question (the real boxes by default).
    ManualSolveWindow(const QImage& image, int width, int height, const ManualRefPoints& points,
                      QWidget* parent = nullptr, DocumentPrompts prompts = DocumentPrompts::interactive());
    ~ManualSolveWindow() override;

    // The point list as the user left it.
    const ManualRefPoints& points() const;
    ManualSolveCanvas* canvas() const { return m_canvas; }
    QLabel* pointStatusLabel() const { return m_pointStatus; }
    QLabel* cursorLabel() const { return m_cursor; }
    QLineEdit* scaleField() const { return m_scale; }
    QComboBox* qualityBox() const { return m_quality; }
    QToolButton* stretchButton() const { return m_stretch; }
    QPushButton* okButton() const { return m_ok; }

public slots:
    void onAccept();
    void onReset();
    void refreshStatus();
    // Resizes the window so the canvas shows the whole image at the current zoom (within the screen).
    void fitWindowToImage();

private:
    void zoomFromScaleField();

    ManualSolveCanvas* m_canvas = nullptr;
    QLabel* m_pointStatus = nullptr;
    QLabel* m_cursor = nullptr;
    QLineEdit* m_scale = nullptr;
    QComboBox* m_quality = nullptr;
    QToolButton* m_stretch = nullptr;
    QPushButton* m_ok = nullptr;
    ToolbarStyle::ButtonRecords m_buttons;
    DocumentPrompts m_prompts;
};
