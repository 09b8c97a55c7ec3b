// A small HTTP/1.1 server on 127.0.0.1 for network tests: routes by path,
// optional TLS with a throwaway certificate, and replies that stall or break
// off mid-body. Every request is recorded (request line and headers).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace fakehttp {

// The failure fields have an order of precedence in respond(): a positive trickleMs wins and
// sendBytes and closeAfter are then ignored; closeAfter counts only when sendBytes is 0 or more.
struct Route {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // -1 sends the whole body; 0 sends the headers and no body byte.
    qint64 sendBytes = -1;   // send only this much of the body, then...
    bool closeAfter = false; // ...close the connection (else keep it open, stalled)
    bool noLength = false;   // no Content-Length: the body ends when the connection closes
    int trickleMs = 0;       // above 0: the body goes one byte per this many milliseconds
};

inline Route reply(int status, const QByteArray& body) {
    Route r;
    r.status = status;
    r.body = body;
    return r;
}

struct Request {
    QByteArray method;
    QByteArray target;                     // path and query
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

// Everything after construction runs from socket and timer signals, so the test must keep an event
// loop turning in this thread while its client waits.
class Server : public QObject {
public:
    // With certPem and keyPem the server speaks TLS.
    explicit Server(const QByteArray& certPem = {}, const QByteArray& keyPem = {}) {
        if (!certPem.isEmpty()) {
            auto* ssl = new QSslServer(this);
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.setLocalCertificate(QSslCertificate(certPem));
            conf.setPrivateKey(QSslKey(keyPem, QSsl::Rsa));
            conf.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(conf);
            m_server = ssl;
            QObject::connect(ssl, &QSslServer::startedEncryptionHandshake, this, [] {});
        } else {
            m_server = new QTcpServer(this);
        }
        // With TLS this signal comes once the handshake is done, so both kinds of server hand over
        // sockets ready for plain reads and writes.
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = m_server->nextPendingConnection()) accept(s);
        });
        // Port 0 lets the system pick a free port; port() tells which.
        m_server->listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server->serverPort(); }
    // The scheme is not derived from the certificate: pass "https" for a TLS server.
    QByteArray base(const char* scheme = "http") const {
        return QByteArray(scheme) + "://127.0.0.1:" + QByteArray::number(port());
    }
    // The path is matched exactly and without its query. Setting it again replaces the reply for
    // later requests.
    void route(const QByteArray& path, const Route& r) { m_routes[path] = r; }
    const QList<Request>& requests() const { return m_requests; }

private:
    // Each connection has its own buffer, kept alive by the lambda, because a request may arrive
    // in several pieces. Nothing is recorded or answered until it is complete.
    void accept(QTcpSocket* s) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
            buffer->append(s->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            Request req;
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // removes.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    req.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            // Without the header this is 0, so the request ends at the blank line.
            const qsizetype length = req.headers.value("content-length").toLongLong();
            // The 4 is the blank line's own bytes: with end at 50 and a length of 10, 64 bytes
            // must be there.
            if (buffer->size() < end + 4 + length) return;
            req.body = buffer->mid(end + 4, length);
            // Leaves the buffer ready for the next request on the same connection.
            buffer->remove(0, end + 4 + length);
            m_requests.append(req);
            respond(s, req);
        });
    }

    void respond(QTcpSocket* s, const Request& req) {
        const QByteArray path = req.target.split('?').value(0);
        const auto it = m_routes.constFind(path);
        Route r;
        if (it == m_routes.constEnd()) {
            r.status = 404;
            r.body = "not found";
        } else {
            r = *it;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " " + reason(r.status) + "\r\n";
        for (const auto& h : r.headers) head += h.first + ": " + h.second + "\r\n";
        // Announces the full body even when sendBytes cuts it: 100 bytes with sendBytes 40
        // promises 100 and delivers 40, which the client sees as a stall or a broken transfer.
        if (!r.noLength) head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        head += r.noLength ? "Connection: close\r\n\r\n" : "\r\n";
        s->write(head);
        if (r.trickleMs > 0) {
            // The socket owns the timer, so no tick can outlive the connection.
            auto* timer = new QTimer(s);
            auto sent = std::make_shared<qsizetype>(0);
            // The body is copied because the route is a local that is gone by the first tick.
            // Three bytes at 50 ms leave at 50, 100 and 150 ms, and the tick at 200 stops the
            // timer.
            QObject::connect(timer, &QTimer::timeout, s, [s, timer, sent, body = r.body] {
                if (*sent >= body.size()) {
                    timer->stop();
                    return;
                }
                s->write(body.mid((*sent)++, 1));
            });
            timer->start(r.trickleMs);
            return;
        }
        if (r.sendBytes < 0) {
            s->write(r.body);
            // Closing waits for the bytes still queued, so the body goes out whole.
            if (r.noLength) s->disconnectFromHost();
            return;
        }
        s->write(r.body.left(r.sendBytes));
        s->flush();
        if (r.closeAfter) s->disconnectFromHost();
    }

    static QByteArray reason(int status) {
        switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Status";
        }
    }

    QTcpServer* m_server = nullptr;
    QHash<QByteArray, Route> m_routes;
    QList<Request> m_requests;
};

} // namespace fakehttp
