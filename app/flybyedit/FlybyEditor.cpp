// The flyby editor window: construction, toolbar, point panel layout, navigation and the event filter
// that commits typed values before a tool button acts.
#include "flybyedit/FlybyEditor.h"

#include "AppSettings.h"
#include "Theme.h"
#include "editing/UndoStack.h"
#include "flybyedit/FlybyEditorIcons.h"
#include "widgets/SliderRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Key of the splitter layout in QSettings, read once in the constructor and written on each move
// of the handle. Under a changed key the old layout is no longer found, and the 420/180 default
// applies again.
constexpr char kSplitKey[] = "ui/flybyCanvasSplit";
constexpr int kToolSize = 34;
constexpr int kNavSize = 26;

// Builds one wiggle tooltip from the setting's own text and a sentence on when it takes effect.
// The opening and closing html tags are added here, so `first` must come without them. Both values
// go into a single arg() call, which fills %1 and %2 in one pass; chained calls would also replace
// a %2 that happened to stand inside `first`.
QString wiggleTooltip(const QString& first, bool duringMove) {
    const QString when = duringMove ? QObject::tr("from the start of the move into this point (on the start "
                                                  "point, from the very first frame)")
                                    : QObject::tr("on arrival at this point, once the move has finished");
    return QObject::tr("<html>%1<br><br>Takes effect %2. Unchecked, the value already in effect carries on "
                       "unchanged.</html>")
        .arg(first, when);
}

} // namespace

// The order of construction matters: the canvas comes before the toolbar, whose zoom buttons
// connect straight to it, and the toolbar before the loop that installs the event filter on its
// buttons. The splitter and side panel are then built and placed side by side under the toolbar,
// and the canvas signals are connected last.
FlybyEditor::FlybyEditor(QWidget* parent) : QDialog(parent), prompts(FlybyEditorPrompts::interactive()) {
    setWindowTitle(tr("Flyby Interactive Editor"));
    setWindowFlag(Qt::Window);
    setModal(false);
    resize(900, 600);

    undoStack = new UndoStack(this);
    // Two limits apply to the history: 50 entries and 33554432 bytes, which is 32 * 1024 * 1024,
    // or 32 MiB.
    undoStack->setMaxEntries(50);
    undoStack->setByteBudget(33554432);
    connect(undoStack, &UndoStack::changed, this, &FlybyEditor::refreshUndoButtons);

    // Delayed undo commit. Starting a running timer begins its 500 ms again, so edits that follow
    // each other faster than that can end up in one undo state, committed with an empty label.
    commitTimer = new QTimer(this);
    commitTimer->setSingleShot(true);
    commitTimer->setInterval(500);
    connect(commitTimer, &QTimer::timeout, this, [this] { commitUndoState(QString()); });

    // Must exist before buildToolbar(), which passes it as the receiver of the zoom and fit
    // buttons; connecting to a null receiver fails with just a runtime warning.
    canvas = new FlybyCanvas(this);

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    buildToolbar(mainLayout);

    // findChildren() searches recursively, so it reaches the buttons that group() has moved into
    // sub-widgets and the navigation buttons, which still sit under toolbarRow here. The filter
    // belongs to the button object and stays in place when reparentNavRow() later moves those to
    // another panel.
    for (QToolButton* b : toolbarRow->findChildren<QToolButton*>()) b->installEventFilter(this);
    // Needs the filled buttonRecords, so it follows buildToolbar(). The same call runs again on
    // each theme change.
    ToolbarStyle::applyTheme(buttonRecords);
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this,
            [this] { ToolbarStyle::applyTheme(buttonRecords); });

    splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(canvas);
    planView = new FlybyPlanView(splitter);
    // Hidden explicitly before addWidget(), because a splitter shows the widgets it receives
    // unless they were hidden on purpose. The plan view therefore stays out of sight until
    // something shows it.
    planView->hide();
    splitter->addWidget(planView);
    canvas->setMinimumHeight(160);
    // The indices 0 and 1 below follow the order of insertion: canvas first, plan view second.
    // Neither pane can be dragged shut, and extra height is shared between them 3 to 1.
    splitter->setCollapsible(0, false);
    splitter->setCollapsible(1, false);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    // An empty value means that no layout was ever stored, as on a first run; then the panes start
    // at 420 and 180.
    const QByteArray split = QSettings().value(QLatin1String(kSplitKey)).toByteArray();
    if (split.isEmpty())
        splitter->setSizes({420, 180});
    else
        splitter->restoreState(split);
    connect(splitter, &QSplitter::splitterMoved, this,
            [this] { QSettings().setValue(QLatin1String(kSplitKey), splitter->saveState()); });

    // Selecting a point in the plan reloads the panel and the projected path on the canvas. The
    // flight itself is unchanged, so unlike modelChanged below this neither refreshes the status
    // nor pushes a live sync.
    connect(planView, &FlybyPlanView::selectionChanged, this, [this](int index) {
        load3dPanel(index);
        showPath3dOnCanvas();
    });
    connect(planView, &FlybyPlanView::modelChanged, this, [this] {
        load3dPanel(planView->selected);
        showPath3dOnCanvas();
        refreshStatus();
        pushLiveSync();
    });
    connect(planView, &FlybyPlanView::pointDeleteRequested, this, &FlybyEditor::delete3dPoint);

    auto* side = new QWidget(this);
    // Starting width only: fitSidePanel() raises it when the panel's rows need more room, and
    // never sets it below 370.
    side->setFixedWidth(370);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(8, 8, 8, 8);
    hintLabel =
        new QLabel(tr("Click the image to drop path points. Drag a point to move it. Click a point to "
                      "edit it here."),
                   side);
    hintLabel->setWordWrap(true);
    hintLabel->setStyleSheet(QStringLiteral("color:#999; font-size:11px;"));
    sideLayout->addWidget(hintLabel);

    auto* scroll = new QScrollArea(side);
    scroll->setFrameShape(QFrame::NoFrame);
    // The container follows the width of the viewport, so it can be squeezed below what its groups
    // need; fitSidePanel() measures them for that reason.
    scroll->setWidgetResizable(true);
    auto* container = new QWidget(scroll);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    // Both panels share one container and one layout, the point panel above the 3-D panel. The
    // layout was created on `container`, so its parentWidget() already gives buildPointPanel() a
    // parent for its group box.
    buildPointPanel(containerLayout);
    buildPanel3d(container, containerLayout);
    containerLayout->addStretch();
    scroll->setWidget(container);
    sideLayout->addWidget(scroll, 1);
    // Both pointers are set before the filter is installed on the container, because
    // fitSidePanel() does nothing while either is null.
    sidePanel = side;
    sideScroll = scroll;
    container->installEventFilter(this); // its layout requests resize the side (fitSidePanel)

    statusLabel = new QLabel(QStringLiteral("-"), side);
    statusLabel->setWordWrap(true);
    statusLabel->setTextFormat(Qt::PlainText); // file names and parser messages are never markup
    statusLabel->setStyleSheet(QStringLiteral("color:#bbb; font-size:11px;"));
    sideLayout->addWidget(statusLabel);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(splitter, 1);
    body->addWidget(side);
    mainLayout->addLayout(body, 1);

    // The first two signals report what has happened on the canvas. The other four are requests:
    // in 3-D mode the canvas holds only projected cameras, so the editor has to change the flight
    // itself.
    connect(canvas, &FlybyCanvas::selectionChanged, this, &FlybyEditor::onSelectionChanged);
    connect(canvas, &FlybyCanvas::modelChanged, this, &FlybyEditor::onModelChanged);
    connect(canvas, &FlybyCanvas::pointAddRequested, this, &FlybyEditor::add3dPointAt);
    connect(canvas, &FlybyCanvas::segmentInsertRequested, this, &FlybyEditor::insert3dPointOnSegment);
    connect(canvas, &FlybyCanvas::aimMoveRequested, this, &FlybyEditor::set3dAimAt);
    connect(canvas, &FlybyCanvas::pointDeleteRequested, this, &FlybyEditor::delete3dPoint);

    // Sets the initial state of the undo and redo buttons, which would otherwise wait for the
    // first changed() of the stack.
    refreshUndoButtons();
}

