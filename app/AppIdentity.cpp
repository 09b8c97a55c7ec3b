/*
 * Stamps process-wide Qt state and draws the window icon from an SVG resource: applyAppIdentity()
 * sets the limit and the names, then installs what makeAppIcon() returns. The names must be in
 * place before the first default-constructed QSettings, which locates its store by them.
 */
#include "AppIdentity.h"

#include <QApplication>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

static void initAppResources() {
    // The resources live in the static library; make sure they are registered.
    Q_INIT_RESOURCE(app);
}

QIcon makeAppIcon() {
    // Has to come before the renderer, which could not load an unregistered resource path and
    // would be invalid.
    initAppResources();
    QSvgRenderer renderer(QStringLiteral(":/icons/app-icon.svg"));
    if (!renderer.isValid()) return {};
    QIcon icon;
    for (int size : kAppIconSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

void applyAppIdentity() {
    QImageReader::setAllocationLimit(kImageAllocationLimitMb);
    QCoreApplication::setApplicationName(QStringLiteral("Lumivista Studio"));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorn Imaging"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LV_APP_VERSION));
    QApplication::setWindowIcon(makeAppIcon());
}
