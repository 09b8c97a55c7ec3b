/*
 * Checks flyby scripts and runs the text window in which they are edited. Every text change goes
 * through refreshStatus to scriptEditorCheck, which picks the 3-D or the 2-D parser and returns
 * one status text and one line to mark. The editor remembers in handedText what it last exchanged
 * with its owner; comparing the view with it tells whether closing must ask first. Apply and Play
 * update that text before they emit, while Load and Save leave it alone. The Close button, Escape
 * and the window's own close all end in requestClose.
 */
#include "flybyedit/ScriptEditor.h"

#include "AppSettings.h"
#include "flybyedit/CodeEdit.h"
#include "flybyedit/FlybyHighlighter.h"

#include "lv_flight3d.h"
#include "lv_flyby_script.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kFilter =
    QStringLiteral("Lumivista script (*.lvsc);;Flyby script (*.txt *.flyby);;All files (*)");
const QString kLastScriptKey = QStringLiteral("lastScriptPath");

// The line a flight-path message starts with ("line N: ..."), else 0.
int flightMessageLine(const std::string& message) {
    static const QRegularExpression lead(QStringLiteral("^line (\\d+):"));
    const QRegularExpressionMatch m = lead.match(QString::fromStdString(message));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Goes through three stages: parsing the path, expanding it to one camera per frame, then the
// softer path checks. A failure in the first two returns at once with the parser's line; the last
// stage only adds to a valid result.
ScriptCheck check3D(const std::string& text) {
    lve::Flight3DPath path;
    std::string error;
    if (!lve::parseFlight3DPath(text, path, &error))
        return {QStringLiteral("3D flight - %1").arg(QString::fromStdString(error)),
                flightMessageLine(error)};
    std::vector<lve::Camera3D> cameras;
    // Both stages report through the same string, and expansion is judged by that string alone.
    // Clearing it keeps anything the parse left there from being taken for an expansion error.
    error.clear();
    lve::expandFlight3DPath(path, cameras, &error);
    if (!error.empty())
        return {QStringLiteral("3D flight, free-form code - %1").arg(QString::fromStdString(error)),
                flightMessageLine(error)};
    const int n = int(cameras.size());
    // At least 1, because the frame count is divided by it: 120 frames at 24 fps read as 5.0 s.
    const int fps = std::max(1, path.fps);
    QString out =
        QStringLiteral("Valid 3D flight: %1 frames (~%2 s).").arg(n).arg(double(n) / fps, 0, 'f', 1);
    // Warnings leave the script valid, so no line is marked. Only the first is spelled out to keep
    // the status short; three warnings end in "(+2 more)".
    const std::vector<std::string> warnings = lve::checkFlight3DPath(path);
    if (!warnings.empty()) {
        out += QStringLiteral("  Warning - %1").arg(QString::fromStdString(warnings.front()));
        if (warnings.size() > 1) out += QStringLiteral(" (+%1 more)").arg(warnings.size() - 1);
    }
    return {out, 0};
}

} // namespace

// The order of the tests matters. Blank text is answered first, since it is a valid choice and not
// an error. A 3-D path is recognised before the size test because its check needs no image; only a
// 2-D script has to wait for one.
ScriptCheck scriptEditorCheck(const QString& script, int width, int height, int fps) {
    if (script.trimmed().isEmpty())
        return {QStringLiteral("Empty - the built-in push-in loop will play."), 0};
    const std::string text = script.toUtf8().toStdString();
    if (lve::isFlight3DScript(text)) return check3D(text);
    // Covers the 0 x 0 context the editor starts with, so Validate gets a width and height of at
    // least 1.
    if (width < 1 || height < 1) return {QStringLiteral("Open an image to validate against its size."), 0};
    std::vector<lve::LVFlybyError> errors;
    int frames = 0;
    double seconds = 0.0;
    const bool ok = lve::LVFlybyScript::Validate(text, width, height, fps, errors, &frames, &seconds, 0, 0);
    // Looked at before ok, so a reported error is shown whatever Validate returned. Only the first
    // entry of the list reaches the user, and its line is the one marked.
    if (!errors.empty())
        return {QStringLiteral("Line %1: %2")
                    .arg(errors.front().line)
                    .arg(QString::fromStdString(errors.front().message)),
                int(errors.front().line)};
    if (ok) return {QStringLiteral("Valid: %1 frames (~%2 s).").arg(frames).arg(seconds, 0, 'f', 1), 0};
    return {QStringLiteral("Script produced no frames."), 0};
}