// Nothing is deleted by hand: the undo stack, the timer and the widgets made in the constructor
// have parents that lead back to this dialog.
FlybyEditor::~FlybyEditor() = default;

// Creates the buttons, connects them and lays them out in groups. Buttons appear in the order of
// the group() calls, not of their creation: switchButton is made first but stands after the new,
// load and save group. Expects `canvas` to exist.
void FlybyEditor::buildToolbar(QVBoxLayout* mainLayout) {
    toolbarRow = new QWidget(this);
    auto* bar = new QHBoxLayout(toolbarRow);
    bar->setContentsMargins(6, 4, 6, 4);
    bar->setSpacing(3);
    auto tool = [this](const char* svg, const QString& tip, bool checkable = false) {
        return ToolbarStyle::makeButton(toolbarRow, svg, kToolSize, tip, checkable, buttonRecords);
    };
    // Moves the given widgets into a sub-widget of their own, 3 pixels apart, and adds a 14 pixel
    // gap after it. The buttons' parent changes from toolbarRow to the group here, so code looking
    // for them under toolbarRow must search recursively.
    auto group = [&](std::initializer_list<QWidget*> widgets) {
        auto* g = new QWidget(toolbarRow);
        auto* gl = new QHBoxLayout(g);
        gl->setContentsMargins(0, 0, 0, 0);
        gl->setSpacing(3);
        for (QWidget* w : widgets) {
            w->setParent(g);
            gl->addWidget(w);
        }
        bar->addWidget(g);
        bar->addSpacing(14);
    };

    switchButton =
        tool(flybyicons::kSwitchToScript, tr("Switch to the script editor (edit this flyby as a script)"));
    newButton = tool(flybyicons::kNew, tr("New path: an ordinary flyby, or a 3D flight"));
    newMenu = new QMenu(newButton);
    QAction* newFlyby = newMenu->addAction(tr("New flyby (2.5D)"));
    newFlyby->setToolTip(tr("The usual flyby: a camera panning and zooming over the image."));
    QAction* new3d = newMenu->addAction(tr("New 3D flight"));
    new3d->setToolTip(tr("A true 3D camera flying through the image as a particle cloud, with the stars at "
                         "their own depths."));
    // A QMenu does not show the tooltips of its actions by default; without this the two
    // explanations above would never appear.
    newMenu->setToolTipsVisible(true);
    connect(newFlyby, &QAction::triggered, this, &FlybyEditor::onNew);
    connect(new3d, &QAction::triggered, this, &FlybyEditor::onNew3DFlight);
    // The point (0, height) is the button's lower left corner, so the menu opens directly below
    // it. popup() returns at once instead of waiting for a choice.
    connect(newButton, &QToolButton::clicked, this,
            [this] { newMenu->popup(newButton->mapToGlobal(QPoint(0, newButton->height()))); });
    newArrow = ToolbarStyle::makeMenuArrow(toolbarRow, kToolSize, tr("Start a 2.5D flyby or a 3D flight"),
                                           buttonRecords, newMenu);
    loadButton =
        tool(ToolbarStyle::iconSvg(QStringLiteral("flybyPathLoad")), tr("Load flyby path (.lvsc)..."));
    saveButton =
        tool(ToolbarStyle::iconSvg(QStringLiteral("flybyPathSave")), tr("Save flyby path (.lvsc)..."));
    connect(loadButton, &QToolButton::clicked, this, &FlybyEditor::onLoadFile);
    connect(saveButton, &QToolButton::clicked, this, &FlybyEditor::onSaveFile);
    connect(switchButton, &QToolButton::clicked, this, &FlybyEditor::switchToScriptRequested);
    QWidget* newPair = ToolbarStyle::pairWithArrow(toolbarRow, newButton, newArrow);
    group({newPair, loadButton, saveButton});
    group({switchButton});

    undoButton = tool(ToolbarStyle::iconSvg(QStringLiteral("undo")), tr("Undo (Ctrl+Z)"));
    redoButton = tool(ToolbarStyle::iconSvg(QStringLiteral("redo")), tr("Redo (Ctrl+Shift+Z)"));
    connect(undoButton, &QToolButton::clicked, this, &FlybyEditor::onUndo);
    connect(redoButton, &QToolButton::clicked, this, &FlybyEditor::onRedo);
    group({undoButton, redoButton});
    auto* undoKey = new QShortcut(QKeySequence::Undo, this);
    // Window context lets the shortcut work whichever child of this window has the focus. It calls
    // the same slot as the toolbar button.
    undoKey->setContext(Qt::WindowShortcut);
    connect(undoKey, &QShortcut::activated, this, &FlybyEditor::onUndo);
    auto* redoKey = new QShortcut(QKeySequence::Redo, this);
    redoKey->setContext(Qt::WindowShortcut);
    connect(redoKey, &QShortcut::activated, this, &FlybyEditor::onRedo);
    // A second shortcut on a sequence the platform's Redo already has would be ambiguous and never fire.
    const QKeySequence ctrlShiftZ(QStringLiteral("Ctrl+Shift+Z"));
    // keyBindings() lists all of the platform's bindings for Redo, not just the primary one, so
    // the extra shortcut is made only where none of them is Ctrl+Shift+Z.
    if (!QKeySequence::keyBindings(QKeySequence::Redo).contains(ctrlShiftZ)) {
        auto* redoKey2 = new QShortcut(ctrlShiftZ, this);
        redoKey2->setContext(Qt::WindowShortcut);
        connect(redoKey2, &QShortcut::activated, this, &FlybyEditor::onRedo);
    }

    playButton = tool(ToolbarStyle::iconSvg(QStringLiteral("fly:play")), tr("Play this flyby"));
    previewButton =
        tool(ToolbarStyle::iconSvg(QStringLiteral("fly:playHere")),
             tr("<html>Play point preview: render just the neighbourhood of the selected point - "
                "entering from the arrival of the point before it, then the selected point and the "
                "next few. How many follow is set in Preferences &gt; Rendering.</html>"));
    pauseButton = tool(ToolbarStyle::iconSvg(QStringLiteral("fly:pause")), tr("Pause / resume playback"));
    stopButton = tool(ToolbarStyle::iconSvg(QStringLiteral("fly:stop")), tr("Stop playback"));
    loopButton =
        tool(flybyicons::kLoop,
             tr("<html>Continuous loop: on, the flyby repeats; off, it plays once and stops on the last "
                "frame.</html>"),
             true);
    connect(playButton, &QToolButton::clicked, this, &FlybyEditor::onPlay);
    connect(previewButton, &QToolButton::clicked, this, &FlybyEditor::onPlayPointPreview);
    // With this policy a right click emits customContextMenuRequested instead of going to the
    // button's own context menu handler, which leaves the left click free to start the preview.
    previewButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(previewButton, &QToolButton::customContextMenuRequested, this,
            &FlybyEditor::onPlayPointPreviewSettings);
    connect(pauseButton, &QToolButton::clicked, this, &FlybyEditor::pauseRequested);
    connect(stopButton, &QToolButton::clicked, this, &FlybyEditor::stopRequested);
    // toggled() also fires when code changes the checked state, not only on a click. Code that
    // sets this button without wanting the effect must block its signals; the same holds for
    // wiggleButton.
    connect(loopButton, &QToolButton::toggled, this, &FlybyEditor::loopToggled);
    group({playButton, previewButton, pauseButton, stopButton, loopButton});

    zoomOutButton = tool(flybyicons::kZoomOut, tr("Zoom out (or right-drag to pan)"));
    zoomInButton = tool(flybyicons::kZoomIn, tr("Zoom in (mouse wheel also zooms)"));
    fitButton = tool(flybyicons::kFit, tr("Fit the image to the view"));
    connect(zoomOutButton, &QToolButton::clicked, canvas, &FlybyCanvas::zoomOut);
    connect(zoomInButton, &QToolButton::clicked, canvas, &FlybyCanvas::zoomIn);
    connect(fitButton, &QToolButton::clicked, canvas, &FlybyCanvas::fitView);
    group({zoomOutButton, zoomInButton, fitButton});

    sccButton =
        tool(flybyicons::kScc,
             tr("<html>Script Coordinates Converter: rescale every literal image coordinate in the path "
                "from one image size to another (e.g. a path authored on a small image, applied to a "
                "large one). Expressions and $variables are left as-is.</html>"));
    convertButton =
        tool(flybyicons::kConvert,
             tr("<html>Convert to script: flatten the waypoints into individual commands and remove "
                "the path block entirely. This cannot be undone.</html>"));
    wiggleButton =
        tool(flybyicons::kWiggle,
             tr("<html>Ongoing wiggle: on, the flyby gets the Parallax tab's wiggle wherever a point "
                "doesn't override it; off, the Parallax tab's wiggle is ignored during the flyby (only "
                "explicit per-point overrides apply).</html>"),
             true);
    exportButton = tool(ToolbarStyle::iconSvg(QStringLiteral("flybyExport")), tr("Export flyby..."));
    connect(sccButton, &QToolButton::clicked, this, &FlybyEditor::sccRequested);
    connect(convertButton, &QToolButton::clicked, this, &FlybyEditor::onConvertToScript);
    connect(wiggleButton, &QToolButton::toggled, this, &FlybyEditor::ongoingWiggleToggled);
    connect(exportButton, &QToolButton::clicked, this, &FlybyEditor::exportRequested);
    group({sccButton, convertButton, wiggleButton, exportButton});
    bar->addStretch();

    // Navigation buttons: parented here, placed in the active panel's title row by reparentNavRow().
    auto nav = [this](const char* svg, const QString& tip) {
        QToolButton* b = ToolbarStyle::makeButton(toolbarRow, svg, kNavSize, tip, false, buttonRecords);
        // These buttons are in no layout yet. Left visible, they would be drawn on top of each
        // other in the toolbar's upper left corner; reparentNavRow() shows them once they have a
        // place.
        b->hide();
        return b;
    };
    firstButton = nav(flybyicons::kFirst, tr("First point"));
    prevButton = nav(flybyicons::kPrevious, tr("Previous point"));
    nextButton = nav(flybyicons::kNext, tr("Next point"));
    lastButton = nav(flybyicons::kLast, tr("Last point"));
    // A 10 pixel gap that keeps the delete button apart from the navigation buttons. It is moved
    // and shown together with them.
    navSpacer = new QWidget(toolbarRow);
    navSpacer->setFixedWidth(10);
    navSpacer->hide();
    deleteButton = nav(flybyicons::kDelete, tr("Delete the selected point"));
    // The codes 0 to 3 mean first, previous, next and last, and must match the switch in
    // navigate().
    connect(firstButton, &QToolButton::clicked, this, [this] { navigate(0); });
    connect(prevButton, &QToolButton::clicked, this, [this] { navigate(1); });
    connect(nextButton, &QToolButton::clicked, this, [this] { navigate(2); });
    connect(lastButton, &QToolButton::clicked, this, [this] { navigate(3); });
    connect(deleteButton, &QToolButton::clicked, this, &FlybyEditor::onDeletePoint);

    bar->addSpacing(8);
    bar->addWidget(new QLabel(tr("FPS:"), toolbarRow));
    fpsBox = new QSpinBox(toolbarRow);
    fpsBox->setRange(1, 240);
    fpsBox->setValue(24);
    // Trims 12 pixels off the preferred width but never goes below 44: a hint of 70 gives 58, a
    // hint of 50 gives 44 rather than 38.
    fpsBox->setFixedWidth(std::max(44, fpsBox->sizeHint().width() - 12));
    bar->addWidget(fpsBox);
    bar->addWidget(new QLabel(tr("Prev.at:"), toolbarRow));
    previewScaleBox = new QComboBox(toolbarRow);
    // Each entry carries its percentage as item data, and 0 stands for "Optimized". Readers must
    // use that data and not the index: "75%" is at index 2 but means 75.
    const std::pair<const char*, int> items[] = {{"Optimized", 0}, {"100%", 100}, {"75%", 75},
                                                 {"50%", 50},      {"25%", 25},   {"10%", 10}};
    for (const auto& [text, percent] : items) previewScaleBox->addItem(tr(text), percent);
    previewScaleBox->setToolTip(
        tr("<html>Preview render resolution. Lower renders the flyby preview faster and lets longer / larger "
           "flybys play back smoothly (more frames fit in memory), at reduced preview quality. <b>Export is "
           "always full resolution.</b></html>"));
    // findData() returns -1 when the stored percentage is not among the entries, and the box then
    // falls back to index 0, "Optimized". A stored 50 selects index 3, while a stored 33 matches
    // nothing and selects index 0.
    const int stored = previewScaleBox->findData(appcfg::flybyPreviewScalePercent());
    previewScaleBox->setCurrentIndex(stored >= 0 ? stored : 0);
    previewScaleBox->setFixedWidth(std::max(84, previewScaleBox->sizeHint().width() - 8));
    bar->addWidget(previewScaleBox);
    // Connected only now, so that setting the initial values emits nothing.
    connect(fpsBox, &QSpinBox::valueChanged, this, [this] {
        refreshStatus();
        pushLiveSync();
    });
    // Sends the percentage and not the position in the list: choosing "25%" is index 4 and emits
    // 25.
    connect(previewScaleBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit previewScaleChanged(previewScaleBox->itemData(index).toInt()); });
    mainLayout->addWidget(toolbarRow);
}

