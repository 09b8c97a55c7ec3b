// Layout of the Preferences window, the controls that store their setting directly, the theme colour
// swatches, the toolbar groups and "Restore defaults". The file rows are in PreferencesDialog_files.cpp.
#include "prefs/PreferencesDialog.h"

#include "widgets/ScreenFit.h"

#include "AppSettings.h"
#include "Theme.h"
#include "widgets/CollapsibleBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// One check box of the toolbar grid: its label, the last part of its settings key, and its cell in
// the grid.
struct ToolbarGroup {
    const char* label;
    const char* key;
    int row;
    int column;
};

// The position in this table is also the index into m_toolbarBoxes, and buildInterface loops over
// exactly six entries, so a new group needs the size here, the loop and the member array changed
// together. The key strings name stored settings: renaming one makes the user's saved choice for
// that group unread, and the group falls back to shown.
constexpr ToolbarGroup kToolbarGroups[6] = {
    {"View", "view", 0, 0}, {"Load / Save", "loadSave", 1, 0}, {"Export", "export", 2, 0},
    {"Play", "play", 0, 1}, {"Flyby", "flyby", 1, 1},          {"Tools", "tools", 2, 1},
};

QString toolbarKey(const char* key) {
    return QStringLiteral("ui/toolbar/") + QLatin1String(key);
}

// A scroll area that asks for its page's whole size (a plain one caps its wish at a few dozen lines),
// so the dialog opens showing every unfolded section where the screen has room, and never needs a
// horizontal scroll bar.
class SectionScroll : public QScrollArea {
public:
    explicit SectionScroll(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        // With the bar off, a page wider than the view would be cut off with no way to reach the
        // rest; minimumSizeHint keeps the view from becoming that narrow.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // Adds the vertical bar's width to the page's wish even when the bar is hidden, so that its
    // appearance does not take width from the page.
    QSize sizeHint() const override {
        const QSize page = widget() ? widget()->sizeHint() : QSize();
        return page + QSize(verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), 2 * frameWidth());
    }
    // The width follows the page's own minimum plus the bar, while the height may shrink to 80
    // pixels because the rest can be reached by scrolling.
    QSize minimumSizeHint() const override {
        const int width = widget() ? widget()->minimumSizeHint().width() : 0;
        return QSize(width + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), 80);
    }
};

// The row has no parent yet; it gets its owner when the caller adds it to a form or another
// layout.
QHBoxLayout* bareRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

// Makes the button without a colour; showSwatch fills it in when the constructor calls the swatch
// updates, and again after each pick.
QPushButton* makeSwatch(QWidget* parent, const char* name) {
    auto* swatch = new QPushButton(parent);
    swatch->setObjectName(QLatin1String(name));
    swatch->setFixedSize(90, 24);
    swatch->setCursor(Qt::PointingHandCursor);
    return swatch;
}

// Shows the colour both as the button's background and as its hex text, so pure red reads
// "#FF0000" in white. The name carries no alpha, so a translucent colour is shown as opaque.
void showSwatch(QPushButton* swatch, const QColor& color) {
    swatch->setText(color.name().toUpper());
    swatch->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid #555;border-radius:3px;}")
            .arg(color.name(), swatchTextColor(color)));
}

} // namespace

