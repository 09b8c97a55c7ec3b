/*
 * Paints an animated scene on a 33 ms repaint timer, either as a top-level splash window or scaled
 * into a parent page. The constructor loads fonts and photo and rolls the random specks; after
 * that, painting only reads this state. paintEvent turns the elapsed clock into a time t plus two
 * fade values and hands them to paintScene, which stacks the layers from back to front. Mouse and
 * drop input is handled on the welcome page only and leaves as signals for the owner.
 */
#include "window/SplashScreen.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

// The splash resources sit in the static app library; the registration has to be pulled in explicitly,
// and Q_INIT_RESOURCE must be used outside any namespace.
static void registerSplashResources() {
    Q_INIT_RESOURCE(splash);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

const QColor kVoid(0x09, 0x0C, 0x16);
const QColor kIce(0x8F, 0xB2, 0xFF);
const QColor kIceDim(0x5C, 0x6B, 0x8A);
const QColor kStarlight(0xFF, 0xE9, 0xC2);
const QColor kInk(0xEE, 0xF1, 0xF7);
const QColor kRed(0xE5, 0x48, 0x4D);
const QColor kAmber(0xF5, 0xA6, 0x23);
const QColor kGreen(0x4C, 0xAF, 0x50);

// Works on its own copy of the colour, so the shared constants above keep their alpha.
QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// Family names of the compiled-in Raleway faces; registered once per process.
struct RalewayFamilies {
    QString light;
    QString extraLight;
    QString bold;
    QString black;
    bool ok = false;
};

// Returns the first family name found in the font file, or an empty string when it cannot be
// registered or holds no family; raleway() builds its ok flag on that.
QString registerFont(const QString& resource) {
    const int id = QFontDatabase::addApplicationFont(resource);
    if (id < 0) return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

// The static initialiser runs on the first call only, so later widgets reuse the registered faces.
// It also registers the splash resources, which have to be in place before a ":/" path is opened.
const RalewayFamilies& raleway() {
    static const RalewayFamilies families = [] {
        registerSplashResources();
        RalewayFamilies f;
        f.light = registerFont(QStringLiteral(":/fonts/Raleway-Light.ttf"));
        f.extraLight = registerFont(QStringLiteral(":/fonts/Raleway-ExtraLight.ttf"));
        f.bold = registerFont(QStringLiteral(":/fonts/Raleway-Bold.ttf"));
        f.black = registerFont(QStringLiteral(":/fonts/Raleway-Black.ttf"));
        // Only the light and bold faces decide this flag, because the word mark is set in those
        // two.
        f.ok = !f.light.isEmpty() && !f.bold.isEmpty();
        return f;
    }();
    return families;
}

// Fills the whole of rect with a radial gradient stretched to the ellipse inscribed in it; outside
// the ellipse the last stop's colour applies.
void fillRadialEllipse(QPainter& p, const QRectF& rect,
                       std::initializer_list<std::pair<double, QColor>> stops) {
    QRadialGradient gradient(QPointF(0, 0), 1.0);
    for (const auto& [pos, colour] : stops) gradient.setColorAt(pos, colour);
    p.save();
    p.translate(rect.center());
    // The gradient is a unit circle, and the painter is scaled by half the rectangle's size to
    // stretch it. A 736 x 326.4 rectangle gives factors of 368 and 163.2.
    p.scale(rect.width() / 2.0, rect.height() / 2.0);
    p.fillRect(QRectF(-1, -1, 2, 2), gradient);
    p.restore();
}

// The font is borrowed, so it has to outlive the drawing call.
struct TextPiece {
    QString text;
    const QFont* font;
    QColor colour;
};

// Draws pieces side by side on one baseline, centred as a whole in the scene's width.
void drawCentredPieces(QPainter& p, const std::vector<TextPiece>& pieces, double baseline) {
    // The whole row is measured before anything is drawn, since the start depends on the total:
    // pieces 300 wide together start at (800 - 300) / 2 = 250.
    double total = 0;
    for (const TextPiece& piece : pieces) total += QFontMetricsF(*piece.font).horizontalAdvance(piece.text);
    double x = (SplashScreen::kSceneWidth - total) / 2.0;
    for (const TextPiece& piece : pieces) {
        p.setFont(*piece.font);
        p.setPen(piece.colour);
        p.drawText(QPointF(x, baseline), piece.text);
        x += QFontMetricsF(*piece.font).horizontalAdvance(piece.text);
    }
}

} // namespace

SplashScreen::SplashScreen(bool welcomePage, QWidget* parent) : QWidget(parent), welcome(welcomePage) {
    if (!welcome) {
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(kSceneWidth, kSceneHeight);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // QRect::right() is left + width - 1, so the sum halves to the middle pixel: an area
            // from 0 to 1919 gives 959 - 400 = 559. The available geometry leaves out space
            // reserved by task bars and docks.
            move((area.left() + area.right()) / 2 - kSceneWidth / 2,
                 (area.top() + area.bottom()) / 2 - kSceneHeight / 2);
        }
    }

    // Must come before the photo is loaded, because this call registers the resources that hold
    // it.
    const RalewayFamilies& fonts = raleway();
    photo.load(QStringLiteral(":/splash/splash_photo.jpg"));

    const QString fallback = QStringLiteral("Optima");
    const QString candara = QStringLiteral("Candara");
    const QString segoe = QStringLiteral("Segoe UI");
    wordLightFont.setFamilies({fonts.ok ? fonts.light : fallback, candara, segoe});
    wordLightFont.setPixelSize(50);
    wordLightFont.setWeight(QFont::Weight(300));
    // Copied after the pixel size is set, so both word-mark fonts share the size of 50 and differ
    // only in family and weight.
    wordBoldFont = wordLightFont;
    wordBoldFont.setFamilies({fonts.ok ? fonts.bold : fallback, candara, segoe});
    wordBoldFont.setWeight(QFont::Weight(fonts.ok ? 700 : 600));
    taglineFont.setFamilies({segoe, QStringLiteral("Noto Sans"), QStringLiteral("sans-serif")});
    taglineFont.setPixelSize(13);
    monoFont.setFamilies(
        {QStringLiteral("Cascadia Code"), QStringLiteral("Consolas"), QStringLiteral("Courier New")});
    monoFont.setPixelSize(10);

    QRandomGenerator* random = QRandomGenerator::global();
    specks.reserve(kSpeckCount);
    for (int i = 0; i < kSpeckCount; ++i) {
        Speck s;
        s.x = kSceneWidth * random->generateDouble();
        s.y = kSceneHeight * random->generateDouble();
        // The radius runs from 3 up to 8.5. Brightness stays below 1, which keeps the alpha values
        // computed in paintSpecks within 255. A speed of 0.25 to 0.6 radians per second means one
        // sideways swing takes roughly 25 down to 10 seconds.
        s.radius = 3 + 5.5 * random->generateDouble();
        s.brightness = 0.82 + 0.18 * random->generateDouble();
        s.phase = 2 * kPi * random->generateDouble();
        s.speed = 0.25 + 0.35 * random->generateDouble();
        specks.push_back(s);
    }
    pathPoints = {{620, 395}, {650, 375}, {682, 383}, {706, 358}, {672, 338}};

    // Animation time counts from construction, not from the moment the widget is first shown.
    clock.start();
    timer = new QTimer(this);
    // QWidget::update is overloaded; the empty qOverload picks the version without arguments,
    // which schedules a repaint of the whole widget.
    connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    timer->start(kFrameIntervalMs);
}