// Builds an opt-in setting: a check box that acts as the row's label, with a slider and an edit
// field. The slider counts whole steps, so limits and default are divided by `step`. Amp, with 0
// to 20 in steps of 0.1 and default 4, becomes a slider from 0 to 200 standing at 40.
FlybyEditor::OptRow FlybyEditor::addOptRow(QVBoxLayout* layout, QWidget* parent, const QString& label,
                                           double minimum, double maximum, double step, int decimals,
                                           double defaultValue, const QString& tooltip) {
    OptRow row;
    // Kept in the row because a slider position means nothing without it: position 40 times step
    // 0.1 is the value 4.
    row.step = step;
    row.defaultValue = defaultValue;
    row.check = new QCheckBox(label, parent);
    row.check->setMinimumWidth(74);
    // Rounded before the cast, because a division by a step such as 0.1 can land just under the
    // whole number: 0.3 / 0.1 gives 2.999..., which a bare cast would cut to 2.
    row.slider = addFloatRow(
        layout, QString(), int(std::round(minimum / step)), int(std::round(maximum / step)),
        int(std::round(defaultValue / step)), step, decimals, parent, [this] { onPropsEdited(); }, false,
        nullptr, tooltip, row.check, &row.edit);
    // The box starts unchecked and toggled() fires only on a change, so the matching disabled
    // state has to be set by hand once.
    row.slider->setEnabled(false);
    connect(row.check, &QCheckBox::toggled, row.slider, &QSlider::setEnabled);
    // Ticking or clearing the box is an edit in itself, as it decides whether the point overrides
    // the value. Slots run in the order they were connected, so the slider is already enabled or
    // disabled when onPropsEdited() runs.
    connect(row.check, &QCheckBox::toggled, this, &FlybyEditor::onPropsEdited);
    return row;
}

