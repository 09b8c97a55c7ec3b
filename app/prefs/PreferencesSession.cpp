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
    return false;
}

namespace {

void call(const std::function<void()>& f) {
    if (f) f();
}

void rerenderIfNeeded(const PreferencesHooks& hooks, PreferencesChange change) {
    if (!hooks.rerender || !hooks.snapshot) return;
    if (preferencesChangeRerenders(change, hooks.snapshot())) hooks.rerender();
}

} // namespace

void connectPreferences(PreferencesDialog* dialog, const PreferencesHooks& hooks) {
    QObject::connect(dialog, &PreferencesDialog::aiModelChanged, dialog, [hooks] {
        call(hooks.dropStarModelResults);
        rerenderIfNeeded(hooks, PreferencesChange::StarModel);
    });
    QObject::connect(dialog, &PreferencesDialog::catalogChanged, dialog, [hooks] {
        call(hooks.dropCatalog);
        rerenderIfNeeded(hooks, PreferencesChange::Catalog);
    });
    QObject::connect(dialog, &PreferencesDialog::aiDepthModelChanged, dialog, [hooks] {
        lve::AiDepth::setModelPath(appcfg::aiDepthModelResolved().toUtf8().toStdString());
        lve::AiDepth::reset();
        call(hooks.refreshDepthModel);
        rerenderIfNeeded(hooks, PreferencesChange::DepthModel);
    });
    QObject::connect(dialog, &PreferencesDialog::toolbarGroupsChanged, dialog,
                     [hooks] { call(hooks.applyToolbarGroups); });
}

void runPreferences(QWidget* parent, const PreferencesHooks& hooks, PrefsPrompts prompts,
                    const std::function<void(PreferencesDialog&)>& run) {
    PreferencesDialog dialog(parent, std::move(prompts));
    connectPreferences(&dialog, hooks);
    if (run)
        run(dialog);
    else
        dialog.exec();
    call(hooks.refreshValueDisplay);
}
