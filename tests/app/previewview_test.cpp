// The preview view: zoom bounds, keeping or refitting on resize and new images, the linked camera of a
// side-by-side pair, the star-ring grid and its painting, the spotlight and file drops.
#include "window/PreviewView.h"

#include "Theme.h"

#include "TempSettings.h"

#include <QColor>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr double kTol = 1e-6;

QImage solidImage(int w, int h, QColor colour = QColor(8, 8, 12)) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

class PreviewViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        view = std::make_unique<PreviewView>();
        view->resize(800, 400);
        view->show(); // offscreen: delivers the resize so the viewport has its size
    }

    // One wheel notch at viewport position pos; dy > 0 zooms in, 0 or less zooms out.
    void wheel(int dy, QPoint pos = QPoint(400, 200)) {
        QWheelEvent event(pos, view->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &event);
    }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, pos, view->viewport()->mapToGlobal(pos),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &event);
    }

    // Whether the view shows the whole picture at (nearly) the fit scale; fitting keeps a small margin.
    bool fitted() const {
        const double ratio = view->viewScale() / view->fitScale();
        return ratio > 0.97 && ratio <= 1.0;
    }

    // The ring layer painted alone at scale 1 over black.
    QImage paintRings(int w, int h) {
        QImage out(w, h, QImage::Format_RGB32);
        out.fill(Qt::black);
        QPainter p(&out);
        StarRingsItem* item = view->ringsItem();
        QStyleOptionGraphicsItem option;
        option.exposedRect = QRectF(0, 0, w, h);
        item->paint(&p, &option, nullptr);
        return out;
    }

    lvtest::TempSettings settings;
    std::unique_ptr<PreviewView> view;
};

// Whether any pixel within one of (x, y) carries red.
bool redNear(const QImage& img, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (img.valid(x + dx, y + dy) && qRed(img.pixel(x + dx, y + dy)) > 100) return true;
    return false;
}

TEST_F(PreviewViewTest, WheelZoomStaysBetweenFitAndMaximum) {
    view->setImage(solidImage(400, 200));
    ASSERT_TRUE(view->isFitMode());
    const double fit = view->fitScale();
    EXPECT_NEAR(fit, 2.0, kTol);
    for (int i = 0; i < 40; ++i) wheel(120);
    EXPECT_NEAR(view->viewScale(), PreviewView::kMaxZoom, 1e-9);
    EXPECT_FALSE(view->isFitMode());
    wheel(0); // no vertical movement counts as a step out
    EXPECT_NEAR(view->viewScale(), PreviewView::kMaxZoom / PreviewView::kWheelStep, 1e-9);
    for (int i = 0; i < 40; ++i) wheel(-120);
    EXPECT_NEAR(view->viewScale(), fit, 1e-9);
}

TEST_F(PreviewViewTest, ResizeKeepsAZoomAndRefitsAFit) {
    view->setImage(solidImage(400, 200));
    view->resize(400, 400);
    EXPECT_TRUE(fitted()); // refitted
    EXPECT_NEAR(view->fitScale(), 1.0, kTol);

    wheel(120);
    const double zoomed = view->viewScale();
    QSignalSpy resized(view.get(), &PreviewView::viewportResized);
    view->resize(700, 500);
    EXPECT_DOUBLE_EQ(view->viewScale(), zoomed);
    EXPECT_EQ(resized.count(), 1);
}

TEST_F(PreviewViewTest, SameSizeImageKeepsZoomOtherSizeRefits) {
    view->setImage(solidImage(400, 200));
    wheel(120);
    wheel(120);
    const double zoomed = view->viewScale();
    view->setImage(solidImage(400, 200, Qt::white));
    EXPECT_DOUBLE_EQ(view->viewScale(), zoomed);
    EXPECT_FALSE(view->isFitMode());
    view->setImage(solidImage(200, 200));
    EXPECT_TRUE(view->isFitMode());
    EXPECT_TRUE(fitted());
}

