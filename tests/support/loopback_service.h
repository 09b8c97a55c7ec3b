// A fake HTTP service on 127.0.0.1 for tests of the online name lookup: answers every request with a
// canned reply, after a delay when asked to (so a test can act while the caller waits), and counts the
// requests. Header-only; needs Qt Network.
//
//   lvtest::LoopbackService simbad(lvtest::LoopbackService::http("200 OK", "ra\tdec\n1\t2\n"), 300);
//   appcfg::setSimbadTapUrl(simbad.url());
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace lvtest {

class LoopbackService {
public:
    explicit LoopbackService(QByteArray reply, int delayMs = 0)
        : m_reply(std::move(reply)), m_delayMs(delayMs) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_buffer += s->readAll();
                    if (m_buffer.indexOf("\r\n\r\n") < 0) return;
                    m_buffer.clear();
                    ++m_requests;
                    QPointer<QTcpSocket> socket(s);
                    QTimer::singleShot(m_delayMs, s, [this, socket] {
                        if (!socket) return;
                        socket->write(m_reply);
                        socket->disconnectFromHost();
                    });
                });
            }
        });
    }

    static QByteArray http(const QByteArray& status, const QByteArray& body) {
        return "HTTP/1.1 " + status +
               "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    bool listening() const { return m_server.isListening(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/tap/sync").arg(m_server.serverPort()); }
    int requests() const { return m_requests; }

private:
    QTcpServer m_server;
    QByteArray m_reply;
    int m_delayMs = 0;
    QByteArray m_buffer;
    int m_requests = 0;
};

} // namespace lvtest
