/*
 * Paints the exposed part of a picture into an image of the viewport's size, and turns the
 * geometry of such a painting into a text key. Both start from the same validity test, so a
 * geometry whose key is empty also paints to a null image.
 */
#include "pipeline/ShownFrame.h"

#include <QPainter>
#include <QStringList>

#include <cstring>

static_assert(sizeof(qreal) == sizeof(quint64), "a transform's entries are keyed by their bits");

bool ShownGeometry::valid() const {
    return !picture.isEmpty() && !viewport.isEmpty() && !exposed.isEmpty() && transform.isInvertible();
}

bool ShownGeometry::operator==(const ShownGeometry& o) const {
    return picture == o.picture && viewport == o.viewport && exposed == o.exposed && transform == o.transform;
}

QString ShownGeometry::key() const {
    if (!valid()) return QString();
    // Bit patterns, not decimals: two transforms a rounding apart paint different pixels.
    const qreal m[9] = {transform.m11(), transform.m12(), transform.m13(), transform.m21(), transform.m22(),
                        transform.m23(), transform.m31(), transform.m32(), transform.m33()};
    QStringList t;
    // An 800x600 picture fully exposed in a 400x300 viewport starts "800x600;400x300;0,0,800,600",
    // then come the nine transform entries.
    t << QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())
      << QStringLiteral("%1x%2").arg(viewport.width()).arg(viewport.height())
      << QStringLiteral("%1,%2,%3,%4")
             .arg(exposed.x())
             .arg(exposed.y())
             .arg(exposed.width())
             .arg(exposed.height());
    for (qreal v : m) {
        quint64 bits = 0;
        // Copying the bytes keeps the exact value without an aliasing cast: 1.0 becomes
        // 3ff0000000000000.
        std::memcpy(&bits, &v, sizeof bits);
        t << QString::number(bits, 16);
    }
    return t.join(QLatin1Char(';'));
}

void paintPicture(QPainter& painter, const QImage& picture, const QRect& exposed) {
    // Nearest samples at every zoom: the picture shows its own pixels when zoomed in.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Source and target are the same rectangle in picture pixels, so zoom and offset come solely
    // from the transform the caller set on the painter.
    painter.drawImage(QRectF(exposed), picture, QRectF(exposed));
}

QImage paintAsShown(const QImage& picture, const ShownGeometry& g) {
    // The exposed rectangle is measured in g.picture's pixels, so a picture of another size is
    // refused.
    if (!g.valid() || picture.size() != g.picture) return QImage();
    QImage out(g.viewport, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return QImage();
    out.fill(Qt::transparent); // the view's background shows where the picture does not reach
    QPainter painter(&out);
    painter.setWorldTransform(g.transform);
    paintPicture(painter, picture, g.exposed);
    return out;
}
