/*
 * Turns an update record into a staged folder and an apply plan, with one network reply open at a
 * time. start checks the record, empties the folder and fills the queue; startNext opens a target
 * file and a request, onReadyRead writes and hashes the chunks, and onFileFinished judges the
 * result and moves m_index on before calling startNext again. A finished queue ends in
 * writePlanAndFinish, a refusal or error in failOut. m_reply, m_file, m_hash, m_itemBytes and
 * m_itemFailure belong to the current item, so one object carries one download at a time.
 */
#include "updates/UpdateDownloader.h"

#include "net/NetRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSaveFile>

namespace {

// QSaveFile writes to a temporary file and renames it on commit, so a failed step leaves no
// half-written file under path.
bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

// True when child lies strictly inside folder (both cleaned).
bool isInside(const QString& child, const QString& folder) {
    const QString c = QDir::cleanPath(child);
    const QString f = QDir::cleanPath(folder);
    // The added slash keeps out siblings that begin alike: for folder "/s/up", "/s/up/x" passes
    // and "/s/up2/x" does not. A root folder already ends in a slash.
    return c.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
}

} // namespace

UpdateDownloader::UpdateDownloader(QObject* parent) : QObject(parent) {}

// Reads 64 KiB at a time to keep memory use small. An empty file still has a digest; the empty
// text stands for a failure, which start treats as a mismatch.
QString UpdateDownloader::sha256File(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash h(QCryptographicHash::Sha256);
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 16);
        // Leaves on a failed read, since atEnd may stay false and the loop would not end.
        if (chunk.isEmpty() && f.error() != QFileDevice::NoError) return QString();
        h.addData(chunk);
    }
    if (f.error() != QFileDevice::NoError) return QString();
    return QString::fromLatin1(h.result().toHex());
}

void UpdateDownloader::start(const lvupd::UpdateInfo& info, const QString& baseUrl, const QString& installDir,
                             const QString& stagingRoot) {
    m_info = info;
    m_baseUrl = baseUrl;
    m_installDir = installDir;
    m_stagingDir = stagingRoot + QLatin1Char('/') + info.version;
    m_queue.clear();
    m_deletes.clear();
    m_cancelled = false;
    m_index = 0;
    m_totalBytes = 0;
    m_doneBytes = 0;

    // The record names a folder and files on this disk: check it as strictly
    // as the manifest reader before anything is removed or written.
    if (!lvupd::stagingProblem(info).isEmpty() || !isInside(m_stagingDir, stagingRoot)) {
        failOut(tr("The update information could not be read."));
        return;
    }
    QDir staging(m_stagingDir);
    if (staging.exists()) staging.removeRecursively();
    if (!QDir().mkpath(m_stagingDir)) {
        failOut(tr("Could not create the staging folder."));
        return;
    }
    // The updater checks the signed manifest again before it installs.
    if (!info.manifestBytes.isEmpty() &&
        (!writeWhole(m_stagingDir + QStringLiteral("/manifest.json"), info.manifestBytes) ||
         !writeWhole(m_stagingDir + QStringLiteral("/manifest.json.sig"), info.signatureBytes))) {
        failOut(tr("Could not write to the staging folder."));
        return;
    }
    for (const lvupd::FileEntry& e : info.files) {
        if (e.action == QLatin1String("delete")) {
            m_deletes.append(e);
            continue;
        }
        // An unchanged file enters neither the queue nor the plan. A missing installed copy hashes
        // to the empty text, differs from the digest and is queued.
        if (!e.sha256.isEmpty() &&
            sha256File(m_installDir + QLatin1Char('/') + e.path).compare(e.sha256, Qt::CaseInsensitive) == 0)
            continue;
        m_queue.append({e.path, e.url, e.sha256, e.size});
        // Undeclared and negative sizes add nothing, so the received count can pass the total
        // while such files load.
        if (e.size > 0) m_totalBytes += e.size;
    }
    // An update of deletions alone, or with its files already in place, still gets a plan.
    if (m_queue.isEmpty())
        writePlanAndFinish();
    else
        startNext();
}

