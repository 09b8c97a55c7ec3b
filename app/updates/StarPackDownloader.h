// Fetches the extended star-catalog pack: asks the star-pack service where
// the pack lies and how to check it, downloads it into a ".part" file that
// survives interruptions (continued with a range request), checks its SHA-256
// in slices that keep the event loop responsive and renames it into place.
#pragma once

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

class QFile;
#include <QNetworkReply>

class StarPackDownloader : public QObject {
    Q_OBJECT
public:
    // Bytes hashed per event-loop turn while verifying.
    static constexpr qint64 kVerifySliceBytes = 1024 * 1024;

    explicit StarPackDownloader(QObject* parent = nullptr);
    ~StarPackDownloader() override;

    // Begins the request sequence into destDir; does nothing while busy.
    void start(const QString& destDir);
    // Stops the request, download or check in flight; reported through finished.
    void cancel();
    // A request, download or check is in flight.
    bool isBusy() const { return m_reply || m_verifying; }

signals:
    void progress(qint64 received, qint64 total);
    void statusText(const QString& text);
    void finished(bool ok, const QString& pathOrError);

private slots:
    void onManifestDone();
    void onDataReadyRead();
    void onDataDone();

private:
    void startDownload();
    void verifyPartial();
    void verifySlice();
    void installVerified();
    void fail(const QString& message);
    QString partialPath() const;
    QString destNative() const;

    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QFile* m_partial = nullptr;
    QString m_destDir;
    QString m_downloadUrl;
    QString m_fileName;
    QString m_expectedSha;
    qint64 m_expectedSize = -1;
    qint64 m_resumeOffset = 0;
    bool m_cancelled = false;

    bool m_decided = false; // the reply's status was judged (append, restart or refuse)
    qint64 m_written = 0;   // bytes of the whole file now in the partial file
    QString m_dataFailure;  // why the download was stopped from our side
    bool m_verifying = false;
    QFile* m_verifyFile = nullptr;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};
