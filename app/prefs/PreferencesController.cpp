// The preferences in force and the Preferences, About and Help commands.
#include "prefs/PreferencesController.h"

#include "AppSettings.h"
#include "Theme.h"
#include "prefs/AboutDialog.h"
#include "prefs/HelpPage.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QWidget>

// Takes over the hooks and reads the stored choices once; after that the members are what callers
// see, and a percent setting stored later shows only after refreshValueDisplay.
PreferencesController::PreferencesController(QWidget* parentWindow,
                                             std::unique_ptr<PreferencesHooks> effectHooks)
    : QObject(parentWindow), window(parentWindow), hooks(std::move(effectHooks)),
      showPercent(appcfg::showValuesAsPercent()), m_ongoingWiggle(appcfg::ongoingFlybyWiggle()),
      m_continuousLoop(appcfg::flybyContinuousLoop()) {}

void PreferencesController::setOngoingWiggle(bool on) {
    m_ongoingWiggle = on;
    appcfg::setOngoingFlybyWiggle(on);
}

void PreferencesController::setContinuousLoop(bool on) {
    m_continuousLoop = on;
    appcfg::setFlybyContinuousLoop(on);
}

// A null box reads as 0. In percent mode a box showing 35 gives 0.35.
double PreferencesController::spinFrac(QDoubleSpinBox* spin) const {
    if (!spin) return 0.0;
    return showPercent ? spin->value() / 100.0 : spin->value();
}

void PreferencesController::setSpinFrac(QDoubleSpinBox* spin, double fraction) const {
    if (!spin) return;
    // The earlier blocking state is put back rather than cleared, so a caller that has already
    // blocked the box still finds it blocked afterwards.
    const bool wasBlocked = spin->blockSignals(true);
    spin->setValue(showPercent ? fraction * 100.0 : fraction);
    spin->blockSignals(wasBlocked);
}

void PreferencesController::configFractionSpin(QDoubleSpinBox* spin) const {
    if (!spin) return;
    const bool wasBlocked = spin->blockSignals(true);
    if (showPercent) {
        spin->setDecimals(0);
        spin->setRange(0.0, 100.0);
        spin->setSingleStep(5.0);
        spin->setSuffix(QStringLiteral("%"));
    } else {
        spin->setDecimals(2);
        spin->setRange(0.0, 1.0);
        spin->setSingleStep(0.05);
        spin->setSuffix(QString());
    }
    spin->blockSignals(wasBlocked);
}

// Walks the followed boxes by plain pointer, so a box must be taken off the list before it is
// destroyed.
void PreferencesController::refreshValueDisplay() {
    const bool percent = appcfg::showValuesAsPercent();
    // The fractions are read in the old mode before the boxes change to the new one.
    std::vector<double> fractions;
    fractions.reserve(size_t(m_fractionSpins.size()));
    for (QDoubleSpinBox* spin : m_fractionSpins) fractions.push_back(spinFrac(spin));
    // Switched between reading and writing: a box at 0.35 is read as 0.35 under the old mode, then
    // set to 35 under the new one.
    showPercent = percent;
    for (int i = 0; i < m_fractionSpins.size(); ++i) {
        configFractionSpin(m_fractionSpins[i]);
        setSpinFrac(m_fractionSpins[i], fractions[size_t(i)]);
    }
    // Run last, so that a refresher asking percentShown gets the new mode.
    for (const auto& refresh : valueRefreshers)
        if (refresh) refresh();
}

void PreferencesController::openPreferences() {
    // The hooks are dereferenced here without a test, so the controller must have been constructed
    // with a non-null object.
    runPreferences(window, *hooks);
}

void PreferencesController::openAboutDialog() {
    showAboutDialog(window);
}

void PreferencesController::openHelp(const std::function<void(const QString&)>& status) {
    const HelpOpenResult r =
        openHelpPage(QCoreApplication::applicationDirPath(), ThemeManager::instance()->effectiveDark());
    if (!r.statusMessage.isEmpty() && status) status(r.statusMessage);
}