// Builds the controls for one path point; their changes all arrive in onPropsEdited(). `outer`
// must already be set on a widget, since that widget becomes the parent of the group box.
void FlybyEditor::buildPointPanel(QVBoxLayout* outer) {
    pointGroup = new QGroupBox(tr("Point"), outer->parentWidget());
    auto* layout = new QVBoxLayout(pointGroup);

    pointNavRow = new QWidget(pointGroup);
    pointNavLayout = new QHBoxLayout(pointNavRow);
    pointNavLayout->setContentsMargins(0, 0, 0, 0);
    pointNavLayout->setSpacing(3);
    pointLabel = new QLabel(QStringLiteral("-"), pointNavRow);
    pointLabel->setStyleSheet(QStringLiteral("font-weight:bold;"));
    // The title names the point and its position: the start point's is longer than a waypoint's. It
    // wraps rather than widen the side panel, whose width would otherwise move the canvas as the
    // first point is added and the last removed.
    pointLabel->setWordWrap(true);
    pointNavLayout->addWidget(pointLabel);
    pointNavLayout->addStretch();
    layout->addWidget(pointNavRow);

    // Adds one row of label and control, with the tooltip on both. The minimum label width of 74
    // is the one addOptRow() gives its check boxes, so that the columns line up. `outLabel`
    // receives the label when the caller needs to reach it later.
    auto labelled = [&](const QString& text, QWidget* control, const QString& tip,
                        QLabel** outLabel = nullptr) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(text, pointGroup);
        label->setMinimumWidth(74);
        row->addWidget(label);
        row->addWidget(control, 1);
        if (!tip.isEmpty()) {
            label->setToolTip(tip);
            control->setToolTip(tip);
        }
        layout->addLayout(row);
        if (outLabel) *outLabel = label;
    };
    auto props = [this] { onPropsEdited(); };

    actionBox = new QComboBox(pointGroup);
    // The items carry no data, so an action is told apart only by its index, from 0 for "Move to"
    // to 4 for "Stay", or by its translated text. Inserting or reordering entries shifts those
    // indices.
    actionBox->addItems({tr("Move to"), tr("Fly to"), tr("Fly in"), tr("Zoom to"), tr("Stay")});
    labelled(
        tr("Action"), actionBox,
        tr("<html>How the camera reaches this point.<br><b>Move to</b>: pan there at the current zoom.<br><b>"
           "Fly to</b>: pan there while diving into the depth (see Warp depth).<br><b>Fly in</b>: pan there "
           "while diving AND changing zoom.<br><b>Zoom to</b>: change zoom without moving.<br><b>Stay</b>: "
           "no motion at all - the camera holds here (use Hold for how long).</html>"),
        &actionLabel);
    // Connected after addItems(), because the first item added to an empty box moves its index
    // from -1 to 0 and emits this signal. Connected earlier, onPropsEdited() would run while most
    // of the panel does not exist yet.
    connect(actionBox, &QComboBox::currentIndexChanged, this, &FlybyEditor::onPropsEdited);

    framesSlider = addFloatRow(
        layout, tr("Frames"), 1, 2000, 60, 1, 0, pointGroup, props, false, nullptr,
        tr("<html>How many frames the move into this point takes. Together with the frame rate this "
           "is the move's duration - at 24 fps, 60 frames is 2.5 seconds. Not used by \"Stay\", "
           "which uses Hold instead.</html>"));
    // The slider works in hundredths: 5 to 3200 is a zoom of 0.05 to 32.00, and the default 150 is
    // 1.50.
    zoomSlider =
        addFloatRow(layout, tr("Zoom"), 5, 3200, 150, 0.01, 2, pointGroup, props, false, nullptr,
                    tr("<html>Zoom factor on arrival: 1.00 is the whole image, 2.00 shows half of it "
                       "(twice as close). Only \"Fly in\" and \"Zoom to\" change the zoom; the other "
                       "moves keep whatever zoom is already in effect.</html>"));
    warpSlider =
        addFloatRow(layout, tr("Warp depth %"), 0, 100, 30, 1, 0, pointGroup, props, false, nullptr,
                    tr("<html>How hard the camera dives INTO the depth during a \"Fly to\" or \"Fly in\": 0 "
                       "keeps the flat "
                       "pan, 100 gives the strongest sense of travelling through the scene. Higher values "
                       "push more of the "
                       "frame past the camera, so gaps behind near structure are more visible.</html>"));

    easeBox = new QComboBox(pointGroup);
    // As with the actions, there is no item data: the index, from 0 for "Linear" to 3 for "Ease
    // in-out", identifies the curve.
    easeBox->addItems({tr("Linear"), tr("Ease in"), tr("Ease out"), tr("Ease in-out")});
    labelled(
        tr("Ease"), easeBox,
        tr("<html>Speed curve of the move into this point.<br><b>Linear</b>: constant speed.<br><b>Ease "
           "in</b>: starts slow, ends at full speed.<br><b>Ease out</b>: starts at full speed, slows to a "
           "stop.<br><b>Ease in-out</b>: slow at both ends, fastest in the middle - the most natural for a "
           "camera that starts and stops.</html>"));
    connect(easeBox, &QComboBox::currentIndexChanged, this, &FlybyEditor::onPropsEdited);

    holdBox = new QSpinBox(pointGroup);
    // 0 means no pause at all. The range is set before the signal is connected, so the setup
    // itself never counts as an edit.
    holdBox->setRange(0, 2000);
    labelled(
        tr("Hold"), holdBox,
        tr("<html>How many frames the camera stays still on arrival, before the next move begins. Exactly "
           "this many frames are added - the count is not rounded up to finish a wiggle cycle, so the "
           "parallax motion simply carries on through the pause.</html>"));
    connect(holdBox, &QSpinBox::valueChanged, this, &FlybyEditor::onPropsEdited);

    rollRow =
        addOptRow(layout, pointGroup, tr("Roll to"), -360, 360, 1, 0, 0,
                  tr("<html>Rotate the view to this angle, in degrees, over the course of the move into "
                     "this point. The value is ABSOLUTE, not a relative turn: 10 followed by 25 ends at 25 "
                     "degrees, not 35. Unchecked, the point keeps whatever roll is already in effect."
                     "</html>"));

    // Shared ending of the Angle and Amp tooltips only; Frames applies at once and has its own
    // wording. The line breaks work because wiggleTooltip() wraps the whole text in html tags.
    const QString note =
        tr("<br><br>Angle and Amp are adopted at the next moment the sweep crosses its center "
           "point, which may be a few frames later - changing them mid-stroke would jump the "
           "image.");
    const QString angleTip = tr("Direction of the parallax sweep, in degrees: 0 sweeps horizontally, 90 "
                                "vertically. The sweep always "
                                "begins by moving TOWARD this angle, so adding 180 gives the same axis of "
                                "motion but starts it the "
                                "other way - e.g. 10 and 190 sweep along the same line, one starting right, "
                                "the other left. The value "
                                "is absolute, not cumulative.") +
                             note;
    const QString ampTip =
        tr("Strength of the parallax sweep - how far the view swings to each side. Same scale "
           "as the Parallax tab's Amplitude, which it overrides from here on. The value is "
           "absolute, not cumulative.") +
        note;
    const QString framesTip =
        tr("Length of one full parallax cycle, in frames: out to one side, across to the "
           "other, and back. Fewer frames is a faster wiggle. Unlike Angle and Amp this "
           "applies immediately, since changing only the speed cannot jar the image.");
    const QString fpsTip = tr(
        "The frame rate this wiggle is written for, which is not the clip's frame rate. It pairs with Frames "
        "to give the cycle a duration: Frames 20 at FPS 10 is a cycle lasting two seconds. The clip keeps "
        "its "
        "single rate from the toolbar, and the cycle is stretched to span however many real frames those two "
        "seconds take, so a 30 fps clip runs that same cycle over 60 frames. Leave this off and Frames "
        "counts "
        "real frames.");
    // Builds one set of wiggle rows and fills `rows`, which must have room for four, in a fixed
    // order: 0 Angle, 1 Amp, 2 Frames, 3 FPS. "During move" and "On arrival" are both built here,
    // so the same index means the same setting, with the same range and step, in either array.
    auto wiggleGroup = [&](const QString& title, const QString& tip, bool during, OptRow* rows) {
        auto* g = new QGroupBox(title, pointGroup);
        g->setStyleSheet(QStringLiteral("QGroupBox{font-weight:bold;}"));
        g->setToolTip(tip);
        auto* gl = new QVBoxLayout(g);
        rows[0] = addOptRow(gl, g, tr("Angle"), 0, 360, 1, 0, 0, wiggleTooltip(angleTip, during));
        rows[1] = addOptRow(gl, g, tr("Amp"), 0, 20, 0.1, 1, 4, wiggleTooltip(ampTip, during));
        rows[2] = addOptRow(gl, g, tr("Frames"), 2, 600, 1, 0, 12, wiggleTooltip(framesTip, during));
        rows[3] = addOptRow(gl, g, tr("FPS"), 1, 240, 1, 0, 24, wiggleTooltip(fpsTip, during));
        return g;
    };
    beforeGroup =
        wiggleGroup(tr("During move"),
                    tr("<html>Parallax and timing to use WHILE travelling into this point. Each setting "
                       "is opt-in: leave it unchecked and whatever is already in effect carries on. On "
                       "the start point there is no move, so this group sets the flyby's initial "
                       "parallax instead.</html>"),
                    true, beforeRows);
    layout->addWidget(beforeGroup);

    auto* copyRow = new QHBoxLayout;
    copyUpButton = new QToolButton(pointGroup);
    copyUpButton->setArrowType(Qt::UpArrow);
    copyUpButton->setToolTip(tr("Copy the 'On arrival' wiggle/timing up to 'During move'"));
    copyDownButton = new QToolButton(pointGroup);
    copyDownButton->setArrowType(Qt::DownArrow);
    copyDownButton->setToolTip(tr("Copy the 'During move' wiggle/timing down to 'On arrival'"));
    // The argument is the direction: false copies "On arrival" up to "During move", true copies
    // "During move" down to "On arrival".
    connect(copyUpButton, &QToolButton::clicked, this, [this] { copyWiggle(false); });
    connect(copyDownButton, &QToolButton::clicked, this, [this] { copyWiggle(true); });
    copyRow->addStretch();
    copyRow->addWidget(copyUpButton);
    copyRow->addWidget(copyDownButton);
    copyRow->addStretch();
    layout->addLayout(copyRow);

    afterGroup =
        wiggleGroup(tr("On arrival"),
                    tr("<html>Parallax and timing to switch to once this point is REACHED - they stay in "
                       "effect through the hold and on into the following moves, until some later point "
                       "overrides them again. Each setting is opt-in.</html>"),
                    false, afterRows);
    layout->addWidget(afterGroup);
    layout->addStretch();
    // Called last, when the group already contains all its rows.
    alignSliderLabels(pointGroup);
    outer->addWidget(pointGroup);
}

