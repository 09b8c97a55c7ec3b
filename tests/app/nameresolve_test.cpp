// Object-name resolution: typed coordinates, the built-in tables and the online lookup, the latter
// only ever against a fake service on the loopback address started by the test.
#include "AppSettings.h"
#include "astro/NameResolve.h"

#include "TempSettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Readable failure messages for texts.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A one-shot HTTP service on 127.0.0.1: answers every request with the canned reply (or never, when
// the reply is empty) and records what it was asked.
class FakeService {
public:
    // Port 0 lets the system pick a free port, which url() reads back. The handlers capture this
    // and run only while an event loop turns; the tests rely on the lookup turning one while it
    // waits, since client and service share a thread.
    explicit FakeService(QByteArray reply = {}) : m_reply(std::move(reply)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++m_connections;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_buffer += s->readAll();
                    // A request may arrive in several pieces, so the bytes are gathered until the
                    // blank line that ends the headers. The buffer belongs to the service, not to
                    // the socket, so it suits one request at a time.
                    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
                    if (end < 0) return;
                    m_requestLine = m_buffer.left(m_buffer.indexOf("\r\n"));
                    m_buffer.clear();
                    // The socket stays open here, so the client sees neither data nor an end and
                    // has to fall back on its own time limit.
                    if (m_reply.isEmpty()) return; // a service that never answers
                    s->write(m_reply);
                    // Qt sends what is still queued before it closes the connection, so the reply
                    // goes out whole.
                    s->disconnectFromHost();
                });
            }
        });
    }

    // Content-Length is taken from the body, so the framing is right for whatever text a test
    // passes. Any extra text must be whole header lines ending in CR LF, because the blank line
    // that closes the headers follows it directly.
    static QByteArray http(const QByteArray& status, const QByteArray& body, const QByteArray& extra = {}) {
        return "HTTP/1.1 " + status +
               "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    }

    bool listening() const { return m_server.isListening(); }
    QString url(const char* path = "/tap/sync") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path));
    }
    // Counts accepted connections, not requests, so 0 means the client did not even connect as far
    // as the event loop has run.
    int connections() const { return m_connections; }
    QByteArray requestLine() const { return m_requestLine; }

private:
    QTcpServer m_server;
    QByteArray m_reply;
    QByteArray m_buffer;
    QByteArray m_requestLine;
    int m_connections = 0;
};

// A loopback HTTP service that answers with `head`, then keeps writing `piece` every few
// milliseconds until the client goes away or `limit` bytes have gone out: an endless chunked
// body, or an endless run of header lines.
class StreamingService {
public:
    // The limit applies to the pieces alone; head is not counted. As in FakeService, everything
    // after the listen happens in handlers that need a running event loop.
    StreamingService(QByteArray head, QByteArray piece, qint64 limit)
        : m_head(std::move(head)), m_piece(std::move(piece)), m_limit(limit) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // The flag belongs to the whole service: the first request starts the stream,
                    // and later data or a second connection gets no answer.
                    if (m_started) return;
                    m_started = true;
                    s->readAll();
                    s->write(m_head);
                    // The socket is the timer's parent, so the timer goes away with it and cannot
                    // fire on a deleted socket.
                    auto* timer = new QTimer(s);
                    QObject::connect(timer, &QTimer::timeout, s, [this, s, timer] {
                        if (s->state() != QAbstractSocket::ConnectedState || m_sent >= m_limit) {
                            timer->stop();
                            return;
                        }
                        // As fast as the client takes it, a few pieces at a time.
                        if (s->bytesToWrite() > (1 << 20)) return;
                        // The queue is checked before a batch, not within it. With 64 KiB pieces a
                        // batch of 16 adds about 1 MiB, so roughly 2 MiB can be waiting at most.
                        // The total may pass the limit by less than one piece.
                        for (int i = 0; i < 16 && m_sent < m_limit; ++i) {
                            s->write(m_piece);
                            // Counts bytes handed to the socket, which runs ahead of what the
                            // client has read by whatever the buffers hold.
                            m_sent += m_piece.size();
                        }
                    });
                    // An interval of 0 fires on every pass of the event loop, which lets the
                    // client's own reading take its turn in between.
                    timer->start(0);
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/tap/sync").arg(m_server.serverPort()); }
    qint64 sent() const { return m_sent; }

private:
    QTcpServer m_server;
    QByteArray m_head, m_piece;
    qint64 m_limit;
    qint64 m_sent = 0;
    bool m_started = false;
};

