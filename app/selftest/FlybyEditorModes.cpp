/*
 * Drives the flyby editor, its plan view and its canvas from the command line and reports through
 * text and an exit status. Most modes follow one path: file text goes into an editor, comes back
 * through fullScript, and is compared as text or, for 3-D flights, parsed again and compared field
 * by field. Failures are counted rather than ending the run at the first one, except where a
 * failed read or parse leaves nothing to compare. The stages of the 3-D mode share one editor, so
 * the file's text is loaded again after each panel check, before the next stage begins.
 */
#include "selftest/FlybyEditorModes.h"

#include "documents/ProjectFile.h"
#include "editing/UndoStack.h"
#include "flybyedit/FlybyEditor.h"
#include "lv_flight3d.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Text mode turns CRLF into LF, so the line splitting and comparisons below deal with a single
// newline character. An empty file is a success with an empty text; on failure the caller's text
// keeps its former value.
bool readText(const QString& path, QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    text = QString::fromUtf8(f.readAll());
    return true;
}

// The editor the modes test: a 400 x 200 backdrop for a 4000 x 2000 image, the text loaded as from a file.
std::unique_ptr<FlybyEditor> testEditor(const QString& text) {
    // Without a parent widget the unique_ptr is the sole owner, and the editor is destroyed when
    // the caller's scope ends.
    auto editor = std::make_unique<FlybyEditor>(nullptr);
    editor->setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    editor->setScriptText(text, true);
    return editor;
}

// The array returned is a temporary, so u8(x).constData() is valid only until the end of the full
// expression. That is enough for an argument of one print call, but the pointer must not be
// stored.
QByteArray u8(const QString& s) {
    return s.toUtf8();
}

// Counts separators plus one, so a final newline adds a line: "a\nb\n" gives 3, and an empty text
// gives 1.
int lineCount(const QString& s) {
    return int(s.split(QLatin1Char('\n')).size());
}

// A line counts when its first non-blank character is #; a # that follows a command on the same
// line does not.
int commentLines(const QString& s) {
    int n = 0;
    for (const QString& line : s.split(QLatin1Char('\n')))
        if (line.trimmed().startsWith(QLatin1Char('#'))) ++n;
    return n;
}

// sendEvent delivers the key before it returns and needs no running event loop, so callers can
// read the edited script straight afterwards. It does not take ownership, which is why the event
// may live on the stack.
void sendDelete(QWidget* w) {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Starts from a fresh path so that nothing from an earlier parse reaches the later comparisons.
// The byte array is a named local because the string_view only points into it and it has to
// outlive the call.
bool parse(const QString& text, lve::Flight3DPath& path, std::string& error) {
    path = lve::Flight3DPath();
    const QByteArray b = text.toUtf8();
    return lve::parseFlight3DPath(std::string_view(b.constData(), size_t(b.size())), path, &error);
}

size_t frameCount(const lve::Flight3DPath& p) {
    std::vector<lve::Camera3D> cameras;
    lve::expandFlight3DPath(p, cameras, nullptr);
    return cameras.size();
}

// Prints a labelled difference of two texts; 1 when they differ.
int compareText(const char* label, const std::string& a, const std::string& b) {
    if (a == b) return 0;
    std::fprintf(stderr, "  %s differs:\n    in  [%s]\n    out [%s]\n", label, a.c_str(), b.c_str());
    return 1;
}

} // namespace

int runPlanViewMode(const QStringList&) {
    FlybyPlanView view;
    QString report;
    const int failures = view.selftestZoomAndDrag(&report);
    if (failures != 0) std::fputs(u8(report).constData(), stderr);
    std::printf("planview: zoom / Fit / drag framing %s\n", failures == 0 ? "OK" : "FAILED");
    return failures == 0 ? 0 : 1;
}

// An unreadable file counts as one failure and the loop goes on; a readable one adds as many
// failures as its editor reports. With no files the sum stays zero and the result is OK.
int runUndoFlybyMode(const QStringList& args) {
    int total = 0;
    for (const QString& path : args) {
        QString text;
        if (!readText(path, text)) {
            std::fprintf(stderr, "cannot read %s\n", u8(path).constData());
            ++total;
            continue;
        }
        // A new editor for each file, so no editor state carries over from the file before.
        auto editor = testEditor(text);
        QString report;
        const int failures = editor->selftestUndoRedo(&report);
        const QByteArray name = u8(QFileInfo(path).fileName());
        if (failures == 0) {
            std::printf("  %-34s undo/redo OK\n", name.constData());
        } else {
            std::fprintf(stderr, "  %s:\n%s", name.constData(), u8(report).constData());
            total += failures;
        }
    }
    std::printf("undo-flyby: %s\n", total == 0 ? "OK" : "FAILED");
    std::fflush(stdout);
    return total == 0 ? 0 : 1;
}

