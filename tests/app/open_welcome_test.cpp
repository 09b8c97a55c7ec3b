// The welcome page animates until the first image opens. Once the file has been decoded, the open's
// progress steps must not repaint the animated scene behind the modal dialog: each repaint of the
// scene costs more than the step it shows. A file that cannot be read leaves the page animating.
#include "window/MainWindow.h"
#include "window/SplashScreen.h"
#include "window_test.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Each time a progress dialog's bar is painted: its label, and whether the welcome page animates.
class StepsSeen : public QObject {
public:
    explicit StepsSeen(const SplashScreen* page) : page(page) {}
    std::vector<std::pair<QString, bool>> steps;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            if (auto* bar = qobject_cast<QProgressBar*>(watched))
                if (auto* dialog = qobject_cast<QProgressDialog*>(bar->parentWidget()))
                    steps.emplace_back(dialog->labelText(), page->isAnimating());
        return false;
    }

private:
    const SplashScreen* page;
};

class OpenWelcomeTest : public lvtest::WindowDirTest {};

TEST_F(OpenWelcomeTest, TheWelcomePageStopsAnimatingOnceTheImageIsDecoded) {
    struct Case {
        const char* name;
        bool readable;
    } const kCases[] = {{"a picture", true}, {"a damaged file", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        w.controls().informSeam() = [](const QString&, const QString&) {};
        w.documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
        const QString path = dir.filePath(QStringLiteral("%1.png").arg(c.readable ? "sky" : "broken"));
        if (c.readable) {
            QImage sky(160, 120, QImage::Format_RGB32);
            sky.fill(qRgb(20, 24, 40));
            ASSERT_TRUE(sky.save(path));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("\x89PNG\r\n\x1a\n broken");
        }
        w.documentPrompts().openFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
            return path;
        };
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_NE(w.welcome(), nullptr);
        ASSERT_TRUE(w.welcome()->isAnimating());

        StepsSeen seen(w.welcome());
        qApp->installEventFilter(&seen);
        w.openImage();
        qApp->removeEventFilter(&seen);
        EXPECT_EQ(w.imageLoaded(), c.readable);
        EXPECT_EQ(w.welcome()->isAnimating(), !c.readable);
        bool decoded = false;
        for (const auto& [label, animating] : seen.steps) {
            if (label == QStringLiteral("Preparing image...")) decoded = true;
            if (decoded) {
                EXPECT_FALSE(animating) << label.toStdString();
            }
        }
        EXPECT_EQ(decoded, c.readable);
    }
}

} // namespace
