/*
 * Works as a chain of callbacks on the event loop: start() asks for the offer, onManifestDone()
 * judges it, startDownload() opens the partial file, onDataReadyRead() fills it, onDataDone()
 * closes it, and the verify steps hash it before installVerified() renames it. m_reply and
 * m_verifying tell which stage is running. cancel() only sets a flag and aborts the transfer,
 * leaving the stage in flight to report the end. A failure found while data arrives waits in
 * m_dataFailure until onDataDone() has closed the file and can report it.
 */
#include "updates/StarPackDownloader.h"

#include "AppSettings.h"
#include "updates/StarPackOffer.h"
#include "net/NetRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>

#include <cstdio>

StarPackDownloader::StarPackDownloader(QObject* parent) : QObject(parent) {}

// The files have no QObject parent, so they are deleted by hand. The partial file is closed but
// not removed, which lets a later start() continue it.
StarPackDownloader::~StarPackDownloader() {
    if (m_partial) {
        m_partial->close();
        delete m_partial;
    }
    delete m_verifyFile;
}

// For the name "gaia_lv_a.cat" this gives "gaia_lv_a.cat.part" in the destination folder. The name
// depends only on the offer, so a later run finds the same file again. It is meaningful only once
// m_fileName is set from an accepted offer.
QString StarPackDownloader::partialPath() const {
    return QDir(m_destDir).filePath(m_fileName) + QStringLiteral(".part");
}

QString StarPackDownloader::destNative() const {
    return QDir::toNativeSeparators(m_destDir);
}

void StarPackDownloader::start(const QString& destDir) {
    if (isBusy()) return;
    m_destDir = destDir;
    // A cancel() from an earlier run leaves this flag set, so it must be cleared or the new run
    // would end as cancelled.
    m_cancelled = false;
    m_expectedSize = -1;
    m_resumeOffset = 0;
    if (m_destDir.isEmpty()) {
        fail(tr("Could not find a writable folder to put the catalog in."));
        return;
    }
    QNetworkRequest request(QUrl(appcfg::starPackEndpointUrl(), QUrl::TolerantMode));
    lvnet::prepare(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("asset"), QStringLiteral("cat")}})
                                .toJson(QJsonDocument::Compact);
    m_reply = m_network.post(request, body);
    lvnet::guard(m_reply, lvpack::kMaxReplyBytes);
    connect(m_reply, &QNetworkReply::finished, this, &StarPackDownloader::onManifestDone);
}

void StarPackDownloader::onManifestDone() {
    QNetworkReply* reply = m_reply;
    if (!reply) return;
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    // Cleared before any outcome is reported, so fail() does not handle this reply a second time
    // and isBusy() is already false for a listener that wants to start again.
    m_reply = nullptr;
    // An aborted request also ends here. Without this test a cancel would be reported as an
    // unreachable service.
    if (m_cancelled) {
        emit finished(false, tr("Cancelled."));
        return;
    }
    const lvpack::Offer offer = lvpack::parseOffer(body);
    // The service's own message comes first, then the HTTP status. Status 0 means no HTTP answer
    // arrived at all.
    if (!offer.ok) {
        if (!offer.error.isEmpty())
            fail(offer.error);
        else if (status != 0)
            fail(tr("The download service refused the request (HTTP %1).").arg(status));
        else
            fail(tr("Could not reach the download service. Check your connection."));
        return;
    }
    // The reply is not signed: nothing is written unless it names a catalog
    // file, its digest and size, and a safe address.
    QUrl resolved;
    if (!lvpack::offerAcceptable(offer, QUrl(appcfg::starPackEndpointUrl(), QUrl::TolerantMode), &resolved)) {
        fail(tr("The download service returned an incomplete reply."));
        return;
    }
    m_fileName = offer.name;
    m_expectedSha = offer.sha256;
    m_expectedSize = offer.size;
    m_downloadUrl = resolved.toString();
    startDownload();
}

