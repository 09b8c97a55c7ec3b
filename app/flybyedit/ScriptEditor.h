// The flyby script editor: the flyby (2-D script or 3-D flight path) as highlighted text with line
// numbers, a status line that re-checks every change, and Validate, Load, Save, Apply, Play, Switch
// to flyby and Close. It never changes the document itself: what the user does leaves as signals.
#pragma once

#include <QDialog>

#include <functional>

class CodeEdit;
class QCloseEvent;
class QLabel;

class ScriptEditor : public QDialog {
    Q_OBJECT
public:
    explicit ScriptEditor(QWidget* parent = nullptr);
    ~ScriptEditor() override;

    // Replaces the text when it differs (the view's cursor and undo history then restart); the
    // same text keeps them. Either way the status is refreshed and the text counts as handed in.
    void setScript(const QString& script);
    // The image the 2-D script is checked against (0 x 0: none) and its frame rate (below 1: 24).
    void setContext(int width, int height, int fps);
    QString scriptText() const;
    // Sets the status line from the current text.
    void refreshStatus();
    // True when the text differs from what was last handed in or applied.
    bool hasUnappliedEdits() const;

    CodeEdit* codeView() const { return code; }
    QLabel* statusLine() const { return status; }

    // The Close question about unapplied edits: Apply, Discard or Cancel.
    enum CloseAnswer { ApplyEdits, DiscardEdits, CancelClose };
    // Seams a test answers: the file dialogs (an empty text cancels) and the Close question.
    std::function<QString(QWidget*, const QString& title, const QString& start, const QString& filter)>
        openFileName;
    std::function<QString(QWidget*, const QString& title, const QString& start, const QString& filter)>
        saveFileName;
    std::function<CloseAnswer(QWidget*)> askClose;

signals:
    void applyRequested(const QString& script, bool play);
    void fileUsed(const QString& path);
    void switchToFlybyRequested();

public slots:
    void onValidate();
    void onApply();
    void onPlay();
    void onSave();
    void onLoad();
    // The Close button and the window's own close: asks about unapplied edits first.
    bool requestClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape: the same question as Close.
    void reject() override;

private:
    CodeEdit* code = nullptr;
    QLabel* status = nullptr;
    int contextWidth = 0;
    int contextHeight = 0;
    int contextFps = 24;
    QString lastFilePath;
    QString handedText; // the text last handed in or applied
};

// What the status line says about a script, and the 1-based line its first diagnostic names (0:
// none).
struct ScriptCheck {
    QString status;
    int errorLine = 0;
};

// The check of script for an image of width x height at fps frames per second.
ScriptCheck scriptEditorCheck(const QString& script, int width, int height, int fps);
// Its status text alone.
QString scriptEditorStatus(const QString& script, int width, int height, int fps);
