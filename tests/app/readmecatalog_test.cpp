// The README's star-catalog commands, run as written: the commands of the "A star catalog" section
// are read from README.md and run one by one by the shell from a fresh folder that sees the
// repository's scripts and engine sources, with the per-user data folder (XDG_DATA_HOME, HOME)
// redirected. The package line is checked instead of run: scripts/install-deps installs that package
// and it is installed here. At the end the program finds the installed catalog as its base and
// plate-solving catalog, and the file holds the Tycho-2 stars. A script or table that moves breaks
// this test, not the user.
#include "AppSettings.h"
#include "lv_catalog.h"
#include "window_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <vector>

namespace {

const QString kSource = QStringLiteral(LV_SOURCE_DIR);

// The shell commands of the README section with this title: the lines of its first ```sh block,
// comments and blank lines dropped.
QStringList readmeCommands(const QString& section) {
    QFile file(kSource + QStringLiteral("/README.md"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QStringList commands;
    bool inSection = false, inBlock = false;
    for (const QString& raw : lines) {
        if (raw.startsWith(QLatin1String("## "))) {
            if (inSection) break;
            inSection = raw.mid(3).trimmed() == section;
            continue;
        }
        if (!inSection) continue;
        if (raw.trimmed().startsWith(QLatin1String("```"))) {
            if (inBlock) break;
            inBlock = raw.trimmed() == QLatin1String("```sh");
            continue;
        }
        if (!inBlock) continue;
        const QString line = raw.section(QLatin1Char('#'), 0, 0).trimmed();
        if (!line.isEmpty()) commands << line;
    }
    return commands;
}

bool packageInstalled(const QString& package) {
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), package});
    return dpkg.waitForFinished(30000) && dpkg.readAllStandardOutput().contains("install ok installed");
}

bool installDepsNames(const QString& package) {
    QFile file(kSource + QStringLiteral("/scripts/install-deps"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const QRegularExpression word(QStringLiteral("(^|\\s)") + QRegularExpression::escape(package) +
                                  QStringLiteral("(\\s|$)"));
    return QString::fromUtf8(file.readAll()).contains(word);
}

class ReadmeCatalogTest : public lvtest::WindowTest {};

TEST_F(ReadmeCatalogTest, TheReadmesCatalogCommandsBuildAndInstallTheCatalogTheProgramFinds) {
    const QStringList commands = readmeCommands(QStringLiteral("A star catalog"));
    ASSERT_GE(commands.size(), 3) << "the section's command block";

    // A folder like a checkout's root: the commands name scripts/ and the script finds the bright-star
    // table through its own place in the tree.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    for (const char* part : {"scripts", "engine"})
        ASSERT_TRUE(QFile::link(kSource + QLatin1Char('/') + QLatin1String(part),
                                work.filePath(QLatin1String(part))));
    // "python3" is the system's, which has numpy (a per-user one may depend on the HOME moved below).
    ASSERT_TRUE(QDir().mkpath(work.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QFile::link(QStringLiteral(LV_PYTHON3), work.filePath(QStringLiteral("bin/python3"))));
    ASSERT_TRUE(QDir().mkpath(work.filePath(QStringLiteral("home"))));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"),
               work.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), qEnvironmentVariable("XDG_DATA_HOME")); // the test's own

    int run = 0;
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("apt-get") && words.value(1) == QLatin1String("install")) {
            for (const QString& package : words.mid(2)) {
                EXPECT_TRUE(installDepsNames(package))
                    << "scripts/install-deps installs " << package.toStdString();
                EXPECT_TRUE(packageInstalled(package))
                    << package.toStdString() << " (run scripts/install-deps)";
            }
            continue;
        }
        QProcess shell;
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(work.path());
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        ASSERT_TRUE(shell.waitForFinished(600000)) << "still running after ten minutes";
        const std::string output = shell.readAll().toStdString();
        ASSERT_EQ(shell.exitStatus(), QProcess::NormalExit) << output;
        ASSERT_EQ(shell.exitCode(), 0) << output;
        ++run;
    }
    EXPECT_GE(run, 2) << "build and install";

    // The program's own lookup finds what the commands installed.
    const QString installed = QDir(appcfg::userCatalogDir()).filePath(QStringLiteral("gaia_lv.cat"));
    ASSERT_TRUE(QFileInfo(installed).isFile()) << installed.toStdString();
    EXPECT_TRUE(installed.startsWith(qEnvironmentVariable("XDG_DATA_HOME"))) << "the redirected folder";
    EXPECT_EQ(appcfg::gaiaCatalogResolved(), installed);
    EXPECT_EQ(appcfg::solveCatalogResolved(), installed);

    lve::GaiaCatalog catalog;
    std::string error;
    ASSERT_TRUE(catalog.open(installed.toStdString(), &error)) << error;
    EXPECT_GT(catalog.totalRows(), 1500000u) << "the Tycho-2 stars of the index";
    // Alcyone in the Pleiades (V 2.9), with the distance of the bright-star table (Hipparcos, ~120 pc).
    std::vector<lve::GaiaRow> rows;
    ASSERT_TRUE(catalog.cone(56.871, 24.105, 0.05, 3.5, rows, &error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GT(rows[0].distance, 90.0);
    EXPECT_LT(rows[0].distance, 160.0);
}

} // namespace
