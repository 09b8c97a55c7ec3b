// Test fixture: points the per-user settings store and the XDG data, config, cache and state folders
// at a fresh temporary folder for the lifetime of the object, so tests never read or change the
// user's real preferences, catalogs or glyphs. Restores the previous environment on destruction.
//
//   lvtest::ensureApp();                 // QApplication with the program's organisation/app names
//   lvtest::TempSettings settings;       // isolated store; QSettings() now writes below settings.root()
//   QSettings().setValue("cache/ramPercent", 95);
//
// Header-only so that any test executable can use it without linking anything more.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

namespace lvtest {

inline constexpr char kOrganisation[] = "Halvorn Imaging";
inline constexpr char kApplication[] = "Lumivista Studio";

// Creates the process's QApplication once (widgets need it; run under QT_QPA_PLATFORM=offscreen) and
// gives it the program's identity, which fixes where QSettings and the data folders point. The object
// is kept until exit on purpose: tests in one executable share it.
inline QApplication* ensureApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    static int argc = 1;
    static char arg0[] = "lvtest";
    static char* argv[] = {arg0, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* app = new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QLatin1String(kOrganisation));
    QCoreApplication::setApplicationName(QLatin1String(kApplication));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.1"));
    return app;
}

class TempSettings {
public:
    TempSettings() {
        QCoreApplication::setOrganizationName(QLatin1String(kOrganisation));
        QCoreApplication::setApplicationName(QLatin1String(kApplication));
        const QString base = m_dir.path();
        redirect("XDG_CONFIG_HOME", base + QStringLiteral("/config"));
        redirect("XDG_DATA_HOME", base + QStringLiteral("/data"));
        redirect("XDG_CACHE_HOME", base + QStringLiteral("/cache"));
        redirect("XDG_STATE_HOME", base + QStringLiteral("/state"));
        // Mesa would keep its shader cache below the cache folder, written from a thread of its own
        // that can still be writing while the folder is removed, leaving it behind.
        setEnv("MESA_SHADER_CACHE_DISABLE", QByteArrayLiteral("true"));
        pointSettingsAt(base + QStringLiteral("/config"));
    }

    ~TempSettings() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
        // Later stores (outside any fixture) go back to the user's usual configuration folder.
        const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
        pointSettingsAt(home.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : home);
    }

    TempSettings(const TempSettings&) = delete;
    TempSettings& operator=(const TempSettings&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // The temporary folder that holds everything; removed with the fixture.
    QString root() const { return m_dir.path(); }
    QString configDir() const { return root() + QStringLiteral("/config"); }
    QString dataDir() const { return root() + QStringLiteral("/data"); }
    // Where the native settings file of the program lands.
    QString settingsFile() const {
        return configDir() + QLatin1Char('/') + QLatin1String(kOrganisation) + QLatin1Char('/') +
               QLatin1String(kApplication) + QStringLiteral(".conf");
    }
    // The application's data folder (QStandardPaths::AppDataLocation) inside the temporary root.
    QString appDataDir() const {
        return dataDir() + QLatin1Char('/') + QLatin1String(kOrganisation) + QLatin1Char('/') +
               QLatin1String(kApplication);
    }

    // Sets or clears (nullopt) another environment variable for the fixture's lifetime.
    void setEnv(const char* name, std::optional<QByteArray> value) {
        save(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    void save(const char* name) {
        for (const auto& entry : m_saved)
            if (entry.first == name) return;
        std::optional<QByteArray> old;
        if (qEnvironmentVariableIsSet(name)) old = qgetenv(name);
        m_saved.emplace_back(QByteArray(name), std::move(old));
    }

    void redirect(const char* name, const QString& folder) {
        QDir().mkpath(folder);
        setEnv(name, folder.toLocal8Bit());
    }

    static void pointSettingsAt(const QString& folder) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    }

    QTemporaryDir m_dir;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

} // namespace lvtest
