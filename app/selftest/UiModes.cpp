/*
 * Draws the toolbar icons onto one labelled picture, and tests which start path a file dialog is
 * offered as the remembered path, work folder and suggestion change. The dialog test runs against
 * the real settings store, so a guard object takes the user's work folder before the first change
 * and puts it back at the end. Its steps build on each other: each check relies on the settings
 * left by the lines above it. The mode functions at the end turn command-line arguments into calls
 * and give status 1 when the first argument is missing.
 */
#include "selftest/UiModes.h"

#include "AppSettings.h"
#include "ToolbarStyle.h"
#include "selftest/SelftestReport.h"
#include "selftest/WindowChecks.h"
#include "window/MainWindow.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The position in this list decides the cell, filled row by row. The text serves both as the icon
// name and as the label under it.
constexpr const char* kSheetIconIds[] = {
    "openImage",    "saveView",      "loadProject",   "saveProject",  "parallaxExport",
    "flybyExport",  "vr180",         "flybyPlay",     "flybyEdit",    "fly:play",
    "fly:playHere", "fly:pause",     "fly:stop",      "load3dFlight", "clear3dFlight",
    "blendStars",   "flybyPathLoad", "flybyPathSave", "undo",         "redo",
};

// The sheet is exactly 7 cells of 96 wide and 3 cells of 114 high, room for 21 icons. A longer
// list needs a taller sheet, or the extra icons fall outside the picture.
constexpr int kSheetWidth = 672;
constexpr int kSheetHeight = 342;
constexpr int kCellWidth = 96;
constexpr int kCellHeight = 114;
constexpr int kColumns = 7;
constexpr int kIconSize = 80;

const QString kDlgKey = QStringLiteral("selftest/dlgdirs");

// Puts the user's default work folder back and drops the test key, whichever way the mode ends.
class WorkFolderRestore {
public:
    // Reads the folder at construction, so the object has to be made before the test changes the
    // setting.
    WorkFolderRestore() : m_kept(appcfg::defaultWorkFolder()) {}
    ~WorkFolderRestore() { restore(); }
    WorkFolderRestore(const WorkFolderRestore&) = delete;
    WorkFolderRestore& operator=(const WorkFolderRestore&) = delete;

    // May run more than once, since m_kept never changes. The test calls it early to check the
    // result, and the destructor repeats it.
    void restore() {
        QSettings().remove(kDlgKey);
        appcfg::setDefaultWorkFolder(m_kept);
    }
    const QString& kept() const { return m_kept; }

private:
    QString m_kept;
};

} // namespace

int runIconSheet(const QString& path, bool dark) {
    QImage sheet(kSheetWidth, kSheetHeight, QImage::Format_ARGB32);
    sheet.fill(dark ? QColor(43, 46, 52) : QColor(245, 246, 248));
    {
        // The inner block ends the painter before the sheet is saved, so that drawing is complete
        // by then.
        QPainter painter(&sheet);
        painter.setPen(dark ? QColor(210, 212, 216) : QColor(40, 40, 40));
        int index = 0;
        for (const char* id : kSheetIconIds) {
            // Index 9, fly:play, lands in column 2 of row 1: left 192, top 114. An 80-pixel icon
            // with 8 pixels on either side fills the 96-pixel cell.
            const int left = (index % kColumns) * kCellWidth;
            const int top = (index / kColumns) * kCellHeight;
            const QString name = QLatin1String(id);
            painter.drawPixmap(left + 8, top + 8,
                               ToolbarStyle::svgPixmap(ToolbarStyle::iconSvg(name), kIconSize, dark));
            painter.drawText(QRect(left, top + 92, kCellWidth, 18), Qt::AlignHCenter | Qt::AlignVCenter,
                             name);
            ++index;
        }
    }
    const bool saved = sheet.save(path);
    lvPrintLocal(stdout,
                 (saved ? QStringLiteral("wrote ") : QStringLiteral("FAILED ")) + path + QLatin1Char('\n'));
    return saved ? 0 : 1;
}

int runDlgDirsSelfTest(const QString& reportPath) {
    WorkFolderRestore restore;
    // Starts from a known state with no remembered path and no work folder, so the user's own
    // settings cannot sway the first check.
    QSettings().remove(kDlgKey);
    appcfg::setDefaultWorkFolder(QString());

    SelfTestReport report(reportPath);
    const QTemporaryDir t1, t2, t3;
    if (!t1.isValid() || !t2.isValid() || !t3.isValid()) {
        report.check(QStringLiteral("tempDirs"), false);
        return report.finish();
    }
    const QString docA = t1.path() + QStringLiteral("/a.lvproj"); // never created: only folders matter
    const QString docB = t2.path() + QStringLiteral("/b.lvproj");
    const auto Doc = appcfg::Preferred::Document;
    const auto Work = appcfg::Preferred::WorkFolder;
    auto start = [](const QString& suggestion, appcfg::Preferred preferred) {
        return appcfg::dialogStartPath(kDlgKey, suggestion, preferred);
    };

    report.check(QStringLiteral("emptyWhenNothingKnown"), start(QString(), Doc).isEmpty());

    appcfg::setDefaultWorkFolder(t3.path());
    report.check(QStringLiteral("fallsBackToWorkFolder"), start(QString(), Doc) == t3.path());

    // From here on docB is remembered, and the next checks show what overrides it. Its file does
    // not exist, but its folder does.
    appcfg::rememberDialogPath(kDlgKey, docB);
    report.check(QStringLiteral("rememberedBeatsWorkFolder"), start(QString(), Doc) == docB);
    report.check(QStringLiteral("preferredBeatsRemembered"), start(docA, Doc) == docA);
    report.check(QStringLiteral("deadPreferredIgnored"),
                 start(QStringLiteral("Z:/no/such/place/x.lvproj"), Doc) == docB);
    // With WorkFolder preferred, the folder comes from the setting and the file name from the
    // suggestion, giving a.lvproj inside t3.
    report.check(QStringLiteral("workFolderBeatsSuggestion"),
                 start(docA, Work) == t3.path() + QStringLiteral("/a.lvproj"));
    report.check(QStringLiteral("documentBeatsWorkFolder"), start(docA, Doc) == docA);

    appcfg::setDefaultWorkFolder(QString());
    report.check(QStringLiteral("suggestionUsedWithoutWorkFolder"), start(docA, Work) == docA);

    appcfg::setDefaultWorkFolder(t3.path());
    // The remembered docB has to go first. Otherwise it would be returned and the dead work folder
    // would not be what is tested.
    QSettings().remove(kDlgKey);
    appcfg::setDefaultWorkFolder(QStringLiteral("Z:/no/such/folder"));
    report.check(QStringLiteral("deadWorkFolderIgnored"), start(QString(), Doc).isEmpty());

    restore.restore();
    report.check(QStringLiteral("restoredWorkFolder"), appcfg::defaultWorkFolder() == restore.kept());
    return report.finish();
}

int runIconsMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    // Only the exact word "dark" picks the dark theme. Another word, or none, gives the light one.
    const bool dark = args.size() > 1 && args.at(1) == QLatin1String("dark");
    return runIconSheet(args.at(0), dark);
}

int runDlgDirsMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    return lvStatusForCount(runDlgDirsSelfTest(args.at(0)));
}

int runOverlayBtnMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    const bool dark = args.size() > 1 && args.at(1) == QLatin1String("dark");
    return grabOverlayPair(args.at(0), dark);
}