// GoogleTest builds a new fixture for each test, and m_settings is constructed before SetUp runs,
// so it must not depend on ensureApp having been called.
class NameResolveTest : public ::testing::Test {
protected:
    void SetUp() override { lvtest::ensureApp(); }
    lvtest::TempSettings m_settings;
};

// The starting values are markers: -1000 lies outside the range of both coordinates, and
// "untouched" is not empty. A test can thus tell a value left alone from one written, and an empty
// error proves that success cleared it.
struct Outcome {
    int source = 0;
    double ra = -1000.0;
    double dec = -1000.0;
    QString error = QStringLiteral("untouched");
};

// Blocks until the lookup ends, while pending timers and sockets are still served. The default of
// 10 seconds is only an upper bound for tests that expect a prompt answer.
Outcome resolve(const QString& text, const QString& base, int timeoutMs = 10000) {
    Outcome o;
    o.source = lvname::resolveObjectName(text, o.ra, o.dec, &o.error, lvname::OnlineLookup{base, timeoutMs});
    return o;
}

// A closed loopback port: anything that goes online there fails at once and is seen as such.
QString closedPortUrl() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    // The port has to be read before close(), since a server that is not listening reports port 0.
    const quint16 port = s.serverPort();
    s.close();
    return QStringLiteral("http://127.0.0.1:%1/tap/sync").arg(port);
}

TEST_F(NameResolveTest, TypedCoordinatesInTheirNotations) {
    // Expected values are in degrees. 5h35m17s is (5 + 35/60 + 17/3600) * 15 = 83.8208..., so
    // hours are scaled by 15, while two bare numbers are taken as degrees. In "-0 30 00" the sign
    // must come from the text, because the number -0 would lose it; the result is -0.5.
    struct Case {
        const char* name;
        const char* text;
        double ra;
        double dec;
    } const kCases[] = {
        {"units and symbols",
         "5h35m17s -5\xC2\xB0"
         "23'28",
         83.8208333333, -5.3911111111},
        {"colons", "05:35:17 -05:23:28", 83.8208333333, -5.3911111111},
        {"spaces", "5 35 17 -5 23 28", 83.8208333333, -5.3911111111},
        {"upper-case units", "5H35M17S -5D23M28S", 83.8208333333, -5.3911111111},
        {"four parts", "12h30m +41d16m", 187.5, 41.2666666667},
        {"decimal degrees", "83.82 -5.39", 83.82, -5.39},
        {"decimal degrees without a gap", "83.82-5.39", 83.82, -5.39},
        {"two numbers are degrees, not hours", "12 30", 12.0, 30.0},
        {"commas", "83.82, -5.39", 83.82, -5.39},
        {"minus zero degrees", "1 00 00 -0 30 00", 15.0, -0.5},
        {"sign on the hours ignored", "-12 30 00 +10 00 00", 187.5, 10.0},
        {"limits inclusive", "360 -90", 360.0, -90.0},
        {"surrounding blanks", "  10.5 20.25  ", 10.5, 20.25},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // With a closed port as the service, a text that was not recognised as a position would
        // end as NotResolved instead of being answered from elsewhere.
        const Outcome o = resolve(QString::fromUtf8(c.text), closedPortUrl());
        EXPECT_EQ(o.source, lvname::TypedCoordinates);
        // The expected values are rounded to ten decimals, so an exact comparison would fail; 1e-9
        // covers the rounding.
        EXPECT_NEAR(o.ra, c.ra, 1e-9);
        EXPECT_NEAR(o.dec, c.dec, 1e-9);
        EXPECT_TRUE(o.error.isEmpty());
    }
}

TEST_F(NameResolveTest, TextOutsideTheRangesIsNotAPosition) {
    // The limits depend on the notation: 24 hours is refused although it equals 360 degrees, while
    // a plain 360 is accepted in the test above. 1e400 is more than a double can hold.
    const char* const kTexts[] = {
        "24 00 00 +10 00 00", // hours must be below 24
        "12 60 00 +10 00 00", // minutes below 60
        "12 30 60 +10 00 00", // seconds below 60
        "12 30 00 +10 60 00", // arcminutes below 60
        "12 30 00 +91 00 00", // Dec beyond 90
        "12 -5 00 +10 00 00", // negative minutes
        "361 10",             // RA beyond 360
        "10 -90.5",           // Dec beyond -90
        "1 2 3",              // three parts
        "1 2 3 4 5",          // five parts
        "12x30 10",           // a letter that is no unit
        "M42",                // a name
        "nan 10",             // not a number
        "inf 0",
        "1e400 0",
        "",
    };
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        // 7 and 8 are arbitrary markers: a refused text must leave both outputs as they were, even
        // if its first half was fine, as in "10 -90.5".
        double ra = 7.0;
        double dec = 8.0;
        EXPECT_FALSE(lvname::parseTypedCoordinates(QString::fromUtf8(text), ra, dec));
        EXPECT_EQ(ra, 7.0);
        EXPECT_EQ(dec, 8.0);
    }
}

