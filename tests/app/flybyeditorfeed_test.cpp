// What the control panel hands a flyby editor that is already open: the flyby frame typed into the
// Width and Height boxes, chosen as a ratio or reset, and the parallax-motion angle and amplitude,
// all reaching the editor's canvas at once rather than at the next opening.
#include "flybyedit/FlybyCanvas.h"
#include "flybyedit/FlybyEditor.h"
#include "window/MainWindow.h"
#include "window/panels/ParallaxPanel.h"
#include "window_test.h"

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

class FlybyEditorFeedTest : public lvtest::WindowDirTest {
protected:
    // A 300 x 200 picture opened the way the user opens one, and the flyby editor opened on it.
    FlybyEditor* openOnPicture(MainWindow& w) {
        QImage image(300, 200, QImage::Format_RGB32);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) image.setPixel(x, y, qRgb(x % 256, y, (x + y) % 256));
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        EXPECT_TRUE(image.save(path));
        w.loadImageFromPath(path);
        w.openFlybyEditor();
        FlybyEditor* editor = w.flybyEditor();
        EXPECT_TRUE(editor && editor->isVisible());
        return editor;
    }
    // Replaces the text of box with text and presses Return, as the user does.
    static void type(QWidget* box, const QString& text) {
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }
};

TEST_F(FlybyEditorFeedTest, TheFrameReachesTheOpenEditor) {
    MainWindow w;
    FlybyEditor* editor = openOnPicture(w);
    ASSERT_NE(editor, nullptr);
    FlybyCanvas* canvas = editor->canvas;
    ASSERT_NE(canvas, nullptr);
    ParallaxPanel& panel = *w.parallaxTab();

    struct Case {
        const char* name;
        std::function<void()> act;
        int frameW, frameH; // as stored, 0 = the image's own size
    };
    const Case kCases[] = {
        {"width typed", [&] { type(panel.flybyFrameWidthSpin, QStringLiteral("120")); }, 120, 0},
        {"height typed", [&] { type(panel.flybyFrameHeightSpin, QStringLiteral("90")); }, 120, 90},
        {"width beyond the image", [&] { type(panel.flybyFrameWidthSpin, QStringLiteral("5000")); }, 0, 90},
        {"ratio 1:1, three entries down the list",
         [&] {
             for (int i = 0; i < 3; ++i) QTest::keyClick(panel.flybyFrameRatioCombo, Qt::Key_Down);
         },
         200, 0},
        {"reset to the image size",
         [&] {
             for (QPushButton* b : panel.findChildren<QPushButton*>())
                 if (b->text() == QStringLiteral("Reset to image size")) QTest::mouseClick(b, Qt::LeftButton);
         },
         0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(w.document().params.flybyFrameW, c.frameW);
        EXPECT_EQ(w.document().params.flybyFrameH, c.frameH);
        EXPECT_EQ(canvas->frameWidth, c.frameW);
        EXPECT_EQ(canvas->frameHeight, c.frameH);
    }
}

TEST_F(FlybyEditorFeedTest, ParallaxMotionAngleAndAmplitudeReachTheOpenEditor) {
    MainWindow w;
    FlybyEditor* editor = openOnPicture(w);
    ASSERT_NE(editor, nullptr);
    FlybyCanvas* canvas = editor->canvas;
    ASSERT_NE(canvas, nullptr);
    ParallaxPanel& panel = *w.parallaxTab();

    // Keys on the sliders: five steps of 0.1 down from the default 3.0, two pages of 10 degrees and
    // one degree up.
    for (int i = 0; i < 5; ++i) QTest::keyClick(panel.wiggleAmplitudeSlider, Qt::Key_Down);
    EXPECT_FLOAT_EQ(w.document().params.wiggleAmplitude, 2.5f);
    EXPECT_DOUBLE_EQ(canvas->defaultAmp, double(2.5f));
    QTest::keyClick(panel.wigglePathAngleSlider, Qt::Key_PageUp);
    QTest::keyClick(panel.wigglePathAngleSlider, Qt::Key_PageUp);
    QTest::keyClick(panel.wigglePathAngleSlider, Qt::Key_Up);
    EXPECT_FLOAT_EQ(w.document().params.wigglePathAngle, 21.0f);
    EXPECT_DOUBLE_EQ(canvas->defaultSway, 21.0);
    EXPECT_DOUBLE_EQ(canvas->defaultAmp, double(2.5f));
}

} // namespace