SplashScreen::~SplashScreen() = default;

void SplashScreen::stopAnimating() {
    if (timer) timer->stop();
}

bool SplashScreen::isAnimating() const {
    return timer && timer->isActive();
}

QString SplashScreen::selftestWordFamily(bool bold) const {
    // QFontInfo reports the font actually matched, whereas the QFont itself would only give back
    // the requested families.
    return QFontInfo(bold ? wordBoldFont : wordLightFont).family();
}

QString SplashScreen::selftestWordStyle(bool bold) const {
    const QFontInfo info(bold ? wordBoldFont : wordLightFont);
    return info.styleName() + QStringLiteral(" w") + QString::number(info.weight());
}

// Rises linearly and holds at 1 from 1.1 s on; t = 0.55 gives 0.5. There is no lower clamp, so t
// must not be negative.
double SplashScreen::wordmarkIntro(double t) {
    return std::min(t / 1.1, 1.0);
}

// Stays 0 for the first 0.25 s and reaches 1 at 1.65 s; t = 0.95 gives 0.7 / 1.4 = 0.5.
double SplashScreen::taglineFade(double t) {
    return std::clamp((t - 0.25) / 1.4, 0.0, 1.0);
}

bool SplashScreen::hasLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

void SplashScreen::mouseDoubleClickEvent(QMouseEvent* event) {
    if (welcome && event->button() == Qt::LeftButton) {
        emit doubleClicked();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void SplashScreen::dragEnterEvent(QDragEnterEvent* event) {
    // One local file among the URLs is enough to accept the drag; dropEvent filters out the
    // others.
    if (welcome && hasLocalFile(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QWidget::dragEnterEvent(event);
}

void SplashScreen::dragMoveEvent(QDragMoveEvent* event) {
    if (welcome && hasLocalFile(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QWidget::dragMoveEvent(event);
}

void SplashScreen::dropEvent(QDropEvent* event) {
    if (!welcome) return;
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls()) return;
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    // A drop without a local file is neither accepted nor reported, so receivers of filesDropped
    // get at least one path.
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    emit filesDropped(paths);
}

void SplashScreen::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double t = clock.elapsed() / 1000.0;
    const double a = wordmarkIntro(t);
    const double b = taglineFade(t);

    if (!welcome) {
        // The splash window is exactly scene-sized and needs no scaling. Its background is
        // translucent, so the corners cut off by the clip stay see-through.
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        p.setClipPath(clip);
        paintScene(p, t, a, b);
        return;
    }

    // Covers the whole widget first, so the strips beside or above the scaled scene have the
    // scene's base colour.
    p.fillRect(rect(), kVoid);
    // The smaller ratio keeps the proportions and fits the whole scene: a 1600 x 1200 widget gives
    // min(2, 2.5) = 2, a 1600 x 960 scene and 120 pixels above and below it.
    const double s = std::min(width() / double(kSceneWidth), height() / double(kSceneHeight));
    if (s <= 0) return;
    const QRectF scene((width() - kSceneWidth * s) / 2.0, (height() - kSceneHeight * s) / 2.0,
                       kSceneWidth * s, kSceneHeight * s);
    QPainterPath clip;
    // The clip is set before the painter is moved and scaled, so it is in widget pixels and its
    // radius needs the factor s.
    clip.addRoundedRect(scene, 8 * s, 8 * s);
    p.setClipPath(clip);
    p.translate(scene.topLeft());
    p.scale(s, s);
    paintScene(p, t, a, b);
}

// The order matters: the scrim darkens the photo but must not cover the text, mark and specks
// painted after it.
void SplashScreen::paintScene(QPainter& p, double t, double a, double b) const {
    p.fillRect(QRectF(0, 0, kSceneWidth, kSceneHeight), kVoid);
    paintPhoto(p, t);
    paintScrimAndVignette(p);
    paintFlightPath(p, t);
    paintSpecks(p, t);
    paintMark(p, t);
    paintWordmark(p, a);
    paintTagline(p, b);
    if (!welcome) paintLoader(p, t);
    paintCorner(p);
}

void SplashScreen::paintPhoto(QPainter& p, double t) const {
    // If the photo failed to load, the plain base colour shows in its place.
    if (photo.isNull()) return;
    const double k = 0.5 - 0.5 * std::cos(2 * kPi * t / 50.0); // one breath every 50 s
    p.save();
    p.translate(400, 240);
    p.scale(1 + 0.04 * k, 1 + 0.04 * k);
    // Scales about the scene centre with a slight drift to the upper left. The photo's rectangle
    // overhangs the scene by 48 and 28.8 units, so no edge comes into view: at k = 1 the right
    // edge lies at (848 - 412.8) * 1.04 + 400 = 852.6, still beyond 800.
    p.translate(-400 - 12.8 * k, -240 - 4.8 * k);
    p.drawPixmap(QRectF(-48, -28.8, 896, 537.6), photo, QRectF(photo.rect()));
    p.restore();
}

void SplashScreen::paintScrimAndVignette(QPainter& p) const {
    const QColor shade(0x04, 0x06, 0x0C);
    // The first ellipse is darkest in the middle, to set off the text; the second is clear in the
    // middle and darkens outwards. The second rectangle covers the whole scene, so the corners get
    // its last stop, alpha 209.
    fillRadialEllipse(p, QRectF(32, 105.6, 736, 326.4),
                      {{0.0, withAlpha(shade, 209)},
                       {0.4, withAlpha(shade, 158)},
                       {0.7, withAlpha(shade, 71)},
                       {1.0, withAlpha(shade, 0)}});
    fillRadialEllipse(p, QRectF(0, -19.2, 800, 528),
                      {{0.0, withAlpha(shade, 0)},
                       {0.44, withAlpha(shade, 0)},
                       {0.82, withAlpha(shade, 107)},
                       {1.0, withAlpha(shade, 209)}});
}

void SplashScreen::paintFlightPath(QPainter& p, double t) const {
    p.save();
    p.setOpacity(0.34);
    p.translate(1.6 * std::sin(0.06 * t), std::cos(0.05 * t));
    QPen pen(kAmber, 1.1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QPolygonF arrow({QPointF(-3, -2.4), QPointF(3, 0), QPointF(-3, 2.4)});
    // Comparing i + 1 avoids an unsigned wrap-around on an empty list; five points give four legs.
    for (size_t i = 0; i + 1 < pathPoints.size(); ++i) {
        const QPointF from = pathPoints[i];
        const QPointF to = pathPoints[i + 1];
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawLine(from, to);
        p.save();
        p.translate((from + to) / 2.0);
        // Both atan2 on y-down coordinates and QPainter::rotate turn clockwise for positive
        // angles, so no sign change is needed. The first leg, (30, -20), gives about -33.7 degrees
        // and points up to the right.
        p.rotate(std::atan2(to.y() - from.y(), to.x() - from.x()) * 180.0 / kPi);
        p.setPen(Qt::NoPen);
        p.setBrush(kAmber);
        p.drawPolygon(arrow);
        p.restore();
    }
    QFont numberFont = monoFont;
    numberFont.setPixelSize(7);
    numberFont.setWeight(QFont::Bold);
    p.setFont(numberFont);
    // A second loop draws the waypoints after all legs, so the discs lie over the line ends. The
    // start is green.
    for (size_t i = 0; i < pathPoints.size(); ++i) {
        const QRectF circle(pathPoints[i].x() - 7, pathPoints[i].y() - 7, 14, 14);
        p.setPen(QPen(withAlpha(Qt::white, 217), 0.9));
        p.setBrush(i == 0 ? kGreen : kAmber);
        p.drawEllipse(circle);
        p.setPen(QColor(0x14, 0x21, 0x0F));
        p.drawText(circle, Qt::AlignCenter, QString::number(i + 1));
    }
    p.restore();
}

void SplashScreen::paintSpecks(QPainter& p, double t) const {
    p.save();
    p.setPen(Qt::NoPen);
    for (const Speck& s : specks) {
        // The vertical swing runs at 0.8 times the horizontal rate, so a speck wanders instead of
        // circling, within 10 units of its home on either axis.
        const QPointF centre(s.x + 10 * std::sin(s.speed * t + s.phase),
                             s.y + 10 * std::cos(0.8 * s.speed * t + s.phase));
        QRadialGradient glow(centre, s.radius);
        glow.setColorAt(0.0, withAlpha(Qt::white, int(255 * s.brightness)));
        glow.setColorAt(0.25, withAlpha(Qt::white, int(178.5 * s.brightness)));
        // The glow is fully transparent from 0.7 of the radius outwards, so the square drawn below
        // shows no edges.
        glow.setColorAt(0.7, withAlpha(kInk, 0));
        p.setBrush(glow);
        p.drawRect(QRectF(centre.x() - s.radius, centre.y() - s.radius, 2 * s.radius, 2 * s.radius));
    }
    p.restore();
}

void SplashScreen::paintMark(QPainter& p, double t) const {
    p.save();
    p.setOpacity(0.92);
    p.setBrush(Qt::NoBrush);
    // The rings get opposite offsets, so they drift against each other: their horizontal distance
    // is 6 - 2 * dx, between 3.8 and 8.2.
    const double dx = 1.1 * std::sin(0.09 * t);
    const double dy = 0.7 * std::cos(0.07 * t);
    p.setPen(QPen(kIce, 1.3));
    p.drawEllipse(QPointF(400 + dx - 3, 140 + dy), 9, 9);
    p.setPen(QPen(kRed, 1.3));
    p.drawEllipse(QPointF(400 + 3 - dx, 140 - dy), 9, 9);
    p.restore();
}

void SplashScreen::paintWordmark(QPainter& p, double a) const {
    const QString name = QStringLiteral("Lumivista");
    p.save();
    p.setOpacity(a);
    drawCentredPieces(p,
                      {{name.left(4), &wordLightFont, withAlpha(kInk, 234)},
                       {name.mid(4), &wordBoldFont, kInk},
                       {QStringLiteral(" Studio"), &wordLightFont, withAlpha(kInk, 234)}},
                      210 + 10 * (1 - a));
    p.restore();
}

void SplashScreen::paintTagline(QPainter& p, double b) const {
    if (b <= 0) return;
    p.save();
    p.setOpacity(b);
    drawCentredPieces(p,
                      {{QStringLiteral("stereoscopic "), &taglineFont, kIceDim},
                       {QStringLiteral("real depth"), &taglineFont, kStarlight},
                       {QStringLiteral(" from a single photo"), &taglineFont, kIceDim}},
                      250);
    p.restore();
}

void SplashScreen::paintLoader(QPainter& p, double t) const {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(kInk, 35));
    p.drawRoundedRect(QRectF(300, 280, 200, 2), 1, 1);
    // One sweep takes 2.4 s. The 60-wide band starts at 240 to 300, is centred at 370 to 430 when
    // f = 0.5, and ends at 500 to 560.
    const double f = std::fmod(t, 2.4) / 2.4;
    const double x0 = 300 + 260 * f - 60;
    QLinearGradient sweep(QPointF(x0, 280), QPointF(x0 + 60, 280));
    sweep.setColorAt(0.0, withAlpha(kIce, 0));
    sweep.setColorAt(0.5, kIce);
    sweep.setColorAt(1.0, withAlpha(kIce, 0));
    p.setBrush(sweep);
    p.drawRoundedRect(QRectF(x0, 280, 60, 2), 1, 1);
    p.restore();
}

void SplashScreen::paintCorner(QPainter& p) const {
    const QString version = QStringLiteral("v") + QStringLiteral(LV_APP_VERSION);
    p.save();
    p.setFont(monoFont);
    // Right-aligned to x = 780 whatever the length of the version text. The dark copy one unit
    // lower is drawn first, so that it lies behind as a shadow.
    const double x = 780 - QFontMetricsF(monoFont).horizontalAdvance(version);
    p.setPen(withAlpha(Qt::black, 140));
    p.drawText(QPointF(x, 465), version);
    p.setPen(withAlpha(kIceDim, 216));
    p.drawText(QPointF(x, 464), version);
    p.restore();
}
