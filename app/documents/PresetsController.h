// Presets and colour-depth profiles: the Edit menu's "Presets" submenu (filled by PresetMenu), applying
// and saving presets, the combined-preset dialog, and the load and save commands of colour-depth
// profiles. The controller writes the Document's record and reaches the window through PresetsHost.
#pragma once

#include "documents/DocumentPrompts.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Document;
class QMenu;
class QWidget;
namespace lvpreset {
class PresetMenu;
}

// What presets and profiles need of the window around them.
class PresetsHost {
public:
    virtual ~PresetsHost() = default;

    // Parent of the dialogs and boxes.
    virtual QWidget* window() const = 0;
    // The window's questions and file dialogs.
    virtual const DocumentPrompts& prompts() = 0;
    // Copies the controls into the record, and the record into the controls quietly.
    virtual void readControls() = 0;
    virtual void showRecord() = 0;
    // A change of the record: document changed, render scheduled.
    virtual void paramsChanged() = 0;
    // A status-bar message (0 ms: no time-out).
    virtual void status(const QString& text, int ms) = 0;
    virtual void addRecentFile(const QString& path) = 0;
};

class PresetsController : public QObject {
    Q_OBJECT
public:
    PresetsController(QObject* owner, Document& doc, std::unique_ptr<PresetsHost> host);

    // Makes menu the Edit menu's "Presets" submenu and fills it now and whenever it is about to show.
    void setUpPresetsMenu(QMenu* menu);
    // Refills the Presets submenu from a fresh scan of the preset folders.
    void buildPresetsMenu();
    // Applies the preset at path to the panel's settings; warns "Apply Preset" when it cannot.
    void applyPresetFile(const QString& path);
    // "Open preset file...": picks a preset anywhere and applies it.
    void openPresetFile();
    // "Save current <scope> as..." (scope in lvpreset::Scope order).
    void savePresetForScope(int scope);
    // "Save combined preset...": the section dialog, then the save.
    void savePresetBundle();
    // Edit > "Load color depth profile..." / "Save color depth profile...".
    void loadColorDepthProfile();
    void saveColorDepthProfile();
    // The load step shared by the Edit menu, recent files and dropped files (no save question).
    void loadColorDepthProfileFile(const QString& path);

    // The submenu's filler, null before setUpPresetsMenu.
    lvpreset::PresetMenu* presetMenu() const { return m_menu; }

private:
    const DocumentPrompts& prompts() const { return host.prompts(); }

    Document& doc;
    std::unique_ptr<PresetsHost> hostFace;
    PresetsHost& host;
    lvpreset::PresetMenu* m_menu = nullptr;
};
