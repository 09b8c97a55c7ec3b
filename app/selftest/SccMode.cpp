#include "selftest/SccMode.h"

#include "selftest/SelftestReport.h"

#include "lv_flyby_script.h"

#include <QFile>

#include <cstdio>
#include <string>

namespace {

// Every kind of line the rescaler meets: block lines with x/y keys among other
// keys, plain moves and pans, a comment, written text and a variable.
const char* const kScript = "path_start x=100 y=50 zoom=1.5\n"
                            "waypoint x=200 y=75 zoom=2*1.1\n"
                            "moveto 300 150 40\n"
                            "panl 20\n"
                            "pant 30\n"
                            "flyto 400.5 200 60 15\n"
                            "pan 10 20\n"
                            "# comment x=999 y=999\n"
                            "writeln \"x=1 y=2\"\n"
                            "$v = 100\n"
                            "moveto $v 250 40\n";

// Coordinates double; zooms, durations, comments, written text and variable
// names do not.
const char* const kExpected[] = {
    "path_start x=200 y=100 zoom=1.5",
    "waypoint x=400 y=150 zoom=2*1.1",
    "moveto 600 300 40",
    "panl 40",
    "pant 60",
    "flyto 801 400 60 15",
    "pan 20 40",
    "# comment x=999 y=999",
    "writeln \"x=1 y=2\"",
    "moveto $v 500 40",
};

} // namespace

int runSccMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    const std::string scaled = lve::scaleFlybyScriptCoords(kScript, 2.0, 2.0);
    bool pass = true;
    for (const char* expected : kExpected) {
        if (scaled.find(expected) == std::string::npos) {
            pass = false;
            break;
        }
    }
    const std::string text = scaled + "\n---\n" + (pass ? "ALL PASS" : "FAIL") + "\n";
    const int status = pass ? 0 : 1;

    // The checks have run; an existing path is never overwritten, the result
    // goes to standard output instead and the status still follows the checks.
    return lvWriteReportOrPrint(args.at(0), "scc", text, status);
}
