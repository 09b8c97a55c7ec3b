// The six file rows of the Preferences window (ffmpeg, default work folder, the two AI models and the two
// star catalogs): pick and clear slots and the coloured status lines. Every path, name and message put
// into a status line is HTML-escaped, so a file called "<b>&co" shows as typed.
#include "prefs/PreferencesDialog.h"

#include "AppSettings.h"
#include "lv_catalog.h"
#include "lv_starless_ai.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// The overloads let Qt strings and the std::string messages and paths of the lve modules go
// through the same escaping. It is applied to inserted values only, since the surrounding
// templates carry real span and br tags.
QString esc(const QString& text) {
    return text.toHtmlEscaped();
}
QString esc(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

// "  (default)" when nothing is configured, so the line says the system's own choice is in use.
QString defaultSuffix(const QString& configured) {
    // The test is on the stored setting, not on the path shown beside it, so callers pass the
    // configured value even when they display a resolved one.
    return configured.isEmpty() ? QStringLiteral("  (default)") : QString();
}

// Works on the text of the path, so the file need not exist: "/opt/tools/ffmpeg" gives
// "/opt/tools". An empty path stays empty, and the chooser then gets no start folder.
QString folderOf(const QString& path) {
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

// The lve modules take paths as std::string; the conversion is fixed to UTF-8 so that non-ASCII
// folder names keep their characters.
std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

} // namespace

// Adds the two model rows and the two catalog rows, in the order they appear from top to bottom.
// Each call passes the addresses of the row's label and button members, which addFileRow fills in.
// The matching update method dereferences those members, so it may run only after this method.
void PreferencesDialog::buildCatalogs(QVBoxLayout* content) {
    addFileRow(
        content, "ai", QStringLiteral("Star separation model"),
        QStringLiteral("<html>Choose the trained ONNX model that separates stars from the image.<br><br>"
                       "Without it, star separation falls back to classical detection.</html>"),
        QStringLiteral("<html>Clear the chosen model and fall back to lv_stls.onnx next to the "
                       "application.<br><br>Greyed out when nothing has been chosen, because there is "
                       "nothing to clear.</html>"),
        &PreferencesDialog::pickAiModel, &PreferencesDialog::clearAiModel, &m_aiStatus, &m_aiUseDefault);
    addFileRow(
        content, "aiDepth", QStringLiteral("Landscape depth model"),
        QStringLiteral("<html>Choose the ONNX model behind Landscape AI Depth (Depth-Anything V2 Small, "
                       "lv_dmap.onnx).<br><br>Without it that slider is disabled.</html>"),
        QStringLiteral("<html>Clear the chosen model and fall back to lv_dmap.onnx next to the "
                       "application.<br><br>Greyed out when nothing has been chosen, because there is "
                       "nothing to clear.</html>"),
        &PreferencesDialog::pickAiDepthModel, &PreferencesDialog::clearAiDepthModel, &m_aiDepthStatus,
        &m_aiDepthUseDefault);
    addFileRow(
        content, "gaia", QStringLiteral("Real depth catalog"),
        QStringLiteral("<html>Choose the base star distance catalog that Real depth places stars "
                       "from.<br><br>Extended catalog files (gaia_lv_NNN.cat) in the <b>same folder</b> are "
                       "picked up with it, so choosing the base file selects the whole set.<br><br>Without a "
                       "catalog, Real depth has no distances to use and falls back to a random "
                       "spread.</html>"),
        QStringLiteral("<html>Clear the chosen catalog and go back to the default: the per-user catalog "
                       "folder first, then beside the application.<br><br>Greyed out when nothing has been "
                       "chosen, because there is nothing to clear.</html>"),
        &PreferencesDialog::pickGaiaCatalog, &PreferencesDialog::clearGaiaCatalog, &m_gaiaStatus,
        &m_gaiaUseDefault);
    addFileRow(
        content, "solve", QStringLiteral("Solving catalog"),
        QStringLiteral("<html>Choose a positions-only catalog to plate-solve against, used for solving "
                       "only.<br><br>Real depth keeps using its own catalog, which needs parallaxes; a "
                       "solving catalog only has to cover the field densely enough to match.</html>"),
        QStringLiteral("<html>Clear the chosen solving catalog and go back to solving against the Real "
                       "depth catalog.<br><br>Greyed out when nothing has been chosen, because there is "
                       "nothing to clear.</html>"),
        &PreferencesDialog::pickSolveCatalog, &PreferencesDialog::clearSolveCatalog, &m_solveStatus,
        &m_solveUseDefault);
}

// Builds one row: a bold heading with its two buttons at the right, and a status line below. The
// name is the prefix of the object names, so "ai" gives "aiLoad", "aiUseDefault" and "aiStatus";
// it has to differ between rows for the widgets to be found by name. The status line is created
// empty, and its text and the enabled state of the reset button come from the row's update method.
void PreferencesDialog::addFileRow(QVBoxLayout* content, const char* name, const QString& title,
                                   const QString& loadTip, const QString& defaultTip,
                                   void (PreferencesDialog::*pick)(), void (PreferencesDialog::*clear)(),
                                   QLabel** status, QPushButton** useDefault) {
    const QString base = QLatin1String(name);
    auto* load = new QPushButton(QStringLiteral("Load..."), this);
    load->setObjectName(base + QStringLiteral("Load"));
    load->setToolTip(loadTip);
    // The slot arrives as a member pointer, so one function can wire every row. The checked flag
    // that clicked carries is dropped because the slots take no argument.
    connect(load, &QPushButton::clicked, this, pick);
    auto* reset = new QPushButton(QStringLiteral("Use default"), this);
    reset->setObjectName(base + QStringLiteral("UseDefault"));
    reset->setToolTip(defaultTip);
    connect(reset, &QPushButton::clicked, this, clear);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(title, this);
    heading->setStyleSheet(QStringLiteral("font-weight:bold;"));
    row->addWidget(heading);
    // The stretch takes up the spare width, which keeps the buttons at the right edge whatever the
    // length of the heading.
    row->addStretch();
    row->addWidget(load);
    row->addWidget(reset);

    auto* line = new QLabel(this);
    line->setObjectName(base + QStringLiteral("Status"));
    // Paths and error messages can be wider than the window; wrapping makes the line grow
    // downwards instead of forcing the dialog wider.
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("font-size:11px;"));
    // The left margin of 12 pixels indents the status under its heading, whose row has no margins.
    line->setContentsMargins(12, 0, 0, 0);

    // The content layout takes ownership of the row layout, while the labels and buttons belong to
    // the dialog through their parent pointer. Nothing here has to be deleted by hand.
    content->addLayout(row);
    content->addWidget(line);
    content->addSpacing(8);
    *status = line;
    *useDefault = reset;
}

