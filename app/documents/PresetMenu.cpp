/*
 * Fills the Presets submenu from a list of scanned preset files and carries out the apply and save
 * steps, with the texts the user sees. A rebuild sorts the readable files by the number of scopes
 * in their header: one scope leads to that scope's submenu, several lead to Combined, and
 * unreadable files are listed greyed below them. A click calls a function of MenuCommands, if it
 * is set. Applying works on a copy of the parameters and hands it over as the last change, so an
 * early return leaves the caller's record as it was.
 */
#include "documents/PresetMenu.h"

#include "ProjectParams.h"
#include "ToolbarStyle.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>

namespace lvpreset {
namespace {

QString lowerLabel(Scope s) {
    return scopeLabel(s).toLower();
}

// The name of a read preset as the menu shows it.
QString presetName(const LoadResult& r, const QString& path) {
    // displayName takes a FileInfo, so one is filled with just the two fields it needs: the name
    // from the header and the path it falls back to. Messages then show the same cleaned name as
    // the menu entry.
    FileInfo info;
    info.path = path;
    info.header.name = r.header.name;
    return displayName(info);
}

// The marks of the signature states, in colours that read on the light and the dark theme.
const char kSealSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>"
    "<path d='M8 1l1.8 1.3 2.2-.1.7 2.1 1.8 1.3-.7 2.1.7 2.1-1.8 1.3-.7 2.1-2.2-.1L8 15l-1.8-1.3-2.2.1"
    "-.7-2.1L1.5 10.4l.7-2.1-.7-2.1 1.8-1.3.7-2.1 2.2.1z' fill='#2f9e55'/>"
    "<path d='M5 8.2l2 2 4-4.2' fill='none' stroke='#ffffff' stroke-width='1.8' "
    "stroke-linecap='round' stroke-linejoin='round'/></svg>";
const char kBrokenSvg[] = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>"
                          "<path d='M8 1.2L15.2 14H.8z' fill='#d9822b' stroke='#8a4b0f' stroke-width='.8' "
                          "stroke-linejoin='round'/>"
                          "<path d='M8 5.5v4.2' stroke='#ffffff' stroke-width='1.8' stroke-linecap='round'/>"
                          "<circle cx='8' cy='12' r='1' fill='#ffffff'/></svg>";

void addEntry(QMenu* menu, const FileInfo& file, bool combined, const MenuCommands& commands) {
    QAction* action = menu->addAction(entryText(file, combined));
    action->setToolTip(entryToolTip(file));
    action->setIcon(signatureIcon(file.sig));
    // Shown even where the platform hides icons in menus: the mark is what a name cannot copy.
    action->setIconVisibleInMenu(true);
    // The path and the apply function are captured by value, because the file list is local to
    // rebuild and is gone by the time the entry is clicked.
    const QString path = file.path;
    QObject::connect(action, &QAction::triggered, menu, [apply = commands.applyFile, path] {
        if (apply) apply(path);
    });
}

// Adds the entries that `take` accepts: shipped ones first, then a separator and the user's.
template <class Take>
void addEntries(QMenu* menu, const QList<FileInfo>& files, bool combined, const MenuCommands& commands,
                Take take) {
    // The list is walked twice, shipped files first. The separator waits for the first user entry
    // and needs an entry above it: two shipped and one user file give one separator, while user
    // files alone give none, since any is still false at the first of them.
    bool any = false;
    for (const bool shipped : {true, false}) {
        bool separated = shipped;
        for (const FileInfo& f : files) {
            if (f.shipped != shipped || !f.ok || !take(f)) continue;
            if (!separated && any) menu->addSeparator();
            separated = true;
            addEntry(menu, f, combined, commands);
            any = true;
        }
    }
    // Reached when nothing passed the filter, for instance when the scope's files are all
    // unreadable; the greyed line keeps the submenu from looking broken.
    if (!any) menu->addAction(QStringLiteral("(none yet)"))->setEnabled(false);
}

} // namespace

PresetMenu::PresetMenu(QMenu* menu, MenuCommands commands, Scan scanFiles, QObject* parent)
    : QObject(parent), m_menu(menu), m_commands(std::move(commands)), m_scan(std::move(scanFiles)) {
    // A null menu is accepted: nothing is connected and rebuild returns at once. The direct
    // rebuild below gives the menu its entries before it is first shown.
    if (m_menu) connect(m_menu, &QMenu::aboutToShow, this, &PresetMenu::rebuild);
    rebuild();
}

void PresetMenu::rebuild() {
    // The QPointer turns null when the menu is destroyed elsewhere, so this object may outlive its
    // menu.
    if (!m_menu) return;
    QMenu* menu = m_menu;
    menu->clear();
    menu->setToolTipsVisible(true);
    // One scan serves all the submenus and the unreadable list, so they agree with each other.
    // Without a scan function the list is empty and the fixed entries still appear.
    const QList<FileInfo> files = m_scan ? m_scan() : QList<FileInfo>();
    for (int i = 0; i < kScopeCount; ++i) {
        const Scope s = Scope(i);
        QMenu* sub = menu->addMenu(scopeLabel(s));
        sub->setToolTipsVisible(true);
        // Exactly one scope is required, so a file appears in one place: "look" goes under Look,
        // while "look,stars" is left to the Combined filter below.
        addEntries(sub, files, false, m_commands, [s](const FileInfo& f) {
            return f.header.scopes.size() == 1 && f.header.scopes.first() == s;
        });
        sub->addSeparator();
        QAction* save = sub->addAction(saveEntryText(s));
        // The scope is captured by value because s changes with the loop; the command itself is
        // looked up in m_commands at the click.
        connect(save, &QAction::triggered, this, [this, s] {
            if (m_commands.saveScope) m_commands.saveScope(s);
        });
    }
    QMenu* combined = menu->addMenu(QStringLiteral("Combined"));
    combined->setToolTipsVisible(true);
    addEntries(combined, files, true, m_commands,
               [](const FileInfo& f) { return f.header.scopes.size() > 1; });
    combined->addSeparator();
    connect(combined->addAction(QStringLiteral("Save combined preset...")), &QAction::triggered, this,
            [this] {
                if (m_commands.saveCombined) m_commands.saveCombined();
            });

    bool separated = false;
    // Unreadable files sit in the main menu, since a file that failed to read may have no usable
    // scope to sort it by. The tooltip carries the full path and the reason.
    for (const FileInfo& f : files) {
        if (f.ok) continue;
        if (!separated) menu->addSeparator();
        separated = true;
        QAction* bad = menu->addAction(QStringLiteral("%1   (unreadable)").arg(QFileInfo(f.path).fileName()));
        bad->setToolTip(f.path + QLatin1Char('\n') + f.error);
        bad->setEnabled(false);
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Open preset file...")), &QAction::triggered, this, [this] {
        if (m_commands.openFile) m_commands.openFile();
    });
    connect(menu->addAction(QStringLiteral("Open presets folder")), &QAction::triggered, this, [this] {
        if (m_commands.openFolder) m_commands.openFolder();
    });
}

