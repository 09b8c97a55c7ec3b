// The file formats and texts of presets and profiles live in Presets and ColorDepthProfile.
#include "documents/PresetsController.h"

#include "documents/ColorDepthProfile.h"
#include "documents/Document.h"
#include "documents/PresetBundleDialog.h"
#include "documents/PresetMenu.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>

#include <utility>

namespace {

// The path of the profile last loaded or saved; both profile dialogs start there.
constexpr char kLastColorDepthPathKey[] = "lastColorDepthPath";

// Saving offers one extension while opening also accepts the longer .lvcolor spelling, so the two
// dialogs need separate filters.
const QString kProfileSaveFilter = QStringLiteral("Lumivista color depth profile (*.lvcol)");
const QString kProfileOpenFilter = QStringLiteral("Lumivista color depth profile (*.lvcol *.lvcolor)");

} // namespace

// The controller owns the host through hostFace, and the host member is a plain reference into it.
// That reference binds to *hostFace because the parameter has already been moved from, so hostFace
// must stay declared before host, and the pointer passed in must not be null. The document is only
// referenced and must outlive the controller.
PresetsController::PresetsController(QObject* owner, Document& doc, std::unique_ptr<PresetsHost> host)
    : QObject(owner), doc(doc), hostFace(std::move(host)), host(*hostFace) {}

// Each menu command is a callback into this controller, so the controller must be alive whenever
// one of them runs.
void PresetsController::setUpPresetsMenu(QMenu* menu) {
    lvpreset::MenuCommands commands;
    commands.applyFile = [this](const QString& path) { applyPresetFile(path); };
    // The scope travels as an int because savePresetForScope takes one and checks its range
    // itself.
    commands.saveScope = [this](lvpreset::Scope s) { savePresetForScope(int(s)); };
    commands.saveCombined = [this] { savePresetBundle(); };
    commands.openFile = [this] { openPresetFile(); };
    commands.openFolder = [] { QDesktopServices::openUrl(QUrl::fromLocalFile(lvpreset::userDir())); };
    // The host fills the submenu now and again each time it is about to show.
    m_menu = new lvpreset::PresetMenu(menu, std::move(commands), &lvpreset::scan, this);
}

// Does nothing until setUpPresetsMenu has made the filler.
void PresetsController::buildPresetsMenu() {
    if (m_menu) m_menu->rebuild();
}

void PresetsController::applyPresetFile(const QString& path) {
    // Keys the preset does not carry keep what the panel shows.
    host.readControls();
    // The preset is applied straight onto the document's record, and the callback lets the apply
    // step put a question to the user while it runs.
    const lvpreset::ApplyOutcome outcome =
        lvpreset::applyPresetFile(path, doc.params, [this](const QString& title, const QString& text) {
            // With no question handler set the answer counts as no.
            return prompts().askYesNo && prompts().askYesNo(host.window(), title, text);
        });
    if (!outcome.ok) {
        // Declined (a signature that fails): nothing changes and nothing more is said.
        if (!outcome.warning.isEmpty())
            prompts().warn(host.window(), QStringLiteral("Apply Preset"), outcome.warning);
        return;
    }
    // The record is now newer than the controls. They are refreshed before anything else, since
    // the next readControls would otherwise copy the old control values back over the preset.
    host.showRecord();
    host.paramsChanged();
    host.status(outcome.status, 8000);
}

void PresetsController::openPresetFile() {
    const QString path =
        prompts().openFileName(host.window(), QStringLiteral("Open Preset"), lvpreset::userDir(),
                               QStringLiteral("Lumivista preset (*.lvp)"));
    if (!path.isEmpty()) applyPresetFile(path);
}

// An index outside 0 to kScopeCount - 1 is ignored without a message, which also keeps the cast
// below within the known scopes.
void PresetsController::savePresetForScope(int scope) {
    if (scope < 0 || scope >= lvpreset::kScopeCount) return;
    const auto s = lvpreset::Scope(scope);
    // Brings the record up to date first, so the file holds what the panel shows.
    host.readControls();
    const QString path =
        lvpreset::savePresetAsFile(host.window(), prompts(), doc.params, lvpreset::saveDialogTitle(s),
                                   lvpreset::suggestedBaseName(s), {s});
    if (path.isEmpty()) return;
    host.status(QStringLiteral("Saved %1 preset: %2")
                    .arg(lvpreset::scopeLabel(s).toLower(), QFileInfo(path).fileName()),
                6000);
}