QString swatchTextColor(const QColor& color) {
    // Weighted brightness on a 0..1 scale, with green counting most. Pure red gives 0.299 and gets
    // white text; pure green gives 0.587 and gets black. For greys the switch falls between 140
    // (0.549, white) and 141 (0.553, black).
    const double luma = (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
    return luma < 0.55 ? QStringLiteral("white") : QStringLiteral("black");
}

// Builds the sections from a table, then the button row, and fills in the swatches and status
// lines last. Controls apply their change as it is made, so the dialog has Close but no Cancel and
// keeps no pending state.
PreferencesDialog::PreferencesDialog(QWidget* parent, PrefsPrompts prompts)
    : QDialog(parent), m_prompts(std::move(prompts)) {
    setWindowTitle(QStringLiteral("Preferences"));
    setModal(true);

    // A section's title, whether it starts folded, and the member function that fills its content
    // layout.
    struct Section {
        const char* title;
        bool folded;
        void (PreferencesDialog::*build)(QVBoxLayout*);
    };
    // The table's order is the order on screen. Each build function runs once, folded or not, so
    // the member widgets it makes exist even when their section is closed.
    const Section sections[] = {
        {"Interface", false, &PreferencesDialog::buildInterface},
        {"Rendering", false, &PreferencesDialog::buildRendering},
        {"Video export (ffmpeg)", false, &PreferencesDialog::buildVideoExport},
        {"System", true, &PreferencesDialog::buildSystem},
        {"Catalogs and AI models", true, &PreferencesDialog::buildCatalogs},
    };

    // The sections scroll, so that the buttons below stay on a small screen whatever is unfolded.
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new SectionScroll(this);
    auto* sectionsPage = new QWidget(scroll);
    auto* sectionsLayout = new QVBoxLayout(sectionsPage);
    sectionsLayout->setContentsMargins(0, 0, 0, 0);
    for (const Section& s : sections) {
        auto* box = new CollapsibleGroupBox(QLatin1String(s.title), sectionsPage, s.folded, false);
        (this->*s.build)(box->contentLayout());
        sectionsLayout->addWidget(box);
        // Folding or unfolding: the dialog takes the sections' new height, as far as the screen allows.
        connect(box, &CollapsibleGroupBox::collapsedChanged, this, [this] {
            // Put off to the next turn of the event loop, so that the layouts have taken in the
            // fold before sizeHint is read. With the dialog as context, the call is dropped if the
            // dialog is destroyed first.
            QTimer::singleShot(0, this, [this] {
                // Keeps the width the user has and changes only the height: sections asking for
                // 900 pixels where the screen has room for 700 give 700, and the scroll area
                // covers the rest.
                resize(width(), std::min(sizeHint().height(), roomOnScreen(this).height()));
                fitToScreen(this);
            });
        });
    }
    // Takes up spare height below the last section, so that folded sections stay together at the
    // top instead of spreading out.
    sectionsLayout->addStretch();
    scroll->setWidget(sectionsPage);
    // The stretch of 1 gives extra height to the sections; the button row added later keeps its
    // natural height.
    outer->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    auto* restore = new QPushButton(QStringLiteral("Restore defaults"), this);
    connect(restore, &QPushButton::clicked, this, &PreferencesDialog::restoreDefaults);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(restore);
    bottom->addStretch();
    bottom->addWidget(close);

    outer->addLayout(bottom);
    setMinimumWidth(420);

    // These must come after the loop above: updateSwatch and updateSectionTitleSwatch use buttons
    // that buildInterface creates, and the status lines likewise belong to sections that must
    // already be built.
    updateSwatch();
    updateSectionTitleSwatch();
    updateFfmpegStatus();
    updateAiStatus();
    updateAiDepthStatus();
    updateGaiaCatalogStatus();
    updateSolveCatalogStatus();
    updateWorkFolderStatus();
}

// Theme, colours and units in a form, then the toolbar groups in a grid. As in the other sections,
// a control is given its stored value before its signal is connected, so opening the dialog
// neither writes settings nor triggers effects.
void PreferencesDialog::buildInterface(QVBoxLayout* content) {
    auto* form = new QFormLayout;

    m_themeBox = new QComboBox(this);
    m_themeBox->setObjectName(QStringLiteral("themeBox"));
    // The entries must stay in the order of ThemeManager::Mode, because the index is cast to the
    // mode and back here, in onModeChanged and in restoreDefaults.
    m_themeBox->addItems({QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")});
    m_themeBox->setCurrentIndex(static_cast<int>(ThemeManager::instance()->mode()));
    connect(m_themeBox, &QComboBox::currentIndexChanged, this, &PreferencesDialog::onModeChanged);
    form->addRow(QStringLiteral("Theme:"), m_themeBox);

    m_accentSwatch = makeSwatch(this, "accentSwatch");
    connect(m_accentSwatch, &QPushButton::clicked, this, &PreferencesDialog::pickAccent);
    auto* accentRow = bareRow();
    accentRow->addWidget(m_accentSwatch);
    accentRow->addStretch();
    form->addRow(QStringLiteral("Accent color:"), accentRow);

    m_sectionTitleSwatch = makeSwatch(this, "sectionTitleSwatch");
    connect(m_sectionTitleSwatch, &QPushButton::clicked, this, &PreferencesDialog::pickSectionTitleColor);
    auto* titleRow = bareRow();
    titleRow->addWidget(m_sectionTitleSwatch);
    titleRow->addStretch();
    auto* titleLabel = new QLabel(QStringLiteral("Secondary color:"), this);
    titleLabel->setToolTip(QStringLiteral("<html>Secondary color used for section titles in dark "
                                          "mode.<br><br>Light mode is unaffected.</html>"));
    form->addRow(titleLabel, titleRow);

    m_unitsBox = new QCheckBox(QStringLiteral("Show parameter values as [0,1] instead of %"), this);
    m_unitsBox->setObjectName(QStringLiteral("unitsBox"));
    m_unitsBox->setToolTip(QStringLiteral("Checked: raw 0..1. Unchecked: 0-100%."));
    // The box asks the opposite of what is stored: checked means 0..1, while the setting says
    // whether percent is shown. Both the reading and the handler below therefore negate; changing
    // just one would flip the choice each time the dialog opens.
    m_unitsBox->setChecked(!appcfg::showValuesAsPercent());
    connect(m_unitsBox, &QCheckBox::toggled, this, [](bool on) { appcfg::setShowValuesAsPercent(!on); });
    form->addRow(QStringLiteral("Units:"), m_unitsBox);
    content->addLayout(form);

    // The theme manager never asks the desktop for its colour scheme: System shows the dark theme.
    auto* note = new QLabel(
        QStringLiteral(
            "Applies immediately. \"System\" uses the dark theme; choose Light or Dark to fix the look."),
        this);
    note->setObjectName(QStringLiteral("themeNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#888; font-size:11px;"));
    content->addWidget(note);
    content->addSpacing(4);

    auto* heading = new QLabel(QStringLiteral("Main toolbar"), this);
    heading->setStyleSheet(QStringLiteral("font-weight:bold;"));
    content->addWidget(heading);

    auto* grid = new QGridLayout;
    QSettings settings;
    for (int i = 0; i < 6; ++i) {
        const ToolbarGroup& g = kToolbarGroups[i];
        auto* box = new QCheckBox(QLatin1String(g.label), this);
        box->setObjectName(QStringLiteral("toolbar_") + QLatin1String(g.key));
        // A group with no stored value counts as shown.
        box->setChecked(settings.value(toolbarKey(g.key), true).toBool());
        const QString key = toolbarKey(g.key);
        // The key is captured by value because the handler outlives this loop, and a fresh
        // QSettings is made inside it because the local one is gone by then. The value is written
        // before the signal goes out, so a listener that reads the settings finds the new state.
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
            QSettings().setValue(key, on);
            emit toolbarGroupsChanged();
        });
        grid->addWidget(box, g.row, g.column);
        m_toolbarBoxes[i] = box;
    }
    content->addLayout(grid);
}

// The point preview's length in one row, then the GPU and star colour choices. The handlers only
// store their setting; nothing is rendered again from here.
void PreferencesDialog::buildRendering(QVBoxLayout* content) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Play point preview - points ahead:"), this));
    m_pointsAheadSpin = new QSpinBox(this);
    m_pointsAheadSpin->setObjectName(QStringLiteral("pointsAheadSpin"));
    m_pointsAheadSpin->setRange(1, 20);
    // A stored count outside 1..20 is clamped for display: 25 shows as 20. Since the signal is not
    // yet connected, the stored number stays as it was until the user changes the box.
    m_pointsAheadSpin->setValue(appcfg::playPointPreviewAhead());
    m_pointsAheadSpin->setToolTip(QStringLiteral("<html>How many points after the selected one the flyby "
                                                 "editor's \"Play point preview\" renders before "
                                                 "stopping. The preview always enters from the arrival of "
                                                 "the point before the selected one, so you see "
                                                 "the move into it as well.</html>"));
    connect(m_pointsAheadSpin, &QSpinBox::valueChanged, this,
            [](int v) { appcfg::setPlayPointPreviewAhead(v); });
    row->addWidget(m_pointsAheadSpin);
    row->addSpacing(10);
    m_playToEndBox = new QCheckBox(QStringLiteral("Play until the end"), this);
    m_playToEndBox->setObjectName(QStringLiteral("playToEndBox"));
    m_playToEndBox->setChecked(appcfg::playPointPreviewToEnd());
    m_playToEndBox->setToolTip(QStringLiteral("<html>Ignore the count and preview from the selected point "
                                              "through to the last point of the flyby.</html>"));
    // The count has no effect while the preview runs to the end, so its box is greyed out but
    // keeps its number. The same rule is applied here for the opening state and in the handler for
    // later changes.
    m_pointsAheadSpin->setEnabled(!m_playToEndBox->isChecked());
    connect(m_playToEndBox, &QCheckBox::toggled, this, [this](bool on) {
        appcfg::setPlayPointPreviewToEnd(on);
        m_pointsAheadSpin->setEnabled(!on);
    });
    row->addWidget(m_playToEndBox);
    row->addStretch();
    content->addLayout(row);

    auto* gpu = new QCheckBox(QStringLiteral("Use the GPU when building 3D flight previews"), this);
    gpu->setObjectName(QStringLiteral("gpuBox"));
    gpu->setChecked(appcfg::gpuPreview());
    gpu->setToolTip(QStringLiteral(
        "<html>Add the graphics card to the 3D flight preview build, alongside every processor core - the "
        "two "
        "render frames side by side, so the build is faster on any scene. Playback itself shows pre-rendered "
        "frames, which is what stays smooth at any resolution. Preview only: exports always use the standard "
        "renderer, and the two are verified to produce the same image. Machines without OpenGL 3.3 build on "
        "the "
        "processor alone automatically; turn this off only if the preview misbehaves on your graphics "
        "driver. "
        "Takes effect the next time a flight starts playing.</html>"));
    connect(gpu, &QCheckBox::toggled, this, [](bool on) { appcfg::setGpuPreview(on); });
    content->addWidget(gpu);

    // Kept as a member, unlike the GPU box, because restoreDefaults sets it.
    m_trueColorBox = new QCheckBox(QStringLiteral("Stars keep their true color on any background"), this);
    m_trueColorBox->setObjectName(QStringLiteral("trueColorBox"));
    m_trueColorBox->setChecked(appcfg::starTrueColor());
    m_trueColorBox->setToolTip(QStringLiteral(
        "<html>Give each star its real recorded color so it holds that color wherever it is drawn - a flyby "
        "carrying it over a different nebula, or a 3D flight past the structure onto black. Off uses the raw "
        "separated-stars layer, which is exact over each star's home background but shifts colour (often "
        "toward "
        "green) elsewhere. Takes effect on the next render.</html>"));
    connect(m_trueColorBox, &QCheckBox::toggled, this, [](bool on) { appcfg::setStarTrueColor(on); });
    content->addWidget(m_trueColorBox);
}

