// Command-line modes that check the document layer without opening a window.
#pragma once

#include <QStringList>

// --selftest-recent: classification, cap, re-push, depth maps, pairs and migration of the recent-file
// lists in a settings store of its own. 0 when every check passed, else 1.
int runRecentMode(const QStringList& args);
