// The check behind --selftest-occupancy on a real photograph (the Trifid Nebula of stellarium-data):
// it passes on the window as it is, and it names the fault when a document change leaves the flyby
// editor open or a colour-depth row rebuilds the depth map without "Apply to preview".
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/FlybyEditorsController.h"
#include "selftest/WindowChecks.h"
#include "window/MainWindow.h"
#include "window/panels/ShapingPanel.h"
#include "window_test.h"

#include <QEvent>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kPhoto = QStringLiteral("/usr/share/stellarium/nebulae/default/m20.png");

// Shows its widget again whenever it is hidden: an editor that a document change cannot close.
class StaysShown : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            if (auto* widget = qobject_cast<QWidget*>(watched)) widget->show();
        return false;
    }
};

class OccupancyCheckTest : public lvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        if (!QFileInfo::exists(kPhoto)) GTEST_SKIP() << "stellarium-data is not installed";
    }
    static void unattended(MainWindow& w) {
        w.documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
            return DocumentPrompts::Discard;
        };
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        w.documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
        w.controls().informSeam() = [](const QString&, const QString&) {};
    }
};

TEST_F(OccupancyCheckTest, NamesTheFaultItIsThereFor) {
    StaysShown staysShown;
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> breakIt;
        QStringList messages; // each a whole line of the report
    };
    const Case kCases[] = {
        {"intact", [](MainWindow&) {}, {}},
        {"the flyby editor survives a document change",
         [&](MainWindow& w) {
             w.flybyEditing().ensureFlybyEditor();
             w.flybyEditor()->installEventFilter(&staysShown);
         },
         {QStringLiteral("  the flyby editor stayed open across a document change")}},
        {"a colour row renders on its own",
         [](MainWindow& w) {
             QObject::connect(w.shapingTab(), &ShapingPanel::colorDepthEdited, &w, [&w] { w.renderNow(); });
         },
         {QStringLiteral("  a color-depth control rebuilt the depth map on its own")}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        unattended(w);
        c.breakIt(w);
        QString report;
        const int failures = checkOccupancy(w, kPhoto, &report);
        const QStringList lines = report.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (c.messages.isEmpty()) {
            EXPECT_EQ(failures, 0) << report.toStdString();
        } else {
            EXPECT_GE(failures, c.messages.size()) << report.toStdString();
        }
        for (const QString& message : c.messages)
            EXPECT_TRUE(lines.contains(message)) << report.toStdString();
    }
}

} // namespace
