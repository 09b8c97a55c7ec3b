/*
 * Implements the report, console and settings helpers that the self-test modes build on. The check
 * recorder attaches its stream to the file only if that opens, and its writing methods test for
 * that device, so failures are counted even when nothing can be written. The free-form report
 * falls back to a string instead. Settings isolation works by changing the application name, which
 * is state of the whole process, so a scope must end before the usual preferences are used again.
 */
#include "selftest/SelftestReport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

bool lvReportPathOk(const QString& path, const char* label) {
    if (!QFileInfo::exists(path)) return true;
    std::fprintf(stderr,
                 "%s: %s already exists - refusing to overwrite it. This argument is where the REPORT is "
                 "written, not an input file.\n",
                 label ? label : "", path.toLocal8Bit().constData());
    std::fflush(stderr);
    return false;
}

int lvStatusForCount(int failures) {
    if (failures <= 0) return 0;
    return failures > 255 ? 255 : failures;
}

const char* lvVerdict(bool ok) {
    return ok ? "OK" : "FAILED";
}

void lvPrintLocal(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    // Writes by length rather than as a format string, so percent signs in the text come out
    // unchanged.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

std::string lvLocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString lvLocalText(const std::string& s) {
    return QFile::decodeName(QByteArray::fromStdString(s));
}

LvTextReport::LvTextReport(const QString& path) : m_file(path) {
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        m_out.setDevice(&m_file);
    else
        m_out.setString(&m_scratch);
}

SelfTestReport::SelfTestReport(const QString& path) : m_file(path) {
    // An unwritable report path does not stop the checks; only the file is lost.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) m_out.setDevice(&m_file);
}

SelfTestReport::~SelfTestReport() {
    // The file member is still open here, as members are destroyed only after this body.
    if (m_out.device()) m_out.flush();
}

bool SelfTestReport::check(const QString& name, bool ok) {
    if (!ok) ++m_failures;
    if (m_out.device()) m_out << name << '\t' << (ok ? '1' : '0') << '\n';
    return ok;
}

void SelfTestReport::fail(const QString& message) {
    ++m_failures;
    if (m_out.device()) m_out << "FAIL\t" << message << '\n';
}

void SelfTestReport::info(const QString& name, const QString& value) {
    if (m_out.device()) m_out << name << '\t' << value << '\n';
}

void SelfTestReport::info(const QString& name, double value) {
    // Keeps ten significant digits: 1234567.891234 is written as 1234567.891.
    info(name, QString::number(value, 'g', 10));
}

void SelfTestReport::line(const QString& text) {
    if (m_out.device()) m_out << text << '\n';
}

int SelfTestReport::finish() {
    // A repeated call writes no second result line but still returns the current count.
    if (!m_finished) {
        m_finished = true;
        if (m_out.device()) {
            m_out << "result\t" << (m_failures == 0 ? "ALL PASS" : "FAILURES") << '\n';
            m_out.flush();
        }
    }
    return m_failures;
}

SelftestSettingsScope::SelftestSettingsScope() : m_savedName(QCoreApplication::applicationName()) {
    // The original name is already saved by the initialiser, and the rename must come before
    // clear(), which would otherwise empty the store of the original name.
    QCoreApplication::setApplicationName(m_savedName + QStringLiteral("-selftest"));
    clear();
}

SelftestSettingsScope::~SelftestSettingsScope() {
    {
        // Writes pending changes while the name still selects the separate store.
        QSettings settings;
        settings.sync();
    }
    QCoreApplication::setApplicationName(m_savedName);
}

void SelftestSettingsScope::clear() {
    QSettings settings;
    settings.clear();
    settings.sync();
}

int lvWriteReportOrPrint(const QString& path, const char* label, const std::string& text, int status) {
    if (!lvReportPathOk(path, label)) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return status;
    }
    QFile report(path);
    // The conditions run in order and stop at the first failure. The flush is part of the test
    // because a write may only reach the buffer, and an error such as a full disk can show up only
    // then.
    const bool written = report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) &&
                         report.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
                         report.flush();
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", label, path.toLocal8Bit().constData(),
                     report.errorString().toLocal8Bit().constData());
        return 1;
    }
    return status;
}
