// One run of the Preferences window from the main window: which of the dialog's announcements make the
// preview render again, and the run itself with its live effects, decided here so that it can be tested
// without the window.
//
//   PreferencesFace face(window);      // the window's PreferencesHooks: what each effect does to it
//   runPreferences(&window, face);
#pragma once

#include "prefs/PrefsPrompts.h"

#include <functional>

class PreferencesDialog;
class QWidget;

// What the dialog announces while it is open.
enum class PreferencesChange { StarModel, Catalog, DepthModel, SolveCatalog, ToolbarGroups };

// The parts of the window's state that decide whether a change needs a new render.
struct PreferencesSnapshot {
    bool aiStarSeparationOn = false; // the AI star separation box exists and is checked
    int starDepthModel = 0;          // 3 = real star depth from the catalog
    bool syntheticStars = false;
    double aiDepthWeight = 0.0;
};

// True when the change alters the rendered preview given the current state: a new star model only with
// AI star separation on, a new catalog only with real star depth or synthetic stars, a new depth model
// only with a depth-model weight above 0. Solving catalog and toolbar groups never do.
bool preferencesChangeRerenders(PreferencesChange change, const PreferencesSnapshot& state);

// What the window does for each effect (window/faces/PreferencesFace).
class PreferencesHooks {
public:
    virtual ~PreferencesHooks() = default;
    virtual PreferencesSnapshot snapshot() const = 0;
    // New generation, stored AI separation invalid, availability.
    virtual void dropStarModelResults() = 0;
    // Close the catalog set and clear what was matched from it.
    virtual void dropCatalog() = 0;
    // Availability of the landscape depth model.
    virtual void refreshDepthModel() = 0;
    // Show or hide the toolbar groups.
    virtual void applyToolbarGroups() = 0;
    // The parameter-change path (marks changed, restarts the render).
    virtual void rerender() = 0;
    // After the dialog closes, for the units preference.
    virtual void refreshValueDisplay() = 0;
};

// Connects the dialog's signals to the hooks. A new depth model is also handed to the depth module
// (resolved path, session reset) before refreshDepthModel runs.
void connectPreferences(PreferencesDialog* dialog, PreferencesHooks& hooks);

// Builds the dialog, connects it, runs it (exec() unless run is given), then refreshes the value displays
// whichever way it closed, and destroys it.
void runPreferences(QWidget* parent, PreferencesHooks& hooks,
                    PrefsPrompts prompts = PrefsPrompts::interactive(),
                    const std::function<void(PreferencesDialog&)>& run = {});
