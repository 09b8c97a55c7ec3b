// The modal "Locate in the Sky" dialog: the user names an object in the image (looked up, then solved at
// once) or types an approximate centre and/or the image scale. The dialog does not solve: it emits
// solveRequested() and its owner reads positionGiven(), raDeg(), decDeg() and scaleHint(), runs the
// solver and reports through beginSolve(), setStatus(), setProgress() and one endSolve(). A failed solve
// offers the manual solve window through manualSolveRequested() (the dialog then closes; the owner opens
// the window after exec() returns).
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

class CollapsibleGroupBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStringListModel;

class SolveDialog : public QDialog {
    Q_OBJECT
public:
    // With hasPosition the RA and Dec fields start with raDeg and decDeg (5 decimals). The image size has
    // no effect on the dialog.
    SolveDialog(int imageWidth, int imageHeight, double raDeg, double decDeg, bool hasPosition,
                QWidget* parent = nullptr);
    ~SolveDialog() override;

    // The trimmed field texts as numbers; blank or unparsable gives 0.
    double raDeg() const;
    double decDeg() const;
    double scaleHint() const;
    // True when both position fields hold text: a blank field is no position, a typed 0 is one.
    // solveRequested() is only emitted with a position.
    bool positionGiven() const;

    void beginSolve();
    void setStatus(const QString& text);
    void setProgress(double fraction);
    // Ends a solve: inputs back on, the message as status ("Solved:" in bold on success), "Done" or
    // "Close", and "Manual solve..." offered after a failure.
    void endSolve(bool ok, const QString& message);

    // True while a name lookup waits for its answer (every input and Close are off meanwhile).
    bool isResolving() const { return m_resolving; }

    QLineEdit* nameField() const { return m_name; }
    QStringListModel* suggestionModel() const { return m_model; }
    QPushButton* nameSolveButton() const { return m_nameSolve; }
    CollapsibleGroupBox* advancedSection() const { return m_advanced; }
    QLineEdit* raField() const { return m_ra; }
    QLineEdit* decField() const { return m_dec; }
    QLineEdit* pixelSizeField() const { return m_pixelSize; }
    QLineEdit* focalLengthField() const { return m_focal; }
    QLineEdit* resolutionField() const { return m_resolution; }
    QPushButton* hintSolveButton() const { return m_hintSolve; }
    QLabel* statusLabel() const { return m_status; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* manualSolveButton() const { return m_manual; }

signals:
    void solveRequested();
    void manualSolveRequested();

public slots:
    void resolveAndSolve();
    void onNameEdited(const QString& text);
    void onSuggestionPicked(const QString& text);
    void updateResolutionFromOptics();
    // Solves from the typed hints; refuses blank position fields with a message.
    void solveFromHints();
    // Ignored while a name lookup waits, so a late answer never solves for a closed dialog.
    void reject() override;

protected:
    // A press outside the open name suggestions reaches the widget under it as well as closing them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyCoordsAndSolve(const QString& name, double ra, double dec, bool offline);
    void setInputsEnabled(bool on, bool includingClose);
    void showStatus(const QString& plain, const char* style);
    void resizeLater();

    QLineEdit* m_name = nullptr;
    QCompleter* m_completer = nullptr;
    QStringListModel* m_model = nullptr;
    QHash<QString, int> m_suggestions;
    QPushButton* m_nameSolve = nullptr;
    CollapsibleGroupBox* m_advanced = nullptr;
    QLineEdit* m_ra = nullptr;
    QLineEdit* m_dec = nullptr;
    QLineEdit* m_pixelSize = nullptr;
    QLineEdit* m_focal = nullptr;
    QLineEdit* m_resolution = nullptr;
    QPushButton* m_hintSolve = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_manual = nullptr;
    bool m_resolving = false;
};
