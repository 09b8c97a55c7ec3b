// The control panel's frame of five tabs, the connections from the pages' signals to the window, and
// what the pages ask of their host. Every page's edited() ends in the window's onParamsChanged.
#include "window/panels/ControlPanel.h"

#include "flybyedit/FlybyEditor.h"
#include "prefs/PreferencesController.h"
#include "startools/StarToolsController.h"
#include "widgets/SliderRow.h"
#include "window/MainWindow.h"
#include "window/PlaybackFlightController.h"
#include "window/RenderScheduler.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/PostPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

ControlPanel::ControlPanel(MainWindow& window, QWidget* parent) : QWidget(parent), w(window) {
    setMinimumWidth(20);
}

void ControlPanel::build() {
    auto* rootLayout = new QVBoxLayout(this);
    rootLayout->setContentsMargins(6, 6, 6, 6);
    auto* tabs = new QTabWidget(this);
    panelTabs = tabs;

    const struct {
        const char* title;
        const char* tooltip;
    } pages[] = {
        {"Stars",
         "Detect or generate the star layer and place it in depth, separately from the nebula / galaxy "
         "structure."},
        {"Depth", "Build the depth map from image cues: brightness, local structure, and narrowband channel "
                  "balance."},
        {"Shaping", "Shape the depth: object distance, hand-painted depth model, color-based depth, and an "
                    "external depth map."},
        {"Parallax", "Stereo output (anaglyph / side-by-side) and the parallax-motion (wiggle) animation."},
        {"Post", "Adjustments are applied to the final 2D color before the stereo / anaglyph step, so the "
                 "anaglyph colors stay correct."},
    };
    starsPanel = new StarsPanel(*this, tabs);
    depthPanel = new DepthPanel(*this, tabs);
    shapingPanel = new ShapingPanel(*this, tabs);
    parallaxPanel = new ParallaxPanel(*this, tabs);
    postPanel = new PostPanel(*this, tabs);
    QWidget* const order[] = {starsPanel, depthPanel, shapingPanel, parallaxPanel, postPanel};
    for (int i = 0; i < 5; ++i) {
        // Each page scrolls, vertically only: opening sections never makes the window taller than the
        // screen, and the page keeps its width.
        auto* scroll = new QScrollArea(tabs);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(order[i]);
        scroll->setMinimumWidth(order[i]->minimumSizeHint().width() +
                                scroll->verticalScrollBar()->sizeHint().width());
        tabs->addTab(scroll, QString::fromLatin1(pages[i].title));
    }
    connectPanels();
    for (int i = 0; i < tabs->count(); ++i) tabs->setTabToolTip(i, QString::fromLatin1(pages[i].tooltip));
    tabs->setCurrentIndex(1);
    w.refreshFlybyFrameBoxes();
    w.refreshColorDepthStatus();
    rootLayout->addWidget(tabs, 1);

    w.setImageGatedSectionsEnabled(false);
    // The record's defaults are the one source: the panel starts out showing the record, and from
    // then on each control writes its own field when the user changes it.
    showRecord();
    connectBindings();
}

void ControlPanel::connectPanels() {
    connect(starsPanel, &StarsPanel::edited, &w, &MainWindow::onParamsChanged);
    connect(depthPanel, &DepthPanel::edited, &w, &MainWindow::onParamsChanged);
    connect(shapingPanel, &ShapingPanel::edited, &w, &MainWindow::onParamsChanged);
    connect(parallaxPanel, &ParallaxPanel::edited, &w, &MainWindow::onParamsChanged);
    connect(postPanel, &PostPanel::edited, &w, &MainWindow::onParamsChanged);

    connect(starsPanel, &StarsPanel::starChoicesChanged, &w, &MainWindow::onStarChoicesChanged);
    connect(starsPanel, &StarsPanel::locateInSkyRequested, this, [this] { w.plateSolveImage(); });
    starsPanel->realDepthMessage = [this] { return w.renderPipeline().state().realDepthMessage; };
    parallaxPanel->addFlybyFrameStatus(w.playbackFlights().makeFlybyStatusLabel(parallaxPanel));

    connect(shapingPanel, &ShapingPanel::colorDepthEdited, &w, &MainWindow::onColorDepthChanged);
    connect(shapingPanel, &ShapingPanel::viewDepthMapRequested, &w, &MainWindow::viewDepthMap);
    connect(shapingPanel, &ShapingPanel::loadDepthMapRequested, &w, &MainWindow::loadDepthMap);
    connect(shapingPanel, &ShapingPanel::clearDepthMapRequested, &w, &MainWindow::clearDepthMap);
    connect(shapingPanel, &ShapingPanel::depthEditorRequested, &w, &MainWindow::openDepthEditor);
    connect(shapingPanel, &ShapingPanel::matchObjectDistanceRequested, &w, &MainWindow::matchObjectDistance);
    connect(shapingPanel, &ShapingPanel::manualDistanceRequested, &w, &MainWindow::applyManualDistance);
    // A name edited by hand no longer names the object the distance chart shows.
    connect(shapingPanel, &ShapingPanel::objectNameEdited, this,
            [this] { w.starTools().clearChartObject(); });

    // A new anaglyph tint shows at once in the anaglyph view.
    connect(parallaxPanel, &ParallaxPanel::tintCommitted, this, [this] {
        if (!w.fillingFromRecord() && w.currentOutputMode() == 2) w.renderScheduling().restart();
    });
    // An open flyby editor draws its field-of-view boxes for the frame the record now holds.
    connect(parallaxPanel, &ParallaxPanel::flybyFrameChanged, this, [this] {
        if (FlybyEditor* editor = w.flybyEditor())
            editor->setFlybyFrame(w.document().params.flybyFrameW, w.document().params.flybyFrameH);
    });
}

void ControlPanel::setGatedSectionsEnabled(bool on) {
    for (QWidget* section : imageGatedSections)
        if (section) section->setEnabled(on);
}

Document& ControlPanel::document() {
    return w.document();
}

bool ControlPanel::fillingFromRecord() const {
    return w.fillingFromRecord();
}

void ControlPanel::setFillingFromRecord(bool on) {
    w.setFillingFromRecord(on);
}

void ControlPanel::styleMutedLabel(QLabel* label, int px) const {
    w.styleMutedLabel(label, px);
}

std::vector<std::function<void()>>& ControlPanel::percentRefreshers() {
    return w.preferences().percentRefreshers();
}

void ControlPanel::inform(const QString& title, const QString& text) {
    if (informUser)
        informUser(title, text);
    else
        QMessageBox::information(&w, title, text, QMessageBox::Ok);
}

bool ControlPanel::starSeparationModelAvailable() const {
    const RenderPipeline& pipeline = w.renderPipeline();
    return pipeline.state().engines.starlessAvailable && pipeline.state().engines.starlessAvailable();
}