QUrl UpdateDownloader::addressOf(const Item& item) const {
    const bool absolute = item.url.startsWith(QLatin1String("http"), Qt::CaseInsensitive) ||
                          item.url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
    const QUrl url(absolute ? item.url : m_baseUrl + QLatin1Char('/') + item.url, QUrl::TolerantMode);
    // Both paths are cleaned before they are compared: under a base folder "/repo", the item
    // address "../x" becomes "/x" and is refused.
    if (url.isLocalFile()) {
        // Local files only from a local repository, and only inside it.
        const QUrl base(m_baseUrl, QUrl::TolerantMode);
        if (!base.isLocalFile() || !isInside(url.toLocalFile(), base.toLocalFile())) return QUrl();
        return url;
    }
    return lvnet::isAllowedAddress(url) ? url : QUrl();
}

bool UpdateDownloader::isNamedHost(const QUrl& url) const {
    // A local base address has an empty host too; without this test it would match another address
    // without a host.
    if (url.host().isEmpty()) return false;
    const auto sameHost = [&url](const QString& address) {
        return QUrl(address, QUrl::TolerantMode).host().compare(url.host(), Qt::CaseInsensitive) == 0;
    };
    if (sameHost(m_baseUrl)) return true;
    for (const lvupd::FileEntry& e : m_info.files)
        if (e.url.startsWith(QLatin1String("http"), Qt::CaseInsensitive) && sameHost(e.url)) return true;
    return false;
}

void UpdateDownloader::startNext() {
    // Catches a cancel that came between two items, for instance from a slot of progress, when
    // there was no reply to abort.
    if (m_cancelled) {
        failOut(tr("Cancelled."));
        return;
    }
    if (m_index >= m_queue.size()) {
        writePlanAndFinish();
        return;
    }
    const Item& item = m_queue.at(m_index);
    emit statusText(tr("Downloading %1 (%2 of %3)...")
                        .arg(QFileInfo(item.path).fileName())
                        .arg(m_index + 1)
                        .arg(m_queue.size()));
    const QString dest = m_stagingDir + QLatin1Char('/') + item.path;
    QDir().mkpath(QFileInfo(dest).absolutePath());
    m_file = new QFile(dest, this);
    // Unbuffered, so that a full disk shows in the result of write and not only at the flush.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        failOut(tr("Could not write to the staging folder."));
        return;
    }
    m_hash.reset();
    m_itemBytes = 0;
    m_itemFailure.clear();
    const QUrl url = addressOf(item);
    if (url.isEmpty()) {
        failOut(tr("Download failed: the address of %1 is not allowed.").arg(item.path));
        return;
    }
    QNetworkRequest request(url);
    lvnet::prepare(request);
    m_reply = m_network.get(request);
    // A file may come from the repository or a host the signed manifest
    // names, and from no other.
    lvnet::guard(m_reply, 0, [this](const QUrl&, const QUrl& to) { return isNamedHost(to); });
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownloader::onFileFinished);
}

void UpdateDownloader::onReadyRead() {
    if (!m_reply || !m_file || !m_itemFailure.isEmpty()) return;
    const QByteArray chunk = m_reply->readAll();
    const Item& item = m_queue.at(m_index);
    m_itemBytes += chunk.size();
    // With a declared size of 100, chunks of 60 and 40 pass, while 60 and 41 fail before the
    // second is written. A file that is too short is left to the digest check.
    const qint64 limit = item.size > 0 ? item.size : kMaxFileBytes;
    if (m_itemBytes > limit) {
        m_itemFailure = tr("Download failed: %1 is larger than announced.").arg(item.path);
    } else if (m_file->write(chunk) != chunk.size()) {
        // The digest covers what was received; a lost write must not pass.
        m_itemFailure = tr("Could not write to the staging folder.");
    } else {
        m_hash.addData(chunk);
        // Reported per chunk: the toolkit's own progress signal skips a first
        // chunk that arrives quickly.
        emit progress(m_doneBytes + m_itemBytes, m_totalBytes);
        return;
    }
    // Must stay the last step: abort can emit finished at once, and onFileFinished then clears
    // m_reply before this call returns.
    m_reply->abort();
}