TEST_F(PreviewViewTest, FirstZoomInOfAPairEntersTheLinkedCamera) {
    view->setSideBySideLinked(true);
    view->setImage(solidImage(400, 200)); // eyes 200 x 200 in halves of 400 x 400
    EXPECT_NEAR(view->linkFitZoom(), 2.0, kTol);
    wheel(-120);
    EXPECT_FALSE(view->isLinkActive()); // stepping out at fit does nothing

    const QPoint pointer(300, 150);
    wheel(120, pointer);
    ASSERT_TRUE(view->isLinkActive());
    EXPECT_FALSE(view->isFitMode());
    EXPECT_NEAR(view->linkZoom(), 2.0 * PreviewView::kWheelStep, kTol);
    // The eye point that was under the pointer at the fit zoom (centre 100, 100) is still there, and the
    // same place in the right half shows the same point.
    const QPointF before((300 - 200) / 2.0 + 100, (150 - 200) / 2.0 + 100);
    const QPointF after = view->eyePointAt(pointer);
    EXPECT_NEAR(after.x(), before.x(), 1e-9);
    EXPECT_NEAR(after.y(), before.y(), 1e-9);
    const QPointF right = view->eyePointAt(pointer + QPoint(400, 0));
    EXPECT_NEAR(right.x(), after.x(), 1e-9);

    for (int i = 0; i < 5; ++i) wheel(-120, pointer);
    EXPECT_FALSE(view->isLinkActive());
    EXPECT_TRUE(view->isFitMode());
}

TEST_F(PreviewViewTest, LinkedPanMovesBothEyesAndStopsAtTheBorder) {
    view->setSideBySideLinked(true);
    view->setImage(solidImage(400, 200));
    view->selftestActivateLink(4.0, 100.0, 100.0); // 100 x 100 of the eye visible
    mouse(QEvent::MouseButtonPress, QPoint(200, 200));
    mouse(QEvent::MouseMove, QPoint(220, 180));
    EXPECT_NEAR(view->linkCenter().x(), 95.0, kTol);
    EXPECT_NEAR(view->linkCenter().y(), 105.0, kTol);
    mouse(QEvent::MouseMove, QPoint(2000, -2000));
    EXPECT_NEAR(view->linkCenter().x(), 50.0, kTol); // half the visible width from the eye's edge
    EXPECT_NEAR(view->linkCenter().y(), 150.0, kTol);
    mouse(QEvent::MouseButtonRelease, QPoint(2000, -2000));

    // A camera whose zoom no longer exceeds the fit zoom after a resize ends; the picture is refitted.
    view->selftestActivateLink(2.5, 100.0, 100.0);
    view->resize(1200, 800); // fit zoom becomes 3
    EXPECT_FALSE(view->isLinkActive());
    EXPECT_TRUE(view->isFitMode());

    view->selftestActivateLink(8.0, 100.0, 100.0);
    view->setSideBySideLinked(false);
    EXPECT_FALSE(view->isLinkActive());
}

TEST_F(PreviewViewTest, CentringNeverZoomsPastTheMaximum) {
    view->setImage(solidImage(400, 200));
    view->centerOnImagePoint(100, 50, 1000.0);
    EXPECT_NEAR(view->viewScale(), PreviewView::kMaxZoom, 1e-9);
    view->centerOnImagePoint(100, 50, 1.0); // never zooms out
    EXPECT_NEAR(view->viewScale(), PreviewView::kMaxZoom, 1e-9);

    view->setSideBySideLinked(true);
    view->setImage(solidImage(200, 100));      // another size: refit
    view->centerOnImagePoint(150, 50, 1000.0); // a point of the right eye
    ASSERT_TRUE(view->isLinkActive());
    EXPECT_NEAR(view->linkZoom(), PreviewView::kMaxZoom, kTol);
    EXPECT_NEAR(view->linkCenter().x(), 50.0, kTol);
    view->centerOnImagePoint(10, 50, std::numeric_limits<double>::quiet_NaN());
    EXPECT_NEAR(view->linkZoom(), PreviewView::kMaxZoom, kTol);
}

