/*
 * Chains two requests: check() fetches the manifest, fetchSignature() fetches and verifies its
 * signature, and finishWithManifest() parses the verified bytes and picks the outcome. m_busy
 * spans the whole chain and blocks a second check, while one timer limits both requests together.
 * userInitiated is not interpreted here, only handed through to the outcome signal. Both m_busy
 * and the timer are cleared before a signal goes out, so a handler may start the next check
 * directly.
 */
#include "updates/UpdateChecker.h"

#include "AppSettings.h"
#include "net/NetRules.h"

#include "lv_update_verify.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkReply>
#include <QSysInfo>
#include <QUrlQuery>

namespace {

const char kBuiltInBaseUrl[] = "https://updates.lumivista.app";
// Shared by all checkers in the process. check() reads it when it arms the timer, so a change does
// not affect a check already running.
int g_deadlineMs = 60000;

// The leading decimal digits of s as an int; 0 when there are none or they
// do not fit.
int lvLeadingInt(const QString& s) {
    // "12rc1" gives 12 and "rc1" gives 0. The limit is tested after each digit, so value can't
    // overflow however long the text is; "2147483648" is one too many for an int and gives 0.
    qint64 value = 0;
    qsizetype n = 0;
    for (const QChar c : s) {
        const int d = c.digitValue();
        if (d < 0 || !(c.category() == QChar::Number_DecimalDigit)) break;
        value = value * 10 + d;
        if (value > std::numeric_limits<int>::max()) return 0;
        ++n;
    }
    return n == 0 ? 0 : int(value);
}

// On a 64-bit PC "manifest.json" ends up under "/stable/linux-x64/". The manifest and its
// signature are both built here, which keeps them in the same folder.
QString manifestAddress(const char* file) {
    return UpdateChecker::baseUrl() + QStringLiteral("/stable/") + UpdateChecker::platformOs() +
           QLatin1Char('-') + UpdateChecker::platformArch() + QLatin1Char('/') + QLatin1String(file);
}

} // namespace

UpdateChecker::UpdateChecker(QObject* parent) : QObject(parent) {
    m_deadline.setSingleShot(true);
    // Acts on whichever request m_reply holds at that moment, so the same timer serves the
    // manifest and the signature.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_reply) lvnet::refuse(m_reply, tr("The update server did not answer in time."));
    });
}

int UpdateChecker::deadlineMs() {
    return g_deadlineMs;
}

void UpdateChecker::setDeadlineMs(int ms) {
    g_deadlineMs = ms;
}

// An application without a version counts as "0.0.0", so a release with any number above zero is
// newer.
QString UpdateChecker::currentVersion() {
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral("0.0.0") : v;
}

QString UpdateChecker::baseUrl() {
    const QString env = qEnvironmentVariable("LVS_UPDATE_BASEURL");
    return env.isEmpty() ? QString::fromLatin1(kBuiltInBaseUrl) : env;
}

QString UpdateChecker::platformOs() {
    return QStringLiteral("linux");
}

// "aarch64" becomes "arm64" and "x86_64" becomes "x64". Other names pass through in lower case.
// The result is used both in the address and in the comparison with the manifest's arch field, so
// the two stay in step.
QString UpdateChecker::platformArchFor(const QString& reported) {
    const QString a = reported.toLower();
    if (a.contains(QLatin1String("arm64")) || a.contains(QLatin1String("aarch64")))
        return QStringLiteral("arm64");
    if (a.contains(QLatin1String("x86_64")) || a.contains(QLatin1String("amd64")))
        return QStringLiteral("x64");
    return a;
}

QString UpdateChecker::platformArch() {
    return platformArchFor(QSysInfo::currentCpuArchitecture());
}