// ---- Pick and clear ----------------------------------------------------------------------------------

void PreferencesDialog::pickFfmpeg() {
    // The chooser opens in the folder of the ffmpeg currently in use, whether that one was
    // configured or detected.
    const QString path = m_prompts.openFileName(this, QStringLiteral("Locate the ffmpeg executable"),
                                                folderOf(appcfg::ffmpegResolved()),
                                                QStringLiteral("ffmpeg (ffmpeg);;All files (*)"));
    // An empty answer means cancelled. Without this return the empty path would be stored, which
    // is exactly what clearFfmpeg does, so cancelling would wipe the setting.
    if (path.isEmpty()) return;
    appcfg::setFfmpegConfigured(path);
    // The status method reads the settings again instead of taking the path, so it has to run
    // after the new value is stored.
    updateFfmpegStatus();
}

void PreferencesDialog::clearFfmpeg() {
    // An empty string is the stored form of "nothing configured"; the refreshed status then shows
    // the detected ffmpeg or reports that none was found.
    appcfg::setFfmpegConfigured(QString());
    updateFfmpegStatus();
}

void PreferencesDialog::pickWorkFolder() {
    const QString folder = m_prompts.existingDirectory(
        this, QStringLiteral("Choose the default folder for saved new work"), appcfg::defaultWorkFolder());
    // Cancelling keeps the present folder, since storing an empty one would amount to
    // clearWorkFolder.
    if (folder.isEmpty()) return;
    appcfg::setDefaultWorkFolder(folder);
    updateWorkFolderStatus();
}

void PreferencesDialog::clearWorkFolder() {
    // With an empty folder the status line switches to the last folder used for each kind of file,
    // and the clear button goes grey.
    appcfg::setDefaultWorkFolder(QString());
    updateWorkFolderStatus();
}

