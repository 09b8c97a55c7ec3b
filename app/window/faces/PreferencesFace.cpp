/*
 * Reports the settings in force to the Preferences window's run and carries its effects back to
 * the main window, its render pipeline and its preferences.
 */
#include "window/faces/PreferencesFace.h"

#include "prefs/PreferencesController.h"
#include "window/MainWindow.h"
#include "window/panels/StarsPanel.h"

PreferencesSnapshot PreferencesFace::snapshot() const {
    const Document& doc = win.document();
    // The fields are filled by position, so this order must follow the struct's. Without a stars
    // tab, AI separation is reported as off.
    return PreferencesSnapshot{win.starsTab() && win.starsTab()->aiSeparationOn(), doc.params.starDepthModel,
                               doc.params.syntheticStarsEnabled, double(doc.params.aiDepthWeight)};
}

// Old results go first, so the availability refresh meets a pipeline already rid of them.
void PreferencesFace::dropStarModelResults() {
    win.renderPipeline().dropStarModelResults();
    win.refreshAiAvailability();
}

void PreferencesFace::dropCatalog() {
    win.renderPipeline().dropCatalog();
}

void PreferencesFace::refreshDepthModel() {
    win.refreshAiDepthAvailability();
}

void PreferencesFace::applyToolbarGroups() {
    win.applyToolbarGroupVisibility();
}

void PreferencesFace::rerender() {
    win.onParamsChanged();
}

void PreferencesFace::refreshValueDisplay() {
    win.preferences().refreshValueDisplay();
}