// Serves both modes, as the canvas holds the projected cameras of a 3-D flight in the same list.
// Gives 0 when there is no canvas.
int FlybyEditor::canvasPointCount() const {
    return canvas ? int(canvas->points.size()) : 0;
}

// Moves the selection to the first (0), previous (1), next (2) or last point (any other code). It
// stops at the ends instead of wrapping: with 5 points, next from index 4 gives 5, which is
// clamped back to 4, and previous from 0 gives -1, clamped to 0. With nothing selected, previous
// and next both go to the first point.
void FlybyEditor::navigate(int which) {
    const int n = canvasPointCount();
    // Also protects the clamp below: with no points its upper bound would be -1, under the lower
    // bound 0, which std::clamp does not allow.
    if (n == 0) return;
    int target = 0;
    switch (which) {
    case 0:
        target = 0;
        break;
    case 1:
        target = canvas->selected < 0 ? 0 : canvas->selected - 1;
        break;
    case 2:
        target = canvas->selected < 0 ? 0 : canvas->selected + 1;
        break;
    default:
        target = n - 1;
        break;
    }
    canvas->setSelected(std::clamp(target, 0, n - 1));
}

// The two panels share a single set of navigation buttons, and this moves it into the title row of
// the panel for the current mode. Connections and event filters belong to the buttons, so they
// survive the move.
void FlybyEditor::reparentNavRow() {
    QWidget* row = mode3d ? nav3dRow : pointNavRow;
    QHBoxLayout* layout = mode3d ? nav3dLayout : pointNavLayout;
    if (!row || !layout) return;
    // The buttons are already in this row. Going on would only take them out and append them
    // again.
    if (navRowHost == row) return;
    for (QWidget* w : {static_cast<QWidget*>(firstButton), static_cast<QWidget*>(prevButton),
                       static_cast<QWidget*>(nextButton), static_cast<QWidget*>(lastButton), navSpacer,
                       static_cast<QWidget*>(deleteButton)}) {
        if (!w) continue;
        // setParent() leaves a widget invisible even if it was showing before, hence the show()
        // after it is in the layout. addWidget() appends, so the order of the list above is the
        // order on screen, and in the point panel the buttons land to the right of the stretch.
        w->setParent(row);
        layout->addWidget(w);
        w->show();
    }
    navRowHost = row;
}