void PresetsController::savePresetBundle() {
    host.readControls();
    QList<lvpreset::Scope> choice;
    {
        // The dialog's initial ticks are worked out from the record, which is why the controls are
        // read before it opens. The inner block destroys the dialog before the save dialog
        // appears, so the choice is copied out.
        PresetBundleDialog dialog(lvpreset::initialBundleChoice(doc.params), host.window());
        if (dialog.exec() != QDialog::Accepted) return;
        choice = dialog.choice();
    }
    // Accepting the dialog with no section chosen ends here, as there is nothing to write.
    if (choice.isEmpty()) return;
    const QString path = lvpreset::savePresetAsFile(host.window(), prompts(), doc.params,
                                                    QStringLiteral("Save Combined Preset"),
                                                    QStringLiteral("combined"), choice);
    if (path.isEmpty()) return;
    // Both values go in through one arg call, so a file named "50%2.lvp" is shown as it is;
    // chained calls would replace the %2 inside the name.
    host.status(QStringLiteral("Saved preset %1 [%2]")
                    .arg(QFileInfo(path).fileName(), lvpreset::scopeListText(choice)),
                6000);
}

void PresetsController::loadColorDepthProfile() {
    // Before the first successful load or save the setting is missing and start is an empty
    // string.
    const QString start = QSettings().value(QLatin1String(kLastColorDepthPathKey)).toString();
    const QString path = prompts().openFileName(host.window(), QStringLiteral("Load Color Depth Profile"),
                                                start, kProfileOpenFilter);
    if (!path.isEmpty()) loadColorDepthProfileFile(path);
}

// Loads the profile into the record and then follows the same order as a preset: controls first,
// then the change notice. A failure leaves the controls, the remembered path and the recent files
// as they were.
void PresetsController::loadColorDepthProfileFile(const QString& path) {
    QString error;
    lvcol::LoadNotes notes;
    if (!lvcol::loadAndEnable(path, doc.params, &error, &notes)) {
        prompts().warn(host.window(), QStringLiteral("Load Color Depth Profile"),
                       QStringLiteral("Could not load:\n") + error);
        return;
    }
    host.showRecord();
    host.paramsChanged();
    QSettings().setValue(QLatin1String(kLastColorDepthPathKey), path);
    host.addRecentFile(path);
    QString status = QStringLiteral("Loaded color depth profile: ") + QFileInfo(path).fileName();
    // Notes from the load are appended only when there are some, so a plain load shows just the
    // file name.
    if (const QString what = lvcol::notesText(notes); !what.isEmpty()) status += QStringLiteral(" - ") + what;
    host.status(status, 0);
}

void PresetsController::saveColorDepthProfile() {
    host.readControls();
    const QString start = QSettings().value(QLatin1String(kLastColorDepthPathKey)).toString();
    // The dialog adds ".lvcol" to a name typed without it before its overwrite question.
    QString path = prompts().saveFileName(host.window(), QStringLiteral("Save Color Depth Profile"), start,
                                          kProfileSaveFilter, QStringLiteral("lvcol"));
    if (path.isEmpty()) return;
    // Only the part after the last dot counts, in either case: "m31.LVCOL" is kept, while
    // "m31.fit" becomes "m31.fit.lvcol".
    if (QFileInfo(path).suffix().compare(QLatin1String("lvcol"), Qt::CaseInsensitive) != 0) {
        path += QStringLiteral(".lvcol");
        // The dialog's overwrite question covered the name as typed, not this one.
        if (QFileInfo::exists(path) &&
            !prompts().askYesNo(host.window(), QStringLiteral("Save Color Depth Profile"),
                                QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                    .arg(QFileInfo(path).fileName())))
            return;
    }
    QString error;
    if (!lvcol::save(path, doc.params, &error)) {
        prompts().warn(host.window(), QStringLiteral("Save Color Depth Profile"),
                       QStringLiteral("Could not save:\n") + error);
        return;
    }
    // The path is remembered only after the write succeeded, and in its final form with the
    // extension, so the next dialog starts at a file that was really saved.
    QSettings().setValue(QLatin1String(kLastColorDepthPathKey), path);
    host.addRecentFile(path);
    host.status(QStringLiteral("Saved color depth profile: ") + QFileInfo(path).fileName(), 0);
}
