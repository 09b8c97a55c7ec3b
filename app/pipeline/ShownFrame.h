// A playback frame kept at the size the preview shows it. The preview paints its picture with nearest
// samples under one transform; painting a full frame the same way into a viewport-sized image gives the
// very pixels the preview would show, and showing that image again under the same view reproduces
// them. A 24-megapixel frame shown in a 1,300-pixel-wide viewport then costs about 5 MB instead of 96 MB,
// so a whole loop fits the frame cache's budget.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTransform>

class QPainter;

// How the preview paints a picture of one size: picture pixels to viewport pixels, the picture pixels it
// paints, and the viewport's size (the size of a shown frame).
struct ShownGeometry {
    QSize picture;
    QSize viewport;
    QTransform transform;
    QRect exposed;

    bool valid() const;
    bool operator==(const ShownGeometry& o) const;
    bool operator!=(const ShownGeometry& o) const { return !(*this == o); }
    // The geometry as text, exact to the last bit (a frame-cache key part).
    QString key() const;
};

// The preview's one way of drawing its picture: the exposed picture pixels under the painter's transform,
// nearest samples.
void paintPicture(QPainter& painter, const QImage& picture, const QRect& exposed);

// picture painted as g shows it, into a transparent image of the viewport's size; null when g is not
// valid or picture is not of g's picture size.
QImage paintAsShown(const QImage& picture, const ShownGeometry& g);