QString entryText(const FileInfo& file, bool combined) {
    // A combined preset "Dusk" for Look and Stars whose signature fails reads "Dusk   (Look,
    // Stars, signature does not match)". An unsigned preset has an empty signature label, so in a
    // scope's submenu it shows its name alone.
    QStringList parts;
    if (combined) parts << scopeListLabel(file.header.scopes);
    const QString sig = sigLabel(file.sig);
    if (!sig.isEmpty()) parts << sig;
    QString text = displayName(file);
    if (!parts.isEmpty()) text += QStringLiteral("   (%1)").arg(parts.join(QStringLiteral(", ")));
    return text;
}

QString entryToolTip(const FileInfo& file) {
    QStringList lines{file.path};
    // Only Valid counts as verified. The author is whatever the file claims, so the line always
    // says beside it whether a signature backs it; with no author, an unsigned file needs its own
    // words because its label is empty.
    const bool verified = file.sig == SigState::Valid;
    if (!file.header.author.isEmpty())
        lines << (verified ? QStringLiteral("by %1 (signature verified)")
                           : QStringLiteral("by %1 (unverified)"))
                     .arg(file.header.author);
    else if (verified)
        lines << QStringLiteral("signature verified");
    else
        lines << QStringLiteral("unverified (%1)")
                     .arg(file.sig == SigState::Unsigned ? QStringLiteral("not signed") : sigLabel(file.sig));
    lines << QStringLiteral("replaces: %1").arg(scopeListText(file.header.scopes));
    return lines.join(QLatin1Char('\n'));
}

