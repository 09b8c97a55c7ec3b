// The control-panel pages built alone, each on a stand-in host with no window: the record fields
// they register, their edited() signal, the requests they hand to the window and the choices they put
// back when the document cannot support them.
#include "window/MainWindow.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/PostPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include "panel_host.h"
#include "panel_widgets.h"
#include "window_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

// Adds nothing to WindowTest. Each test declares its stub host before the panel that refers to it,
// so the panel is destroyed first, and table tests build a fresh pair per case so that no recorded
// calls carry over.
class PanelsTest : public lvtest::WindowTest {};

// A label for failure traces and a factory. The factory returns a bare new widget without a
// parent, so the caller owns it; the tests put it straight into a unique_ptr.
struct PanelKind {
    const char* name;
    std::function<QWidget*(PanelHost&)> make;
};

// The order matters: AUserChangeIsOneEdit picks its factories by position, 0 for Stars to 4 for
// Post, so inserting or moving an entry would pair a key with the wrong panel.
const PanelKind kPanels[] = {
    {"Stars", [](PanelHost& h) -> QWidget* { return new StarsPanel(h); }},
    {"Depth", [](PanelHost& h) -> QWidget* { return new DepthPanel(h); }},
    {"Shaping", [](PanelHost& h) -> QWidget* { return new ShapingPanel(h); }},
    {"Parallax", [](PanelHost& h) -> QWidget* { return new ParallaxPanel(h); }},
    {"Post", [](PanelHost& h) -> QWidget* { return new PostPanel(h); }},
};

TEST_F(PanelsTest, EveryBoundFieldIsRegisteredByExactlyOnePanel) {
    // Kept outside the loop so that the counts add up over the panels; a key registered by two of
    // them ends at 2.
    std::map<std::string, int> owners;
    for (const PanelKind& kind : kPanels) {
        SCOPED_TRACE(kind.name);
        lvtest::PanelHostStub host;
        std::unique_ptr<QWidget> panel(kind.make(host));
        EXPECT_FALSE(host.bound.empty());
        // The other panels must hand the host at least one gated section; Post passes with an
        // empty list too.
        if (std::string(kind.name) != "Post") {
            EXPECT_FALSE(host.gated.empty()) << "sections wait for an image";
        }
        for (const auto& [key, control] : host.bound) {
            // Checked inside the loop because the panel, and its controls with it, is gone at the
            // end of the iteration.
            EXPECT_NE(control.data(), nullptr) << key;
            ++owners[key];
        }
    }
    for (const ParamBinding& row : ControlPanel::bindings()) {
        SCOPED_TRACE(row.key);
        // Indexing the map adds a missing key with count 0, so a row that no panel registered
        // fails here as 0 and a shared one as 2.
        EXPECT_EQ(owners[row.key], 1);
    }
    // Relies on the loop above having put each row's key into the map: what can still make the map
    // larger is a key that a panel registered without a row.
    EXPECT_EQ(owners.size(), ControlPanel::bindings().size()) << "a registered key without a binding row";
}