QString scriptEditorStatus(const QString& script, int width, int height, int fps) {
    return scriptEditorCheck(script, width, height, fps).status;
}

ScriptEditor::ScriptEditor(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Flyby Script Editor"));
    setWindowFlags(Qt::Window);
    setModal(false);
    resize(620, 560);

    code = new CodeEdit(this);
    new FlybyHighlighter(code->document());
    code->setPlaceholderText(
        QStringLiteral("# Flyby camera script\n#   moveto: x y frames\n#   flyto:  x y frames away\n"
                       "#   flyin:  x y frames zoom away\n#   zoomto: zoom frames\n"
                       "# Empty = the built-in push-in loop."));
    status = new QLabel(QStringLiteral("-"), this);
    status->setWordWrap(true);
    // File names and parser messages are the user's text: never read as markup.
    status->setTextFormat(Qt::PlainText);
    status->setStyleSheet(QStringLiteral("color:#bbb; font-size:11px;"));
    // Connected after both code and status exist, because refreshStatus uses both. The signal also
    // fires when setPlainText is called from code, so loading or restoring a text is checked like
    // typing.
    connect(code, &QPlainTextEdit::textChanged, this, &ScriptEditor::refreshStatus);

    const auto button = [this](const QString& text) { return new QPushButton(text, this); };
    QPushButton* validate = button(QStringLiteral("Validate"));
    QPushButton* load = button(QStringLiteral("Load..."));
    QPushButton* save = button(QStringLiteral("Save..."));
    QPushButton* apply = button(QStringLiteral("Apply"));
    QPushButton* play = button(QStringLiteral("Play"));
    QPushButton* toFlyby = button(QStringLiteral("Switch to flyby"));
    toFlyby->setToolTip(
        QStringLiteral("Switch to the graphic flyby editor (the same script, edited as a path)."));
    QPushButton* close = button(QStringLiteral("Close"));
    connect(validate, &QPushButton::clicked, this, &ScriptEditor::onValidate);
    connect(load, &QPushButton::clicked, this, &ScriptEditor::onLoad);
    connect(save, &QPushButton::clicked, this, &ScriptEditor::onSave);
    connect(apply, &QPushButton::clicked, this, &ScriptEditor::onApply);
    connect(play, &QPushButton::clicked, this, &ScriptEditor::onPlay);
    connect(toFlyby, &QPushButton::clicked, this, &ScriptEditor::switchToFlybyRequested);
    connect(close, &QPushButton::clicked, this, [this] { requestClose(); });

    auto* row = new QHBoxLayout;
    row->addWidget(validate);
    row->addWidget(load);
    row->addWidget(save);
    row->addStretch(1);
    row->addWidget(apply);
    row->addWidget(play);
    row->addWidget(toFlyby);
    row->addWidget(close);
    auto* column = new QVBoxLayout(this);
    column->addWidget(code, 1);
    column->addWidget(status, 0);
    column->addLayout(row);

    // The three default handlers are plain members, so they can be replaced once the constructor
    // has run. The file handlers return an empty text on cancel, which onSave and onLoad take as a
    // reason to stop.
    openFileName = [](QWidget* p, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(p, title, start, filter);
    };
    saveFileName = [](QWidget* p, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getSaveFileName(p, title, start, filter);
    };
    askClose = [](QWidget* p) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Flyby Script Editor"),
                        QStringLiteral("The script has changes that were not applied."),
                        QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel, p);
        box.setDefaultButton(QMessageBox::Apply);
        switch (box.exec()) {
        case QMessageBox::Apply:
            return ApplyEdits;
        case QMessageBox::Discard:
            return DiscardEdits;
        // Dismissing the box with Escape or its close button lands here as well, so the editor
        // stays open and no edit is lost.
        default:
            return CancelClose;
        }
    };
}

ScriptEditor::~ScriptEditor() = default;

void ScriptEditor::setScript(const QString& script) {
    if (code->toPlainText() != script) code->setPlainText(script);
    // Recorded even when the view already held this text: edits that happen to match the incoming
    // script then stop counting as unapplied.
    handedText = script;
    refreshStatus();
}