QIcon signatureIcon(SigState state) {
    const char* svg = state == SigState::Valid                                      ? kSealSvg
                      : state == SigState::Mismatch || state == SigState::Malformed ? kBrokenSvg
                                                                                    : nullptr;
    QIcon icon;
    if (!svg) return icon;
    // Two sizes are rendered so that the icon has a sharper pixmap to choose on high-density
    // screens.
    for (const int size : {16, 32}) icon.addPixmap(ToolbarStyle::svgPixmap(QByteArray(svg), size, false));
    return icon;
}

QString saveEntryText(Scope s) {
    return QStringLiteral("Save current %1 as...").arg(lowerLabel(s));
}

QString saveDialogTitle(Scope s) {
    return QStringLiteral("Save %1 Preset").arg(scopeLabel(s));
}

QString suggestedBaseName(Scope s) {
    // "Synthetic stars" becomes "synthetic-stars", which keeps blanks out of the proposed file
    // name.
    return lowerLabel(s).replace(QLatin1Char(' '), QLatin1Char('-'));
}

ApplyOutcome applyPresetFile(const QString& path, lve::LVParams& params, const ConfirmUnverified& confirm) {
    ApplyOutcome out;
    QString text;
    if (!readPresetFile(path, text, &out.warning)) return out;
    // The values go into a copy because the question about the signature comes after reading; a
    // declined preset must not leave its values in params.
    lve::LVParams changed = params;
    const LoadResult r = read(text, changed);
    if (!r.ok) {
        out.warning = QStringLiteral("%1\n\n%2").arg(QFileInfo(path).fileName(), r.error);
        return out;
    }
    // Unsigned presets pass without a question; only a signature that is present and fails leads
    // to one.
    if (r.sig == SigState::Mismatch || r.sig == SigState::Malformed) {
        const QString question =
            QStringLiteral("The signature of \"%1\" does not verify (%2): it was edited after signing, or "
                           "signed by someone else.\n\nApply it anyway?")
                .arg(presetName(r, path), sigLabel(r.sig));
        if (!confirm || !confirm(QStringLiteral("Apply Preset"), question)) return out;
    }
    // The scope tables hold no on/off switches, so a preset cannot turn its section on by itself.
    // Without this step its values could land in a section that stays off.
    enableForScopes(changed, r.header.scopes);
    params = changed;
    out.ok = true;
    out.status = appliedMessage(r, path);
    return out;
}

