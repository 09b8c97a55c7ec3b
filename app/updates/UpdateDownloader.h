// Stages an accepted update: empties a per-version staging folder, leaves out
// files whose installed copy already has the manifest's digest, downloads the
// others one after another while hashing them, checks each against its digest
// and writes the apply plan ("apply-plan.txt" for the updater, "apply-plan.json"
// beside it) together with the signed manifest.
#pragma once

#include "updates/UpdateInfo.h"

#include <QCryptographicHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

class QFile;
#include <QNetworkReply>

class UpdateDownloader : public QObject {
    Q_OBJECT
public:
    struct Item {
        QString path;
        QString url;
        QString sha256;
        qint64 size = 0;
    };

    // A file may not grow past its declared size, nor past this when none is given.
    static constexpr qint64 kMaxFileBytes = qint64(4) * 1024 * 1024 * 1024;

    explicit UpdateDownloader(QObject* parent = nullptr);

    // May emit finished before it returns (nothing to download, or a refusal).
    void start(const lvupd::UpdateInfo& info, const QString& baseUrl, const QString& installDir,
               const QString& stagingRoot);
    void cancel();

    // Lower-case hex SHA-256 of the file, or empty when it cannot be read.
    static QString sha256File(const QString& path);

signals:
    void statusText(const QString& text);
    void progress(qint64 received, qint64 total);
    void finished(bool ok, const QString& planPathOrError);

private:
    void startNext();
    void onReadyRead();
    void onFileFinished();
    void writePlanAndFinish();
    void failOut(const QString& message);
    // The address of an item, or an empty URL when it may not be asked.
    QUrl addressOf(const Item& item) const;
    // Whether the repository or a file address of the manifest is on url's host.
    bool isNamedHost(const QUrl& url) const;

    lvupd::UpdateInfo m_info;
    QString m_baseUrl;
    QString m_installDir;
    QString m_stagingDir;
    QList<Item> m_queue;
    QList<lvupd::FileEntry> m_deletes;
    int m_index = 0;
    qint64 m_totalBytes = 0;
    qint64 m_doneBytes = 0;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QFile* m_file = nullptr;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_itemBytes = 0;
    QString m_itemFailure; // set when a chunk could not be kept; reported when the reply ends
    bool m_cancelled = false;
};