// The ffmpeg status line with its two buttons, and the start-up warning choice. The label has no
// text yet; updateFfmpegStatus runs once the constructor has built the sections.
void PreferencesDialog::buildVideoExport(QVBoxLayout* content) {
    m_ffmpegStatus = new QLabel(this);
    m_ffmpegStatus->setObjectName(QStringLiteral("ffmpegStatus"));
    m_ffmpegStatus->setWordWrap(true);
    m_ffmpegStatus->setStyleSheet(QStringLiteral("font-size:11px;"));
    content->addWidget(m_ffmpegStatus);

    auto* row = new QHBoxLayout;
    auto* locate = new QPushButton(QStringLiteral("Locate ffmpeg"), this);
    locate->setObjectName(QStringLiteral("locateFfmpeg"));
    connect(locate, &QPushButton::clicked, this, &PreferencesDialog::pickFfmpeg);
    m_ffmpegAutoDetect = new QPushButton(QStringLiteral("Auto-detect"), this);
    m_ffmpegAutoDetect->setObjectName(QStringLiteral("ffmpegAutoDetect"));
    m_ffmpegAutoDetect->setToolTip(
        QStringLiteral("Clear the manual path and fall back to ffmpeg on your PATH."));
    connect(m_ffmpegAutoDetect, &QPushButton::clicked, this, &PreferencesDialog::clearFfmpeg);
    row->addWidget(locate);
    row->addWidget(m_ffmpegAutoDetect);
    row->addStretch();
    content->addLayout(row);

    auto* warn = new QCheckBox(QStringLiteral("Warn at startup if ffmpeg is not found"), this);
    warn->setObjectName(QStringLiteral("ffmpegWarnBox"));
    // The setting records that the warning was dismissed, so it is the reverse of the box. With
    // nothing stored it reads as false and the box starts checked; unchecking it stores true.
    warn->setChecked(!QSettings().value(QStringLiteral("ffmpeg/warnDismissed"), false).toBool());
    // Shared with the start-up notice about a missing ffmpeg.
    connect(warn, &QCheckBox::toggled, this,
            [](bool on) { QSettings().setValue(QStringLiteral("ffmpeg/warnDismissed"), !on); });
    content->addWidget(warn);
}

