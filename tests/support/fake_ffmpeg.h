// A stand-in for ffmpeg written by a test: a small shell script that records its arguments (one per
// line in "args" beside it), saves what arrives on its standard input ("input"), writes the bytes of
// `output` (by default a few bytes that are no video; lvtest::tinyMp4 / tinyGif for a run that must
// succeed) to the output named last on its command line, and then exits, crashes or stalls as the test
// asks.
//
//   lvtest::FakeFfmpeg fake(dir.path(), {.behaviour = lvtest::FakeFfmpeg::ExitAtOnce, .exitCode = 1});
//   request.program = fake.program();
//
// Header-only; Qt Core.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace lvtest {

class FakeFfmpeg {
public:
    enum Behaviour {
        ReadAll,             // read all input, write the output, exit with exitCode
        ReadAllWriteNothing, // read all input, write nothing, exit with exitCode
        ExitAtOnce,          // exit with exitCode before reading anything
        ExitAfter,           // read `bytes` bytes, then exit with exitCode
        Stall,               // never read, never exit
        StallAtEnd,          // read all input, then never exit
        CrashAtEnd,          // read all input, write the output, then die of a signal
    };
    struct Options {
        Behaviour behaviour = ReadAll;
        int exitCode = 0;
        long long bytes = 0;
        QByteArray errorText = "fake ffmpeg: done";
        QByteArray output = "fake-video"; // what ReadAll and CrashAtEnd write
    };

    FakeFfmpeg(const QString& folder, const Options& options) : m_dir(folder) {
        QDir().mkpath(folder);
        setOutput(options.output);
        QByteArray body;
        switch (options.behaviour) {
        case ReadAll:
            body = "cat > \"$dir/input\"\ncat \"$dir/output\" > \"$out\"\n";
            break;
        case ReadAllWriteNothing:
            body = "cat > \"$dir/input\"\n";
            break;
        case ExitAtOnce:
            break;
        case ExitAfter:
            body = "head -c " + QByteArray::number(options.bytes) + " > \"$dir/input\"\n";
            break;
        case Stall:
            body = "exec sleep 300\n";
            break;
        case StallAtEnd:
            body = "cat > \"$dir/input\"\nexec sleep 300\n";
            break;
        case CrashAtEnd:
            body = "cat > \"$dir/input\"\ncat \"$dir/output\" > \"$out\"\nkill -SEGV $$\n";
            break;
        }
        QByteArray script =
            "#!/bin/sh\ndir='" + QFile::encodeName(folder) +
            "'\n: > \"$dir/args\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/args\"; "
            "out=$a; done\n" +
            body + "printf '%s' '" + QByteArray(options.errorText).replace("'", "'\\''") + "' >&2\nexit " +
            QByteArray::number(options.exitCode) + "\n";
        QFile file(program());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(script);
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    QString program() const { return m_dir.filePath(QStringLiteral("ffmpeg")); }
    // What the next run writes as its output.
    void setOutput(const QByteArray& bytes) const {
        QFile file(m_dir.filePath(QStringLiteral("output")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
    }
    // The arguments of the last run, one per entry.
    QStringList arguments() const {
        QFile f(m_dir.filePath(QStringLiteral("args")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList list = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        if (!list.isEmpty() && list.last().isEmpty()) list.removeLast();
        return list;
    }
    // What arrived on standard input.
    QByteArray input() const {
        QFile f(m_dir.filePath(QStringLiteral("input")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool ran() const { return QFile::exists(m_dir.filePath(QStringLiteral("args"))); }

private:
    QDir m_dir;
};

} // namespace lvtest