TEST_F(PanelsTest, AUserChangeIsOneEdit) {
    struct Case {
        const char* name;
        std::function<QWidget*(PanelHost&)> make;
        const char* key; // a check control of the panel
    };
    // One check box for each panel, because a single toggle is a single change and the expected
    // count is then exactly one.
    const Case kCases[] = {
        {"stars: split merged", kPanels[0].make, "starClusterSplit"},
        {"depth: invert", kPanels[1].make, "invertDepth"},
        {"shaping: floor auto", kPanels[2].make, "floorAuto"},
        {"parallax: swap eyes", kPanels[3].make, "swapEyes"},
        {"post: enable", kPanels[4].make, "postEnabled"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::PanelHostStub host;
        std::unique_ptr<QWidget> panel(c.make(host));
        // The text form of the signal is needed because the pointer is a plain QWidget, which has
        // no edited() member to point at.
        QSignalSpy edited(panel.get(), SIGNAL(edited()));
        auto* check = qobject_cast<QCheckBox*>(host.control(c.key));
        ASSERT_NE(check, nullptr);
        // toggle() changes the state whatever the default is; setting a fixed value could match
        // the current one and emit nothing.
        check->toggle();
        EXPECT_EQ(edited.count(), 1);
    }
}

TEST_F(PanelsTest, RealStarDepthAndSyntheticStarsNeedASkySolution) {
    struct Case {
        const char* name;
        bool solved;
        int wantModel;
        bool wantSynthetic;
        int wantBoxes;
    };
    const Case kCases[] = {
        {"no solution: put back with one explanation each", false, 2, false, 2},
        {"solved: kept", true, 3, true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::PanelHostStub host;
        // Set before the panel is built, so that both choices and the Locate button are judged
        // against the same state.
        host.document().wcs.valid = c.solved;
        StarsPanel panel(host);
        QSignalSpy choices(&panel, &StarsPanel::starChoicesChanged);
        // Model 3 needs the solution. Without one the combo falls back to 2 and the host records
        // one message; the synthetic box below is unchecked again and adds the second.
        lvtest::found<QComboBox>(panel, "starDepthModelCombo")->setCurrentIndex(3);
        lvtest::found<QGroupBox>(panel, "Synthetic real depth stars")->setChecked(true);
        EXPECT_EQ(lvtest::found<QComboBox>(panel, "starDepthModelCombo")->currentIndex(), c.wantModel);
        EXPECT_EQ(lvtest::found<QGroupBox>(panel, "Synthetic real depth stars")->isChecked(),
                  c.wantSynthetic);
        EXPECT_EQ(host.informed.size(), c.wantBoxes);
        // A lower bound, since putting a choice back may signal again on top of the two changes
        // made here.
        EXPECT_GE(choices.count(), 2) << "the window's overlay and status follow";
        // No window is shown, so isVisible() would be false in both cases; visibility relative to
        // the group tells whether the panel itself hides the button.
        EXPECT_EQ(lvtest::found<QPushButton>(panel, "locateInSkyButton")
                      ->isVisibleTo(lvtest::found<QGroupBox>(panel, "realDepthStarsGroup")),
                  !c.solved);
    }
}

TEST_F(PanelsTest, StarsPanelReadsItsDetectionSliders) {
    lvtest::PanelHostStub host;
    StarsPanel panel(host);
    lvtest::found<QSlider>(panel, "detectThresholdSlider")->setValue(45);
    lvtest::found<QSlider>(panel, "detectMinBrightnessSlider")->setValue(0);
    lvtest::found<QSlider>(panel, "detectMaxRadiusSlider")->setValue(12);
    lvtest::found<QSlider>(panel, "detectBackgroundSlider")->setValue(80);
    const lve::StarDetectParams p = panel.starDetectParams();
    // The threshold and background sliders count in tenths, so 45 reads as 4.5 and 80 as 8.0,
    // while the radius slider's 12 is taken as it stands.
    EXPECT_FLOAT_EQ(p.threshold, 4.5f);
    EXPECT_FLOAT_EQ(p.minBrightness, 0.0f);
    EXPECT_EQ(p.maxStarRadius, 12);
    EXPECT_FLOAT_EQ(p.backgroundScale, 8.0f);

    // A count of zero must still leave a usable slider, so the maximum stops at 1; 250 passes
    // through unchanged.
    panel.updateMaxStarsRange(0);
    EXPECT_EQ(lvtest::found<QSlider>(panel, "maxStarsSlider")->maximum(), 1) << "at least one";
    panel.updateMaxStarsRange(250);
    EXPECT_EQ(lvtest::found<QSlider>(panel, "maxStarsSlider")->maximum(), 250);
}

TEST_F(PanelsTest, ShapingButtonsAskTheWindow) {
    lvtest::PanelHostStub host;
    ShapingPanel panel(host);
    // The map buttons wait for a map.
    EXPECT_FALSE(lvtest::found<QPushButton>(panel, "viewDepthMapButton")->isEnabled());
    // The map goes straight into the stub's document, so the panel has to be told by the refresh
    // before its label and View button can follow.
    host.document().externalDepthMap = lve::Image(4, 3, 1);
    host.document().depthMapName = QStringLiteral("map.png");
    panel.refreshDepthMapLabel();
    EXPECT_EQ(lvtest::found<QLabel>(panel, "depthMapNameLabel")->text(), QStringLiteral("Current: map.png"));
    // A section's buttons work while the section is on.
    lvtest::found<QGroupBox>(panel, "External depth map")->setChecked(true);
    // Both sections and the map are prepared before the loop because click() does nothing on a
    // disabled button, and the count would stay 0.
    lvtest::found<QGroupBox>(panel, "Structure depth")->setChecked(true);

    struct Case {
        const char* button;
        void (ShapingPanel::*signal)();
    };
    const Case kCases[] = {
        {"View", &ShapingPanel::viewDepthMapRequested},
        {"Load...", &ShapingPanel::loadDepthMapRequested},
        {"Clear", &ShapingPanel::clearDepthMapRequested},
        {"Edit depth map...", &ShapingPanel::depthEditorRequested},
        {"Match object distance", &ShapingPanel::matchObjectDistanceRequested},
        {"Use this distance", &ShapingPanel::manualDistanceRequested},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.button);
        QPushButton* button = nullptr;
        // Found by visible text, so changing a caption means changing the table as well.
        for (QPushButton* b : panel.findChildren<QPushButton*>())
            if (b->text() == QLatin1String(c.button)) button = b;
        ASSERT_NE(button, nullptr);
        QSignalSpy asked(&panel, c.signal);
        button->click();
        EXPECT_EQ(asked.count(), 1);
    }
    // Return in the object box asks for the lookup too; the status line is found by its name.
    QSignalSpy lookup(&panel, &ShapingPanel::matchObjectDistanceRequested);
    // Emitted directly, since without a shown window there is no keyboard focus to send a real key
    // press to.
    emit lvtest::found<QLineEdit>(panel, "objectNameEdit")->returnPressed();
    EXPECT_EQ(lookup.count(), 1);
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("objectStatusLabel")),
              lvtest::found<QLabel>(panel, "objectStatusLabel"));
}

