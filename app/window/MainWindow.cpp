#include "window/MainWindow.h"

#include "window/PlaybackFlightController.h"
#include "window/faces/DocumentFace.h"

#include "depthedit/DepthEditorWindow.h"

#include "AppSettings.h"
#include "MutedLabel.h"
#include "Theme.h"
#include "lv_aidepth.h"
#include "lv_starless_ai.h"
#include "updates/UpdateFlow.h"
#include "widgets/ProgressScope.h"
#include "widgets/ScreenFit.h"
#include "widgets/SliderRow.h"
#include "widgets/WheelGuard.h"
#include "window/PlaybackController.h"
#include "window/PreviewView.h"
#include "window/RenderScheduler.h"
#include "window/SplashScreen.h"
#include "window/StatusLine.h"
#include "window/TransportBar.h"
#include "window/panels/PostPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

const QString kSplitterKey = QStringLiteral("ui/splitterState");
// The split of a first start: the control panel's width and the preview's.
constexpr int kDefaultPanelWidth = 400;
constexpr int kDefaultPreviewWidth = 760;

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), documents(doc, pipeline, prompts, menus, std::make_unique<DocumentFace>(*this)) {
    setWindowTitle(QStringLiteral("Lumivista Studio"));
    resize(1100, 720);
    // Every window the program opens keeps inside the screen's free area.
    installScreenFit();
    // A pane scrolls under the wheel; its spin boxes, sliders and combo boxes take it only when focused.
    installWheelGuard();
    setStatusBar(new StatusLine(this));
    // The control panel and the render scheduler exist from the start: the controllers' hosts reach them.
    // The panel's pages are made below.
    controlPanel = new ControlPanel(*this, this);
    m_render = new RenderScheduler(this, [this] { onRenderTimer(); });

    previewView = new PreviewView(this);
    connect(previewView, &PreviewView::filesDropped, this, &MainWindow::openDroppedFiles);
    connect(previewView, &PreviewView::doubleClicked, this, &MainWindow::openImage);

    lve::AiDepth::setModelPath(appcfg::aiDepthModelResolved().toUtf8().toStdString());

    connectPipeline();
    setUpControllers();

    splitter = new QSplitter(Qt::Horizontal, this);
    buildControlPanel();
    // Switching AI separation on again is how the user asks for another try after a failed run.
    starsTab()->onAiSeparationToggled(this, [this](bool on) {
        if (on) pipeline.forgetAiFailure();
    });
    splitter->addWidget(controlPanel);

    // The preview side: the welcome page or the preview, and under them the playback transport bar.
    auto* previewSide = new QWidget(this);
    auto* previewColumn = new QVBoxLayout(previewSide);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(0);
    auto* container = new QWidget(previewSide);
    previewColumn->addWidget(container, 1);
    previewStack = new QStackedLayout(container);
    previewStack->setContentsMargins(0, 0, 0, 0);
    welcomePage = new SplashScreen(true, container);
    connect(welcomePage, &SplashScreen::doubleClicked, this, &MainWindow::openImage);
    welcomePage->setAcceptDrops(true);
    connect(welcomePage, &SplashScreen::filesDropped, this, &MainWindow::openDroppedFiles);
    connect(previewView, &PreviewView::viewportResized, this, &MainWindow::onPreviewViewResized);
    previewStack->addWidget(welcomePage);
    previewStack->addWidget(previewView);
    previewStack->setCurrentWidget(welcomePage);
    splitter->addWidget(previewSide);

    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    splitter->setCollapsible(0, false);
    restoreSplitter();

    auto* central = new QWidget(this);
    centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(splitter, 1);
    setCentralWidget(central);

    // The command groups: the menus first, since the toolbar's buttons take their actions over.
    menus.build();
    centralLayout->insertWidget(0, toolbar.build());
    toolbar.applyGroupVisibility();

    statusIndicators.build();
    statusIndicators.refresh();
    refreshSaveViewLabel();

    // The playback controller and its transport bar under the preview.
    m_playback->setUp(previewColumn);
    // The autosave clock starts with the window.
    startAutosaveTimer();

    // The star-separation model: the configured file, else the one beside the program.
    QString starModel = appcfg::aiModelConfigured();
    if (starModel.isEmpty())
        starModel = QCoreApplication::applicationDirPath() + QStringLiteral("/lv_stls.onnx");
    lve::StarlessAI::setModelPath(starModel.toUtf8().toStdString());
    refreshAiAvailability();

    applyIconColors();
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &MainWindow::applyIconColors);
    // Muted secondary labels follow the new theme; a coloured report keeps its colour.
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, [this] {
        const bool dark =
            !ThemeManager::isLightBackground(palette().color(QPalette::Current, QPalette::Window));
        shapingTab()->restyleMutedLabels(dark);
    });

    updateFlow = new UpdateFlow(this, statusBar());
    updateFlow->maybeSaveChanges = [this] { return maybeSaveChanges(); };
    updateFlow->finishCleanExit = [this] { finishCleanExit(); };
    updateFlow->starPackInstalled = [this] {
        // Everything opened, matched or placed from the old catalog set goes; the next render reopens
        // the set with the new file.
        pipeline.catalogFilesChanged();
        ++doc.imageGeneration;
        if (imageLoaded()) onParamsChanged();
    };
    if (appcfg::updateAutoCheck()) QTimer::singleShot(2500, this, [this] { checkForUpdates(false); });
}