void StarPackDownloader::startDownload() {
    // The length of the partial file alone decides how to go on. With 1000 bytes expected, a file
    // of 400 is continued, one of 1000 goes straight to the check, and one of 1200 cannot belong
    // to this offer and is started over. Wrong bytes inside a kept part are found only by the
    // digest at the end.
    const QFileInfo partInfo(partialPath());
    m_resumeOffset = partInfo.exists() ? partInfo.size() : 0;
    if (m_expectedSize > 0 && m_expectedSize < m_resumeOffset) m_resumeOffset = 0;
    if (m_resumeOffset > 0 && m_resumeOffset == m_expectedSize) {
        // Everything is here already: a range request would only be refused.
        emit progress(m_resumeOffset, m_expectedSize);
        verifyPartial();
        return;
    }
    m_partial = new QFile(partialPath());
    // Append keeps the bytes already there, while Truncate also clears an oversized leftover.
    // Unbuffered hands each chunk to the system at once, so a failed write shows up in the result
    // of write() and not later at close().
    const QIODevice::OpenMode mode = m_resumeOffset > 0 ? QIODevice::WriteOnly | QIODevice::Append
                                                        : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!m_partial->open(mode | QIODevice::Unbuffered)) {
        fail(tr("Could not write to %1.").arg(destNative()));
        return;
    }
    m_decided = false;
    // Counts from the start of the whole file, not of this transfer, so the size limit and the
    // progress are right for a resumed download too.
    m_written = m_resumeOffset;
    m_dataFailure.clear();
    QNetworkRequest request{QUrl(m_downloadUrl)};
    lvnet::prepare(request);
    // With 400 bytes present the header reads "bytes=400-", meaning everything from offset 400 on.
    // The server may ignore it, so onDataReadyRead() checks what really comes back.
    if (m_resumeOffset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeOffset) + "-");
    emit statusText(m_resumeOffset > 0 ? tr("Resuming download...") : tr("Downloading..."));
    m_reply = m_network.get(request);
    lvnet::guard(m_reply, 0);
    connect(m_reply, &QNetworkReply::readyRead, this, &StarPackDownloader::onDataReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &StarPackDownloader::onDataDone);
}

// Runs for each batch of data and once more from onDataDone(). Each failure stores its message
// before abort(), because abort() can run onDataDone() before it returns; that call closes and
// deletes m_partial, so these branches must return at once.
void StarPackDownloader::onDataReadyRead() {
    if (!m_reply || !m_partial || !m_dataFailure.isEmpty()) return;
    if (!m_decided) {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200 && status != 206) return; // an error page; the reply's end reports it
        // After asking from byte 400, only a 206 whose Content-Range starts with "bytes 400-" may
        // be appended. A 200 carries the file from its first byte and restarts the partial file;
        // appending it would corrupt the result. A 206 from any other offset is refused.
        if (m_resumeOffset > 0) {
            const QByteArray range = m_reply->rawHeader("Content-Range");
            const bool continues =
                status == 206 && range.startsWith("bytes " + QByteArray::number(m_resumeOffset) + "-");
            if (!continues) {
                if (status != 200) {
                    m_dataFailure =
                        tr("Download failed: the server did not continue at byte %1.").arg(m_resumeOffset);
                    m_reply->abort();
                    return;
                }
                // The whole file again: start the partial file over.
                if (!m_partial->resize(0) || !m_partial->seek(0)) {
                    m_dataFailure = tr("Could not write to %1.").arg(destNative());
                    m_reply->abort();
                    return;
                }
                m_resumeOffset = 0;
                m_written = 0;
            }
        } else if (status == 206 && !m_reply->rawHeader("Content-Range").startsWith("bytes 0-")) {
            m_dataFailure = tr("Download failed: the server sent part of the file without being asked.");
            m_reply->abort();
            return;
        }
        // Set only after the reply passed the checks, so later chunks skip them and can't reset
        // the file again.
        m_decided = true;
    }
    const QByteArray chunk = m_reply->readAll();
    // Checked before writing, so the partial file can't grow past the announced size. With 1000
    // expected and 900 written, a chunk of 200 is refused whole and the 900 bytes stay.
    if (m_expectedSize > 0 && m_written + chunk.size() > m_expectedSize) {
        m_dataFailure = tr("Download failed: the file is larger than announced.");
        m_reply->abort();
        return;
    }
    if (m_partial->write(chunk) != chunk.size()) {
        m_dataFailure = tr("Could not write to %1.").arg(destNative());
        m_reply->abort();
        return;
    }
    m_written += chunk.size();
    // Reported per chunk: the toolkit's own progress signal skips a first
    // chunk that arrives quickly, which would leave a stalled download at 0.
    emit progress(m_written, m_expectedSize > 0 ? m_expectedSize : -1);
}