QString appliedMessage(const LoadResult& r, const QString& path) {
    const QString name = presetName(r, path);
    const QString what =
        r.header.scopes.size() > 1
            ? QStringLiteral("combined preset \"%1\" [%2]").arg(name, scopeListText(r.header.scopes))
            : QStringLiteral("%1 preset \"%2\"")
                  .arg(r.header.scopes.isEmpty() ? QString() : lowerLabel(r.header.scopes.first()), name);
    // The count includes values that were bounded to their range, as those are still applied;
    // refused, unrecognized and out-of-scope lines are not in it. A Look file with nine of the ten
    // keys gives "Applied look preset "Warm" (9 settings) - 1 newer setting(s) were absent and
    // kept their current value".
    QString message = QStringLiteral("Applied %1 (%2 settings)").arg(what).arg(r.applied);
    QStringList notes;
    if (r.sig == SigState::Mismatch || r.sig == SigState::Malformed)
        notes << QStringLiteral("%1 - it was edited after signing, or signed by someone else")
                     .arg(sigLabel(r.sig));
    else if (r.sig == SigState::Valid)
        notes << QStringLiteral("signature verified");
    if (!r.outOfScope.isEmpty())
        notes << QStringLiteral("%1 setting(s) outside the scope were ignored").arg(r.outOfScope.size());
    if (const QString values =
            lvproj::valueNotes(r.clamped.size(), r.refused.size(), QStringLiteral("were not applied"));
        !values.isEmpty())
        notes << values;
    if (!r.absent.isEmpty())
        notes << QStringLiteral("%1 newer setting(s) were absent and kept their current value")
                     .arg(r.absent.size());
    if (!r.unknown.isEmpty())
        notes << QStringLiteral("%1 setting(s) NOT RECOGNIZED by this build (%2)")
                     .arg(r.unknown.size())
                     .arg(r.unknown.join(QStringLiteral(", ")));
    if (!notes.isEmpty()) message += QStringLiteral(" - ") + notes.join(QStringLiteral("; "));
    return message;
}

QString savePresetAsFile(QWidget* parent, const DocumentPrompts& prompts, const lve::LVParams& params,
                         const QString& title, const QString& baseName, const QList<Scope>& scopes) {
    const QString start = userDir() + QLatin1Char('/') + baseName + QStringLiteral(".lvp");
    QString path = prompts.saveFileName(parent, title, start, QStringLiteral("Lumivista preset (*.lvp)"),
                                        QStringLiteral("lvp"));
    if (path.isEmpty()) return {};
    // The suffix is what follows the last dot, so "dusk.v2" is not taken as a preset name and
    // becomes "dusk.v2.lvp"; "dusk.LVP" is kept as typed.
    if (QFileInfo(path).suffix().compare(QLatin1String("lvp"), Qt::CaseInsensitive) != 0) {
        path += QStringLiteral(".lvp");
        // The dialog's overwrite question covered the name as typed, not this one.
        if (QFileInfo::exists(path) && prompts.askYesNo &&
            !prompts.askYesNo(parent, title,
                              QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                  .arg(QFileInfo(path).fileName())))
            return {};
    }
    Header header;
    header.scopes = scopes;
    // The preset is named after the file finally chosen, without its last suffix: "dusk.v2.lvp"
    // gives "dusk.v2". The author stays empty, so write leaves that line out.
    header.name = QFileInfo(path).completeBaseName();
    header.appVersion = QStringLiteral(LV_APP_VERSION);
    QString error;
    if (!writePresetFile(path, write(params, scopes, header), &error)) {
        if (prompts.warn) prompts.warn(parent, QStringLiteral("Save Preset"), error);
        return {};
    }
    return path;
}

QList<Scope> initialBundleChoice(const lve::LVParams& params) {
    // Scopes are appended in the order of the enum, which is also table order. Stereo has no
    // switch of its own, so the choice is never empty here.
    QList<Scope> choice;
    if (params.postEnabled) choice << Look;
    if (params.luminanceEnabled) choice << Depth;
    if (params.narrowbandEnabled) choice << Narrowband;
    if (params.starSeparationEnabled) choice << Stars;
    choice << Stereo;
    if (params.syntheticStarsEnabled) choice << SynthStars;
    if (params.colorDepthEnabled) choice << ColorDepth;
    return choice;
}

QString bundleSummary(const QList<Scope>& choice) {
    if (choice.isEmpty()) return QStringLiteral("Nothing selected.");
    if (choice.size() == 1)
        return QStringLiteral("One section: a %1 preset, listed under %1.").arg(scopeLabel(choice.first()));
    // From two scopes on, all labels are spelled out, unlike scopeListLabel, which shortens more
    // than three to a count.
    QStringList labels;
    for (Scope s : choice) labels << scopeLabel(s);
    return QStringLiteral("%1 sections: %2").arg(choice.size()).arg(labels.join(QStringLiteral(", ")));
}

} // namespace lvpreset
