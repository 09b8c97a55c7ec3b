// The control panel beside the preview: its frame of five tabs, each a panel class of its own
// (window/panels/), and the connections from the panels' signals to the window. Every page's edited()
// ends in onParamsChanged.
#include "flybyedit/FlybyEditor.h"
#include "window/MainWindow.h"

#include "window/PlaybackFlightController.h"

#include "startools/StarToolsController.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/PostPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

QWidget* MainWindow::buildControlPanel() {
    auto* root = new QWidget(this);
    root->setMinimumWidth(20);
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(6, 6, 6, 6);
    auto* tabs = new QTabWidget(root);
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
    refreshFlybyFrameBoxes();
    refreshColorDepthStatus();
    rootLayout->addWidget(tabs, 1);

    setImageGatedSectionsEnabled(false);
    // The record's defaults are the one source: the panel starts out showing the record, and from
    // then on each control writes its own field when the user changes it.
    showRecordInControls();
    connectParamBindings();
    return root;
}

void MainWindow::connectPanels() {
    connect(starsPanel, &StarsPanel::edited, this, &MainWindow::onParamsChanged);
    connect(depthPanel, &DepthPanel::edited, this, &MainWindow::onParamsChanged);
    connect(shapingPanel, &ShapingPanel::edited, this, &MainWindow::onParamsChanged);
    connect(parallaxPanel, &ParallaxPanel::edited, this, &MainWindow::onParamsChanged);
    connect(postPanel, &PostPanel::edited, this, &MainWindow::onParamsChanged);

    connect(starsPanel, &StarsPanel::starChoicesChanged, this, &MainWindow::onStarChoicesChanged);
    connect(starsPanel, &StarsPanel::locateInSkyRequested, this, [this] { plateSolveImage(); });
    starsPanel->realDepthMessage = [this] { return pipeline.realDepthMessage; };
    parallaxPanel->addFlybyFrameStatus(m_playback->makeFlybyStatusLabel(parallaxPanel));

    connect(shapingPanel, &ShapingPanel::colorDepthEdited, this, &MainWindow::onColorDepthChanged);
    connect(shapingPanel, &ShapingPanel::viewDepthMapRequested, this, &MainWindow::viewDepthMap);
    connect(shapingPanel, &ShapingPanel::loadDepthMapRequested, this, &MainWindow::loadDepthMap);
    connect(shapingPanel, &ShapingPanel::clearDepthMapRequested, this, &MainWindow::clearDepthMap);
    connect(shapingPanel, &ShapingPanel::depthEditorRequested, this, &MainWindow::openDepthEditor);
    connect(shapingPanel, &ShapingPanel::matchObjectDistanceRequested, this,
            &MainWindow::matchObjectDistance);
    connect(shapingPanel, &ShapingPanel::manualDistanceRequested, this, &MainWindow::applyManualDistance);
    // A name edited by hand no longer names the object the distance chart shows.
    connect(shapingPanel, &ShapingPanel::objectNameEdited, this, [this] { m_starTools->clearChartObject(); });

    connect(parallaxPanel, &ParallaxPanel::tintCommitted, this, &MainWindow::onAnaglyphTintCommitted);
    // An open flyby editor draws its field-of-view boxes for the frame the record now holds.
    connect(parallaxPanel, &ParallaxPanel::flybyFrameChanged, this, [this] {
        if (FlybyEditor* editor = flybyEditor())
            editor->setFlybyFrame(doc.params.flybyFrameW, doc.params.flybyFrameH);
    });
}

void MainWindow::onAnaglyphTintCommitted() {
    if (renderTimer && !syncingUi && currentOutputMode() == 2) renderTimer->start(kRenderDebounceMs);
}
