// Window benchmarks answer the window's questions the same way: keep the session, discard unsaved
// work, say no, and swallow warnings, so no dialog ever waits for a user.
#pragma once

#include "documents/DocumentPrompts.h"
#include "window/MainWindow.h"

namespace lvbench {

inline void answerPrompts(MainWindow& w) {
    w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    w.documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
        return DocumentPrompts::Discard;
    };
    w.documentPrompts().askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
    w.documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
}

} // namespace lvbench
