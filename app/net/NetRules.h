// Network rules shared by the name lookup, the update check, the update download and the star
// pack download: which addresses may be asked, redirects that are followed
// only to such addresses and never from https to http, a cap on the body and
// a transfer time-out.
#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>

namespace lvnet {

// https anywhere, http only to a loopback host.
bool isAllowedAddress(const QUrl& url);

// A redirect from -> to is followed only to an allowed address and never
// from https to anything else.
bool redirectAllowed(const QUrl& from, const QUrl& to);

// The same scheme, host and port: the only redirect the update check follows.
bool sameOrigin(const QUrl& from, const QUrl& to);

using RedirectCheck = std::function<bool(const QUrl& from, const QUrl& to)>;

// Transfer time-out of every request, in milliseconds (tests lower it).
int transferTimeoutMs();
void setTransferTimeoutMs(int ms);

// Prepares request: redirects checked by guard(), the transfer time-out.
void prepare(QNetworkRequest& request);

// Watches reply: a redirect that check refuses (by default one to an address
// that is not allowed, or from https to http) and a body past maxBytes (when
// above 0) abort it, and failure() then names why.
void guard(QNetworkReply* reply, qint64 maxBytes, RedirectCheck check = redirectAllowed);

// Aborts reply; failure() then gives why.
void refuse(QNetworkReply* reply, const QString& why);

// Why a finished reply failed, or an empty text: the guard's refusal, a
// time-out, or the network error text passed through clean (when given).
QString failure(QNetworkReply* reply, QString (*clean)(const QString&) = nullptr);

} // namespace lvnet
