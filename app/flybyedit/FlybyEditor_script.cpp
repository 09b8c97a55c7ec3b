// The flyby as script text: writing the Interactive Path block with the user's code kept around it,
// reading a script (or a 3-D flight) back into the editor, Convert to script and path files.
#include "flybyedit/FlybyEditor.h"

#include "AppSettings.h"
#include "editing/UndoStack.h"
#include "flybyedit/FlybyScriptText.h"
#include "lv_flyby_script.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QTimer>

using namespace flybytext;

namespace {

// Turns the editor's waypoints into script text and script text back into waypoints, with a 2.5-D
// form kept in canvas->points and a 3-D form kept in path3d. Text goes out through buildScript,
// which puts preBlockCode and postBlockCode back around the path, and comes in through
// setScriptTextImpl, which splits them off again. setScriptText wraps that load with a fresh undo
// baseline. The handedOff flag links both directions: once it is set, scripts go out without the
// explanatory comments.
const char kStartComment[] =
    "\n# Here we can write code that we want to be executed\n# before the block we define "
    "in Interactive mode.\n\n# START Interactive Path block\n# ----------------------------\n";
const char kBlockNote[] =
    "# waypoint parameter values can be edited, but validate any changes\n# before switching "
    "back to the Interactive Editor\n\n";
const char kEndComment[] =
    "# --------------------------\n# END Interactive Path block\n\n# Here we can write code "
    "that we want to be executed\n# after the block we define in Interactive mode.\n";
const char kFileFilter[] = "Lumivista script (*.lvsc);;Flyby script (*.txt *.flyby);;All files (*)";
// Shared by the load and save dialogs, so each starts from the path the other last remembered.
const char kLastScriptKey[] = "lastScriptPath";

// A running optional value of the point-preview window.
struct Running {
    bool set = false;
    double value = 0.0;
    // An unset option leaves the running value alone, so a setting stays in force until a later
    // point changes it.
    void take(const FlybyOpt& o) {
        if (o.set) *this = {true, o.value};
    }
};

// An unset option yields no text at all, which keeps "not set" distinct from a set value of zero.
QString optPart(const char* key, const FlybyOpt& o, bool whole) {
    if (!o.set) return QString();
    return QStringLiteral(" %1=%2").arg(QLatin1String(key), whole ? rounded(o.value) : general6(o.value));
}

} // namespace

// Any value outside 0 to 2 is written as "inout", so an unexpected number still gives a valid
// word.
QString FlybyEditor::easeName(int ease) {
    switch (ease) {
    case 0:
        return QStringLiteral("linear");
    case 1:
        return QStringLiteral("in");
    case 2:
        return QStringLiteral("out");
    default:
        return QStringLiteral("inout");
    }
}

QString FlybyEditor::actionName(int move) {
    switch (move) {
    case 0:
        return QStringLiteral("moveto");
    case 1:
        return QStringLiteral("flyto");
    case 2:
        return QStringLiteral("flyin");
    case 3:
        return QStringLiteral("zoomto");
    default:
        return QStringLiteral("stay");
    }
}

