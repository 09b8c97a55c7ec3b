#include "astro/NameResolve.h"

#include "AppSettings.h"

#include "lv_skyobjects.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace lvname {
namespace {

constexpr char kEmptyInput[] = "Enter an object name (e.g. M42, Rigel, NGC 1976) or a position.";
constexpr char kQueryHead[] =
    "REQUEST=doQuery&LANG=ADQL&FORMAT=tsv&QUERY=SELECT+basic.ra%2Cbasic.dec+FROM+basic+JOIN+ident+ON+"
    "basic.oid%3Dident.oidref+WHERE+ident.id%3D%27";
constexpr char kQueryTail[] = "%27";

// An answer holds a header and one line of two numbers; anything near this size is not such an answer.
constexpr qint64 kMaxAnswerBytes = 1 << 20;

bool g_lookupBusy = false;

bool isUnitLetter(QChar c) {
    switch (c.unicode()) {
    case 'h':
    case 'd':
    case 'm':
    case 's':
    case 'H':
    case 'D':
    case 'M':
    case 'S':
        return true;
    default:
        return false;
    }
}

bool isDigitOrPoint(QChar c) {
    return c.isDigit() || c == QLatin1Char('.');
}

bool inMinuteRange(double v) {
    return v >= 0.0 && v < 60.0;
}

int fail(QString* error, const QString& message) {
    if (error) *error = message;
    return NotResolved;
}

int succeed(double ra, double dec, double& raDeg, double& decDeg, QString* error, int source) {
    raDeg = ra;
    decDeg = dec;
    if (error && !error->isEmpty()) error->clear();
    return source;
}

QString couldNotReach(const QString& why) {
    return QStringLiteral("Could not reach SIMBAD: ") + why;
}

int resolveOnline(const QString& trimmed, double& raDeg, double& decDeg, QString* error,
                  const OnlineLookup& online) {
    if (g_lookupBusy) return fail(error, QStringLiteral("A name lookup is already in progress."));

    const QUrl base(online.baseUrl);
    if (!isAllowedLookupAddress(base))
        return fail(error, couldNotReach(QStringLiteral("the lookup address must be an https address.")));

    QUrl url = base;
    url.setQuery(QString::fromLatin1(kQueryHead + encodeNameForQuery(trimmed) + kQueryTail),
                 QUrl::StrictMode);

    g_lookupBusy = true;
    struct Release {
        ~Release() { g_lookupBusy = false; }
    } release;

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // An answer from elsewhere is not an answer from the service the user chose.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The network layer gives up on its own too, so a stalled transfer cannot outlive the limit.
    request.setTransferTimeout(std::max(1, online.timeoutMs));
    QNetworkReply* reply = manager.get(request);
    // The network layer buffers at most this much ahead of what is read here, so an answer without
    // end is never held whole, whatever its framing (length, chunks or none).
    reply->setReadBufferSize(kMaxAnswerBytes + 1);

    // The time limit is for the whole lookup, however the events arrive: every wake-up checks it.
    const QDeadlineTimer deadline(std::max(0, online.timeoutMs), Qt::PreciseTimer);
    QByteArray answer;
    bool tooLarge = false;
    bool timedOut = false;
    QEventLoop loop;
    const auto finish = [&] {
        if (loop.isRunning()) loop.quit();
    };
    const auto drain = [&] {
        while (!tooLarge && reply->bytesAvailable() > 0) {
            answer += reply->read(kMaxAnswerBytes + 1 - answer.size());
            if (answer.size() > kMaxAnswerBytes) {
                tooLarge = true;
                answer.clear();
                reply->abort();
            }
        }
        if (tooLarge) finish();
    };
    const auto checkTime = [&] {
        if (!deadline.hasExpired()) return false;
        timedOut = true;
        finish();
        return true;
    };
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] { checkTime(); });
    QTimer watchdog; // a timer that cannot be starved by a flood of other events
    watchdog.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] { checkTime(); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (!checkTime()) drain();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] { checkTime(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, finish);
    timer.start(std::max(0, online.timeoutMs));
    watchdog.start(50);
    if (!reply->isFinished() && !deadline.hasExpired()) loop.exec();
    timer.stop();
    watchdog.stop();
    if (!tooLarge && !timedOut) drain();
    if (!tooLarge && (timedOut || !reply->isFinished())) {
        reply->abort();
        reply->deleteLater();
        return fail(error, QStringLiteral("SIMBAD timed out."));
    }
    reply->deleteLater();
    if (tooLarge) return fail(error, couldNotReach(QStringLiteral("the answer is too large.")));
    if (reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError)
        return fail(error, QStringLiteral("SIMBAD timed out."));
    if (reply->error() != QNetworkReply::NoError) return fail(error, couldNotReach(reply->errorString()));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return fail(error, couldNotReach(QStringLiteral(
                               "the service answered with a redirect, which is not followed.")));

    const QStringList lines = QString::fromUtf8(answer).split(QLatin1Char('\n'));
    if (lines.size() < 2 || lines.at(1).trimmed().isEmpty())
        return fail(error, QStringLiteral("Object not found: ") + trimmed);
    const QStringList fields = lines.at(1).split(QLatin1Char('\t'));
    bool okRa = false;
    bool okDec = false;
    const double ra = fields.size() >= 1 ? fields.at(0).trimmed().toDouble(&okRa) : 0.0;
    const double dec = fields.size() >= 2 ? fields.at(1).trimmed().toDouble(&okDec) : 0.0;
    // The answer comes from outside: only a real sky position is taken.
    const bool valid = okRa && okDec && std::isfinite(ra) && std::isfinite(dec) && ra >= 0.0 && ra < 360.0 &&
                       dec >= -90.0 && dec <= 90.0;
    if (!valid) return fail(error, QStringLiteral("Could not parse SIMBAD coordinates for: ") + trimmed);
    return succeed(ra, dec, raDeg, decDeg, error, OnlineService);
}

} // namespace