// Sets the width of the side panel to what its content, a vertical scroll bar and the margins
// need, with 370 as the minimum. For example, content of 380 with a 14 pixel scroll bar and
// margins of 8 + 8 gives 410, while content of 330 gives 360 and so stays at 370.
void FlybyEditor::fitSidePanel() {
    if (!sidePanel || !sideScroll || !sideScroll->widget()) return;
    // The side is 370 wide unless the panel needs more (its rows in this style and font, beside a
    // vertical scroll bar): a narrower side cut the panel off behind a horizontal scroll bar.
    // The groups' own minimums count: the container's layout lets them overflow it.
    QWidget* container = sideScroll->widget();
    int content = container->minimumSizeHint().width();
    // Only direct children are measured, as their size hints already cover what is inside them.
    // isHidden() is true only for widgets hidden explicitly, so a panel that is switched off does
    // not widen the side, while one that merely waits for the window to be shown is still counted.
    for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
            content = std::max({content, child->minimumSizeHint().width(), child->minimumWidth()});
    const QMargins margins = sidePanel->layout()->contentsMargins();
    const int needed =
        content + sideScroll->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
    const int width = std::max(370, needed);
    // Setting the width can cause another layout request, which leads back here through
    // eventFilter(); skipping an unchanged width ends that cycle. The minimum is compared too,
    // because the current width may match by chance without being fixed.
    if (sidePanel->width() != width || sidePanel->minimumWidth() != width) sidePanel->setFixedWidth(width);
}

// Does two jobs: it refits the side panel when the scrolled container is shown or asks for a new
// layout, and it commits a pending edit on a mouse press. Events are only observed, and the base
// class decides whether they go on to their target.
bool FlybyEditor::eventFilter(QObject* watched, QEvent* event) {
    if (sideScroll && watched == sideScroll->widget() &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        fitSidePanel();
    // A filter runs before the button sees the press, and clicked() comes only with the release,
    // so the button's action finds the typed value already committed. `watched` is not checked, so
    // a press that reaches the panel's container commits as well.
    if (event->type() == QEvent::MouseButtonPress) commitPendingEdit();
    return QDialog::eventFilter(watched, event);
}

// True while either view has a drag under way; a view that does not exist counts as not dragging.
bool FlybyEditor::dragInProgress() const {
    return (canvas && canvas->isDragging()) || (planView && planView->isDragging());
}
