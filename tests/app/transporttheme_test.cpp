// The transport bar's Pause and Stop buttons are the window's transport buttons: the theme redraws
// their glyphs in its colours, and a paused playback keeps its Resume (play) glyph through a theme
// change.
#include "Theme.h"
#include "panel_widgets.h"
#include "window/MainWindow.h"
#include "window/PlaybackFlightController.h"
#include "window/TransportBar.h"
#include "window/commands/Toolbar.h"
#include "window_test.h"

#include <QAction>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Compares the icons on the window's buttons with glyphs drawn afresh in the expected colour,
// pixel by pixel.
class TransportThemeTest : public lvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so it has to be
        // checked before going on.
        if (HasFatalFailure()) return;
        ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Light);
    }
    // The manager outlives the window and the test, so a dark mode left behind would reach the
    // tests that follow.
    void TearDown() override {
        ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Light);
        WindowTest::TearDown();
    }
    static QImage picture(const QIcon& icon) { return icon.pixmap(22, 22).toImage(); }
    static QImage glyph(const char* name, bool dark) {
        // These two colours must equal the ones the window uses for its glyphs, or no picture will
        // match.
        return picture(
            glyphIcon(QString::fromLatin1(name), dark ? QColor(0xea, 0xea, 0xea) : QColor(0x30, 0x30, 0x33)));
    }
};

TEST_F(TransportThemeTest, TheThemeRedrawsTheBarsOwnButtons) {
    MainWindow w;
    ASSERT_NE(w.playbackFlights().transport(), nullptr);
    // The theme code redraws the buttons the controller hands out, so these have to be the very
    // objects shown in the bar and not copies.
    ASSERT_EQ(w.playbackFlights().transportPause(), w.playbackFlights().transport()->pauseButton());
    ASSERT_EQ(w.playbackFlights().transportStop(), w.playbackFlights().transport()->stopButton());
    EXPECT_EQ(picture(w.playbackFlights().transportPause()->icon()), glyph("pause", false));
    EXPECT_EQ(picture(w.playbackFlights().transportStop()->icon()), glyph("stop", false));

    // Parallax motion on a small picture, paused from the bar.
    lve::Image image(48, 32, 1);
    // Fills the three planes with a repeating pattern from 0 to 1; for c = 1 and i = 1 it is
    // 12/63, about 0.19.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 48 * 32; ++i) image.plane(c)[i] = float((i * 7 + c * 5) % 64) / 63.0f;
    w.document().sourceImage = image;
    w.document().sourceQImage = QImage(48, 32, QImage::Format_RGB888);
    w.document().sourceQImage.fill(Qt::gray);
    ++w.document().imageGeneration;
    // Checking the action starts the playback, which the click on the bar's button then pauses.
    lvtest::found<QAction>(w, "playWiggleAction")->setChecked(true);
    QTest::mouseClick(w.playbackFlights().transportPause(), Qt::LeftButton);
    ASSERT_TRUE(w.playbackFlights().paused());

    // The steps build on each other: the second one starts from the paused, dark state the first
    // one leaves.
    struct Step {
        const char* name;
        ThemeManager::Mode mode;
        bool stopFirst;
        const char* pauseGlyph;
    } const kSteps[] = {
        {"dark while paused", ThemeManager::Mode::Dark, false, "play"},
        {"light after a stop", ThemeManager::Mode::Light, true, "pause"},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        // The stop comes before the theme change, so the redraw finds playback no longer paused
        // and has to pick the pause glyph again.
        if (s.stopFirst) QTest::mouseClick(w.playbackFlights().transportStop(), Qt::LeftButton);
        ThemeManager::instance()->setModeTransient(s.mode);
        const bool dark = s.mode == ThemeManager::Mode::Dark;
        EXPECT_EQ(picture(w.playbackFlights().transportPause()->icon()), glyph(s.pauseGlyph, dark));
        EXPECT_EQ(picture(w.playbackFlights().transportStop()->icon()), glyph("stop", dark));
    }
    // Stopping from the bar also unchecks the action that started the playback.
    EXPECT_FALSE(lvtest::found<QAction>(w, "playWiggleAction")->isChecked());
}

} // namespace
