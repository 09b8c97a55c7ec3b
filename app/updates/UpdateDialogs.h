// The boxes of the update flow: the "Update Available" offer with its release
// notes panel and the "Downloading Update" progress dialog.
#pragma once

#include "updates/UpdateInfo.h"

#include <QDialog>

class QAbstractButton;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTextBrowser;

// The offer box and its parts; absent buttons and panel are null.
struct UpdateOfferBox {
    QMessageBox* box = nullptr;
    QAbstractButton* download = nullptr;
    QAbstractButton* releaseNotes = nullptr; // only with a release-notes address
    QAbstractButton* remindLater = nullptr;
    QAbstractButton* skip = nullptr;    // only when the update is not required
    QTextBrowser* notesPanel = nullptr; // only when the plain notes are not blank
};

// Builds (does not run) the "Update Available" box for info, a child of parent.
UpdateOfferBox buildUpdateOfferBox(QWidget* parent, const lvupd::UpdateInfo& info);

// "Downloading Update": what is being fetched, a bar and "Cancel".
class UpdateProgressDialog : public QDialog {
    Q_OBJECT
public:
    UpdateProgressDialog(const QString& version, QWidget* parent);

    QLabel* label() const { return m_label; }
    QProgressBar* bar() const { return m_bar; }
    QPushButton* cancelButton() const { return m_cancel; }

    // A total of 0 or less (sizes not announced) keeps the bar busy.
    void setProgress(qint64 received, qint64 total);

signals:
    void cancelRequested();

private:
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
};