void StarPackDownloader::onDataDone() {
    QNetworkReply* reply = m_reply;
    if (!reply || !m_partial) return;
    // Takes in bytes that arrived after the last readyRead. It must run while m_reply and
    // m_partial are still set, since it returns early without them.
    onDataReadyRead();
    m_reply = nullptr;
    reply->deleteLater();
    m_partial->close();
    delete m_partial;
    m_partial = nullptr;
    // The order matters: a cancel and our own abort both leave the reply with a network error as
    // well, so they are tested before the general failure text.
    if (m_cancelled) {
        emit finished(false,
                      tr("Cancelled. The partial download is kept, so trying again will continue from where "
                         "it stopped."));
        return;
    }
    if (!m_dataFailure.isEmpty()) {
        emit finished(false, m_dataFailure);
        return;
    }
    const QString why = lvnet::failure(reply);
    if (!why.isEmpty()) {
        emit finished(false, tr("Download failed: %1").arg(why));
        return;
    }
    verifyPartial();
}

void StarPackDownloader::verifyPartial() {
    emit statusText(tr("Verifying..."));
    m_verifyFile = new QFile(partialPath());
    if (!m_verifyFile->open(QIODevice::ReadOnly)) {
        delete m_verifyFile;
        m_verifyFile = nullptr;
        emit finished(false, tr("Could not read the downloaded file."));
        return;
    }
    // The hash object is reused between runs; leftover data from a check that was cancelled would
    // spoil this digest.
    m_hash.reset();
    m_verifying = true;
    QTimer::singleShot(0, this, &StarPackDownloader::verifySlice);
}

// Handles one slice, then queues itself again, so a cancel() can take effect between slices. A
// file of 2.5 MiB takes three turns: 1, 1 and 0.5 MiB.
void StarPackDownloader::verifySlice() {
    if (!m_verifying) return;
    // Every way out of the check goes through this before it reports, so m_verifying is false and
    // the file is closed when finished is emitted or the rename starts.
    const auto stop = [this] {
        m_verifying = false;
        m_verifyFile->close();
        delete m_verifyFile;
        m_verifyFile = nullptr;
    };
    if (m_cancelled) {
        stop();
        emit finished(false,
                      tr("Cancelled. The partial download is kept, so trying again will continue from where "
                         "it stopped."));
        return;
    }
    const QByteArray slice = m_verifyFile->read(kVerifySliceBytes);
    if (m_verifyFile->error() != QFileDevice::NoError) {
        stop();
        emit finished(false, tr("Could not read the downloaded file."));
        return;
    }
    m_hash.addData(slice);
    // The test for an empty slice ends the loop even if the file does not report its end;
    // otherwise it would queue itself forever.
    if (!m_verifyFile->atEnd() && !slice.isEmpty()) {
        QTimer::singleShot(0, this, &StarPackDownloader::verifySlice);
        return;
    }
    stop();
    installVerified();
}

void StarPackDownloader::installVerified() {
    const QString digest = QString::fromLatin1(m_hash.result().toHex());
    // toHex() yields lower case, which matches the digest as parseOffer() stored it. The bad file
    // has to go: at full length it would skip the download next time and fail the same check
    // again.
    if (digest != m_expectedSha) {
        QFile::remove(partialPath());
        emit finished(false, tr("The downloaded file did not verify and was discarded. Please try again."));
        return;
    }
    const QString finalPath = QDir(m_destDir).absoluteFilePath(m_fileName);
    // rename() replaces an installed catalog in one step: it is never gone
    // while the new one fails to arrive.
    if (std::rename(QFile::encodeName(partialPath()).constData(), QFile::encodeName(finalPath).constData()) !=
        0) {
        emit finished(
            false, tr("Could not put the catalog in place at %1.").arg(QDir::toNativeSeparators(finalPath)));
        return;
    }
    emit finished(true, finalPath);
}

// While a check is running there is no reply to abort, and the next verifySlice() sees the flag.
void StarPackDownloader::cancel() {
    m_cancelled = true;
    if (m_reply) m_reply->abort();
}

void StarPackDownloader::fail(const QString& message) {
    if (m_partial) {
        m_partial->close();
        delete m_partial;
        m_partial = nullptr;
    }
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        // Disconnected before abort(), which emits finished itself; otherwise the reply's handler
        // would run as well and the failure could be reported twice.
        reply->disconnect(this);
        if (!reply->isFinished()) reply->abort();
        reply->deleteLater();
    }
    emit finished(false, message);
}