// Compares the editor's first output with its second, not with the file. A script that the editor
// rewrites on loading still passes, provided the rewritten text comes back unchanged.
int runScriptIdentityMode(const QStringList& args) {
    int failures = 0;
    for (const QString& path : args) {
        QString text;
        if (!readText(path, text)) {
            std::fprintf(stderr, "cannot read %s\n", u8(path).constData());
            ++failures;
            continue;
        }
        auto editor = testEditor(text);
        const QString first = editor->fullScript();
        editor->setScriptText(first, true);
        const QString second = editor->fullScript();
        const QByteArray name = u8(QFileInfo(path).fileName());
        if (first == second) {
            std::printf("  %-34s identity OK (%d lines)\n", name.constData(), lineCount(first));
            continue;
        }
        ++failures;
        std::fprintf(stderr, "  %s: NOT an identity\n", name.constData());
        const QStringList a = first.split(QLatin1Char('\n'));
        const QStringList b = second.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
            const QString x = i < a.size() ? a.at(i) : QString();
            const QString y = i < b.size() ? b.at(i) : QString();
            if (x != y)
                std::fprintf(stderr, "    line %d:\n      1st [%s]\n      2nd [%s]\n", int(i + 1),
                             u8(x).constData(), u8(y).constData());
        }
    }
    std::printf("scriptidentity: %s\n", failures == 0 ? "OK" : "FAILED");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

// Needs both arguments, input then report path, since at() requires a valid index. If the report
// cannot be opened, the checks still run and the status alone carries the result.
int runFlybyParseMode(const QStringList& args) {
    QFile report(args.at(1));
    const bool open = report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    auto write = [&](const QString& s) {
        if (open) report.write(s.toUtf8());
    };
    const QString input = args.at(0);
    QString script;
    // The suffix alone, in either case, decides how the input is read: a project gives its stored
    // script, anything else is taken as script text.
    if (input.endsWith(QLatin1String(".lvproj"), Qt::CaseInsensitive)) {
        lvproj::Project project;
        QString error;
        if (!lvproj::load(input, project, &error)) {
            write(QStringLiteral("FAIL load: ") + error + QLatin1Char('\n'));
            return 2;
        }
        script = project.flybyScript;
    } else if (!readText(input, script)) {
        write(QStringLiteral("FAIL open script\n"));
        return 2;
    }
    write(QStringLiteral("input script: %1 chars\n>>>\n").arg(script.size()) + script +
          QStringLiteral("\n<<<\n"));
    FlybyEditor editor(nullptr);
    // A QImage built from a size has uninitialised pixels, so it is filled before use. Here the
    // backdrop is as large as the image it stands for, whereas testEditor uses a tenth of the
    // size.
    QImage black(2624, 4096, QImage::Format_RGB888);
    black.fill(Qt::black);
    editor.setBackdrop(black, 2624, 4096);
    editor.setScriptText(script, false);
    const QString out = editor.fullScript();
    write(QStringLiteral("fullScript() after parse: %1 chars\n>>>\n").arg(out.size()) + out +
          QStringLiteral("\n<<<\n"));
    // Looks for the two words only, so it shows that the path block survived, not that its values
    // did.
    if (out.contains(QLatin1String("path_start")) && out.contains(QLatin1String("waypoint"))) {
        write(QStringLiteral("PARSE OK (round-trip retained the path)\n"));
        return 0;
    }
    write(QStringLiteral("PARSE LOST THE PATH (fullScript has no path_start/waypoint)\n"));
    return 1;
}

