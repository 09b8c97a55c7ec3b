// Asks the release repository whether a newer release exists for this
// platform: fetches the manifest and its detached Ed25519 signature, accepts
// the manifest only when the signature verifies against the built-in release
// key and reports exactly one outcome per check.
#pragma once

#include "updates/UpdateInfo.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    explicit UpdateChecker(QObject* parent = nullptr);

    // Starts one check; does nothing at all while a check is in flight.
    void check(bool userInitiated);
    bool isBusy() const { return m_busy; }

    static QString currentVersion();
    // LVS_UPDATE_BASEURL when set and not empty, else the built-in address.
    static QString baseUrl();
    static QString platformOs();
    static QString platformArch();
    // The release channel's name for a processor name as the platform reports it.
    static QString platformArchFor(const QString& reported);
    // -1, 0 or 1: numeric comparison of dot-separated parts.
    static int compareVersions(const QString& a, const QString& b);
    // A transfer error shortened to the server's reply phrase.
    static QString cleanNetError(const QString& text);
    // The time a whole check (manifest and signature) may take, in
    // milliseconds: a server that trickles its answer cannot keep it busy.
    static int deadlineMs();
    static void setDeadlineMs(int ms);

signals:
    void updateAvailable(const lvupd::UpdateInfo& info, bool userInitiated);
    void upToDate(bool userInitiated);
    void checkFailed(const QString& error, bool userInitiated);

private:
    void fetchSignature(const QByteArray& manifest, bool userInitiated);
    void finishWithManifest(const QByteArray& manifest, const QByteArray& signature, bool userInitiated);
    void fail(const QString& error, bool userInitiated);

    QNetworkAccessManager m_network;
    bool m_busy = false;
    QTimer m_deadline;
    QPointer<QNetworkReply> m_reply; // the request in flight
};
