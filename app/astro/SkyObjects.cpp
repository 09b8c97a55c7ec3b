/*
 * Searches the built-in object table by position and turns a name into a distance in parsecs. A
 * name goes first to the distance table; failing that it becomes a position, from the name table
 * or the lookup in lvname, and the nearest object within 0.75 degree supplies the distance.
 */
#include "astro/SkyObjects.h"

#include "astro/NameResolve.h"
#include "lv_catdepth.h"
#include "lv_skyobjects.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>

namespace lvsky {

int nearestSkyObject(double raDeg, double decDeg, double radiusDeg) {
    // The limit is a squared distance and shrinks with each closer object, so no square root is
    // needed; an object exactly at the radius does not count, and on a tie the lower row stays.
    double limit = radiusDeg * radiusDeg;
    int best = -1;
    const double cosDec = std::cos(decDeg * M_PI / 180.0);
    for (int i = 0; i < lve::s_lvSkyObjectCount; ++i) {
        // Bring the difference into -180..180 across the 0/360 seam: 359.9 against 0.1 gives
        // 359.8, then -0.2.
        double dRa = lve::s_lvSkyObjects[i].ra - raDeg;
        while (dRa > 180.0) dRa -= 360.0;
        while (dRa < -180.0) dRa += 360.0;
        const double dDec = lve::s_lvSkyObjects[i].dec - decDeg;
        const double d2 = (dRa * cosDec) * (dRa * cosDec) + dDec * dDec;
        if (d2 < limit) {
            limit = d2;
            best = i;
        }
    }
    return best;
}

QString skyObjectName(int row) {
    const lve::LVSkyObject& o = lve::s_lvSkyObjects[row];
    // A null or empty common name falls back to the designation. The row is not checked, so
    // callers must pass a valid one.
    return QString::fromUtf8(o.commonName && *o.commonName ? o.commonName : o.designation);
}

bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName) {
    const QByteArray utf8 = name.toUtf8();
    auto fromRow = [&](int row) {
        const lve::LVSkyObject& o = lve::s_lvSkyObjects[row];
        matchedName = skyObjectName(row);
        if (!(o.distancePc > 0.0f)) return false;
        distancePc = double(o.distancePc);
        return true;
    };
    float dist = 0.0f;
    const int direct = lve::LVResolveObjectDistance(utf8.constData(), dist);
    if (direct >= 0) return fromRow(direct);

    // A name the distance table lacks may still have a sky position: take the object with a
    // known distance nearest to it.
    double ra = 0.0, dec = 0.0;
    char key[lve::kQueryKeyMax + 1];
    lve::objectLookupKey(utf8.constData(), std::size_t(utf8.size()), key, lve::kQueryKeyMax);
    const int object = key[0] ? lve::findNameKeyObject(key) : -1;
    if (object >= 0 && object < lve::s_lvNameObjectCount) {
        ra = lve::s_lvNameObjects[object].ra;
        dec = lve::s_lvNameObjects[object].dec;
    } else {
        // The online lookup waits while processing events; never start a second one meanwhile.
        if (lvname::lookupInProgress()) return false;
        if (lvname::resolveObjectName(name, ra, dec, nullptr) == lvname::NotResolved) return false;
    }
    const int best = nearestSkyObject(ra, dec, 0.75);
    return best >= 0 && fromRow(best);
}

} // namespace lvsky