// The work folder, the preview cache's share of memory, autosave and the update check. The folder
// label is filled by the constructor's later call to updateWorkFolderStatus.
void PreferencesDialog::buildSystem(QVBoxLayout* content) {
    content->addWidget(new QLabel(QStringLiteral("Default folder for saved new work:"), this));
    m_workFolderStatus = new QLabel(this);
    m_workFolderStatus->setObjectName(QStringLiteral("workFolderStatus"));
    m_workFolderStatus->setWordWrap(true);
    m_workFolderStatus->setStyleSheet(QStringLiteral("font-size:11px;"));
    content->addWidget(m_workFolderStatus);

    auto* folderRow = new QHBoxLayout;
    auto* choose = new QPushButton(QStringLiteral("Choose folder..."), this);
    choose->setObjectName(QStringLiteral("chooseWorkFolder"));
    connect(choose, &QPushButton::clicked, this, &PreferencesDialog::pickWorkFolder);
    m_workFolderClear = new QPushButton(QStringLiteral("Clear"), this);
    m_workFolderClear->setObjectName(QStringLiteral("clearWorkFolder"));
    m_workFolderClear->setToolTip(QStringLiteral("Go back to opening dialogs where you last worked."));
    connect(m_workFolderClear, &QPushButton::clicked, this, &PreferencesDialog::clearWorkFolder);
    folderRow->addWidget(choose);
    folderRow->addWidget(m_workFolderClear);
    folderRow->addStretch();
    content->addLayout(folderRow);

    auto* cacheRow = new QHBoxLayout;
    cacheRow->addWidget(new QLabel(QStringLiteral("Max RAM for preview cache:"), this));
    m_cacheSpin = new QSpinBox(this);
    m_cacheSpin->setObjectName(QStringLiteral("cacheSpin"));
    // The range also limits what is shown for a stored value: 10 would appear as 20. The upper
    // end, 80, is the value restoreDefaults sets.
    m_cacheSpin->setRange(20, 80);
    m_cacheSpin->setSuffix(QStringLiteral(" %"));
    m_cacheSpin->setValue(appcfg::playbackCacheRamPercent());
    m_cacheSpin->setToolTip(
        QStringLiteral("<html>Share of free memory the parallax-motion / flyby preview may use to pre-render "
                       "frames for smooth "
                       "playback. Frames beyond this budget are rendered live, so a very long or 4K clip may "
                       "not stay perfectly "
                       "smooth toward the end. Higher is smoother but uses more RAM.</html>"));
    connect(m_cacheSpin, &QSpinBox::valueChanged, this, [](int v) { appcfg::setPlaybackCacheRamPercent(v); });
    cacheRow->addWidget(m_cacheSpin);
    cacheRow->addStretch();
    content->addLayout(cacheRow);

    auto* autosaveRow = new QHBoxLayout;
    auto* autosave = new QCheckBox(QStringLiteral("Autosave recovery information"), this);
    autosave->setObjectName(QStringLiteral("autosaveBox"));
    autosave->setChecked(appcfg::autosaveEnabled());
    autosave->setToolTip(QStringLiteral("<html>Periodically record the open project so it can be recovered "
                                        "after a crash. This never touches your "
                                        "saved .lvproj: it writes a small separate file holding your "
                                        "settings, flyby path and depth model, and is "
                                        "cleared whenever you save.</html>"));
    auto* minutes = new QSpinBox(this);
    minutes->setObjectName(QStringLiteral("autosaveMinutes"));
    minutes->setRange(5, 60);
    minutes->setSuffix(QStringLiteral(" min"));
    minutes->setValue(appcfg::autosaveMinutes());
    minutes->setToolTip(QStringLiteral("How often to record recovery information, in minutes."));
    // The interval can be edited only while autosave is on. Turning autosave off leaves the number
    // in the box and its setting alone, so turning it on again brings back the same interval.
    minutes->setEnabled(autosave->isChecked());
    // Captures the spin box pointer by value. Both controls belong to this dialog, which is also
    // the connection's context, so the handler cannot run after the dialog is gone.
    connect(autosave, &QCheckBox::toggled, this, [minutes](bool on) {
        appcfg::setAutosaveEnabled(on);
        minutes->setEnabled(on);
    });
    connect(minutes, &QSpinBox::valueChanged, this, [](int v) { appcfg::setAutosaveMinutes(v); });
    autosaveRow->addWidget(autosave);
    autosaveRow->addWidget(new QLabel(QStringLiteral("every"), this));
    autosaveRow->addWidget(minutes);
    autosaveRow->addStretch();
    content->addLayout(autosaveRow);

    auto* update = new QCheckBox(QStringLiteral("Automatically check for updates on launch"), this);
    update->setObjectName(QStringLiteral("updateBox"));
    update->setChecked(appcfg::updateAutoCheck());
    update->setToolTip(QStringLiteral("<html>Check the Halvorn Imaging repository for a newer version when "
                                      "the app starts.<br><br>A manual check "
                                      "is always available from Help &gt; Check for Updates.</html>"));
    connect(update, &QCheckBox::toggled, this, [](bool on) { appcfg::setUpdateAutoCheck(on); });
    content->addWidget(update);
}

