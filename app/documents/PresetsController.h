// Presets and colour-depth profiles: the Edit menu's "Presets" submenu (filled by PresetMenu), applying
// and saving presets, the combined-preset dialog, and the load and save commands of colour-depth
// profiles. The controller writes the Document's record and reaches the window through PresetsHost.
#pragma once

#include "documents/DocumentPrompts.h"

#include <QObject>
#include <QString>

#include <functional>

class Document;
class QMenu;
class QWidget;
namespace lvpreset {
class PresetMenu;
}

// What presets and profiles need of the window around them.
struct PresetsHost {
    // Parent of the dialogs and boxes.
    QWidget* window = nullptr;
    // The window's questions and file dialogs.
    std::function<const DocumentPrompts&()> prompts;
    // Copies the controls into the record, and the record into the controls quietly.
    std::function<void()> readControls;
    std::function<void()> showRecord;
    // A change of the record: document changed, render scheduled.
    std::function<void()> paramsChanged;
    // A status-bar message (0 ms: no time-out).
    std::function<void(const QString& text, int ms)> status;
    std::function<void(const QString& path)> addRecentFile;
};

class PresetsController : public QObject {
    Q_OBJECT
public:
    PresetsController(QObject* owner, Document& doc, PresetsHost host);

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
    PresetsHost host;
    lvpreset::PresetMenu* m_menu = nullptr;
};
