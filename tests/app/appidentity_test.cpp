// What every run of the program starts with: identity, reader allocation
// limit and the window icon drawn from the embedded SVG.
#include "AppIdentity.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "appidentity_test";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

TEST(AppIdentity, SetsNamesVersionAndReaderLimit) {
    app();
    QImageReader::setAllocationLimit(128);
    applyAppIdentity();
    EXPECT_EQ(QCoreApplication::applicationName(), QString("Lumivista Studio"));
    EXPECT_EQ(QCoreApplication::organizationName(), QString("Halvorn Imaging"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QString("1.1.1"));
    EXPECT_EQ(QImageReader::allocationLimit(), 4096);
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST(AppIdentity, IconHasSevenTransparentCorneredSizes) {
    app();
    const QIcon icon = makeAppIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    QList<QSize> expected;
    for (int s : {16, 24, 32, 48, 64, 128, 256}) expected << QSize(s, s);
    EXPECT_EQ(sizes, expected);
    for (const QSize& size : expected) {
        SCOPED_TRACE(size.width());
        const QImage img = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(img.size(), size);
        // Outside the rounded square the background stays transparent.
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(img.pixel(size.width() - 1, size.height() - 1)), 0);
        // The dark square itself is opaque: sample a quarter in from a corner,
        // away from the stars and the two discs.
        const QRgb inside = img.pixel(size.width() * 13 / 64, size.height() * 40 / 64);
        EXPECT_EQ(qAlpha(inside), 255);
        EXPECT_LT(qRed(inside), 40);
    }
}

} // namespace
