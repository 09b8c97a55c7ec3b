/*
 * Carries changes made in the open dialog over to the main window through the hooks. Each model or
 * catalog handler first discards or refreshes what the change made stale, then asks for a render
 * if the window's current state uses it. runPreferences keeps the dialog on its stack, so the
 * connections end with it.
 */
#include "prefs/PreferencesSession.h"

#include "AppSettings.h"
#include "lv_aidepth.h"
#include "prefs/PreferencesDialog.h"

bool preferencesChangeRerenders(PreferencesChange change, const PreferencesSnapshot& state) {
    switch (change) {
    case PreferencesChange::StarModel:
        return state.aiStarSeparationOn;
    case PreferencesChange::Catalog:
        return state.starDepthModel == 3 || state.syntheticStars;
    case PreferencesChange::DepthModel:
        return state.aiDepthWeight > 0.0;
    case PreferencesChange::SolveCatalog: // read from the settings when the next solve starts
    case PreferencesChange::ToolbarGroups:
        return false;
    }
    // Reached only by a value outside the enumerators.
    return false;
}

namespace {

void rerenderIfNeeded(PreferencesHooks& hooks, PreferencesChange change) {
    // The snapshot is taken when the signal arrives, so it reflects the window at that moment.
    if (preferencesChangeRerenders(change, hooks.snapshot())) hooks.rerender();
}

} // namespace

void connectPreferences(PreferencesDialog* dialog, PreferencesHooks& hooks) {
    // The lambdas hold the hooks by reference, so the hooks must outlive the dialog.
    QObject::connect(dialog, &PreferencesDialog::aiModelChanged, dialog, [&hooks] {
        hooks.dropStarModelResults();
        rerenderIfNeeded(hooks, PreferencesChange::StarModel);
    });
    QObject::connect(dialog, &PreferencesDialog::catalogChanged, dialog, [&hooks] {
        hooks.dropCatalog();
        rerenderIfNeeded(hooks, PreferencesChange::Catalog);
    });
    QObject::connect(dialog, &PreferencesDialog::aiDepthModelChanged, dialog, [&hooks] {
        lve::AiDepth::setModelPath(appcfg::aiDepthModelResolved().toUtf8().toStdString());
        // The reset follows the new path, so the next session starts from it.
        lve::AiDepth::reset();
        hooks.refreshDepthModel();
        rerenderIfNeeded(hooks, PreferencesChange::DepthModel);
    });
    QObject::connect(dialog, &PreferencesDialog::toolbarGroupsChanged, dialog,
                     [&hooks] { hooks.applyToolbarGroups(); });
}

void runPreferences(QWidget* parent, PreferencesHooks& hooks, PrefsPrompts prompts,
                    const std::function<void(PreferencesDialog&)>& run) {
    PreferencesDialog dialog(parent, std::move(prompts));
    connectPreferences(&dialog, hooks);
    if (run)
        run(dialog);
    else
        dialog.exec();
    hooks.refreshValueDisplay();
}
