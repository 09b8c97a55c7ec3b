/*
 * Draws a synthetic pair, shows it in a preview widget and judges the result purely by the colour
 * of pixels in grabs of that widget. The same view goes through three states in order: fitted,
 * linked and centred on the squares, then linked and centred ten picture pixels further right.
 * Expected positions are worked out in widget units and scaled to the grab, and the failure count
 * becomes the process status.
 */
#include "selftest/SbsLinkMode.h"

#include "selftest/SelftestReport.h"
#include "window/PreviewView.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

// The wide limits accept a square whose colour is slightly blended by scaling, yet reject the dark
// background.
bool isRed(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 80;
}
bool isGreen(QRgb c) {
    return qGreen(c) > 180 && qRed(c) < 80;
}

// The pixel at (x, y), or false when it lies outside the picture.
template <typename Test> bool pixelIs(const QImage& img, int x, int y, Test test) {
    return img.valid(x, y) && test(img.pixel(x, y));
}

// Any pixel with both coordinates within 30 of (x, y) inside the picture.
template <typename Test> bool anyNear(const QImage& img, double x, double y, Test test) {
    constexpr int kReach = 30;
    const int cx = static_cast<int>(x);
    const int cy = static_cast<int>(y);
    for (int yy = std::max(0, cy - kReach); yy <= std::min(img.height() - 1, cy + kReach); ++yy)
        for (int xx = std::max(0, cx - kReach); xx <= std::min(img.width() - 1, cx + kReach); ++xx)
            if (test(img.pixel(xx, yy))) return true;
    return false;
}

// Both eyes of the pair show their square centred at (60, 80).
QImage testPair() {
    QImage pair(400, 200, QImage::Format_RGB32);
    pair.fill(QColor(8, 8, 12));
    QPainter p(&pair);
    // A QRect built from two corner points includes both, so 55 to 65 is 11 pixels centred on 60.
    // The right eye starts at x = 200, hence 255 to 265.
    p.fillRect(QRect(QPoint(55, 75), QPoint(65, 85)), QColor(255, 0, 0));
    p.fillRect(QRect(QPoint(255, 75), QPoint(265, 85)), QColor(0, 255, 0));
    return pair;
}

QImage grabView(PreviewView& view) {
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

int runSbsLinkSelfTest(const QString& reportPath) {
    SelfTestReport report(reportPath);
    PreviewView view;
    view.resize(800, 400);
    view.setSideBySideLinked(true);
    view.setImage(testPair());

    QImage shot = grabView(view);
    // Grab pixels per widget unit: a grab 1600 pixels wide of the 800 wide view gives 2.
    const double s = view.width() > 0 ? double(shot.width()) / view.width() : 1.0;
    // Fitting 400 x 200 into 800 x 400 doubles everything: the left square's centre (60, 80) lands
    // at (120, 160), the right one's (260, 80) at (520, 160).
    report.check(QStringLiteral("fitRedLeft"), anyNear(shot, 120 * s, 160 * s, isRed));
    report.check(QStringLiteral("fitGreenRight"), anyNear(shot, 520 * s, 160 * s, isGreen));
    report.check(QStringLiteral("fitNoRedRight"), !anyNear(shot, 520 * s, 160 * s, isRed));
    report.check(QStringLiteral("notLinkedAtFit"), !view.isLinkActive());

    // The given picture point must appear in the middle of each half, at a quarter and three
    // quarters of the width.
    view.selftestActivateLink(4.0, 60.0, 80.0);
    shot = grabView(view);
    int w = shot.width();
    int h = shot.height();
    report.check(QStringLiteral("linkRedCentreLeft"), pixelIs(shot, w / 4, h / 2, isRed));
    report.check(QStringLiteral("linkGreenCentreRight"), pixelIs(shot, w / 2 + w / 4, h / 2, isGreen));
    report.check(QStringLiteral("linkHalvesAgree"),
                 pixelIs(shot, w / 4 + 8, h / 2, isRed) == pixelIs(shot, w / 2 + w / 4 + 8, h / 2, isGreen));

    view.selftestActivateLink(4.0, 70.0, 80.0); // ten picture pixels further right
    shot = grabView(view);
    w = shot.width();
    h = shot.height();
    // Ten picture pixels at zoom 4 are 40 widget units, so the squares move from x = 200 and 600
    // to 160 and 560.
    const int d = static_cast<int>(40 * s);
    report.check(QStringLiteral("panRedFollows"), pixelIs(shot, w / 4 - d, h / 2, isRed));
    report.check(QStringLiteral("panGreenFollows"), pixelIs(shot, w / 2 + w / 4 - d, h / 2, isGreen));
    // The shifted red square ends near x = 184, so 208 must no longer be red.
    report.check(QStringLiteral("panOldSpotEmpty"),
                 !pixelIs(shot, w / 4 + static_cast<int>(8 * s), h / 2, isRed));
    return report.finish();
}

int runSbsLinkMode(const QStringList& args) {
    if (args.isEmpty()) return 1;
    return lvStatusForCount(runSbsLinkSelfTest(args.at(0)));
}
