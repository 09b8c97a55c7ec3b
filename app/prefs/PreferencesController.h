// The window's preferences in force: the value display (fractions or percent) with the spin boxes and
// slider rows that follow it, the flyby's ongoing-wiggle and continuous-loop choices, and the
// Preferences, About and Help commands. The choices start from the stored settings; the window and its
// editors read them here, and a change made in an editor is stored at once.
#pragma once

#include "prefs/PreferencesSession.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QDoubleSpinBox;
class QWidget;

class PreferencesController : public QObject {
    Q_OBJECT
public:
    // window: parent of the dialogs; hooks: what the Preferences window's live effects do to it.
    PreferencesController(QWidget* window, std::unique_ptr<PreferencesHooks> hooks);

    bool percentShown() const { return showPercent; }
    bool ongoingWiggle() const { return m_ongoingWiggle; }
    bool continuousLoop() const { return m_continuousLoop; }
    // The flyby editor's check boxes: kept and stored in the settings.
    void setOngoingWiggle(bool on);
    void setContinuousLoop(bool on);

    // A fraction spin box's value as 0..1 (its value / 100 in percent mode).
    double spinFrac(QDoubleSpinBox* spin) const;
    // Sets a fraction spin box from a fraction without emitting (x 100 in percent mode).
    void setSpinFrac(QDoubleSpinBox* spin, double fraction) const;
    // Puts a fraction spin box into the current display mode without emitting.
    void configFractionSpin(QDoubleSpinBox* spin) const;
    // Re-applies the stored percent setting to every fraction spin box and percent row.
    void refreshValueDisplay();
    // A 0..1 spin box follows percent mode from now on; the percent rows' value-box refreshers.
    void followValueDisplay(QDoubleSpinBox* spin) { m_fractionSpins.append(spin); }
    void stopFollowingValueDisplay(QDoubleSpinBox* spin) { m_fractionSpins.removeAll(spin); }
    std::vector<std::function<void()>>& percentRefreshers() { return valueRefreshers; }

    // Edit > Preferences with its live effects; Help > About; Help > the themed help page (a failure
    // to open it goes to status).
    void openPreferences();
    void openAboutDialog();
    void openHelp(const std::function<void(const QString&)>& status);

private:
    QWidget* window;
    std::unique_ptr<PreferencesHooks> hooks;
    bool showPercent = false;
    bool m_ongoingWiggle = false;
    bool m_continuousLoop = false;
    QList<QDoubleSpinBox*> m_fractionSpins;
    std::vector<std::function<void()>> valueRefreshers;
};