TEST_F(PanelsTest, ColourRowsAreAColourDepthEditNotARenderWhileFilling) {
    struct Case {
        const char* name;
        bool filling;
        int wantColourEdits;
    };
    const Case kCases[] = {{"by the user", false, 1}, {"from the record", true, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::PanelHostStub host;
        ShapingPanel panel(host);
        QSignalSpy colour(&panel, &ShapingPanel::colorDepthEdited);
        QSignalSpy edited(&panel, &ShapingPanel::edited);
        // Raised after construction, so it covers only the toggle below: the host then claims to
        // be filling controls from the record, and the row must stay silent.
        host.filling = c.filling;
        lvtest::colorRowEnable(panel, int(0))->toggle();
        EXPECT_EQ(colour.count(), c.wantColourEdits);
        EXPECT_EQ(edited.count(), 0);
        // The expectation follows the box's state, so the first row may start on or off, but it
        // does need the other rows to start off.
        EXPECT_EQ(panel.activeColorRows(), lvtest::colorRowEnable(panel, int(0))->isChecked() ? 1 : 0);
    }
}

TEST_F(PanelsTest, TheGlassesTintIsPreviewOnly) {
    struct Case {
        const char* name;
        bool filling;
        int wantTint;
    };
    const Case kCases[] = {{"by the user", false, 1}, {"from the record", true, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::PanelHostStub host;
        ParallaxPanel panel(host);
        QSignalSpy tint(&panel, &ParallaxPanel::tintCommitted);
        QSignalSpy edited(&panel, &ParallaxPanel::edited);
        host.filling = c.filling;
        // The reset signals even when no tint was set beforehand; only a host that is filling its
        // controls silences it.
        panel.resetAnaglyphTint();
        EXPECT_EQ(tint.count(), c.wantTint);
        EXPECT_EQ(edited.count(), 0) << "the tint is not part of the document";
    }
}

} // namespace