MainWindow::~MainWindow() {
    // A value box gives up its focus as the window goes, and losing the focus commits its typed text
    // as an edit. Left to the toolkit, that happens after this window's own parts are destroyed; here
    // every part is still whole, and the edit it commits starts nothing for a window that is going.
    syncingUi = true;
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!maybeSaveChanges()) {
        event->ignore();
        return;
    }
    finishCleanExit();
    event->accept();
}

void MainWindow::applyIconColors() {
    const bool dark = ThemeManager::instance()->effectiveDark();
    const QColor glyph = dark ? QColor(0xea, 0xea, 0xea) : QColor(0x30, 0x30, 0x33);
    const QIcon pauseGlyph = glyphIcon(QStringLiteral("pause"), glyph);
    const QIcon playGlyph = glyphIcon(QStringLiteral("play"), glyph);
    const QIcon stopGlyph = glyphIcon(QStringLiteral("stop"), glyph);
    m_playback->recolour(pauseGlyph, playGlyph, stopGlyph);
    toolbar.recolourIcons();
    menus.recolourIcons(dark);
}

void MainWindow::setImageGatedSectionsEnabled(bool on) {
    controlPanel->setGatedSectionsEnabled(on);
    updatePostEnabled();
    menus.enableSaveProject(on);
}

void MainWindow::connectPipeline() {
    PipelineHooks hooks;
    hooks.status = [this](const QString& text) { progressStatus(text); };
    hooks.message = [this](const QString& text, int timeoutMs) {
        // A timed message is shown once the pass has ended, so that the pass's own status does not
        // overwrite it at once.
        if (timeoutMs > 0)
            QTimer::singleShot(0, this,
                               [this, text, timeoutMs] { statusBar()->showMessage(text, timeoutMs); });
        else
            statusBar()->showMessage(text);
    };
    hooks.modalAiRun = [this](const std::function<void(const lve::TileProgress&)>& run) {
        runAiSeparationDialog(run);
    };
    hooks.starsChanged = [this] { updateMaxStarsRange(); };
    hooks.syntheticStatus = [this](const QString& text) {
        if (starsTab()) starsTab()->setSyntheticStatus(text);
    };
    hooks.realDepthStatus = [this](const QString& text) {
        if (starsTab()) starsTab()->setCatalogStatus(text);
    };
    pipeline.setHooks(hooks);
}

void MainWindow::runAiSeparationDialog(const std::function<void(const lve::TileProgress&)>& run) {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("AI Star separation"));
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    auto* row = new QHBoxLayout();
    LongWaitBadge badge(&dialog, row);
    row->addWidget(new QLabel(QStringLiteral("Separating stars from the image"), &dialog));
    row->addStretch(1);
    layout->addLayout(row);
    auto* bar = new QProgressBar(&dialog);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setMinimumWidth(300);
    layout->addWidget(bar);
    dialog.show();
    run([&](int done, int total) {
        if (total > 0) {
            bar->setValue(int(done * 100.0 / total + 0.5));
            badge.update(done, total);
        }
        QCoreApplication::processEvents();
    });
    dialog.close();
}

void MainWindow::restoreSplitter() {
    const QByteArray state = QSettings().value(kSplitterKey).toByteArray();
    if (state.isEmpty())
        splitter->setSizes({kDefaultPanelWidth, kDefaultPreviewWidth});
    else
        splitter->restoreState(state); // a state the splitter rejects leaves its own split
    connect(splitter, &QSplitter::splitterMoved, this,
            [this](int, int) { QSettings().setValue(kSplitterKey, splitter->saveState()); });
}

void MainWindow::closeToolWindows() {
    // Hidden, not deleted: each opener shows its window again on the next document.
    menus.hideToolWindows();
    if (depthEditor()) depthEditor()->forgetDocument();
    syncWindowMenuChecks();
}

void MainWindow::finishCleanExit() {
    // No render or playback tick may start once the window has agreed to close.
    m_render->stop();
    if (QTimer* clock = m_playback->animationTimer()) clock->stop();
    resetObjectField();
    // A clean exit leaves no autosave behind.
    documents.endAutosave();
}

void MainWindow::updatePostEnabled() {
    if (postTab()) postTab()->updatePostEnabled();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        updateStatusIndicators();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) commitPendingRowEdits(this);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showWelcomePage() {
    previewStack->setCurrentWidget(welcomePage);
}

void MainWindow::showPreviewPage() {
    previewStack->setCurrentWidget(previewView);
}

void MainWindow::openDroppedFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    openRecentFile(paths.first());
}

void MainWindow::runStartupNotices() {
    raise();
    activateWindow();
    warnIfNoFfmpeg();
}

void MainWindow::onRenderTimer() {
    if (jobRunning()) {
        // A progress loop let the timer fire inside a long job: render once the job has ended. A busy
        // run restarts the timer itself when it ends; a bare progress dialog is checked again later.
        m_render->defer(busy);
        return;
    }
    m_render->clearDeferred();
    renderNow();
}