TEST(StarRingGrid, GatherVisitsOnlyTheCellsUnderTheRectangle) {
    StarRingsItem item;
    item.bounds = QRectF(0, 0, 256, 200); // 4 x 4 cells of 64
    item.rings = {
        {10, 10, 3, 0},                                      // 0: cell (0, 0)
        {70, 10, 3, 0},                                      // 1: cell (1, 0)
        {200, 199, 3, 0},                                    // 2: cell (3, 3)
        {900, 900, 3, 0},                                    // 3: outside, kept in the last cell
        {-5, 130, 3, 0},                                     // 4: left of the picture, row 2
        {std::numeric_limits<float>::quiet_NaN(), 10, 3, 0}, // 5: no position: first column
    };
    item.buildGrid();
    ASSERT_EQ(item.cols, 4);
    ASSERT_EQ(item.rows, 4);
    ASSERT_EQ(item.cellStart.size(), 17u);

    struct Case {
        const char* name;
        QRectF rect;
        std::vector<int> found;
    };
    const Case kCases[] = {
        {"two cells of the top row", QRectF(0, 0, 100, 50), {0, 5, 1}},
        {"last cell holds the outsider too", QRectF(190, 190, 5, 5), {2, 3}},
        {"whole picture, row by row", QRectF(0, 0, 256, 200), {0, 5, 1, 4, 2, 3}},
        {"beyond the picture clamps", QRectF(-1000, -1000, 5000, 5000), {0, 5, 1, 4, 2, 3}},
        {"entirely left of the picture", QRectF(-300, 0, 100, 100), {}},
        {"a ring is found only through its centre's cell", QRectF(66, 66, 10, 10), {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<int> out;
        item.gather(c.rect, out);
        EXPECT_EQ(out, c.found);
    }

    item.rings.clear();
    item.buildGrid();
    std::vector<int> out;
    item.gather(QRectF(0, 0, 256, 200), out);
    EXPECT_TRUE(out.empty());
}

TEST_F(PreviewViewTest, ManyRingsBecomeDotsAndRadiiStayReadable) {
    struct Case {
        const char* name;
        int count;
        float radius;
        int probe;      // distance from the centre that should carry the outline
        bool outline;   // whether it does
        bool centreDot; // whether the centre is painted
    };
    const Case kCases[] = {
        {"2500 rings are circles", 2500, 20.0f, 20, true, false},
        {"2501 rings are dots", 2501, 20.0f, 20, false, true},
        {"tiny ring drawn at 9 pixels", 1, 2.0f, 9, true, false},
        {"huge ring capped at 42 pixels", 1, 100.0f, 42, true, false},
    };
    view->setImage(solidImage(200, 200));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        view->setStarRings(
            std::vector<StarRing>(static_cast<size_t>(c.count), StarRing{100, 100, c.radius, 0xFF0000}));
        ASSERT_TRUE(view->hasStarRings());
        const QImage img = paintRings(200, 200);
        EXPECT_EQ(redNear(img, 100 + c.probe, 100), c.outline);
        EXPECT_EQ(redNear(img, 100, 100), c.centreDot);
    }
    view->clearStarRings();
    EXPECT_FALSE(view->hasStarRings());
    view->setStarRings({{100, 100, 20, 0xFF0000}});
    EXPECT_TRUE(view->hasStarRings());
    view->setStarRings({});
    EXPECT_FALSE(view->hasStarRings());
}

TEST_F(PreviewViewTest, SpotlightShowsRingsNearThePointerOnly) {
    view->resize(400, 400);
    view->setImage(solidImage(400, 400));
    view->setRingSpotlight(true, PreviewView::kSpotlightRadius);
    view->setStarRings({{20, 200, 5, 0xFF0000}, {380, 200, 5, 0xFF0000}});
    ASSERT_TRUE(view->ringsItem()->spotlight);

    mouse(QEvent::MouseMove, view->mapFromScene(QPointF(20, 200)), Qt::NoButton);
    ASSERT_TRUE(view->ringsItem()->hoverValid);
    EXPECT_NEAR(view->ringsItem()->hoverPos.x(), 20.0, 1.0);
    QImage img = paintRings(400, 400);
    EXPECT_TRUE(redNear(img, 20 + 9, 200));
    EXPECT_FALSE(redNear(img, 380 - 9, 200));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(view->ringsItem()->hoverValid);
    img = paintRings(400, 400);
    EXPECT_TRUE(redNear(img, 20 + 9, 200));
    EXPECT_TRUE(redNear(img, 380 - 9, 200));
}

TEST_F(PreviewViewTest, LinkedCameraDrawsEachRingInBothHalves) {
    view->setSideBySideLinked(true);
    view->setImage(solidImage(400, 200, Qt::black));
    view->setStarRings({{60, 80, 5, 0xFF0000}}); // eye coordinates: the same star in both eyes
    view->selftestActivateLink(4.0, 60.0, 80.0);
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double s = double(shot.width()) / view->width();
    const int r = static_cast<int>(std::lround(20 * s)); // radius 5 at zoom 4
    const int cy = shot.height() / 2;
    EXPECT_TRUE(redNear(shot, shot.width() / 4 + r, cy));
    EXPECT_TRUE(redNear(shot, shot.width() / 2 + shot.width() / 4 + r, cy));
    EXPECT_FALSE(redNear(shot, shot.width() / 4, cy)); // a ring, not a disc
    // The divider between the halves is the background lightened.
    const QRgb divider = shot.pixel(shot.width() / 2, cy);
    const QRgb want = view->backgroundBrush().color().lighter(140).rgb();
    EXPECT_LE(std::abs(qRed(divider) - qRed(want)) + std::abs(qGreen(divider) - qGreen(want)) +
                  std::abs(qBlue(divider) - qBlue(want)),
              3);
}

// A picture with a different colour in every pixel, in the preview's own format.
QImage patternImage(int w, int h) {
    QImage img(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor((x * 7 + y) & 255, (y * 5 + x * 3) & 255, (x * y) & 255));
    return img;
}

// Views a picture is painted in: fitted, zoomed in, scrolled and zoomed out.
struct ViewCase {
    const char* name;
    QSize size;
    double zoom;    // view scale after fitting; 0 keeps the fit
    QPointF centre; // scene point centred after zooming (with zoom)
};
const ViewCase kViewCases[] = {
    {"fitted, wider than the view", {1000, 300}, 0, {}},
    {"fitted, taller than the view", {150, 900}, 0, {}},
    {"fitted, smaller than the view", {123, 77}, 0, {}},
    {"zoomed in 3x, centred off the middle", {640, 480}, 3.0, {101.3, 377.8}},
    {"zoomed in 17.5x near a corner", {300, 200}, 17.5, {3.2, 196.9}},
    {"zoomed out below the fit", {900, 700}, 0.21, {450, 350}},
};

void applyView(PreviewView& view, const ViewCase& c) {
    if (c.zoom > 0) {
        view.resetTransform();
        view.scale(c.zoom, c.zoom);
        view.centerOn(c.centre);
    }
    QCoreApplication::processEvents();
}

QImage grabbed(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int differingPixels(const QImage& got, const QImage& want) {
    if (got.size() != want.size()) return -1;
    int differing = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y)) ++differing;
    return differing;
}