// Runs for a user's choice and also when restoreDefaults moves the box to another entry. The
// accent is read again afterwards, so that the swatch shows the one in force under the new mode.
void PreferencesDialog::onModeChanged(int index) {
    ThemeManager::instance()->setMode(static_cast<ThemeManager::Mode>(index));
    updateSwatch();
}

void PreferencesDialog::updateSwatch() {
    showSwatch(m_accentSwatch, ThemeManager::instance()->accent());
}

void PreferencesDialog::updateSectionTitleSwatch() {
    showSwatch(m_sectionTitleSwatch, ThemeManager::instance()->sectionTitleColor());
}

// The chooser comes from the prompts given to the constructor, so a caller can supply its own. It
// starts from the current accent, and an invalid colour in return leaves both the theme and the
// swatch unchanged.
void PreferencesDialog::pickAccent() {
    const QColor c =
        m_prompts.color(ThemeManager::instance()->accent(), this, QStringLiteral("Accent color"));
    if (!c.isValid()) return;
    ThemeManager::instance()->setAccent(c);
    // Reads the accent back from the theme manager instead of showing the picked colour directly,
    // so the button agrees with what the manager holds.
    updateSwatch();
}

// Works like pickAccent, but for the colour of section titles and its own swatch.
void PreferencesDialog::pickSectionTitleColor() {
    const QColor c = m_prompts.color(ThemeManager::instance()->sectionTitleColor(), this,
                                     QStringLiteral("Secondary color"));
    if (!c.isValid()) return;
    ThemeManager::instance()->setSectionTitleColor(c);
    updateSectionTitleSwatch();
}

// Resets the theme first, then moves the controls to their default values and lets their handlers
// store them. A control already at its default emits nothing, so nothing is written for it.
void PreferencesDialog::restoreDefaults() {
    ThemeManager::instance()->restoreDefaults();
    // The manager already holds the default mode, so if the index changes here, onModeChanged only
    // sets that same mode again.
    m_themeBox->setCurrentIndex(static_cast<int>(ThemeManager::instance()->mode()));
    m_cacheSpin->setValue(80);
    // If the box was checked, its handler stores the change and also enables the count box again.
    m_playToEndBox->setChecked(false);
    m_pointsAheadSpin->setValue(4);
    m_trueColorBox->setChecked(true);
    // Called directly because the handler that refreshes the accent swatch runs only when the
    // theme index changed; the colours may have been reset while the mode stayed the same.
    updateSwatch();
    updateSectionTitleSwatch();
}