void UpdateDownloader::onFileFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply) return;
    // Runs before m_reply is cleared, because onReadyRead returns at once without it. It may still
    // set m_itemFailure, which is tested below.
    if (m_itemFailure.isEmpty()) onReadyRead(); // whatever is still buffered
    m_reply = nullptr;
    // Deletion waits for the event loop, so reply can still be asked for its failure further down.
    reply->deleteLater();
    // The flush result is taken before close and error() is read after it, so a loss at either
    // step fails the item.
    const bool flushed = m_file->flush();
    m_file->close();
    // The order of the tests picks the message: a cancel and a chunk failure both abort the reply,
    // and would otherwise be reported as a network failure.
    if (m_cancelled) {
        failOut(tr("Cancelled."));
        return;
    }
    if (!m_itemFailure.isEmpty()) {
        failOut(m_itemFailure);
        return;
    }
    const QString why = lvnet::failure(reply);
    if (!why.isEmpty()) {
        failOut(tr("Download failed: %1").arg(why));
        return;
    }
    if (!flushed || m_file->error() != QFileDevice::NoError) {
        failOut(tr("Could not write to the staging folder."));
        return;
    }
    const Item& item = m_queue.at(m_index);
    const QString digest = QString::fromLatin1(m_hash.result().toHex());
    if (!item.sha256.isEmpty() && digest.compare(item.sha256, Qt::CaseInsensitive) != 0) {
        failOut(tr("Verification failed for %1 (the file did not match its checksum).").arg(item.path));
        return;
    }
    // Counts the declared size where there is one, to match what start added to m_totalBytes.
    m_doneBytes += item.size >= 1 ? item.size : m_file->size();
    m_file->deleteLater();
    m_file = nullptr;
    emit progress(m_doneBytes, m_totalBytes);
    ++m_index;
    startNext();
}

// Reached only when the queue is empty or each of its items has passed its checks. Both plans list
// the same actions, replacements before deletions; "staged" equals "path" because startNext keeps
// the relative path below the staging folder.
void UpdateDownloader::writePlanAndFinish() {
    const QString install = QDir(m_installDir).absolutePath();
    const QString staging = QDir(m_stagingDir).absolutePath();
    QJsonArray actions;
    QByteArray text;
    text += "version\t" + m_info.version.toUtf8() + "\n";
    text += "install\t" + install.toUtf8() + "\n";
    text += "staging\t" + staging.toUtf8() + "\n";
    for (const Item& item : m_queue) {
        actions.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("replace")},
                                   {QStringLiteral("path"), item.path},
                                   {QStringLiteral("staged"), item.path},
                                   {QStringLiteral("sha256"), item.sha256}});
        text +=
            "replace\t" + item.path.toUtf8() + "\t" + item.path.toUtf8() + "\t" + item.sha256.toUtf8() + "\n";
    }
    for (const lvupd::FileEntry& e : m_deletes) {
        actions.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("delete")},
                                   {QStringLiteral("path"), e.path}});
        text += "delete\t" + e.path.toUtf8() + "\n";
    }
    const QJsonObject plan{{QStringLiteral("version"), m_info.version},
                           {QStringLiteral("installDir"), install},
                           {QStringLiteral("stagingDir"), staging},
                           {QStringLiteral("actions"), actions}};
    const QString jsonPath = staging + QStringLiteral("/apply-plan.json");
    if (!writeWhole(jsonPath, QJsonDocument(plan).toJson(QJsonDocument::Indented)) ||
        !writeWhole(staging + QStringLiteral("/apply-plan.txt"), text)) {
        failOut(tr("Could not write the apply plan."));
        return;
    }
    // Brings the display to its end even if undeclared sizes had put the count off.
    emit progress(m_totalBytes, m_totalBytes);
    // Hands out the JSON plan's path; UpdateFlow::downloadFinished finds the text plan in the same
    // folder.
    emit finished(true, jsonPath);
}

void UpdateDownloader::cancel() {
    // The flag comes first, since abort can run onFileFinished at once, which reads it. finished
    // is emitted from there or from startNext, not here.
    m_cancelled = true;
    if (m_reply) m_reply->abort();
}

// Ends the run with one finished(false). The reply is detached before it is aborted; otherwise its
// finished signal would enter onFileFinished and report a second time. Files already staged stay
// on disk until start next empties the folder of that version.
void UpdateDownloader::failOut(const QString& message) {
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (!reply->isFinished()) reply->abort();
        reply->deleteLater();
    }
    if (m_file) {
        m_file->close();
        m_file->deleteLater();
        m_file = nullptr;
    }
    emit finished(false, message);
}
