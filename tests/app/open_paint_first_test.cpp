// Opening an image through the Open command: the window paints the opened picture before the memory
// for the next star detection is readied (faulting it in meanwhile held up the first paint of a
// process for up to a second), and that memory is still readied a moment later, for every open.
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window_test.h"

#include <QAction>
#include <QEvent>
#include <QImage>
#include <QKeySequence>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

class OpenPaintFirstTest : public lvtest::WindowDirTest {};

// A star field of w x h pixels: faint noise and a few round stars, as an 8-bit PNG.
QString starField(const QString& path, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    uint32_t seed = 12345u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            double v = 20.0 + double(seed >> 28);
            for (int s = 0; s < 12; ++s) {
                const double cx = 17.0 + (s * 53) % (w - 30), cy = 15.0 + (s * 37) % (h - 30);
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                v += 220.0 * std::exp(-d2 / 4.5);
            }
            const int k = std::min(255, int(v));
            image.setPixel(x, y, qRgb(k, k, k));
        }
    EXPECT_TRUE(image.save(path));
    return path;
}

// Records how many warm-ups had run when the preview first painted a picture other than `before`.
class PaintWatch : public QObject {
public:
    PaintWatch(MainWindow& window, qint64 before) : w(window), shownBefore(before) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint && warmUpsAtPaint < 0 && w.preview()->shownKey() != shownBefore)
            warmUpsAtPaint = w.renderPipeline().state().counters.detectionWarmUps;
        return QObject::eventFilter(watched, e);
    }
    MainWindow& w;
    qint64 shownBefore;
    int warmUpsAtPaint = -1;
};

TEST_F(OpenPaintFirstTest, TheOpenedPictureIsPaintedBeforeTheNextDetectionsMemoryIsReadied) {
    MainWindow w;
    w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    w.documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
        return DocumentPrompts::Discard;
    };
    w.documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
    QString picked;
    w.documentPrompts().openFileName = [&picked](QWidget*, const QString&, const QString&, const QString&) {
        return picked;
    };
    w.resize(1200, 800);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QAction* open = nullptr;
    for (QAction* a : w.findChildren<QAction*>())
        if (a->shortcut() == QKeySequence(QKeySequence::Open)) open = a;
    ASSERT_NE(open, nullptr);

    struct Case {
        const char* name;
        int width, height;
    };
    const Case kCases[] = {
        {"the first image", 320, 240}, {"a larger one", 480, 320}, {"a smaller one", 200, 150}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        picked = starField(dir.filePath(QStringLiteral("%1.png").arg(c.width)), c.width, c.height);
        const int warmUps = w.renderPipeline().state().counters.detectionWarmUps;
        PaintWatch watch(w, w.preview()->shownKey());
        w.preview()->viewport()->installEventFilter(&watch);
        open->trigger();
        ASSERT_EQ(w.document().sourceImage.width, c.width);
        const auto warmedUp = [&] { return w.renderPipeline().state().counters.detectionWarmUps > warmUps; };
        EXPECT_TRUE(QTest::qWaitFor(warmedUp, 20000)) << "the warm-up ran";
        w.preview()->viewport()->removeEventFilter(&watch);
        ASSERT_FALSE(w.renderPipeline().state().detectionCache.empty()) << "the stars were found";
        EXPECT_EQ(watch.warmUpsAtPaint, warmUps) << "painted before the warm-up";
        EXPECT_EQ(w.renderPipeline().state().counters.detectionWarmUps, warmUps + 1)
            << "warmed up once after it";
    }
}

} // namespace
