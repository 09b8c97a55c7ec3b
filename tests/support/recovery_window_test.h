// A window test with autosave on whose window answers every question the way a test sets: save
// prompts discarded, warnings and recovery offers recorded, recovery answered with recoverAnswer.
// Header-only; include it from tests that link lvapp.
#pragma once

#include "documents/Autosave.h"
#include "window/MainWindow.h"
#include "window_test.h"

#include <QStringList>

#include <memory>

namespace lvtest {

class RecoveryWindowTest : public AutosaveWindowDirTest {
protected:
    std::unique_ptr<MainWindow> answeredWindow() {
        auto w = std::make_unique<MainWindow>();
        w->documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
            return DocumentPrompts::Discard;
        };
        w->documentPrompts().warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        w->documentPrompts().inform = [](QWidget*, const QString&, const QString&) {};
        w->documentCommands().askRecover = [this](QWidget*, const QString& text, const QString&) {
            offers << text;
            return recoverAnswer;
        };
        return w;
    }

    autosave::Answer recoverAnswer = autosave::Answer::Recover;
    QStringList warnings;
    QStringList offers;
};

} // namespace lvtest
