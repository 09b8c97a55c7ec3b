/*
 * Applies one set of rules to network replies and turns their outcome into a message. A request
 * goes through prepare before it is sent, and its reply through guard straight afterwards, because
 * prepare leaves each redirect waiting for guard's decision. Whatever breaks a rule ends in
 * refuse, which stores the reason on the reply itself, where failure later finds it.
 */
#include "net/NetRules.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QVariant>

#include <memory>

namespace lvnet {

namespace {

int g_timeoutMs = 30000;
constexpr const char* kRefusal = "lvRefusal";

} // namespace

// The reason is stored before abort, since abort can emit finished at once and a handler may
// already call failure. A second refusal keeps the first reason.
void refuse(QNetworkReply* reply, const QString& why) {
    if (reply->property(kRefusal).toString().isEmpty()) reply->setProperty(kRefusal, why);
    reply->abort();
}

bool sameOrigin(const QUrl& from, const QUrl& to) {
    const QString scheme = from.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https")  ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1;
    return to.scheme().toLower() == scheme && to.host().compare(from.host(), Qt::CaseInsensitive) == 0 &&
           to.port(defaultPort) == from.port(defaultPort);
}

bool isAllowedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool redirectAllowed(const QUrl& from, const QUrl& to) {
    const bool downgrade = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                           to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
    return !downgrade && isAllowedAddress(to);
}

int transferTimeoutMs() {
    return g_timeoutMs;
}
void setTransferTimeoutMs(int ms) {
    g_timeoutMs = ms;
}

void prepare(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(g_timeoutMs);
}

void guard(QNetworkReply* reply, qint64 maxBytes, RedirectCheck check) {
    // The reply already names the target when it asks; judge from where it came.
    auto current = std::make_shared<QUrl>(reply->url());
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, current, check](const QUrl& target) {
        // The caller's check can only narrow the rules, as redirectAllowed must agree too.
        if (!check(*current, target) || !redirectAllowed(*current, target)) {
            refuse(reply,
                   QCoreApplication::translate("lvnet", "The server redirected to an address that is not "
                                                        "allowed (%1).")
                       .arg(target.toDisplayString()));
            return;
        }
        *current = target;
        // The redirect is followed only once this signal is emitted. The current address has moved
        // on by then, so the next hop is judged from this one.
        emit reply->redirectAllowed();
    });
    if (maxBytes > 0) {
        QObject::connect(
            reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 got, qint64 total) {
                // An unknown total arrives as -1 and passes, leaving the received count to enforce
                // the cap; a declared total that is too large stops the transfer early.
                if (got > maxBytes || total > maxBytes)
                    refuse(reply,
                           QCoreApplication::translate("lvnet", "The server sent more data than expected."));
            });
    }
}

QString failure(QNetworkReply* reply, QString (*clean)(const QString&)) {
    // Read first because a refusal and a time-out both end as OperationCanceledError; only the
    // stored text tells them apart.
    const QString refusal = reply->property(kRefusal).toString();
    if (!refusal.isEmpty()) return refusal;
    if (reply->error() == QNetworkReply::NoError) return QString();
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QCoreApplication::translate("lvnet", "The server did not answer in time.");
    return clean ? clean(reply->errorString()) : reply->errorString();
}

} // namespace lvnet