// The picture is painted from the image itself: what reaches the screen is what a pixmap of the whole
// image converted up front gave, fitted, zoomed in, scrolled and zoomed at the pointer.
TEST_F(PreviewViewTest, PaintsThePictureAsAConvertedPixmapDid) {
    for (const ViewCase& c : kViewCases) {
        SCOPED_TRACE(c.name);
        const QImage img = patternImage(c.size.width(), c.size.height());
        view->setImage(img);
        QGraphicsScene scene;
        scene.addPixmap(QPixmap::fromImage(img));
        scene.setSceneRect(img.rect());
        QGraphicsView old(&scene);
        old.setRenderHint(QPainter::SmoothPixmapTransform, true);
        old.setFrameShape(QFrame::NoFrame);
        old.setBackgroundBrush(view->backgroundBrush());
        old.setTransformationAnchor(view->transformationAnchor());
        applyView(*view, c);
        old.setTransform(view->transform());
        old.resize(view->size());
        old.show();
        QCoreApplication::processEvents(); // scroll bars settle before the position is copied
        old.horizontalScrollBar()->setValue(view->horizontalScrollBar()->value());
        old.verticalScrollBar()->setValue(view->verticalScrollBar()->value());
        ASSERT_EQ(old.viewportTransform(), view->viewportTransform());
        EXPECT_EQ(differingPixels(grabbed(view->viewport()), grabbed(old.viewport())), 0);
    }
}