void PreferencesDialog::pickAiModel() {
    // The start folder comes from the path the star separation module holds, not from the stored
    // setting, so it also works while the default model is in use.
    const QString current = QString::fromStdString(lve::StarlessAI::modelPath());
    const QString path =
        m_prompts.openFileName(this, QStringLiteral("Locate the AI Star Separation model"), folderOf(current),
                               QStringLiteral("ONNX model (*.onnx);;All files (*)"));
    if (path.isEmpty()) return;
    appcfg::setAiModelConfigured(path);
    // The module must have the new path before updateAiStatus, which asks the module itself
    // whether it is available and which file it uses. The signal comes last, so its receivers find
    // setting, module and status line already in agreement.
    lve::StarlessAI::setModelPath(utf8(path));
    updateAiStatus();
    emit aiModelChanged();
}

void PreferencesDialog::clearAiModel() {
    appcfg::setAiModelConfigured(QString());
    // The module keeps a path of its own, so it is given the default one explicitly, in addition
    // to emptying the setting.
    lve::StarlessAI::setModelPath(
        utf8(QCoreApplication::applicationDirPath() + QStringLiteral("/lv_stls.onnx")));
    updateAiStatus();
    emit aiModelChanged();
}

void PreferencesDialog::pickAiDepthModel() {
    const QString resolved = appcfg::aiDepthModelResolved();
    // With no model resolved there is no folder to start from, so the chooser opens beside the
    // application, where the default lv_dmap.onnx is expected.
    const QString start = resolved.isEmpty() ? QCoreApplication::applicationDirPath() : folderOf(resolved);
    const QString path = m_prompts.openFileName(this, QStringLiteral("Locate the AI depth model"), start,
                                                QStringLiteral("ONNX model (*.onnx);;All files (*)"));
    if (path.isEmpty()) return;
    appcfg::setAiDepthModelConfigured(path);
    updateAiDepthStatus();
    // Unlike pickAiModel, this slot does not hand the path to the depth module. The handler
    // installed by connectPreferences does that when the signal arrives, reading the resolved path
    // from the settings, so the setting must be stored before the emit.
    emit aiDepthModelChanged();
}

// Takes the same route as picking: the emptied setting makes the resolved path fall back to the
// default, and the signal's handler passes that on to the depth module.
void PreferencesDialog::clearAiDepthModel() {
    appcfg::setAiDepthModelConfigured(QString());
    updateAiDepthStatus();
    emit aiDepthModelChanged();
}

void PreferencesDialog::pickGaiaCatalog() {
    const QString resolved = appcfg::gaiaCatalogResolved();
    // The folder of the catalog in use is preferred; when none is resolved, the chooser opens in
    // the star pack folder.
    const QString start = resolved.isEmpty() ? appcfg::starPackScanDir() : folderOf(resolved);
    const QString path =
        m_prompts.openFileName(this, QStringLiteral("Locate the Real depth star catalog"), start,
                               QStringLiteral("Star depth catalog (*.cat);;All files (*)"));
    if (path.isEmpty()) return;
    appcfg::setGaiaCatalogConfigured(path);
    updateGaiaCatalogStatus();
    // The solving row depends on this choice too: it warns when its own file is the same as the
    // Real depth catalog, and that may just have become true or stopped being true.
    updateSolveCatalogStatus();
    emit catalogChanged();
}

void PreferencesDialog::clearGaiaCatalog() {
    appcfg::setGaiaCatalogConfigured(QString());
    updateGaiaCatalogStatus();
    // Clearing can change which catalog is resolved, so the solving row's comparison is repeated
    // here as well.
    updateSolveCatalogStatus();
    emit catalogChanged();
}

void PreferencesDialog::pickSolveCatalog() {
    // This looks at the configured file only. With none set, solving uses the Real depth catalog,
    // and the chooser starts in the star pack folder.
    const QString configured = appcfg::solveCatalogConfigured();
    const QString start = configured.isEmpty() ? appcfg::starPackScanDir() : folderOf(configured);
    const QString path =
        m_prompts.openFileName(this, QStringLiteral("Locate a plate-solving catalog"), start,
                               QStringLiteral("Plate-solving catalog (*.cat);;All files (*)"));
    if (path.isEmpty()) return;
    appcfg::setSolveCatalogConfigured(path);
    updateSolveCatalogStatus();
    emit solveCatalogChanged();
}

void PreferencesDialog::clearSolveCatalog() {
    appcfg::setSolveCatalogConfigured(QString());
    updateSolveCatalogStatus();
    emit solveCatalogChanged();
}

