// The window's side of presets and colour-depth profiles: the Edit menu's "Presets" submenu (filled by
// documents/PresetMenu), applying and saving presets, the combined-preset dialog, and the load and
// save commands of colour-depth profiles. The file formats and texts live in documents/.
#include "window/MainWindow.h"

#include "documents/ColorDepthProfile.h"
#include "documents/PresetBundleDialog.h"
#include "documents/PresetMenu.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>

namespace {

// The path of the profile last loaded or saved; both profile dialogs start there.
constexpr char kLastColorDepthPathKey[] = "lastColorDepthPath";

const QString kProfileSaveFilter = QStringLiteral("Lumivista color depth profile (*.lvcol)");
const QString kProfileOpenFilter = QStringLiteral("Lumivista color depth profile (*.lvcol *.lvcolor)");

} // namespace

void MainWindow::setUpPresetsMenu(QMenu* menu) {
    presetsMenu = menu;
    lvpreset::MenuCommands commands;
    commands.applyFile = [this](const QString& path) { applyPresetFile(path); };
    commands.saveScope = [this](lvpreset::Scope s) { savePresetForScope(int(s)); };
    commands.saveCombined = [this] { savePresetBundle(); };
    commands.openFile = [this] { openPresetFile(); };
    commands.openFolder = [] { QDesktopServices::openUrl(QUrl::fromLocalFile(lvpreset::userDir())); };
    // The host fills the submenu now and again each time it is about to show.
    presetMenuHost = new lvpreset::PresetMenu(presetsMenu, std::move(commands), &lvpreset::scan, this);
}

void MainWindow::buildPresetsMenu() {
    if (presetMenuHost) presetMenuHost->rebuild();
}

void MainWindow::applyPresetFile(const QString& path) {
    // Keys the preset does not carry keep what the panel shows.
    syncParamsFromUi();
    const lvpreset::ApplyOutcome outcome =
        lvpreset::applyPresetFile(path, doc.params, [this](const QString& title, const QString& text) {
            return prompts.askYesNo && prompts.askYesNo(this, title, text);
        });
    if (!outcome.ok) {
        // Declined (a signature that fails): nothing changes and nothing more is said.
        if (!outcome.warning.isEmpty()) prompts.warn(this, QStringLiteral("Apply Preset"), outcome.warning);
        return;
    }
    syncUiFromParams();
    onParamsChanged();
    statusBar()->showMessage(outcome.status, 8000);
}

void MainWindow::openPresetFile() {
    const QString path = prompts.openFileName(this, QStringLiteral("Open Preset"), lvpreset::userDir(),
                                              QStringLiteral("Lumivista preset (*.lvp)"));
    if (!path.isEmpty()) applyPresetFile(path);
}

void MainWindow::savePresetForScope(int scope) {
    if (scope < 0 || scope >= lvpreset::kScopeCount) return;
    const auto s = lvpreset::Scope(scope);
    syncParamsFromUi();
    const QString path = lvpreset::savePresetAsFile(this, prompts, doc.params, lvpreset::saveDialogTitle(s),
                                                    lvpreset::suggestedBaseName(s), {s});
    if (path.isEmpty()) return;
    statusBar()->showMessage(QStringLiteral("Saved %1 preset: %2")
                                 .arg(lvpreset::scopeLabel(s).toLower(), QFileInfo(path).fileName()),
                             6000);
}

void MainWindow::savePresetBundle() {
    syncParamsFromUi();
    QList<lvpreset::Scope> choice;
    {
        PresetBundleDialog dialog(lvpreset::initialBundleChoice(doc.params), this);
        if (dialog.exec() != QDialog::Accepted) return;
        choice = dialog.choice();
    }
    if (choice.isEmpty()) return;
    const QString path =
        lvpreset::savePresetAsFile(this, prompts, doc.params, QStringLiteral("Save Combined Preset"),
                                   QStringLiteral("combined"), choice);
    if (path.isEmpty()) return;
    statusBar()->showMessage(QStringLiteral("Saved preset %1 [%2]")
                                 .arg(QFileInfo(path).fileName(), lvpreset::scopeListText(choice)),
                             6000);
}

void MainWindow::loadColorDepthProfile() {
    const QString start = QSettings().value(QLatin1String(kLastColorDepthPathKey)).toString();
    const QString path =
        prompts.openFileName(this, QStringLiteral("Load Color Depth Profile"), start, kProfileOpenFilter);
    if (!path.isEmpty()) loadColorDepthProfileFile(path);
}

void MainWindow::loadColorDepthProfileFile(const QString& path) {
    QString error;
    lvcol::LoadNotes notes;
    if (!lvcol::loadAndEnable(path, doc.params, &error, &notes)) {
        prompts.warn(this, QStringLiteral("Load Color Depth Profile"),
                     QStringLiteral("Could not load:\n") + error);
        return;
    }
    syncUiFromParams();
    onParamsChanged();
    QSettings().setValue(QLatin1String(kLastColorDepthPathKey), path);
    addRecentFile(path);
    QString status = QStringLiteral("Loaded color depth profile: ") + QFileInfo(path).fileName();
    if (const QString what = lvcol::notesText(notes); !what.isEmpty()) status += QStringLiteral(" - ") + what;
    statusBar()->showMessage(status);
}

void MainWindow::saveColorDepthProfile() {
    syncParamsFromUi();
    const QString start = QSettings().value(QLatin1String(kLastColorDepthPathKey)).toString();
    // The dialog adds ".lvcol" to a name typed without it before its overwrite question.
    QString path = prompts.saveFileName(this, QStringLiteral("Save Color Depth Profile"), start,
                                        kProfileSaveFilter, QStringLiteral("lvcol"));
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().compare(QLatin1String("lvcol"), Qt::CaseInsensitive) != 0) {
        path += QStringLiteral(".lvcol");
        // The dialog's overwrite question covered the name as typed, not this one.
        if (QFileInfo::exists(path) &&
            !prompts.askYesNo(this, QStringLiteral("Save Color Depth Profile"),
                              QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                  .arg(QFileInfo(path).fileName())))
            return;
    }
    QString error;
    if (!lvcol::save(path, doc.params, &error)) {
        prompts.warn(this, QStringLiteral("Save Color Depth Profile"),
                     QStringLiteral("Could not save:\n") + error);
        return;
    }
    QSettings().setValue(QLatin1String(kLastColorDepthPathKey), path);
    addRecentFile(path);
    statusBar()->showMessage(QStringLiteral("Saved color depth profile: ") + QFileInfo(path).fileName());
}