void ScriptEditor::setContext(int width, int height, int fps) {
    contextWidth = width;
    contextHeight = height;
    // A frame rate below 1 becomes 24 here, so later checks can rely on a positive value.
    contextFps = fps < 1 ? 24 : fps;
    refreshStatus();
}

QString ScriptEditor::scriptText() const {
    return code->toPlainText();
}

bool ScriptEditor::hasUnappliedEdits() const {
    return code->toPlainText() != handedText;
}

void ScriptEditor::refreshStatus() {
    const ScriptCheck check = scriptEditorCheck(code->toPlainText(), contextWidth, contextHeight, contextFps);
    status->setText(check.status);
    // Passed on after every check, 0 included, so that a mark from an earlier error does not
    // outlive it.
    code->setErrorLine(check.errorLine);
}

void ScriptEditor::onValidate() {
    refreshStatus();
}

void ScriptEditor::onApply() {
    // Stored before the signal goes out, so a directly connected receiver that calls setScript or
    // hasUnappliedEdits already finds the text applied.
    handedText = code->toPlainText();
    emit applyRequested(handedText, false);
}

void ScriptEditor::onPlay() {
    handedText = code->toPlainText();
    emit applyRequested(handedText, true);
}

// Writes the text as it stands in the view, applied or not. handedText stays as it was, so a
// script that is saved but not applied still brings up the question on closing.
void ScriptEditor::onSave() {
    QString path = saveFileName(
        this, QStringLiteral("Save Flyby Script"),
        appcfg::dialogStartPath(kLastScriptKey, lastFilePath, appcfg::Preferred::Document), kFilter);
    if (path.isEmpty()) return;
    // "tour" becomes "tour.lvsc", while "tour.txt" keeps its name.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".lvsc");
    // Written beside the old file and swapped in only when complete: a failed write keeps it.
    QSaveFile file(path);
    // The size is taken from the encoded bytes, since a character outside ASCII takes more than
    // one. The conditions below stop at the first failure, so commit is reached only after a
    // complete write.
    const QByteArray bytes = code->toPlainText().toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        file.cancelWriting();
        status->setText(QStringLiteral("Could not write: ") + path);
        return;
    }
    // Only a successful save gets this far, so a path that could not be written does not become
    // the next dialog's starting point.
    lastFilePath = path;
    appcfg::rememberDialogPath(kLastScriptKey, path);
    status->setText(QStringLiteral("Saved to ") + path);
    emit fileUsed(path);
}

void ScriptEditor::onLoad() {
    const QString path = openFileName(
        this, QStringLiteral("Load Flyby Script"),
        appcfg::dialogStartPath(kLastScriptKey, lastFilePath, appcfg::Preferred::Document), kFilter);
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        status->setText(QStringLiteral("Could not read: ") + path);
        return;
    }
    // The whole text is replaced and the view's undo history restarts. handedText is not touched:
    // a loaded script that differs from it counts as an unapplied edit until Apply or Play.
    code->setPlainText(QString::fromUtf8(file.readAll()));
    file.close();
    lastFilePath = path;
    appcfg::rememberDialogPath(kLastScriptKey, path);
    refreshStatus();
    emit fileUsed(path);
}

// Returns true when the window was hidden and false when the user chose to stay. With askClose
// empty it hides without a question and keeps the edits in the view.
bool ScriptEditor::requestClose() {
    // Hiding with unapplied edits would let the next setScript replace them and their undo history.
    if (hasUnappliedEdits() && askClose) {
        switch (askClose(this)) {
        case ApplyEdits:
            onApply();
            break;
        case DiscardEdits:
            // Puts back the last exchanged text, so the hidden editor does not keep the rejected
            // edits and show them when it is opened again.
            code->setPlainText(handedText);
            break;
        case CancelClose:
            return false;
        }
    }
    hide();
    return true;
}

void ScriptEditor::closeEvent(QCloseEvent* event) {
    // A window that is already hidden has nothing left to ask, so the event takes the normal
    // dialog route.
    if (!isVisible()) {
        QDialog::closeEvent(event);
        return;
    }
    // The event is refused in either case: requestClose hides the window itself, and after Cancel
    // it has to stay visible.
    event->ignore();
    requestClose();
}

// The base reject is not called, because it would hide the dialog without the question. As a
// result, Escape does not emit rejected or finished.
void ScriptEditor::reject() {
    requestClose();
}
