// The control panel beside the preview: its frame of five tabs. Each page has its own change callback
// that ends in onParamsChanged; the Stars tab is built in MainWindow_panel_stars.cpp, the
// Depth, Shaping, Parallax and Post tabs in MainWindow_panel_depth/_parallax/_post.cpp.
#include "window/MainWindow.h"
#include "window/panels/PostPanel.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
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
    int pageIndex = 0;
    for (const auto& page : pages) {
        QWidget* widget = nullptr;
        if (pageIndex == 4) {
            postPanel = new PostPanel(*this, tabs);
            connect(postPanel, &PostPanel::edited, this, &MainWindow::onParamsChanged);
            widget = postPanel;
        } else {
            widget = new QWidget(tabs);
            auto* layout = new QVBoxLayout(widget);
            const std::function<void()> changed = [this] { onParamsChanged(); };
            if (pageIndex == 0)
                buildStarsPage(widget, layout, changed);
            else if (pageIndex == 1)
                buildDepthPage(widget, layout);
            else if (pageIndex == 2)
                buildShapingPage(widget, layout);
            else
                buildParallaxPage(widget, layout);
            layout->addStretch(1);
        }
        // Each page scrolls, vertically only: opening sections never makes the window taller than the
        // screen, and the page keeps its width.
        auto* scroll = new QScrollArea(tabs);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(widget);
        scroll->setMinimumWidth(widget->minimumSizeHint().width() +
                                scroll->verticalScrollBar()->sizeHint().width());
        tabs->addTab(scroll, QString::fromLatin1(page.title));
        ++pageIndex;
    }
    for (int i = 0; i < tabs->count(); ++i) tabs->setTabToolTip(i, QString::fromLatin1(pages[i].tooltip));
    tabs->setCurrentIndex(1);
    refreshFlybyFrameBoxes();
    rootLayout->addWidget(tabs, 1);

    setImageGatedSectionsEnabled(false);
    // The record's defaults are the one source: the panel starts out showing the record, and from
    // then on each control writes its own field when the user changes it.
    showRecordInControls();
    connectParamBindings();
    return root;
}