TEST_F(NameResolveTest, NamesFromTheBuiltInTablesNeedNoNetwork) {
    // The service has a usable answer ready, so a needless lookup would succeed with 1 and 2 and
    // show up as the wrong source.
    FakeService service(FakeService::http("200 OK", "ra\tdec\n1\t2\n"));
    ASSERT_TRUE(service.listening());
    struct Case {
        const char* text;
        double ra;
        double dec;
    } const kCases[] = {
        {"m042", 83.85, -5.45},        {"M 42", 83.85, -5.45},    {"Orion Nebula", 83.85, -5.45},
        {"Pleiades", 56.75, 24.117},   {"subaru", 56.75, 24.117}, {"47 Tuc", 6.025, -72.0833},
        {"NGC 0104", 6.025, -72.0833},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const Outcome o = resolve(QString::fromUtf8(c.text), service.url());
        EXPECT_EQ(o.source, lvname::BuiltInTable);
        EXPECT_DOUBLE_EQ(o.ra, c.ra);
        EXPECT_DOUBLE_EQ(o.dec, c.dec);
        EXPECT_TRUE(o.error.isEmpty());
    }
    // "24 00 00 +10 00 00" is no position and no table name, so it alone goes online.
    EXPECT_EQ(resolve(QStringLiteral("24 00 00 +10 00 00"), service.url()).source, lvname::OnlineService);
    // The count covers the whole test: none from the table names above, one from the last call.
    EXPECT_EQ(service.connections(), 1);
}

TEST_F(NameResolveTest, BlankInputAsksForAName) {
    FakeService service(FakeService::http("200 OK", "ra\tdec\n1\t2\n"));
    for (const char* text : {"", "   ", "\t\n"}) {
        SCOPED_TRACE(text);
        const Outcome o = resolve(QString::fromUtf8(text), service.url());
        EXPECT_EQ(o.source, lvname::NotResolved);
        EXPECT_EQ(o.error, QStringLiteral("Enter an object name (e.g. M42, Rigel, NGC 1976) or a position."));
        // Blank input leaves the coordinates at their markers and ends before the service is
        // contacted, as the count after the loop confirms.
        EXPECT_EQ(o.ra, -1000.0);
        EXPECT_EQ(o.dec, -1000.0);
    }
    EXPECT_EQ(service.connections(), 0);
    // The error text is optional.
    double ra = 0.0;
    double dec = 0.0;
    // A null error pointer must be accepted even on the path that would otherwise write a message.
    EXPECT_EQ(lvname::resolveObjectName(QString(), ra, dec, nullptr, {service.url(), 1000}), 0);
}

