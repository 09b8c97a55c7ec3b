// One flat record per detected star for the "Detected Stars" table, built from
// the star list, the cached catalog match and the plate solution, and the
// star table text (tab-separated, locale-free) that the table exports. No
// state, no widgets; nothing reads the text back.
#pragma once

#include "lv_catdepth.h"
#include "lv_stars.h"
#include "lv_wcs.h"

#include <QString>

#include <limits>
#include <vector>

namespace startable {

inline constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// Where a row's catalog data come from.
enum Source { SourceNone = 0, SourceGaia = 1, SourceHipparcos = 2, SourceSynthetic = 3 };

// One row per star. Unknown numbers are NaN; test with std::isfinite.
struct Row {
    int number = 0;    // index + 1, shown as "#"
    int starIndex = 0; // index into the star list the row was built from
    int source = SourceNone;
    double ra = kUnknown;  // degrees
    double dec = kUnknown; // degrees
    bool coordFromCatalog = false;
    double parallax = kUnknown; // mas, 1000 / distance
    double mag = kUnknown;
    double distance = kUnknown; // parsecs
    double depth = kUnknown;    // 0 far .. 1 near
    bool rendered = false;      // has a depth, so it is composited
    bool edited = false;        // an erasure reaches into the sprite box
    bool erased = false;        // the star's excluded flag
    double x = 0.0;
    double y = 0.0;
    double flux = 0.0; // see spriteFlux
    int spriteW = 0;
    int spriteH = 0;
};

// "-", "Gaia", "Hipparcos" or "Synthetic"; "-" for any other value.
const char* sourceName(int source);

// Sum over the sprite's pixels of (largest colour sample, at least 0) x alpha;
// 0 when the box is empty or either plane is shorter than the box needs.
double spriteFlux(const lve::Star& star);

// One row per star, in star order. A match whose five per-star lists (kinds,
// distances, ra, dec, mag) do not all hold one entry per star is ignored as a
// whole. erasures may be null (no row is then edited).
std::vector<Row> build(const std::vector<lve::Star>& stars, const lve::CatalogMatchCache& match,
                       const lve::Wcs& wcs, const std::vector<lve::StarErasure>* erasures);

// True when the erasure's disc (radius + feather) reaches the closed box
// [x0, x0 + w] x [y0, y0 + h].
bool erasureReachesBox(const lve::StarErasure& e, int x0, int y0, int w, int h);

// The star table text: a fixed header and one line of 15 TAB-separated fields
// per row, LF line ends; non-finite numbers are empty fields.
QString toDelimitedText(const std::vector<Row>& rows);

// The key of a star list as the table last received it: the detection key,
// the star count, the match cache's key, the depth sum (depth x (index + 1)
// over all stars, so swapped depths change it) and the erasure key, joined
// by "|". The table is rebuilt only when the key changes.
QString tableKey(const QString& detectionKey, const std::vector<lve::Star>& stars,
                 const std::string& matchKey, const QString& erasureKey);

// v in plain decimal notation with `decimals` decimals and "." whatever the
// locale; an em dash (U+2014) when v is not finite.
QString fixedOrDash(double v, int decimals);

} // namespace startable
