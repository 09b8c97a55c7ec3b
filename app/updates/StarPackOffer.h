// The star-pack service's reply and the rules a pack must meet before a byte
// of it is written. Qt Core only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace lvpack {

struct Offer {
    bool ok = false;
    QString error;  // the service's message when ok is false
    QString name;   // last path component of "name"
    QString sha256; // lower case
    qint64 size = -1;
    QString url;
};

// The largest pack accepted (the extended catalog is about 600 MB).
inline constexpr qint64 kMaxPackBytes = qint64(8) * 1024 * 1024 * 1024;
// The service's reply is small; more than this is not read.
inline constexpr qint64 kMaxReplyBytes = 64 * 1024;

// Reads the reply body; a body that is not a JSON object reads as an empty one.
Offer parseOffer(const QByteArray& body);

// True when the pack may be fetched: a catalog file name ("gaia_lv_*.cat" of
// letters, digits, "_", "-", "."), a 64-hex digest, a size above 0 up to
// kMaxPackBytes and an address that is https, or http on this computer when
// the endpoint is too. resolved receives the address of the file.
bool offerAcceptable(const Offer& offer, const QUrl& endpoint, QUrl* resolved);

// True when name is an extended catalog file name.
bool isPackFileName(const QString& name);

} // namespace lvpack
