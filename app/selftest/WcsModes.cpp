#include "selftest/WcsModes.h"

#include "selftest/SelftestReport.h"

#include "lv_wcs.h"

#include <cstdio>
#include <string>

int runWcsBuildMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    const std::string text = lve::wcsBuildSpike();
    const int status = text.find("PASS") != std::string::npos ? 0 : 1;

    // The check has run; an existing path is never overwritten: the text goes
    // to standard output as the engine wrote it, without a line end, and a
    // failed check still fails the mode.
    if (!lvReportPathOk(args.at(0), "wcsbuild")) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return status;
    }
    return lvWriteReportOrPrint(args.at(0), "wcsbuild", text + "\n", status);
}
