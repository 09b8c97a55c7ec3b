// The small modal prompt of the manual solve canvas ("Identify Object"): a name or a typed position,
// turned into a sky position by lvname::resolveObjectName.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class NamePrompt : public QDialog {
    Q_OBJECT
public:
    // title "Identify Object" for a new point, "Edit existing point" when renaming; name prefills the edit.
    NamePrompt(const QString& title, const QString& name, QWidget* parent = nullptr);

    double raDeg() const { return m_ra; }
    double decDeg() const { return m_dec; }
    QString name() const { return m_name; }

    QLineEdit* edit() const { return m_edit; }
    QLabel* statusLabel() const { return m_status; }
    QPushButton* resolveButton() const { return m_resolve; }
    QPushButton* cancelButton() const { return m_cancel; }
    // True while a lookup waits for its answer.
    bool isResolving() const { return m_resolving; }

public slots:
    // Resolves the edit's text; accepts on success, keeps the prompt open with the message otherwise.
    void tryResolve();
    // Cancel wins, also while a lookup waits: the late answer no longer accepts the prompt.
    void reject() override;

private:
    void setStatus(const QString& text, bool failure);

    double m_ra = 0.0;
    double m_dec = 0.0;
    QString m_name;
    QLineEdit* m_edit = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_resolve = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_resolving = false;
    bool m_cancelled = false;
};