// Requires the file as its first argument. The flight parsed straight from the file, first, stays
// the reference to the end; second is parsed from the editor's output and describes what the
// editor holds before any edit.
int runFlyby3DEditSelfTest(const QStringList& args) {
    const QString path = args.at(0);
    QString text;
    if (!readText(path, text)) {
        std::fprintf(stderr, "flyby3dedit: cannot read %s\n", u8(path).constData());
        return 2;
    }
    lve::Flight3DPath first, second;
    std::string error;
    // Parsed before an editor exists, so a file that is malformed by itself is told apart from one
    // the editor spoils.
    if (!parse(text, first, error)) {
        std::fprintf(stderr, "flyby3dedit: parse failed: %s\n", error.c_str());
        return 1;
    }
    auto editor = testEditor(text);
    const QString out = editor->fullScript();
    const int cin = commentLines(text), cout = commentLines(out);
    // A changed comment count is printed for information only; the regions compared below are what
    // count towards the status.
    if (cin != cout)
        std::fprintf(stderr, "  comment lines: %d in -> %d out (%d LOST)\n", cin, cout, cin - cout);
    std::printf("flyby3dedit: text %d lines -> %d, comments %d -> %d\n", lineCount(text), lineCount(out), cin,
                cout);
    if (!parse(out, second, error)) {
        std::fprintf(stderr, "flyby3dedit: the editor produced something that does not parse: %s\n%s\n",
                     error.c_str(), u8(out).constData());
        return 1;
    }
    int total = 0;
    total += compareText("regionA (free-form before the block)", first.codeBefore, second.codeBefore);
    total += compareText("regionB (free-form after the block)", first.codeAfter, second.codeAfter);
    if (first.waypoints.size() != second.waypoints.size()) {
        std::fprintf(stderr, "  waypoint count %zu -> %zu\n", first.waypoints.size(),
                     second.waypoints.size());
        ++total;
    }
    // The absolute tolerance leaves room for numbers that were written as decimal text and read
    // back: 0.5 against 0.5000004 passes, 0.5 against 0.50001 does not.
    auto differs = [](double a, double b) { return std::abs(a - b) > 1e-6; };
    if (differs(first.render.structure3d, second.render.structure3d) ||
        differs(first.scene.depthScale, second.scene.depthScale) ||
        differs(first.scene.starDepthScale, second.scene.starDepthScale) ||
        differs(first.starPlane, second.starPlane)) {
        std::fprintf(stderr, "  scene / render settings changed\n");
        ++total;
    }
    const size_t frames1 = frameCount(first), frames2 = frameCount(second);
    if (frames1 != frames2) {
        std::fprintf(stderr, "  frame count %zu -> %zu\n", frames1, frames2);
        ++total;
    }

    const int n = int(second.waypoints.size());
    // Asks for the partial flight around each selection, including 0. The range is half-open and
    // clipped at both ends: with n = 5, sel 0 gives [0, 2), sel 3 gives [2, 5) and sel 5 gives [4,
    // 5). With n = 0 the single pass expects an empty window.
    for (int sel = 0; sel <= n; ++sel) {
        const int a = std::max(sel, 1);
        const int from = a - 1;
        const int to = std::min(sel + 2, n);
        const lve::Flight3DPath window = editor->windowed3dPath(from, to);
        if (int(window.waypoints.size()) != to - from) {
            std::fprintf(stderr, "  window(sel=%d) has %zu waypoints, expected %d\n", sel,
                         window.waypoints.size(), to - from);
            ++total;
        }
        if (!window.waypoints.empty()) {
            // A partial flight has to open where the whole flight stands at that point: at the
            // flight's own start when from is 0, otherwise at the waypoint just before the window.
            // For from = 2 that is waypoints[1].
            const double want = from == 0 ? second.start.posZ : second.waypoints[size_t(from - 1)].posZ;
            if (std::abs(window.start.posZ - want) > 1e-9) {
                std::fprintf(stderr, "  window(sel=%d) opens at pz=%g, expected %g\n", sel, window.start.posZ,
                             want);
                ++total;
            }
        }
        if (!window.codeBefore.empty() || !window.codeAfter.empty() || !window.preamble.empty()) {
            std::fprintf(stderr, "  window(sel=%d) leaked a free-form region\n", sel);
            ++total;
        }
    }

    {
        QString report;
        const int f = editor->selftestScenePanel(&report);
        if (f != 0) std::fprintf(stderr, "  scene panel:\n%s", u8(report).constData());
        total += f;
        std::printf("flyby3dedit: scene sliders -> depth view %s\n", f == 0 ? "OK" : "FAILED");
        // Puts the file's text back, whatever the panel check left in the editor, so that the next
        // stage starts from the known flight.
        editor->setScriptText(text, true);
    }
    if (n >= 2) {
        QString report;
        const int f = editor->selftestParamPersistence(2, &report);
        if (f != 0) std::fprintf(stderr, "  waypoint parameters do not persist:\n%s", u8(report).constData());
        total += f;
        std::printf("flyby3dedit: waypoint param persistence %s\n", f == 0 ? "OK" : "FAILED");
        editor->setScriptText(text, true);
    }

    int edits = 0;
    if (n > 0) {
        // Wrapped in a lambda called on the spot, so that a return abandons the remaining edit
        // checks while the totals and the summary below still run.
        [&] {
            FlybyPlanView* view = editor->findChild<FlybyPlanView*>();
            if (!view) {
                std::fprintf(stderr, "  no depth view to drive an edit through\n");
                ++edits;
                return;
            }
            view->setSelected(1);
            sendDelete(view);
            lve::Flight3DPath third;
            if (!parse(editor->fullScript(), third, error)) {
                std::fprintf(stderr, "  after an edit the script does not parse: %s\n", error.c_str());
                ++edits;
                return;
            }
            // Exactly one waypoint must go: from 5, third must hold 4. Adding 1 on the left avoids
            // subtracting from an unsigned size.
            if (third.waypoints.size() + 1 != second.waypoints.size()) {
                std::fprintf(stderr, "  edit did not take: %zu waypoints -> %zu (expected %zu)\n",
                             second.waypoints.size(), third.waypoints.size(), second.waypoints.size() - 1);
                ++edits;
            }
            edits += compareText("regionA after a depth-view edit", first.codeBefore, third.codeBefore);
            edits += compareText("regionB after a depth-view edit", first.codeAfter, third.codeAfter);
            if (differs(first.render.structure3d, third.render.structure3d) ||
                differs(first.scene.depthScale, third.scene.depthScale)) {
                std::fprintf(stderr, "  scene settings changed across an edit\n");
                ++edits;
            }
            // A flight of one waypoint is empty by now, which leaves the canvas nothing to delete;
            // that is not a failure.
            if (third.waypoints.empty()) return;
            FlybyCanvas* canvas = editor->findChild<FlybyCanvas*>();
            if (!canvas) {
                std::fprintf(stderr, "  no canvas to drive the second delete path\n");
                ++edits;
                return;
            }
            // Works on the same editor after the first delete, so the free-form text has to
            // survive both edits in a row.
            canvas->setSelected(1);
            sendDelete(canvas);
            lve::Flight3DPath fourth;
            if (!parse(editor->fullScript(), fourth, error)) {
                std::fprintf(stderr, "  after a canvas edit the script does not parse: %s\n", error.c_str());
                ++edits;
                return;
            }
            if (fourth.waypoints.size() + 1 != third.waypoints.size()) {
                std::fprintf(stderr, "  canvas delete did not take: %zu -> %zu\n", third.waypoints.size(),
                             fourth.waypoints.size());
                ++edits;
            }
            edits += compareText("regionA after a canvas edit", first.codeBefore, fourth.codeBefore);
            edits += compareText("regionB after a canvas edit", first.codeAfter, fourth.codeAfter);
            edits += compareText("header after edits", first.preamble, fourth.preamble);
            // Indexes have shifted after two deletions, so the remaining waypoints are matched to
            // the original ones by posZ. A failure is a waypoint without leading text whose
            // original had some; the deleted waypoints are absent from fourth and so are not
            // looked at.
            for (const lve::Flight3DWaypoint& w : fourth.waypoints) {
                if (!w.leadingText.empty()) continue;
                for (const lve::Flight3DWaypoint& o : first.waypoints) {
                    if (std::abs(o.posZ - w.posZ) <= 1e-9 && !o.leadingText.empty()) {
                        std::fprintf(stderr, "  waypoint at pz=%g lost its comment\n", w.posZ);
                        ++edits;
                        break;
                    }
                }
            }
        }();
    }
    // Kept apart from total until here so that the summary can say whether the edits alone
    // succeeded.
    total += edits;
    std::printf("flyby3dedit: %zu waypoints, %zu frames, regionA %zu B %zu chars, edit-survives %s, %s\n",
                second.waypoints.size(), frames2, second.codeBefore.size(), second.codeAfter.size(),
                n == 0 ? "n/a" : (edits == 0 ? "yes" : "NO"), total == 0 ? "OK" : "FAILED");
    std::fflush(stdout);
    return total == 0 ? 0 : 1;
}