// With from and to out of range (-1, say) the whole path is written. Of five points, from=2 and
// to=3 gives a path_start at point 2 and one waypoint line for point 3. Such a cut window leaves
// out the user's code and the comments. In 3-D mode all three arguments are ignored.
QString FlybyEditor::buildScript(int from, bool comments, int to) const {
    if (mode3d) return QString::fromStdString(lve::writeFlight3DPath(path3d));
    const QList<FlybyKeyframe> noPoints;
    const QList<FlybyKeyframe>& pts = canvas ? canvas->points : noPoints;
    if (pts.isEmpty()) return preBlockCode + postBlockCode;
    const int n = int(pts.size());
    int start = 0;
    bool cut = false;
    if (from >= 0 && from < n) {
        start = from;
        cut = from > 0;
    }
    int last = n - 1;
    if (to >= 0 && to <= n - 1) {
        last = to;
        if (to < n - 1) cut = true;
    }
    const bool withComments = comments && !cut;

    // The camera state in effect at the window's first point.
    const FlybyKeyframe& p0 = pts.first();
    double zoom = p0.zoom;
    Running roll, sway, amp, period, fps;
    roll.take(p0.roll);
    sway.take(p0.sway_before);
    amp.take(p0.amp_before);
    period.take(p0.period_before);
    fps = {true, double(fpsBox ? fpsBox->value() : 24)};
    // Replays the points up to the start so a cut window opens in the state the full path would
    // have there. Zoom changes only on FlyIn and ZoomTo: with zooms 1, 2 and 3 on points 0, 1
    // (FlyTo) and 2 (ZoomTo), starting at point 1 gives 1 and starting at point 2 gives 3. The
    // "after" values are taken last so they win over the "before" values of the same point.
    for (int k = 1; k <= start; ++k) {
        const FlybyKeyframe& p = pts.at(k);
        if (p.move == flybymove::FlyIn || p.move == flybymove::ZoomTo) zoom = p.zoom;
        roll.take(p.roll);
        sway.take(p.sway_before);
        amp.take(p.amp_before);
        period.take(p.period_before);
        fps.take(p.fps_before);
        sway.take(p.sway_after);
        amp.take(p.amp_after);
        period.take(p.period_after);
        fps.take(p.fps_after);
    }

    const FlybyKeyframe& s = pts.at(start);
    QString out = QStringLiteral("path_start version=1 fps=%1 x=%2 y=%3 zoom=%4 ease=%5")
                      .arg(rounded(fps.value), rounded(s.x), rounded(s.y), fixed3(zoom), easeName(s.ease));
    if (s.hold > 0) out += QStringLiteral(" hold=%1").arg(s.hold);
    if (roll.set) out += QStringLiteral(" roll=") + general6(roll.value);
    if (sway.set) out += QStringLiteral(" sway=") + general6(sway.value);
    if (amp.set) out += QStringLiteral(" amp=") + general6(amp.value);
    if (period.set) out += QStringLiteral(" period=") + rounded(period.value);
    out += QLatin1Char('\n');

    // The user's own code takes the place of the stock comment. The same choice is made separately
    // after path_end, so one side can hold code and the other a comment.
    if (!cut && !preBlockCode.isEmpty())
        out += preBlockCode + QLatin1Char('\n');
    else if (withComments)
        out += QLatin1String(kStartComment);
    out += QLatin1String("path_begin\n");
    if (withComments) out += QLatin1String(kBlockNote);
    // The start point is already described by path_start, so the waypoint lines begin with the one
    // after it.
    for (int i = start + 1; i <= last; ++i) {
        const FlybyKeyframe& p = pts.at(i);
        out += QStringLiteral("  waypoint x=%1 y=%2 move=%3 frames=%4 zoom=%5 warp=%6 ease=%7 hold=%8")
                   .arg(rounded(p.x), rounded(p.y), actionName(p.move), QString::number(p.frames),
                        fixed3(p.zoom), QString::number(p.warp), easeName(p.ease), QString::number(p.hold));
        out += optPart("roll", p.roll, false) + optPart("sway_before", p.sway_before, false) +
               optPart("amp_before", p.amp_before, false) + optPart("period_before", p.period_before, true) +
               optPart("fps_before", p.fps_before, true) + optPart("sway_after", p.sway_after, false) +
               optPart("amp_after", p.amp_after, false) + optPart("period_after", p.period_after, true) +
               optPart("fps_after", p.fps_after, true);
        out += QLatin1Char('\n');
    }
    out += QLatin1String("path_end\n");
    if (!cut && !postBlockCode.isEmpty())
        out += postBlockCode + QLatin1Char('\n');
    else if (withComments)
        out += QLatin1String(kEndComment);
    return out;
}

QString FlybyEditor::fullScript() const {
    return buildScript(0, false, -1);
}

// Only the first handoff carries the comments. The flag is set here, so a caller whose delivery
// fails has to put it back, as onSaveFile does.
QString FlybyEditor::scriptForHandoff() {
    const bool comments = !handedOff;
    handedOff = true;
    return buildScript(0, comments, -1);
}

// The load must come first, because captureState then records the new document as the baseline.
// Stopping the timer keeps a pending commit of the previous document from landing in the new
// history. A busy undo stack is not cleared.
void FlybyEditor::setScriptText(const QString& text, bool external) {
    setScriptTextImpl(text, external);
    externalText = external;
    if (undoStack && !undoStack->isBusy()) undoStack->clear();
    if (commitTimer) commitTimer->stop();
    lastCommitted = captureState();
    refreshUndoButtons();
}

