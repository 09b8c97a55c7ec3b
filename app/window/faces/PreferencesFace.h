// The window as the PreferencesHooks of the Preferences window's run: what each live effect does to it.
#pragma once

#include "prefs/PreferencesSession.h"

class MainWindow;

class PreferencesFace final : public PreferencesHooks {
public:
    explicit PreferencesFace(MainWindow& window) : win(window) {}
    PreferencesSnapshot snapshot() const override;
    void dropStarModelResults() override;
    void dropCatalog() override;
    void refreshDepthModel() override;
    void applyToolbarGroups() override;
    void rerender() override;
    void refreshValueDisplay() override;

private:
    MainWindow& win;
};