TEST_F(NameResolveTest, OnlineAnswersAreCheckedBeforeUse) {
    const QString name = QStringLiteral("Xyzzy Nebula");
    const QString notFound = QStringLiteral("Object not found: Xyzzy Nebula");
    const QString unparsable = QStringLiteral("Could not parse SIMBAD coordinates for: Xyzzy Nebula");
    // Sources are plain numbers here: 0 for no result, 3 for the online service. The first line is
    // skipped as a header and the second is the row. A missing or blank row means not found, even
    // with data on a third line; a row without two usable numbers is unparsable. RA must be at
    // least 0 and below 360, so 360 fails here though it may be typed; Dec includes both ends.
    struct Case {
        const char* name;
        QByteArray body;
        int source;
        QString error;
        double ra;
        double dec;
    } const kCases[] = {
        {"a row of two numbers", "\"ra\"\t\"dec\"\n10.5\t-20.25\n", 3, QString(), 10.5, -20.25},
        {"fields with blanks and more columns", "ra\tdec\n 359.5 \t 89.9 \textra\n", 3, QString(), 359.5,
         89.9},
        {"no trailing line end", "ra\tdec\n0\t-90", 3, QString(), 0.0, -90.0},
        {"header alone", "\"ra\"\t\"dec\"\n", 0, notFound, 0, 0},
        {"blank second line", "ra\tdec\n   \n1\t2\n", 0, notFound, 0, 0},
        {"empty answer", "", 0, notFound, 0, 0},
        {"junk", "ra\tdec\nabc\tdef\n", 0, unparsable, 0, 0},
        {"one field", "ra\n10.5\n", 0, unparsable, 0, 0},
        {"empty first field", "ra\tdec\n\t10\n", 0, unparsable, 0, 0},
        {"RA of 360", "ra\tdec\n360\t10\n", 0, unparsable, 0, 0},
        {"RA negative", "ra\tdec\n-0.5\t10\n", 0, unparsable, 0, 0},
        {"Dec beyond 90", "ra\tdec\n10\t-95\n", 0, unparsable, 0, 0},
        {"not a number", "ra\tdec\nnan\t0\n", 0, unparsable, 0, 0},
        {"infinite", "ra\tdec\n10\tinf\n", 0, unparsable, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own service, as the reply is fixed at construction; it stops
        // listening at the end of the pass.
        FakeService service(FakeService::http("200 OK", c.body));
        const Outcome o = resolve(name, service.url());
        EXPECT_EQ(o.source, c.source);
        if (c.source == 0) {
            EXPECT_EQ(o.error, c.error);
            // A rejected answer must not leak into the outputs, not even a first field that was
            // valid, as in the row 10 and -95.
            EXPECT_EQ(o.ra, -1000.0);
        } else {
            EXPECT_TRUE(o.error.isEmpty());
            EXPECT_DOUBLE_EQ(o.ra, c.ra);
            EXPECT_DOUBLE_EQ(o.dec, c.dec);
        }
    }
}

// The name stands between two quotes (%27) in the query, so an apostrophe inside it would end the
// text early; it is dropped. Outer blanks are trimmed, and letters beyond ASCII are encoded byte
// by byte from UTF-8.
TEST_F(NameResolveTest, TheNameGoesIntoTheQueryPercentEncodedWithoutApostrophes) {
    struct Case {
        const char* text;
        const char* encoded;
    } const kCases[] = {
        {"Barnard's Loop X", "Barnards%20Loop%20X"},    {"  HD 12345  ", "HD%2012345"},
        {"a+b&c=d/e?f%g", "a%2Bb%26c%3Dd%2Fe%3Ff%25g"}, {"-._~", "-._~"},
        {"\xC3\x96z \"q\"", "%C3%96z%20%22q%22"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        FakeService service(FakeService::http("200 OK", "ra\tdec\n1\t2\n"));
        EXPECT_EQ(resolve(QString::fromUtf8(c.text), service.url()).source, lvname::OnlineService);
        // The whole request line is compared, so a second round of encoding or a changed order
        // would show. The fixed part writes blanks as +, the name as %20; a real plus in the name
        // must become %2B or it would be read as a blank.
        const QByteArray expected =
            "GET /tap/sync?REQUEST=doQuery&LANG=ADQL&FORMAT=tsv&QUERY=SELECT+basic.ra%2Cbasic.dec+FROM+basic+"
            "JOIN+ident+ON+basic.oid%3Dident.oidref+WHERE+ident.id%3D%27" +
            QByteArray(c.encoded) + "%27 HTTP/1.1";
        EXPECT_EQ(service.requestLine(), expected);
    }
}

TEST_F(NameResolveTest, FailuresToReachTheServiceAreReported) {
    const Outcome closed = resolve(QStringLiteral("Xyzzy Nebula"), closedPortUrl());
    EXPECT_EQ(closed.source, lvname::NotResolved);
    EXPECT_TRUE(closed.error.startsWith(QStringLiteral("Could not reach SIMBAD: ")))
        << closed.error.toStdString();
    // Some reason must follow the prefix; the wording is left open.
    EXPECT_GT(closed.error.size(), QStringLiteral("Could not reach SIMBAD: ").size());

    // An answer far larger than a header and one row is dropped, not read into memory whole.
    FakeService flood(FakeService::http("200 OK", "ra\tdec\n1\t2\n" + QByteArray(3 << 20, 'x')));
    const Outcome big = resolve(QStringLiteral("Xyzzy Nebula"), flood.url());
    EXPECT_EQ(big.source, lvname::NotResolved);
    EXPECT_EQ(big.error, QStringLiteral("Could not reach SIMBAD: the answer is too large."));

    // The status decides before the body does: had "oops" been parsed, the message would have been
    // that the object was not found.
    FakeService broken(FakeService::http("500 Internal Server Error", "oops"));
    const Outcome error = resolve(QStringLiteral("Xyzzy Nebula"), broken.url());
    EXPECT_EQ(error.source, lvname::NotResolved);
    EXPECT_TRUE(error.error.startsWith(QStringLiteral("Could not reach SIMBAD: ")))
        << error.error.toStdString();
}

TEST_F(NameResolveTest, AnEndlessAnswerIsCutAtItsCapWhateverItsFraming) {
    // Chunks of 64 KiB without end, and lines of 1 KiB without a length: the read stops at 1 MiB.
    const QByteArray chunk = QByteArray::number(65536, 16) + "\r\n" + QByteArray(65536, 'x') + "\r\n";
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray piece;
    } const kCases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunk},
        {"no length, no end", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n",
         QByteArray(1023, 'y') + "\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The service could send 256 MiB and the client may wait 60 seconds, so it is the cap on
        // the answer that has to end the lookup.
        StreamingService endless(c.head, c.piece, qint64(256) << 20);
        const Outcome o = resolve(QStringLiteral("Xyzzy Nebula"), endless.url(), 60000);
        EXPECT_EQ(o.source, lvname::NotResolved);
        EXPECT_EQ(o.error, QStringLiteral("Could not reach SIMBAD: the answer is too large."));
        // The bound is far above the 1 MiB cap because sent() includes bytes still sitting in
        // socket buffers, yet far below the 256 MiB an unchecked read would take.
        EXPECT_LT(endless.sent(), qint64(64) << 20) << "the client kept reading";
    }
}