void FlybyEditor::setScriptTextImpl(const QString& text, bool external) {
    // Restores the flag's previous value on each of the return paths below.
    QScopedValueRollback<bool> loading(loadingScript, true);
    if (planView) {
        planView->autoFit = true;
        planView->update();
    }
    // Named rather than temporary because the string_views below point into its bytes.
    const QByteArray utf8 = text.toUtf8();
    if (lve::isFlight3DScript(std::string_view(utf8.constData(), size_t(utf8.size())))) {
        lve::Flight3DPath parsed;
        std::string error;
        const bool ok =
            lve::parseFlight3DPath(std::string_view(utf8.constData(), size_t(utf8.size())), parsed, &error);
        mode3d = true;
        refreshWiggleArrows();
        if (ok) {
            path3d = std::move(parsed);
            preBlockCode.clear();
            postBlockCode.clear();
            handedOff = true;
            showPath3dOnCanvas();
            updateMode3dUi();
            refreshStatus();
        } else {
            // The editor stays in 3-D mode with an empty path, and the parser's message goes to
            // the status label.
            path3d = lve::Flight3DPath();
            if (statusLabel)
                statusLabel->setText(
                    tr("3D flight path - not compiling: %1").arg(QString::fromStdString(error)));
            updateMode3dUi();
        }
        return;
    }

    mode3d = false;
    refreshWiggleArrows();
    updateMode3dUi();
    if (external && !text.trimmed().isEmpty()) handedOff = true;

    const BlockText block = readBlock(text);
    preBlockCode = block.preBlockCode;
    postBlockCode = block.postBlockCode;
    // Without a path_start the canvas is reset, but whatever readBlock returned as user code has
    // already been kept above.
    if (!block.hasStart) {
        if (canvas) canvas->resetPath();
        loadPanel(0);
        refreshStatus();
        return;
    }
    // A script that gives no fps leaves the box at its present value.
    if (block.hasFps && fpsBox) fpsBox->setValue(block.fps);
    if (canvas) {
        canvas->resetDragState();
        canvas->points = block.points;
        canvas->update();
        canvas->setSelected(0);
    }
    refreshStatus();
}

void FlybyEditor::onConvertToScript() {
    const QString title = tr("Convert to script");
    const QString text = buildScript(0, false, -1);
    // With no points buildScript returns just the user's code, so this stops only when that is
    // blank too.
    if (text.trimmed().isEmpty()) {
        prompts.inform(this, title, tr("No path yet - there is nothing to convert."));
        return;
    }
    if (!prompts.confirm(
            this, title,
            tr("This flattens the waypoints into individual commands and removes the path block "
               "entirely. This cannot be undone - the visual editor will start empty afterward.\n\n"
               "Continue?")))
        return;
    std::string out;
    std::vector<lve::LVFlybyError> errors;
    // The editor's own path is not touched here; the expanded text is passed on through the
    // signal.
    if (lve::LVFlybyScript::ExpandGraphicBlock(text.toStdString(), out, errors, nullptr)) {
        emit convertToScriptRequested(QString::fromStdString(out));
        return;
    }
    if (errors.empty())
        prompts.warn(this, title, tr("Could not convert this path."));
    else
        prompts.warn(
            this, title,
            tr("Line %1: %2").arg(errors.front().line).arg(QString::fromStdString(errors.front().message)));
}

void FlybyEditor::onLoadFile() {
    const QString start = appcfg::dialogStartPath(QLatin1String(kLastScriptKey), scriptPath, 0);
    const QString path = prompts.openFileName(this, tr("Load Flyby Path"), start, tr(kFileFilter));
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        statusLabel->setText(tr("Could not read: ") + path);
        return;
    }
    const QString text = QString::fromUtf8(file.readAll());
    setScriptText(text, true);
    scriptPath = path;
    appcfg::rememberDialogPath(QLatin1String(kLastScriptKey), path);
    emit fileUsed(path);
    pushLiveSync();
}

void FlybyEditor::onSaveFile() {
    const QString start = appcfg::dialogStartPath(QLatin1String(kLastScriptKey), scriptPath, 0);
    QString path = prompts.saveFileName(this, tr("Save Flyby Path"), start, tr(kFileFilter));
    if (path.isEmpty()) return;
    // A typed "flight" becomes "flight.lvsc", while "flight.txt" keeps its ending.
    if (QFileInfo(path).suffix().isEmpty()) path += QLatin1String(".lvsc");
    // Written whole beside the old file and renamed over it only when every byte arrived, so a failed
    // save keeps the old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        statusLabel->setText(tr("Could not write: ") + path);
        return;
    }
    // Remembered before scriptForHandoff sets the flag, so the failure branch can restore it.
    const bool wasHandedOff = handedOff;
    const QByteArray bytes = scriptForHandoff().toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        handedOff = wasHandedOff; // nothing was handed off: the comments are still wanted next time
        statusLabel->setText(tr("Could not write: ") + path);
        return;
    }
    // The path, the remembered folder and the signal change only after commit has succeeded.
    scriptPath = path;
    appcfg::rememberDialogPath(QLatin1String(kLastScriptKey), path);
    statusLabel->setText(tr("Saved to ") + path);
    emit fileUsed(path);
}
