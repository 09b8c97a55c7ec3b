// What a control-panel page needs from the window that hosts it: the document, the quiet flag while
// the record fills the controls, the percent display, the image-gated sections, the binding of a
// control to its record field, the muted label style and the information box. ControlPanel implements
// it for the window; a panel test can host one page alone with a small stand-in.
#pragma once

#include <QString>

#include <functional>
#include <vector>

class Document;
class QLabel;
class QLineEdit;
class QObject;
class QSlider;
class QVBoxLayout;
class QWidget;

class PanelHost {
public:
    virtual ~PanelHost() = default;
    virtual Document& document() = 0;
    // True while the record is being copied into the controls: controls then neither write their field
    // nor count as an edit.
    virtual bool fillingFromRecord() const = 0;
    virtual void setFillingFromRecord(bool on) = 0;
    // A slider row for the record field key: bounds from the engine's range table at the row's step,
    // starting at the record's value, percent rows re-rendered on a display change, the change going to
    // onChange. The row registers itself as the control of key.
    virtual QSlider* addParamRow(QVBoxLayout* layout, const QString& label, const char* key, int decimals,
                                 bool percent, QWidget* parent, const QString& tooltip,
                                 const std::function<void()>& onChange, QLineEdit** outEdit = nullptr) = 0;
    // Registers control as the one that edits the record field key.
    virtual void bindControl(const char* key, QObject* control) = 0;
    // Writes the field bound to key from its control (nothing while filling from the record).
    virtual void writeParamFromControl(const char* key) = 0;
    // A section that stays disabled until an image is loaded.
    virtual void addImageGatedSection(QWidget* section) = 0;
    // Muted label style of the current window background at px pixels.
    virtual void styleMutedLabel(QLabel* label, int px) const = 0;
    // Value-box refreshers run when the percent display setting changes.
    virtual std::vector<std::function<void()>>& percentRefreshers() = 0;
    // An information box the user must acknowledge (title, rich text).
    virtual void inform(const QString& title, const QString& text) = 0;
    // True when the AI star-separation model can run (the host may stand in for the model).
    virtual bool starSeparationModelAvailable() const = 0;
};