TEST_F(NameResolveTest, AHeaderFloodEndsAtTheTimeLimit) {
    // The blank line that ends the headers is never sent, so no body begins and a cap on the body
    // cannot help. A piece is 64 lines of 111 bytes, 7104 in all, and 4 GiB keeps the stream from
    // running dry within the time limit.
    StreamingService flood("HTTP/1.1 200 OK\r\n", ("X-Flood: " + QByteArray(100, 'f') + "\r\n").repeated(64),
                           qint64(4) << 30);
    QElapsedTimer clock;
    clock.start();
    const Outcome o = resolve(QStringLiteral("Xyzzy Nebula"), flood.url(), 1500);
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(o.source, lvname::NotResolved);
    // Only a non-empty message is asked for, so the test does not fix which error ends the flood.
    EXPECT_FALSE(o.error.isEmpty());
    // The limit holds for the whole lookup; the bound only leaves room for a loaded machine.
    EXPECT_LT(ms, 1500 + 2500) << o.error.toStdString();
}

TEST_F(NameResolveTest, ARedirectIsNotFollowed) {
    // The target is built first because its port goes into the Location header. It holds a valid
    // answer, so a followed redirect would succeed and be noticed.
    FakeService target(FakeService::http("200 OK", "ra\tdec\n1\t2\n"));
    FakeService service(FakeService::http("302 Found", "", "Location: " + target.url().toUtf8() + "\r\n"));
    const Outcome o = resolve(QStringLiteral("Xyzzy Nebula"), service.url());
    EXPECT_EQ(o.source, lvname::NotResolved);
    EXPECT_TRUE(o.error.startsWith(QStringLiteral("Could not reach SIMBAD: "))) << o.error.toStdString();
    EXPECT_EQ(o.ra, -1000.0);
    // One connection to the first service and none to the target show that the lookup stopped at
    // the 302.
    EXPECT_EQ(service.connections(), 1);
    EXPECT_EQ(target.connections(), 0);
}

TEST_F(NameResolveTest, ASilentServiceTimesOut) {
    FakeService silent; // accepts, reads, never answers
    const Outcome o = resolve(QStringLiteral("Xyzzy Nebula"), silent.url(), 150);
    EXPECT_EQ(o.source, lvname::NotResolved);
    EXPECT_EQ(o.error, QStringLiteral("SIMBAD timed out."));
    EXPECT_EQ(o.ra, -1000.0);
    // The busy mark must be cleared on the timeout path too, or every later online lookup would be
    // refused.
    EXPECT_FALSE(lvname::lookupInProgress());
}