// A frame kept at the size the view shows it (the whole picture painted under the view's geometry)
// puts the very pixels of the whole picture on the screen, in every view; it is refused once the view
// has changed, and a picture of another size or the linked camera has no such geometry.
TEST_F(PreviewViewTest, FramesKeptAtTheShownSizeShowTheWholePicturesPixels) {
    std::vector<ViewCase> cases(std::begin(kViewCases), std::end(kViewCases));
    cases.push_back({"fitted, a large odd-sized picture", {2999, 1777}, 0, {}});
    cases.push_back({"zoomed in 1.37x, centred at a fraction", {2999, 1777}, 1.37, {1234.56, 789.01}});
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage img = patternImage(c.size.width(), c.size.height());
        view->setImage(img);
        applyView(*view, c);
        const QImage whole = grabbed(view->viewport());
        const ShownGeometry g = view->shownGeometry(img.size());
        ASSERT_TRUE(g.valid());
        EXPECT_FALSE(view->shownGeometry(img.size() + QSize(1, 0)).valid());
        const QImage frame = paintAsShown(img, g);
        ASSERT_EQ(frame.size(), view->viewport()->size());
        const qint64 before = view->shownKey();
        ASSERT_TRUE(view->setShownFrame(frame, g));
        EXPECT_NE(view->shownKey(), before);
        EXPECT_TRUE(view->image().isNull()); // the whole picture is no longer held
        EXPECT_EQ(differingPixels(grabbed(view->viewport()), whole), 0);
        // The same view painted again keeps the frame: the next one of a loop is accepted.
        EXPECT_TRUE(view->setShownFrame(paintAsShown(img, g), g));
    }

    const QImage img = patternImage(1000, 300);
    view->setImage(img);
    QCoreApplication::processEvents();
    const ShownGeometry g = view->shownGeometry(img.size());
    ASSERT_TRUE(view->setShownFrame(paintAsShown(img, g), g));
    wheel(120); // zoomed: the frame no longer holds the view's pixels
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->setShownFrame(paintAsShown(img, g), g));
    const ShownGeometry zoomed = view->shownGeometry(img.size());
    ASSERT_TRUE(zoomed.valid());
    EXPECT_NE(zoomed, g);
    EXPECT_NE(zoomed.key(), g.key());
    view->resize(700, 380);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->setShownFrame(paintAsShown(img, zoomed), zoomed));
    // A whole picture of the same size keeps the view and is shown as before.
    view->setImage(img);
    EXPECT_EQ(view->image().cacheKey(), img.cacheKey());
    EXPECT_EQ(view->shownKey(), img.cacheKey());

    view->setSideBySideLinked(true);
    view->setImage(patternImage(800, 200));
    view->selftestActivateLink(2.0, 200, 100);
    ASSERT_TRUE(view->isLinkActive());
    EXPECT_FALSE(view->shownGeometry(QSize(800, 200)).valid());
}

TEST_F(PreviewViewTest, BackgroundFollowsTheTheme) {
    ThemeManager* theme = ThemeManager::instance();
    theme->setModeTransient(ThemeManager::Mode::Dark);
    EXPECT_EQ(view->backgroundBrush().color(), QColor(0x18, 0x1B, 0x21));
    theme->setModeTransient(ThemeManager::Mode::Light);
    EXPECT_EQ(view->backgroundBrush().color(), QColor(0xF4, 0xF6, 0xF9));
    theme->setModeTransient(ThemeManager::Mode::Dark);
}

TEST_F(PreviewViewTest, LeftDoubleClickIsReported) {
    view->setImage(solidImage(400, 200));
    QSignalSpy spy(view.get(), &PreviewView::doubleClicked);
    mouse(QEvent::MouseButtonDblClick, QPoint(50, 50), Qt::RightButton);
    EXPECT_EQ(spy.count(), 0);
    mouse(QEvent::MouseButtonDblClick, QPoint(50, 50), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(PreviewViewTest, DropPassesLocalFilesInOrder) {
    QSignalSpy dropped(view.get(), &PreviewView::filesDropped);
    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile(QStringLiteral("/data/m31.xisf")),
                   QUrl(QStringLiteral("https://example.org/picture.png")),
                   QUrl::fromLocalFile(QStringLiteral("/data/m31 starless.tif"))});
    const QPoint at(100, 100);
    QDragEnterEvent enter(at, Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toStringList(),
              QStringList({QStringLiteral("/data/m31.xisf"), QStringLiteral("/data/m31 starless.tif")}));

    QMimeData webOnly;
    webOnly.setUrls({QUrl(QStringLiteral("https://example.org/a.png"))});
    QDragMoveEvent move(at, Qt::CopyAction, &webOnly, Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QCoreApplication::sendEvent(view->viewport(), &move);
    EXPECT_FALSE(move.isAccepted());
    QDropEvent webDrop(at, Qt::CopyAction, &webOnly, Qt::LeftButton, Qt::NoModifier);
    webDrop.setAccepted(false);
    QCoreApplication::sendEvent(view->viewport(), &webDrop);
    EXPECT_EQ(dropped.count(), 1);
}

TEST_F(PreviewViewTest, WithoutAPictureNothingMoves) {
    wheel(120);
    view->centerOnImagePoint(10, 10, 4.0);
    view->fitToWindow();
    EXPECT_FALSE(view->hasImage());
    EXPECT_DOUBLE_EQ(view->viewScale(), 1.0);
    EXPECT_DOUBLE_EQ(view->fitScale(), 1.0);
    EXPECT_DOUBLE_EQ(view->linkFitZoom(), 1.0);
}

} // namespace
