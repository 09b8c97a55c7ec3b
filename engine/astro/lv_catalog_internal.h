// Shared by the catalog sources only: the angular distance measured the same
// way by angularDistanceDeg and by cone queries, so that a star exactly at a
// query's radius is included whichever way the radius was computed.
#pragma once

namespace lve::catalog_detail {

// A sky position with its declination's sine and cosine taken once.
struct SkyCentre {
    double ra = 0.0; // degrees
    double sinDec = 0.0;
    double cosDec = 1.0;
};

SkyCentre skyCentre(double raDeg, double decDeg);

// Angle in degrees between c and (raDeg, decDeg): acos of the clamped
// spherical cosine formula.
double distanceDeg(const SkyCentre& c, double raDeg, double decDeg);

} // namespace lve::catalog_detail
