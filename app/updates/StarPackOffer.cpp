/*
 * Turns the service's JSON into an Offer and decides whether it may be used. parseOffer() never
 * rejects anything itself: missing or mistyped fields become empty texts or a size of -1, which
 * offerAcceptable() then refuses. Callers therefore have to pass every parsed offer through that
 * check.
 */
#include "updates/StarPackOffer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace lvpack {

namespace {

// localhost, 127.0.0.0/8 or ::1, read from the text alone (no name lookup).
bool isLoopbackHost(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0 || v > 255 || p.size() > 3) return false;
    }
    return parts.first() == QLatin1String("127");
}

} // namespace

Offer parseOffer(const QByteArray& body) {
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    Offer offer;
    offer.ok = o.value(QLatin1String("ok")).toBool(false);
    offer.error = o.value(QLatin1String("error")).toString();
    const QString name = o.value(QLatin1String("name")).toString();
    // "packs/gaia_lv_a.cat" becomes "gaia_lv_a.cat". Without a slash lastIndexOf() gives -1 and
    // the whole name is kept.
    offer.name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    offer.sha256 = o.value(QLatin1String("sha256")).toString().toLower();
    const QJsonValue size = o.value(QLatin1String("size"));
    if (size.isDouble()) {
        const double d = std::trunc(size.toDouble());
        // 12.7 reads as 12 and 1e30 as -1. The bound lies just under the qint64 maximum, since
        // converting a larger double is undefined.
        offer.size = std::isfinite(d) && std::fabs(d) < 9.2e18 ? qint64(d) : -1;
    }
    offer.url = o.value(QLatin1String("url")).toString();
    return offer;
}

bool isPackFileName(const QString& name) {
    // The pattern admits no slash, which keeps the file inside the destination folder. "\z" is
    // strict where "$" would also accept a trailing newline.
    static const QRegularExpression re(QStringLiteral("^gaia_lv_[A-Za-z0-9_.-]*\\.cat\\z"));
    return re.match(name).hasMatch();
}

bool offerAcceptable(const Offer& offer, const QUrl& endpoint, QUrl* resolved) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}\\z"));
    if (!offer.ok || !isPackFileName(offer.name) || !hex.match(offer.sha256).hasMatch() || offer.size <= 0 ||
        offer.size > kMaxPackBytes || offer.url.isEmpty())
        return false;
    // A relative address takes its scheme and host from the endpoint, so the checks below must
    // look at the resolved one.
    const QUrl url = endpoint.resolved(QUrl(offer.url, QUrl::TolerantMode));
    const QString scheme = url.scheme().toLower();
    const bool ok = url.isValid() && !url.host().isEmpty() &&
                    (scheme == QLatin1String("https") ||
                     (scheme == QLatin1String("http") && isLoopbackHost(endpoint) && isLoopbackHost(url)));
    if (ok && resolved) *resolved = url;
    return ok;
}

} // namespace lvpack
