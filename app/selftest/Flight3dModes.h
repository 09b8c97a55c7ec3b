// Command-line modes that check 3-D flights.
#pragma once

#include <QStringList>

// --selftest-flight3d <flight file>: reads a 3-D flight, writes it back, reads
// that text again and compares the two flights' settings, waypoints and
// expanded frames. Status 2 when the file cannot be read, 1 on a parse failure
// or any difference, else 0.
int runFlight3DSelfTest(const QStringList& args);