// Parts are compared as numbers, so "1.10" is above "1.9". Missing parts count as 0, which makes
// "1.2" equal to "1.2.0". Text after the digits is ignored: "1.2rc1" equals "1.2".
int UpdateChecker::compareVersions(const QString& a, const QString& b) {
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const int x = i < pa.size() ? lvLeadingInt(pa.at(i)) : 0;
        const int y = i < pb.size() ? lvLeadingInt(pb.at(i)) : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

// Qt's text "Error transferring ADDRESS - server replied: Not Found" becomes "server replied: Not
// Found". Other texts come back unchanged, and one without the separator gets a general message.
QString UpdateChecker::cleanNetError(const QString& text) {
    if (!text.startsWith(QLatin1String("Error transferring"))) return text;
    const qsizetype at = text.indexOf(QLatin1String(" - "));
    if (at >= 1) return text.mid(at + 3).trimmed();
    return tr("the server could not be reached");
}

void UpdateChecker::fail(const QString& error, bool userInitiated) {
    m_busy = false;
    m_deadline.stop();
    emit checkFailed(error, userInitiated);
}

void UpdateChecker::check(bool userInitiated) {
    if (m_busy) return;
    // Set before the address is tested because fail() is the common way out and clears it again.
    m_busy = true;
    QUrl url(manifestAddress("manifest.json"), QUrl::TolerantMode);
    if (!lvnet::isAllowedAddress(url)) {
        fail(tr("The update address %1 is not allowed (https, or http on this computer only).")
                 .arg(url.toDisplayString()),
             userInitiated);
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("product"), QStringLiteral("LumivistaStudio"));
    query.addQueryItem(QStringLiteral("ver"), currentVersion());
    query.addQueryItem(QStringLiteral("os"), platformOs());
    query.addQueryItem(QStringLiteral("arch"), platformArch());
    query.addQueryItem(QStringLiteral("channel"), QStringLiteral("stable"));
    query.addQueryItem(QStringLiteral("iid"), appcfg::updateInstallId());
    query.addQueryItem(QStringLiteral("locale"), QLocale().name());
    // Only the manifest request carries these details; fetchSignature() asks for its file without
    // a query.
    url.setQuery(query);

    QNetworkRequest request(url);
    lvnet::prepare(request);
    request.setHeader(
        QNetworkRequest::UserAgentHeader,
        QStringLiteral("LumivistaStudio/%1 (%2; %3)").arg(currentVersion(), platformOs(), platformArch()));
    QNetworkReply* reply = m_network.get(request);
    // Redirects stay with the update address: same scheme, host and port.
    lvnet::guard(reply, lvupd::kManifestMaxBytes, lvnet::sameOrigin);
    m_reply = reply;
    // Started once per check. fetchSignature() does not restart it, so a slow manifest leaves less
    // time for the signature.
    m_deadline.start(g_deadlineMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] {
        reply->deleteLater();
        const QString why = lvnet::failure(reply, &UpdateChecker::cleanNetError);
        if (!why.isEmpty()) {
            fail(why, userInitiated);
            return;
        }
        fetchSignature(reply->readAll(), userInitiated);
    });
}

void UpdateChecker::fetchSignature(const QByteArray& manifest, bool userInitiated) {
    QNetworkRequest request(QUrl(manifestAddress("manifest.json.sig"), QUrl::TolerantMode));
    lvnet::prepare(request);
    QNetworkReply* reply = m_network.get(request);
    lvnet::guard(reply, lvupd::kSignatureMaxBytes, lvnet::sameOrigin);
    m_reply = reply;
    // The lambda keeps the manifest bytes exactly as received. The signature covers those bytes,
    // so they are verified first and parsed only afterwards.
    connect(reply, &QNetworkReply::finished, this, [this, reply, manifest, userInitiated] {
        reply->deleteLater();
        const QString why = lvnet::failure(reply, &UpdateChecker::cleanNetError);
        if (!why.isEmpty()) {
            fail(tr("Could not fetch the update signature: %1").arg(why), userInitiated);
            return;
        }
        const QByteArray sigText = reply->readAll();
        const QByteArray sig = QByteArray::fromBase64(sigText.trimmed());
        // fromBase64() skips characters it does not know instead of failing, so the length is
        // checked too: an Ed25519 signature has exactly 64 bytes.
        if (sig.size() != 64 || !lvupd::verifyManifest(manifest.constData(), size_t(manifest.size()),
                                                       sig.constData(), size_t(sig.size()))) {
            fail(tr("The update information failed signature verification and was rejected."), userInitiated);
            return;
        }
        finishWithManifest(manifest, sigText, userInitiated);
    });
}

void UpdateChecker::finishWithManifest(const QByteArray& manifest, const QByteArray& signature,
                                       bool userInitiated) {
    m_busy = false;
    m_deadline.stop();
    lvupd::UpdateInfo info;
    switch (lvupd::parseManifest(manifest, &info)) {
    case lvupd::ManifestRead::Unreadable:
        emit checkFailed(tr("The update information could not be read."), userInitiated);
        return;
    case lvupd::ManifestRead::Incomplete:
        emit checkFailed(tr("The update information was incomplete."), userInitiated);
        return;
    case lvupd::ManifestRead::Ok:
        break;
    }
    // The signature binds the platform only through these fields: a release
    // for another product, system, processor or channel is not ours.
    if (info.product != QLatin1String("LumivistaStudio") || info.os != platformOs() ||
        info.arch != platformArch() || info.channel != QLatin1String("stable")) {
        emit checkFailed(tr("The update information is for another product or platform."), userInitiated);
        return;
    }
    // An older release on the server also ends here as up to date, so a check never offers a
    // downgrade.
    if (compareVersions(info.version, currentVersion()) <= 0) {
        emit upToDate(userInitiated);
        return;
    }
    // compareVersions() looks only at leading digits, so a higher rank says nothing about the rest
    // of the text. This test covers the whole version before it is announced.
    if (!lvupd::isPlainVersion(info.version)) {
        emit checkFailed(tr("The update information could not be read."), userInitiated);
        return;
    }
    // This is the signature text as fetched, still in base64, not the decoded 64 bytes.
    info.signatureBytes = signature;
    emit updateAvailable(info, userInitiated);
}