// ---- Status lines -------------------------------------------------------------------------------------

void PreferencesDialog::updateFfmpegStatus() {
    const QString configured = appcfg::ffmpegConfigured();
    QString text;
    // A configured path takes precedence even when its file is gone: the line then reports it as
    // missing and does not mention a copy on PATH. Detection is consulted only when nothing is
    // configured.
    if (!configured.isEmpty() && QFileInfo::exists(configured)) {
        text = QStringLiteral("<span style='color:#5c5'>Set:</span> %1").arg(esc(configured));
    } else if (!configured.isEmpty()) {
        text =
            QStringLiteral("<span style='color:#e66'>Configured path is missing:</span> %1<br>Locate ffmpeg "
                           "again below.")
                .arg(esc(configured));
    } else if (const QString detected = appcfg::ffmpegDetected(); !detected.isEmpty()) {
        text = QStringLiteral("<span style='color:#5c5'>Auto-detected on PATH:</span> %1").arg(esc(detected));
    } else {
        text = QStringLiteral(
            "<span style='color:#e66'>Not found.</span> ffmpeg is needed for MP4/video export. "
            "Install it (and add it to your PATH), or click \"Locate ffmpeg\" to point at the "
            "executable.");
    }
    m_ffmpegStatus->setText(text);
    // This follows the setting, not whether the file exists, so a stale path can still be cleared.
    m_ffmpegAutoDetect->setEnabled(!configured.isEmpty());
}

void PreferencesDialog::updateWorkFolderStatus() {
    const QString folder = appcfg::defaultWorkFolder();
    QString text;
    if (folder.isEmpty())
        text = QStringLiteral("<span style='color:#5c5'>The last folder used for each kind of file</span>");
    else if (QFileInfo(folder).isDir())
        text = QStringLiteral("<span style='color:#5c5'>%1</span>").arg(esc(folder));
    else
        text = QStringLiteral(
                   "<span style='color:#e66'>%1<br>Missing - using the last folder used for each kind of "
                   "file.</span>")
                   .arg(esc(folder));
    m_workFolderStatus->setText(text);
    // A missing folder stays stored and keeps the button enabled, so the user can clear it or make
    // the folder available again.
    m_workFolderClear->setEnabled(!folder.isEmpty());
}

void PreferencesDialog::updateAiStatus() {
    const QString configured = appcfg::aiModelConfigured();
    std::string why;
    // The module decides availability and supplies the reason when it says no; that can be the
    // runtime library as well as the model file.
    if (lve::StarlessAI::available(&why)) {
        // Both values go into a single arg call, which replaces the markers in one pass. With
        // chained calls, a path containing "%2" would have the suffix inserted into it.
        m_aiStatus->setText(QStringLiteral("<span style='color:#5c5'>Ready:</span> %1%2")
                                .arg(esc(lve::StarlessAI::modelPath()), defaultSuffix(configured)));
    } else {
        m_aiStatus->setText(
            QStringLiteral(
                "<span style='color:#e66'>Unavailable:</span> %1<br>Star separation needs a trained ONNX "
                "model (and libonnxruntime.so beside the program or in its lib folder). Click "
                "\"Load...\" to choose one.")
                .arg(esc(why)));
    }
    m_aiUseDefault->setEnabled(!configured.isEmpty());
}

void PreferencesDialog::updateAiDepthStatus() {
    const QString configured = appcfg::aiDepthModelConfigured();
    const QString resolved = appcfg::aiDepthModelResolved();
    // Readiness here means that a path was resolved; this method does not open the model itself.
    if (!resolved.isEmpty())
        m_aiDepthStatus->setText(QStringLiteral("<span style='color:#5c5'>Ready:</span> %1%2")
                                     .arg(esc(resolved), defaultSuffix(configured)));
    else
        m_aiDepthStatus->setText(
            QStringLiteral("<span style='color:#e66'>Not found.</span> Landscape AI Depth "
                           "stays disabled until a model is set."));
    m_aiDepthUseDefault->setEnabled(!configured.isEmpty());
}

