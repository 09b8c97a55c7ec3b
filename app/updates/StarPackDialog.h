// The small modal dialog through which the user gets the extended star
// catalog: shows whether it is installed and where, offers the download,
// runs it with progress and Cancel, and announces an installation.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class StarPackDownloader;

class StarPackDialog : public QDialog {
    Q_OBJECT
public:
    explicit StarPackDialog(QWidget* parent = nullptr);
    ~StarPackDialog() override;

    // The installed extended catalog file, or an empty text.
    static QString installedPath();

    void applyState();
    void enterDownloadingUi();
    void beginDownload();

    // For tests: the widgets and the downloader (null before the first download).
    QLabel* headingLabel() const { return m_heading; }
    QLabel* bodyLabel() const { return m_body; }
    QLabel* statusLabel() const { return m_status; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* actionButton() const { return m_action; }
    QPushButton* closeButton() const { return m_close; }
    StarPackDownloader* downloader() const { return m_downloader; }

signals:
    void catalogInstalled();

private:
    void onProgress(qint64 received, qint64 total);
    void onFinished(bool ok, const QString& pathOrError);

    QLabel* m_heading = nullptr;
    QLabel* m_body = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_action = nullptr;
    QPushButton* m_close = nullptr;
    StarPackDownloader* m_downloader = nullptr;
};
