// Runs tests/tools/fake_starpack_service.py on 127.0.0.1 for the life of the
// object and reads its request log.
#pragma once

#include "TempSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace lvtest {

class StarPackService {
public:
    StarPackService() {
        ensureApp(); // QProcess needs the application object
        m_process.start(QStringLiteral(LV_PYTHON3),
                        {QStringLiteral(LV_STARPACK_SERVICE), QStringLiteral("--log"), logPath(),
                         QStringLiteral("--port-file"), m_dir.filePath(QStringLiteral("port"))});
        for (int i = 0; i < 200 && m_port.isEmpty(); ++i) {
            QFile f(m_dir.filePath(QStringLiteral("port")));
            if (f.open(QIODevice::ReadOnly)) m_port = QString::fromLatin1(f.readAll()).trimmed();
            if (m_port.isEmpty()) QThread::msleep(50);
        }
    }
    ~StarPackService() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool running() const { return !m_port.isEmpty(); }
    // The endpoint that answers with the given switch.
    QByteArray endpoint(const char* sw) const {
        return "http://127.0.0.1:" + m_port.toLatin1() + "/pack/" + QByteArray(sw);
    }
    QString logPath() const { return m_dir.filePath(QStringLiteral("requests.log")); }
    QStringList log() const {
        QFile f(logPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clearLog() const { QFile::remove(logPath()); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_port;
};

// The bytes the service serves as "gaia_lv_test.cat".
inline QByteArray starPackData() {
    QByteArray d(6000, '\0');
    for (int i = 0; i < d.size(); ++i) d[i] = char((i * 7 + 3) % 256);
    return d;
}

} // namespace lvtest
