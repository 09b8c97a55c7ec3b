/*
 * Builds the flight scripts that the 3-D checks share and puts a hidden window into the state they
 * start from. One template fixes the camera start, scene and render settings, and each script
 * varies only the particle count and the waypoint.
 */
#include "selftest/Preview3DChecks.h"
#include "window/MainWindow.h"

namespace preview3d {

namespace {

// Both values go in through one arg() call, so a percent sign inside the waypoint is not taken for
// a placeholder.
QString flight(const QString& particles, const QString& waypoint) {
    return QStringLiteral("path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0.1 fov=55\n"
                          "scene depth_scale=0.35 star_depth_scale=1.6 ref_dist=0.96 particles=%1\n"
                          "render structure_3d=0.2 thickness=0.1 samples=2 cloud_size=1.1 star_max_scale=3\n"
                          "path_begin hold=0\n"
                          "%2\n"
                          "path_end\n")
        .arg(particles, waypoint);
}

} // namespace

QString flightG(int particles) {
    return flight(QString::number(particles),
                  QStringLiteral("  waypoint pos=0,0,-0.55 look=0,0,0.2 frames=48 ease=linear"));
}

QString flightS() {
    return flight(QStringLiteral("400000"),
                  QStringLiteral("  waypoint pos=0,0,-0.6 look=0,0,0.2 frames=2 ease=linear"));
}

QString flightL() {
    return flightG(400000);
}

bool commonStart(MainWindow& w, const QString& path, const QString& flightText, QString* report) {
    w.loadImageFromPath(path);
    const lve::Image& source = w.document().sourceImage;
    // Success is judged by the image the document now holds; nothing further is touched when a
    // dimension is zero.
    if (source.width < 1 || source.height < 1 || source.channels < 1) {
        if (report) *report += QStringLiteral("  could not load %1\n").arg(path);
        return false;
    }
    w.document().flybyScript = flightText;
    w.rebuildFlybyPath();
    w.rebuildWiggleCache();
    w.ensureScene3D();
    return true;
}

} // namespace preview3d
