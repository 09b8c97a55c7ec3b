// While classical detection runs on the user-interface thread, the open's progress dialog goes on
// painting: a photograph opened through the Open command shows "Detecting stars..." at percents
// that rise from the star stage's 64 to the depth cues' 72, painted in that order. The photograph
// comes from the installed stellarium-data package, or, without it, a star field written to disk.
#include "QtBridge.h"
#include "pipeline_probe.h"
#include "real_sky.h"
#include "render_settle.h"
#include "star_field.h"
#include "window/MainWindow.h"
#include "window_test.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// What the progress dialogs paint: the label and the value each time a dialog's bar is painted.
class PaintedProgress : public QObject {
public:
    std::vector<std::pair<QString, int>> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            if (auto* bar = qobject_cast<QProgressBar*>(watched))
                if (auto* dialog = qobject_cast<QProgressDialog*>(bar->parentWidget()))
                    painted.emplace_back(dialog->labelText(), bar->value());
        return false;
    }
};

class DetectionProgressTest : public lvtest::WindowDirTest {
protected:
    QString photograph() {
        const QString real = QString::fromLatin1(lvtest::kRealSkyPhotos) + QStringLiteral("n7000.png");
        if (QFileInfo::exists(real)) return real;
        lvtest::StarFieldSpec plan;
        plan.width = 900;
        plan.height = 600;
        plan.kind = 1;
        plan.count = 1500;
        plan.minAmplitude = 0.05;
        plan.maxSigma = 3.0;
        plan.background = 0.06;
        plan.cloudAmplitude = 0.3;
        plan.clouds = 5;
        const QString path = dir.filePath(QStringLiteral("field.png"));
        EXPECT_TRUE(lve_qt::toQImage(lvtest::makeStarField(plan).image).save(path));
        return path;
    }
};

TEST_F(DetectionProgressTest, OpeningAPhotographPaintsDetectionProgressInOrderToTheWhole) {
    MainWindow w;
    lvtest::pipelineState(w.renderPipeline()).engines.starlessAvailable = [] { return false; };
    lvtest::pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return false; };
    w.controls().informSeam() = [](const QString&, const QString&) {};
    const QString path = photograph();
    w.documentPrompts().openFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
        return path;
    };
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    PaintedProgress seen;
    qApp->installEventFilter(&seen);
    const int detections = w.renderPipeline().state().counters.classicalDetections;
    w.openImage();
    qApp->removeEventFilter(&seen);
    ASSERT_TRUE(w.imageLoaded());
    ASSERT_EQ(w.renderPipeline().state().counters.classicalDetections, detections + 1);
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());

    // The detection's steps as painted, each percent once.
    std::vector<int> detecting;
    for (const auto& [label, value] : seen.painted)
        if (label == QStringLiteral("Detecting stars...") && (detecting.empty() || detecting.back() != value))
            detecting.push_back(value);
    ASSERT_FALSE(detecting.empty()) << "the detection's step was never painted";
    EXPECT_EQ(detecting.front(), 64);
    EXPECT_EQ(detecting.back(), 72) << "the last step painted is the whole detection";
    EXPECT_GE(detecting.size(), 6u) << "painted while detection runs, not only at its start";
    for (size_t i = 1; i < detecting.size(); ++i) EXPECT_GT(detecting[i], detecting[i - 1]) << i;
    // The open's steps around it keep their order: the detection before the depth cues.
    size_t lastDetecting = 0, firstDepth = seen.painted.size();
    for (size_t i = 0; i < seen.painted.size(); ++i) {
        if (seen.painted[i].first == QStringLiteral("Detecting stars...")) lastDetecting = i;
        if (seen.painted[i].first.startsWith(QStringLiteral("Building depth map")) &&
            firstDepth == seen.painted.size())
            firstDepth = i;
    }
    EXPECT_LT(lastDetecting, firstDepth);
    lvtest::settleRenders(w, 60000);
}

} // namespace
