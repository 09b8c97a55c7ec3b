// The check behind --selftest-flybyopen: how long opening the flyby editor takes on a loaded project,
// and that the opening reuses the depth map instead of rebuilding it.
#include "selftest/WindowChecks.h"
#include "window/MainWindow.h"

#include "flybyedit/FlybyEditor.h"

#include <QElapsedTimer>

namespace {

QString yesNo(bool on) {
    return on ? QStringLiteral("YES") : QStringLiteral("NO");
}

} // namespace

// The order matters: the project is loaded, the depth map is built, and only then is the editor
// opened, so the opening is timed with the depth already asked for. Status 1 means that no image
// was loaded; the timings and the cache findings appear in the report only. A null report is
// allowed.
int checkFlybyOpen(MainWindow& w, const QString& projectPath, QString* report) {
    QString text;
    QElapsedTimer clock;
    // restart() returns the elapsed time and starts the next interval, so each call covers the
    // time since the clock was last restarted.
    const auto ms = [&clock] { return QString::number(clock.restart()); };
    // Warm needs both a usable depth map and a stored key equal to the one the pipeline gives now;
    // a usable map under an older key counts as cold.
    const auto depthWarm = [&w] {
        return w.renderPipeline().state().finalDepth.usable() &&
               w.renderPipeline().state().finalDepthKey == w.renderPipeline().finalStageKey();
    };
    clock.start();
    w.loadProjectFile(projectPath);
    text += QStringLiteral("  load project ................. %1 ms\n").arg(ms());
    if (!w.imageLoaded()) {
        text += QStringLiteral("  FAIL: no source\n");
        if (report) *report += text;
        return 1;
    }
    text += QStringLiteral("  source %1x%2, stars=%3\n")
                .arg(w.document().sourceImage.width)
                .arg(w.document().sourceImage.height)
                .arg(w.renderPipeline().state().stars.size());
    text += QStringLiteral("  depth cache warm after load .. %1   (depthInUse=%2, view=%3)\n")
                .arg(yesNo(depthWarm()), w.depthInUse() ? QStringLiteral("yes") : QStringLiteral("no"))
                .arg(w.currentOutputView());
    // Keeps the time spent on the report lines above out of the depth build.
    clock.restart();
    w.cachedDepth();
    text += QStringLiteral("\n  [warm-first scenario]\n");
    text +=
        QStringLiteral("  build depth up front ......... %1 ms   cached=%2\n").arg(ms(), yesNo(depthWarm()));
    // Taken before the opening; an equal key afterwards means the opening changed nothing the
    // depth map is keyed on.
    const uint64_t key = w.renderPipeline().finalStageKey();
    clock.restart();
    w.openFlybyEditor();
    text += QStringLiteral("  openFlybyEditor() TOTAL ...... %1 ms\n").arg(ms());
    text += QStringLiteral("  depth key changed by open? ... %1\n")
                .arg(key == w.renderPipeline().finalStageKey()
                         ? QStringLiteral("NO - so cachedDepth() is a lookup, no rebuild")
                         : QStringLiteral("YES - IT WOULD REBUILD"));
    text += QStringLiteral("  depth still cached after open  %1\n").arg(yesNo(depthWarm()));
    clock.restart();
    const lve::Image& depth = w.cachedDepth();
    text += QStringLiteral("    cachedDepth() (warm) ....... %1 ms   (%2x%3)\n")
                .arg(ms())
                .arg(depth.width)
                .arg(depth.height);
    w.structureDepthMarker();
    text += QStringLiteral("    structureDepthMarker() ..... %1 ms\n").arg(ms());
    std::vector<float> histogram;
    w.renderPipeline().depthMapHistogram(histogram, 64);
    text += QStringLiteral("    depthMapHistogram() ........ %1 ms\n").arg(ms());
    w.syncFlybyOccupancy();
    text += QStringLiteral("    syncFlybyOccupancy() (warm)  %1 ms\n").arg(ms());
    if (FlybyEditor* editor = w.flybyEditor()) editor->hide();
    if (report) *report += text;
    return 0;
}