TEST_F(NameResolveTest, ALookupStartedDuringTheWaitIsRefused) {
    FakeService silent;
    std::optional<Outcome> nested;
    bool busyDuringWait = false;
    // The timer cannot fire before an event loop runs, so its body executes inside the wait of the
    // outer lookup below. It captures locals by reference, which works because they outlive that
    // call.
    QTimer::singleShot(0, [&] {
        busyDuringWait = lvname::lookupInProgress();
        nested = resolve(QStringLiteral("Another Unknown Thing"), silent.url(), 5000);
    });
    // The timer is only queued at this point, so no lookup is running yet.
    EXPECT_FALSE(lvname::lookupInProgress());
    const Outcome outer = resolve(QStringLiteral("Xyzzy Nebula"), silent.url(), 300);
    EXPECT_EQ(outer.error, QStringLiteral("SIMBAD timed out."));
    EXPECT_TRUE(busyDuringWait);
    // Stops the test if the timer never ran, since reading an empty optional below would be
    // undefined.
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->source, lvname::NotResolved);
    EXPECT_EQ(nested->error, QStringLiteral("A name lookup is already in progress."));
    // The single connection is the outer lookup's; the nested one was refused before it reached
    // the service.
    EXPECT_EQ(silent.connections(), 1);
    EXPECT_FALSE(lvname::lookupInProgress());
    // Table names and typed positions need no lookup and still work during one.
    QTimer::singleShot(0, [&] { nested = resolve(QStringLiteral("M42"), silent.url()); });
    // The result is dropped: this call only provides the wait during which the M42 timer fires.
    resolve(QStringLiteral("Xyzzy Nebula"), silent.url(), 300);
    EXPECT_EQ(nested->source, lvname::BuiltInTable);
}

// The rule is https to any host, but plain http only to the loopback: all of 127.x.x.x, localhost
// and ::1. The host has to match as a whole, so 127.0.0.1.example.org fails despite how it begins,
// and an address without a host fails even with https.
TEST_F(NameResolveTest, OnlySecureOrLoopbackAddressesAreAsked) {
    struct Case {
        const char* url;
        bool allowed;
    } const kCases[] = {
        {"https://simbad.example.org/simbad/sim-tap/sync", true},
        {"https://10.1.2.3/tap", true},
        {"http://127.0.0.1:8080/tap", true},
        {"http://127.8.9.10/tap", true},
        {"http://localhost:5000/tap", true},
        {"http://[::1]:5000/tap", true},
        {"http://simbad.example.org/tap", false},
        {"http://10.1.2.3/tap", false},
        {"http://127.0.0.1.example.org/tap", false},
        {"ftp://127.0.0.1/tap", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"", false},
        {"not a url", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(lvname::isAllowedLookupAddress(QUrl(QString::fromUtf8(c.url))), c.allowed);
    }
    // A refused address is never contacted: the failure comes before any request.
    const Outcome o = resolve(QStringLiteral("Xyzzy Nebula"), QStringLiteral("http://simbad.invalid/tap"));
    EXPECT_EQ(o.source, lvname::NotResolved);
    // A refused address is reported with the same prefix as a failed connection, so callers need
    // no separate case for it.
    EXPECT_TRUE(o.error.startsWith(QStringLiteral("Could not reach SIMBAD: "))) << o.error.toStdString();
}

TEST_F(NameResolveTest, TheServiceAddressIsASetting) {
    EXPECT_TRUE(appcfg::simbadTapUrl().startsWith(QStringLiteral("https://")));
    FakeService service(FakeService::http("200 OK", "ra\tdec\n12.5\t-33.25\n"));
    appcfg::setSimbadTapUrl(service.url());
    EXPECT_EQ(appcfg::simbadTapUrl(), service.url());

    double ra = 0.0;
    double dec = 0.0;
    QString error = QStringLiteral("stale");
    // No lookup argument is given, so the address comes from the setting at the time of the call;
    // the row 12.5 and -33.25 can only have come from this service.
    EXPECT_EQ(lvname::resolveObjectName(QStringLiteral("Xyzzy Nebula"), ra, dec, &error),
              lvname::OnlineService);
    EXPECT_DOUBLE_EQ(ra, 12.5);
    EXPECT_DOUBLE_EQ(dec, -33.25);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(service.connections(), 1);

    // Storing an empty address brings the https default back instead of leaving the lookup without
    // a service.
    appcfg::setSimbadTapUrl(QString());
    EXPECT_TRUE(appcfg::simbadTapUrl().startsWith(QStringLiteral("https://")));
}

} // namespace
