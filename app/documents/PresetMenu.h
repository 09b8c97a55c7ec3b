// The Edit menu's "Presets" submenu and the preset commands apart from the
// window: the window hosts a PresetMenu on its submenu and supplies what the
// entries do; applying, saving and the texts the user sees live here, where
// tests reach them without a window.
#pragma once

#include "documents/DocumentPrompts.h"
#include "documents/Presets.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>

class QMenu;

namespace lvpreset {

// What the entries of the submenu do; the hosting window supplies them.
struct MenuCommands {
    std::function<void(const QString& path)> applyFile; // a preset entry
    std::function<void(Scope)> saveScope;               // "Save current <scope> as..."
    std::function<void()> saveCombined;                 // "Save combined preset..."
    std::function<void()> openFile;                     // "Open preset file..."
    std::function<void()> openFolder;                   // "Open presets folder"
};

// Fills a Presets submenu anew each time it is about to show: one submenu per scope (shipped
// presets, a separator, the user's), "Combined", the unreadable files, "Open preset file..." and
// "Open presets folder". The scan function is replaceable for tests.
class PresetMenu : public QObject {
    Q_OBJECT
public:
    using Scan = std::function<QList<FileInfo>()>;
    PresetMenu(QMenu* menu, MenuCommands commands, Scan scanFiles = &lvpreset::scan,
               QObject* parent = nullptr);

    // Clears the submenu and builds it from a fresh scan.
    void rebuild();

private:
    QPointer<QMenu> m_menu;
    MenuCommands m_commands;
    Scan m_scan;
};

// The text of a preset entry: its display name (cleaned of look-alike remarks, see cleanName), then
// "   (<scopes>, <signature>)" when there is a suffix (the scope list only in "Combined").
QString entryText(const FileInfo& file, bool combined);
// The tooltip of a preset entry: path, the signature state in words ("by <author> (signature
// verified|unverified)", or without an author "signature verified" / "unverified (<why>)"),
// "replaces: ...".
QString entryToolTip(const FileInfo& file);
// The mark beside a preset entry, drawn by the program so that no name can copy it: a seal for a
// verified signature, a warning sign for one that fails, none for an unsigned preset.
QIcon signatureIcon(SigState state);

// "Save current <label in lower case> as...", "Save <Label> Preset", "<label-with-dashes>".
QString saveEntryText(Scope s);
QString saveDialogTitle(Scope s);
QString suggestedBaseName(Scope s);

// The outcome of applying a preset file to a parameter record.
struct ApplyOutcome {
    bool ok = false;
    QString warning; // the text of the "Apply Preset" warning when not ok
    QString status;  // the status-bar message when ok
};
// Asked before a preset whose signature fails (does not match, or is damaged) is applied, with the
// question's title and text; true applies it.
using ConfirmUnverified = std::function<bool(const QString& title, const QString& text)>;

// Reads the file at path (never more than the size limit and one byte), reads it into params and
// switches its scopes' sections on. params changes only when ok. A preset whose signature fails is
// applied only when confirm (asked through the dialog seam) says so; without confirm it is not
// applied. Declined: not ok, with neither warning nor status.
ApplyOutcome applyPresetFile(const QString& path, lve::LVParams& params, const ConfirmUnverified& confirm);
// The status message for an applied preset: "Applied <what> (<n> settings)" and " - " notes.
QString appliedMessage(const LoadResult& r, const QString& path);

// The save step shared by the two save commands: asks for a file in the user's presets folder (the
// dialog adds ".lvp" to a name without it, before its overwrite question), writes the preset of
// params for scopes and returns the path; empty when cancelled or when the write failed (then the
// old file is kept and a "Save Preset" warning was shown).
QString savePresetAsFile(QWidget* parent, const DocumentPrompts& prompts, const lve::LVParams& params,
                         const QString& title, const QString& baseName, const QList<Scope>& scopes);

// The combined-preset dialog's first choice (the scopes whose sections are on, stereo always) and
// its summary line for a choice.
QList<Scope> initialBundleChoice(const lve::LVParams& params);
QString bundleSummary(const QList<Scope>& choice);

} // namespace lvpreset
