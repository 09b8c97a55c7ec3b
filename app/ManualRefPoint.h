// One reference point of a manual solve: where the user clicked and what the object there is. Kept
// beside the other plain records of the program, below the document that stores the points and the
// sky tools that place them.
#pragma once

#include "lv_solve.h"

#include <QList>
#include <QString>

// A lve::SolveRefPoint (image pixels of the full image, origin at its top-left corner, pixel (i, j)
// covering i <= x < i + 1; the object's J2000 position in degrees) and the name the user typed, which
// may be empty. A list's order is the markers' numbering.
struct ManualRefPoint : lve::SolveRefPoint {
    QString name;
};

using ManualRefPoints = QList<ManualRefPoint>;

// The points as the solver takes them.
inline std::vector<lve::SolveRefPoint> toSolveRefPoints(const ManualRefPoints& points) {
    std::vector<lve::SolveRefPoint> out;
    out.reserve(size_t(points.size()));
    for (const ManualRefPoint& p : points) out.push_back(p);
    return out;
}
