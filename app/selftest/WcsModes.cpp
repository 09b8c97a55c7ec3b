#include "selftest/WcsModes.h"

#include "selftest/SelftestReport.h"

#include "lv_wcs.h"

#include <QFile>

#include <cstdio>
#include <string>

int runWcsBuildMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    const std::string text = lve::wcsBuildSpike() + "\n";
    const int status = text.find("PASS") != std::string::npos ? 0 : 1;

    // The check has run; an existing path is never overwritten, the text goes
    // to standard output instead, and a failed check still fails the mode.
    const QString path = args.at(0);
    if (!lvReportPathOk(path, "wcsbuild")) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return status;
    }
    QFile report(path);
    const bool written = report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) &&
                         report.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
                         report.flush();
    if (!written) {
        // A verdict nobody can read is not a pass.
        std::fprintf(stderr, "wcsbuild: cannot write %s: %s\n", path.toLocal8Bit().constData(),
                     report.errorString().toLocal8Bit().constData());
        return 1;
    }
    return status;
}
