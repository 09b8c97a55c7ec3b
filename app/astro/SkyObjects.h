// The built-in sky objects by position and by name: the object nearest a point of the sky within a
// radius, and the distance of a named object (its own, or that of the nearest object with one).
#pragma once

#include <QString>

namespace lvsky {

// Row of the built-in sky object nearest (raDeg, decDeg) closer than radiusDeg (on the flat sky,
// right ascension scaled by the cosine of the declination); -1 when none is that close.
int nearestSkyObject(double raDeg, double decDeg, double radiusDeg);

// The name of the sky object in row `row`: its common name, else its designation.
QString skyObjectName(int row);

// The distance in parsecs of the object `name`: from the distance table, else from the object with
// a known distance within 0.75 degree of where the name lies (built-in names, then the online
// lookup, never two at once). matchedName is the object taken; false without a distance.
bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName);

} // namespace lvsky
