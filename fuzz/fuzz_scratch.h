// A scratch folder for harnesses whose parser reads a file from disk: each
// input is written there first, so the fuzzer exercises the same path as a
// user's file.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace lvfuzz {

inline QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace lvfuzz