bool lookupInProgress() {
    return g_lookupBusy;
}

QByteArray lookupKey(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    char buf[lve::kQueryKeyMax + 1];
    const std::size_t n =
        lve::objectLookupKey(utf8.constData(), static_cast<std::size_t>(utf8.size()), buf, lve::kQueryKeyMax);
    return QByteArray(buf, static_cast<qsizetype>(n));
}

QByteArray encodeNameForQuery(const QString& trimmed) {
    QString name = trimmed;
    name.remove(QLatin1Char('\''));
    return name.toUtf8().toPercentEncoding();
}

bool isAllowedLookupAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool parseTypedCoordinates(const QString& trimmed, double& raDeg, double& decDeg) {
    QString s = trimmed;
    for (QChar& c : s) {
        if (c == QLatin1Char(',') || c == QLatin1Char(':') || c == QLatin1Char('\'') ||
            c == QLatin1Char('"') || c == QChar(0x00B0))
            c = QLatin1Char(' ');
    }
    for (qsizetype i = 1; i < s.size(); ++i) {
        if (isUnitLetter(s.at(i)) && isDigitOrPoint(s.at(i - 1))) s[i] = QLatin1Char(' ');
    }
    for (qsizetype i = 1; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if ((c == QLatin1Char('-') || c == QLatin1Char('+')) && isDigitOrPoint(s.at(i - 1))) {
            s.insert(i, QLatin1Char(' '));
            ++i;
        }
    }

    const QStringList parts = s.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype n = parts.size();
    if (n != 2 && n != 4 && n != 6) return false;
    double v[6] = {};
    for (qsizetype i = 0; i < n; ++i) {
        bool ok = false;
        v[i] = parts.at(i).toDouble(&ok);
        if (!ok) return false;
    }

    double ra = 0.0;
    double dec = 0.0;
    if (n == 2) {
        ra = v[0];
        dec = v[1];
    } else {
        const qsizetype half = n / 2;
        const double hours = std::fabs(v[0]);
        const double minutes = v[1];
        const double seconds = half == 3 ? v[2] : 0.0;
        const double degrees = std::fabs(v[half]);
        const double arcmin = v[half + 1];
        const double arcsec = half == 3 ? v[half + 2] : 0.0;
        if (!(hours < 24.0) || !inMinuteRange(minutes) || !inMinuteRange(seconds) || !inMinuteRange(arcmin) ||
            !inMinuteRange(arcsec))
            return false;
        ra = (hours + minutes / 60.0 + seconds / 3600.0) * 15.0;
        dec = degrees + arcmin / 60.0 + arcsec / 3600.0;
        if (parts.at(half).startsWith(QLatin1Char('-'))) dec = -dec;
    }
    if (!(ra >= 0.0 && ra <= 360.0 && dec >= -90.0 && dec <= 90.0)) return false;
    raDeg = ra;
    decDeg = dec;
    return true;
}

int resolveObjectName(const QString& text, double& raDeg, double& decDeg, QString* error) {
    return resolveObjectName(text, raDeg, decDeg, error, OnlineLookup{appcfg::simbadTapUrl(), 15000});
}

int resolveObjectName(const QString& text, double& raDeg, double& decDeg, QString* error,
                      const OnlineLookup& online) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return fail(error, QLatin1String(kEmptyInput));

    double ra = 0.0;
    double dec = 0.0;
    if (parseTypedCoordinates(trimmed, ra, dec))
        return succeed(ra, dec, raDeg, decDeg, error, TypedCoordinates);

    const QByteArray key = lookupKey(trimmed);
    if (!key.isEmpty()) {
        const int row = lve::findNameKeyObject(key.constData());
        if (row >= 0) {
            const lve::LVNameObject& o = lve::s_lvNameObjects[row];
            return succeed(o.ra, o.dec, raDeg, decDeg, error, BuiltInTable);
        }
    }
    return resolveOnline(trimmed, raDeg, decDeg, error, online);
}

} // namespace lvname
