#include "astro/NameResolve.h"

#include "net/NetRules.h"

#include "AppSettings.h"

#include "lv_skyobjects.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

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

// One online transfer, shared between the lookup and the thread that runs it.
struct Transfer {
    std::atomic<bool> done{false};   // set last, when the fields below are final
    std::atomic<bool> cancel{false}; // the lookup gave up: end the transfer
    QMutex mutex;
    QByteArray answer;
    bool tooLarge = false;
    bool timedOut = false;
    bool networkError = false;
    QString errorString;
    int status = 0;
};

// Runs on the transfer's own thread: asks url and reads the answer, at most kMaxAnswerBytes of it
// whatever its framing, until it ends, the limit passes or the lookup cancels.
void runTransfer(Transfer& t, const QUrl& url, int timeoutMs) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // An answer from elsewhere is not an answer from the service the user chose.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(std::max(1, timeoutMs));
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // The network layer buffers at most this much ahead of what is read here.
    reply->setReadBufferSize(kMaxAnswerBytes + 1);
    const QDeadlineTimer deadline(std::max(0, timeoutMs), Qt::PreciseTimer);
    QByteArray answer;
    bool tooLarge = false;
    bool timedOut = false;
    QEventLoop loop;
    const auto drain = [&] {
        while (!tooLarge && reply->bytesAvailable() > 0) {
            answer += reply->read(kMaxAnswerBytes + 1 - answer.size());
            if (answer.size() > kMaxAnswerBytes) {
                tooLarge = true;
                answer.clear();
                reply->abort();
                loop.quit();
            }
        }
    };
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (t.cancel || deadline.hasExpired()) {
            timedOut = true;
            reply->abort();
            loop.quit();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    poll.start(10);
    if (!reply->isFinished()) loop.exec();
    poll.stop();
    if (!tooLarge && !timedOut) drain();
    {
        const QMutexLocker lock(&t.mutex);
        t.tooLarge = tooLarge;
        t.timedOut = timedOut || reply->error() == QNetworkReply::OperationCanceledError ||
                     reply->error() == QNetworkReply::TimeoutError;
        t.networkError = !t.timedOut && reply->error() != QNetworkReply::NoError;
        t.errorString = reply->errorString();
        t.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        t.answer = answer;
    }
    t.done = true;
    reply.reset();
    // The manager goes here, on this thread: waiting for its network thread holds up no one.
}

QString couldNotReach(const QString& why) {
    return QStringLiteral("Could not reach SIMBAD: ") + why;
}

// Transfers that a lookup gave up on still run for a moment. Leaving the program while one runs
// tears Qt's networking down under it and crashes at exit, so the program's end cancels them and
// waits for them. Used on the user-interface thread only.
struct RunningTransfer {
    QPointer<QThread> thread;
    std::shared_ptr<Transfer> transfer;
};
std::vector<RunningTransfer>& runningTransfers() {
    static auto* list = new std::vector<RunningTransfer>; // outlives every static it is waited against
    return *list;
}

void finishRunningTransfers() {
    constexpr unsigned long kWaitMs = 10000; // a flood of header lines keeps a transfer for seconds
    for (RunningTransfer& r : runningTransfers()) {
        r.transfer->cancel = true;
        if (r.thread) r.thread->wait(kWaitMs);
    }
    runningTransfers().clear();
}

void keepTrackOf(QThread* thread, std::shared_ptr<Transfer> transfer) {
    static const bool hooked = [] {
        // Before QCoreApplication goes away where the program ends normally; at exit where it is
        // never destroyed.
        qAddPostRoutine(finishRunningTransfers);
        std::atexit(finishRunningTransfers);
        return true;
    }();
    (void)hooked;
    auto& list = runningTransfers();
    std::erase_if(list, [](const RunningTransfer& r) { return r.thread.isNull() || r.thread->isFinished(); });
    list.push_back({thread, std::move(transfer)});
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

    // The transfer runs on a thread of its own that this lookup never waits for past its limit:
    // tearing a network manager down waits for its network thread, which an answer that never ends
    // (a flood of header lines) keeps busy for seconds.
    const auto shared = std::make_shared<Transfer>();
    QThread* thread = QThread::create(
        [shared, url, timeoutMs = online.timeoutMs] { runTransfer(*shared, url, timeoutMs); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    keepTrackOf(thread, shared);
    thread->start();

    // The time limit is for the whole lookup: a precise timer that every wake-up checks.
    const QDeadlineTimer deadline(std::max(0, online.timeoutMs), Qt::PreciseTimer);
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (shared->done || deadline.hasExpired()) loop.quit();
    });
    poll.start(10);
    if (!shared->done) loop.exec();
    poll.stop();
    if (!shared->done) {
        shared->cancel = true; // the thread ends the transfer and removes itself
        return fail(error, QStringLiteral("SIMBAD timed out."));
    }
    const QMutexLocker lock(&shared->mutex);
    if (shared->tooLarge) return fail(error, couldNotReach(QStringLiteral("the answer is too large.")));
    if (shared->timedOut) return fail(error, QStringLiteral("SIMBAD timed out."));
    if (shared->networkError) return fail(error, couldNotReach(shared->errorString));
    if (shared->status >= 300 && shared->status < 400)
        return fail(error, couldNotReach(QStringLiteral(
                               "the service answered with a redirect, which is not followed.")));
    const QByteArray answer = shared->answer;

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
    return lvnet::isAllowedAddress(url);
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
