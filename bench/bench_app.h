// An offscreen application for the window benchmarks, its settings, data, cache and state folders in a
// temporary folder that lives as long as the process.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

namespace lvbench {

inline QTemporaryDir& sandbox() {
    static QTemporaryDir dir;
    return dir;
}

// Creates the application once; name is the program name it reports, platform the Qt platform.
inline void ensureApp(const char* name, const char* platform = "offscreen") {
    if (QCoreApplication::instance()) return;
    const QString root = sandbox().path();
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, (root + QLatin1Char('/') + QLatin1String(var)).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", platform);
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorn Imaging"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumivista Studio bench"));
}

} // namespace lvbench
