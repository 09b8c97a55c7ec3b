// What every command-line self-test shares: the report-path guard, the check
// recorder that writes the tab-separated check report, console helpers and a
// separate settings store for modes that exercise persistent preferences.
#pragma once

#include <QFile>
#include <QString>
#include <QTextStream>

#include <cstdio>
#include <string>

// False when something already exists at path: prints on standard error
// "<label>: <path> already exists - refusing to overwrite it. ..." so that a
// mistyped input file is never overwritten by a report. True otherwise.
bool lvReportPathOk(const QString& path, const char* label);

// Writes text to a report at path, or, when something already exists there,
// prints it on standard output instead (the checks have run either way).
// Returns status unchanged, or 1 when the report cannot be written: a verdict
// nobody can read is not a pass.
int lvWriteReportOrPrint(const QString& path, const char* label, const std::string& text, int status);

// Exit status for a failure count: the count itself, kept within 1..255 when
// non-zero, because a process status is taken modulo 256 and 256 failures
// must not read as success.
int lvStatusForCount(int failures);

// "OK" or "FAILED", for summary lines.
const char* lvVerdict(bool ok);

// Prints text in the local 8-bit encoding on stream (stdout or stderr) as it
// is, without adding a line end.
void lvPrintLocal(std::FILE* stream, const QString& text);

// A path given on the command line as the bytes the file system expects.
std::string lvLocalPath(const QString& path);

// Text from the engine (messages, file names) decoded as the file system's
// 8-bit encoding.
QString lvLocalText(const std::string& s);

// A free-form text report: a file opened for writing (truncated), or, when it
// cannot be opened, a scratch text nobody reads (the checks still run and the
// exit status stands).
class LvTextReport {
public:
    explicit LvTextReport(const QString& path);
    LvTextReport(const LvTextReport&) = delete;
    LvTextReport& operator=(const LvTextReport&) = delete;

    QTextStream& out() { return m_out; }

private:
    QFile m_file;
    QString m_scratch;
    QTextStream m_out;
};

// Check recorder: owns a report file opened for writing (truncated) and the
// failure counter. The file is not required to open: the checks still count,
// nothing is written.
//
//   check form:         check(name, ok) writes "name\t1" or "name\t0"
//   failure-line form:  fail(message) writes "FAIL\tmessage"
//   either form:        info(name, value) writes "name\tvalue"
//   finish()            writes "result\tALL PASS" or "result\tFAILURES"
class SelfTestReport {
public:
    explicit SelfTestReport(const QString& path);
    ~SelfTestReport();
    SelfTestReport(const SelfTestReport&) = delete;
    SelfTestReport& operator=(const SelfTestReport&) = delete;

    // Writes the check line and counts a failure when ok is false; returns ok.
    bool check(const QString& name, bool ok);
    // Writes "FAIL\t<message>" and counts a failure.
    void fail(const QString& message);
    // Writes an informational "name\tvalue" line.
    void info(const QString& name, const QString& value);
    void info(const QString& name, double value);
    // Writes one free line (a line end is added).
    void line(const QString& text);
    // Writes the closing "result" line once and returns the failure count.
    int finish();

    int failures() const { return m_failures; }
    bool isOpen() const { return m_file.isOpen(); }

private:
    QFile m_file;
    QTextStream m_out;
    int m_failures = 0;
    bool m_finished = false;
};

// What a check run inside the window writes into its caller's text (nothing
// when the caller passes none) and how many of its lines were failures.
class SelftestNotes {
public:
    explicit SelftestNotes(QString* report) : m_report(report) {}

    void note(const QString& line) {
        if (m_report) *m_report += line + QLatin1Char('\n');
    }
    // A note that counts as a failure.
    void fail(const QString& line) {
        note(line);
        ++m_failures;
    }
    int failures() const { return m_failures; }

private:
    QString* m_report;
    int m_failures = 0;
};

// A settings store of its own for a mode that reads and writes preferences:
// renames the application to its name followed by "-selftest" (so QSettings
// opens a different store) and clears that store. The destructor writes the
// store and restores the application name.
class SelftestSettingsScope {
public:
    SelftestSettingsScope();
    ~SelftestSettingsScope();
    SelftestSettingsScope(const SelftestSettingsScope&) = delete;
    SelftestSettingsScope& operator=(const SelftestSettingsScope&) = delete;

    // Removes every key of the separate store.
    void clear();

private:
    QString m_savedName;
};
