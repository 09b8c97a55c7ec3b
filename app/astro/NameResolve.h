// Turns what a user types into a sky position: typed coordinates, a name from the built-in tables, or,
// failing both, a name looked up online at the SIMBAD service.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace lvname {

// Where a position came from; callers treat any non-zero value as success.
enum ResolveSource : int { NotResolved = 0, TypedCoordinates = 1, BuiltInTable = 2, OnlineService = 3 };

// How the online step reaches the service.
struct OnlineLookup {
    QString baseUrl;       // TAP synchronous query address; https, or http on a loopback host only
    int timeoutMs = 15000; // how long the lookup waits for the answer
};

// Resolves text to RA and Dec in degrees (J2000). Returns a ResolveSource; on success fills raDeg and
// decDeg and clears *error (when given); on failure leaves them untouched and stores the message in
// *error. The online step reads its address from the settings (appcfg::simbadTapUrl) and waits up to
// 15 s in a local event loop that processes all events, so the caller's window stays live; see
// lookupInProgress() for callers that must not be re-entered meanwhile. Call on the user-interface
// thread only (the guard below is not shared between threads).
int resolveObjectName(const QString& text, double& raDeg, double& decDeg, QString* error);
// Same with the online step's address and time limit given by the caller.
int resolveObjectName(const QString& text, double& raDeg, double& decDeg, QString* error,
                      const OnlineLookup& online);

// True while an online lookup waits for its answer. A second online lookup started meanwhile (from an
// event the wait processes) fails at once with "A name lookup is already in progress."
bool lookupInProgress();

// Reads trimmed text as typed coordinates: two numbers as decimal degrees, or four or six numbers as
// hours, minutes[, seconds] and degrees, arcminutes[, arcseconds], with h/d/m/s, colons, commas,
// quotes and degree signs as separators. False when the text is no position or breaks a range.
bool parseTypedCoordinates(const QString& trimmed, double& raDeg, double& decDeg);

// The lookup key of text (see lve::objectLookupKey), at most 63 characters.
QByteArray lookupKey(const QString& text);

// The name as it goes into the online query: apostrophes removed, UTF-8 bytes percent-encoded except
// ASCII letters, digits and "-._~".
QByteArray encodeNameForQuery(const QString& trimmed);

// True when url may be asked: an https address, or an http address whose host is a loopback address
// ("localhost", 127.0.0.0/8, ::1).
bool isAllowedLookupAddress(const QUrl& url);

} // namespace lvname
