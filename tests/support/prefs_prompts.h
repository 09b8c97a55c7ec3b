// Test fixture: answers for the Preferences window's file, folder and colour choosers. Every chooser
// returns the next queued answer (an empty text or invalid colour, as on Cancel, when none is left) and
// records the title it was asked with.
//
//   lvtest::ScriptedPrefsPrompts answers;
//   answers.files << "/tmp/x/gaia_lv.cat";
//   PreferencesDialog dialog(nullptr, answers.prompts());
#pragma once

#include "prefs/PrefsPrompts.h"

#include <QColor>
#include <QList>
#include <QStringList>

#include <memory>

namespace lvtest {

struct ScriptedPrefsPrompts {
    struct State {
        QStringList files;
        QStringList folders;
        QList<QColor> colors;
        QStringList titles;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    PrefsPrompts prompts() const {
        PrefsPrompts p;
        auto s = state;
        p.openFileName = [s](QWidget*, const QString& title, const QString&, const QString&) {
            s->titles << title;
            return s->files.isEmpty() ? QString() : s->files.takeFirst();
        };
        p.existingDirectory = [s](QWidget*, const QString& title, const QString&) {
            s->titles << title;
            return s->folders.isEmpty() ? QString() : s->folders.takeFirst();
        };
        p.color = [s](const QColor&, QWidget*, const QString& title) {
            s->titles << title;
            return s->colors.isEmpty() ? QColor() : s->colors.takeFirst();
        };
        return p;
    }
};

} // namespace lvtest