void PreferencesDialog::updateGaiaCatalogStatus() {
    const QString configured = appcfg::gaiaCatalogConfigured();
    // Set before the early returns below, so the button is right for the missing and invalid
    // outcomes too.
    m_gaiaUseDefault->setEnabled(!configured.isEmpty());
    const QString resolved = appcfg::gaiaCatalogResolved();
    if (resolved.isEmpty()) {
        m_gaiaStatus->setText(QStringLiteral(
            "<span style='color:#e66'>No catalog found.</span> Real depth places stars at their measured "
            "distances "
            "and needs one; without it, stars get a random spread. Click \"Load...\" and pick the base "
            "<code>.cat</code> file - extended catalog files in the same folder come with it."));
        return;
    }
    // A local set, opened just to validate the files and count their stars. It is separate from
    // any set the main window holds and goes away when the method returns.
    lve::GaiaCatalogSet set;
    std::string err;
    if (!set.open(utf8(resolved), &err, utf8(appcfg::starPackScanDir()))) {
        m_gaiaStatus->setText(
            QStringLiteral("<span style='color:#e66'>Invalid:</span> %1<br>%2").arg(esc(resolved), esc(err)));
        return;
    }
    // QLocale adds the user's digit grouping, so 1234567 shows as 1,234,567 in a US English
    // locale.
    QString text =
        QStringLiteral("<span style='color:#5c5'>Real depth from:</span> %1%2<br>%3 stars")
            .arg(esc(resolved), defaultSuffix(configured), QLocale().toString(qulonglong(set.totalStars())));
    // The base file is part of the count: 4 files mean 3 extended ones, and 1 file means the base
    // alone.
    const int extended = int(set.fileCount()) - 1;
    if (extended < 1) {
        text += QStringLiteral(" in the base catalog alone");
    } else {
        // The signature is split at "|" and the parts are read as file paths. The loop starts at 1
        // to leave out the first part, taken as the base file. For "/a/base.cat|/a/x.cat|/b/y.cat"
        // the folders listed are "/a" and "/b".
        const QStringList parts =
            QString::fromStdString(set.signature()).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        QStringList folders;
        for (int i = 1; i < parts.size(); ++i) {
            const QString folder = QDir::toNativeSeparators(QFileInfo(parts[i]).absolutePath());
            // Several extended files usually share a folder; each folder is named once, in the
            // order first met.
            if (!folders.contains(folder)) folders << folder;
        }
        // The markers of this piece are filled before it is appended, so they cannot mix with text
        // already in the line.
        text += QStringLiteral(" in %1 files: base + %2 extended from %3")
                    .arg(QString::number(set.fileCount()), QString::number(extended),
                         esc(folders.join(QStringLiteral(", "))));
    }
    m_gaiaStatus->setText(text);
}

void PreferencesDialog::updateSolveCatalogStatus() {
    const QString path = appcfg::solveCatalogConfigured();
    // Comes before the early return, so the button also goes grey when no solving catalog is set.
    m_solveUseDefault->setEnabled(!path.isEmpty());
    if (path.isEmpty()) {
        m_solveStatus->setText(QStringLiteral(
            "<span style='color:#5c5'>Using the detected Real depth catalog</span> for plate-solving."));
        return;
    }
    // A single catalog is opened here, not a set as in the Real depth row, so the star count
    // covers the chosen file alone.
    lve::GaiaCatalog catalog;
    std::string err;
    QString text;
    if (catalog.open(utf8(path), &err))
        text = QStringLiteral("<span style='color:#5c5'>Solving with:</span> %1%2")
                   .arg(esc(path), QStringLiteral("<br>%1 stars in this file")
                                       .arg(QLocale().toString(qulonglong(catalog.totalRows()))));
    else
        text = QStringLiteral("<span style='color:#e66'>Invalid:</span> %1<br>%2").arg(esc(path), esc(err));

    // Canonical paths resolve links and ".." parts, so two spellings of the same file compare
    // equal.
    const QString mine = QFileInfo(path).canonicalFilePath();
    const QString realDepth = QFileInfo(appcfg::gaiaCatalogResolved()).canonicalFilePath();
    // A file that does not exist has an empty canonical path. Without the first test, a missing
    // solving file and an unresolved Real depth catalog would both be empty and count as the same
    // file.
    if (!mine.isEmpty() && mine == realDepth)
        text += QStringLiteral(
            "<br><span style='color:#e6b422'>This is the Real depth catalog. Solving already falls "
            "back to it, so this setting changes nothing - \"Use default\" clears it.</span>");
    m_solveStatus->setText(text);
}
