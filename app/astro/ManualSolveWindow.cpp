/*
 * Builds a dialog around a canvas and shows the canvas's state in its labels. The canvas holds the
 * working copy of the points: the constructor copies the caller's list in, and points() hands it
 * out whatever the dialog's result. The canvas signals changed() and zoomChanged() both lead to
 * refreshStatus, which rewrites the counter and the scale field, while the tool buttons and the
 * scale field act on the canvas in return. OK needs three points, and Reset empties the list after
 * a question.
 */
#include "astro/ManualSolveWindow.h"

#include "Theme.h"
#include "astro/ManualSolveCanvas.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Icons on an 80 x 80 view box, outlined in #1F2937 (swapped for a light outline in the dark theme).
const char kZoomInSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80"><circle cx="34" cy="34" r="20" fill="#DDD6FE" fill-opacity="0.25" stroke="#1F2937" stroke-width="6"/><path d="M49 49 L68 68" stroke="#1F2937" stroke-width="8" stroke-linecap="round"/><path d="M24 34 H44 M34 24 V44" stroke="#1F2937" stroke-width="6" stroke-linecap="round"/></svg>)";
const char kZoomOutSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80"><circle cx="34" cy="34" r="20" fill="#DDD6FE" fill-opacity="0.25" stroke="#1F2937" stroke-width="6"/><path d="M49 49 L68 68" stroke="#1F2937" stroke-width="8" stroke-linecap="round"/><path d="M24 34 H44" stroke="#1F2937" stroke-width="6" stroke-linecap="round"/></svg>)";
const char kFitSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80"><rect x="14" y="14" width="52" height="52" fill="none" stroke="#1F2937" stroke-width="5"/><path d="M6 22 V6 H22 M58 6 H74 V22 M74 58 V74 H58 M22 74 H6 V58" fill="none" stroke="#2e7d32" stroke-width="6"/></svg>)";
const char kActualSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80"><circle cx="34" cy="34" r="20" fill="#DDD6FE" fill-opacity="0.25" stroke="#1F2937" stroke-width="6"/><path d="M49 49 L68 68" stroke="#1F2937" stroke-width="8" stroke-linecap="round"/><path d="M29 25 V43 M39 25 V43" stroke="#1F2937" stroke-width="5" stroke-linecap="round"/></svg>)";
const char kFitWindowSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80"><rect x="8" y="12" width="64" height="56" fill="none" stroke="#1F2937" stroke-width="5"/><path d="M8 24 H72" stroke="#1F2937" stroke-width="5"/><rect x="20" y="34" width="40" height="24" fill="#DDD6FE" fill-opacity="0.35" stroke="#1F2937" stroke-width="3"/><path d="M26 46 H54 M26 46 L31 41 M26 46 L31 51 M54 46 L49 41 M54 46 L49 51" fill="none" stroke="#1F2937" stroke-width="3"/></svg>)";
const char kStretchSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80"><rect x="8" y="8" width="64" height="64" fill="none" stroke="#1F2937" stroke-width="5"/><rect x="16" y="52" width="8" height="14" fill="#FAC775"/><rect x="28" y="40" width="8" height="26" fill="#FAC775"/><rect x="40" y="46" width="8" height="20" fill="#FAC775"/><rect x="52" y="56" width="8" height="10" fill="#FAC775"/><path d="M14 66 C 24 20, 40 16, 66 14" fill="none" stroke="#EF9F27" stroke-width="5"/></svg>)";
const char kTrashSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80"><path d="M18 22 H62 L58 72 H22 Z" fill="#F3A3A3" fill-opacity="0.35" stroke="#1F2937" stroke-width="5" stroke-linejoin="round"/><path d="M12 22 H68 M32 22 V12 H48 V22 M33 34 V60 M47 34 V60" fill="none" stroke="#1F2937" stroke-width="5" stroke-linecap="round"/></svg>)";

// Without a theme manager the light look is used.
bool darkTheme() {
    ThemeManager* theme = ThemeManager::instance();
    return theme && theme->effectiveDark();
}

} // namespace

// The order of the steps matters: the canvas exists before the tool buttons that act on it, the
// image and points are loaded before the signals are connected, and the theme and first status
// come last, when all the widgets exist.
ManualSolveWindow::ManualSolveWindow(const QImage& image, int width, int height,
                                     const ManualRefPoints& points, QWidget* parent, DocumentPrompts prompts)
    : QDialog(parent), m_prompts(std::move(prompts)) {
    setWindowTitle(tr("Manual solve"));
    setSizeGripEnabled(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(6);
    auto* intro =
        new QLabel(tr("Click a known object to name it. Click a marker to re-identify it, drag it to move "
                      "it, Ctrl+click to delete it. Right-drag pans, the wheel zooms. Three or more "
                      "points solve."),
                   this);
    intro->setWordWrap(true);
    outer->addWidget(intro);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(6);
    auto* tools = new QVBoxLayout;
    tools->setSpacing(3);
    m_canvas = new ManualSolveCanvas(this);
    // Makes a button, adds it to the tool column and returns it for connecting. Each one is handed
    // m_buttons, the records that applyTheme receives at the end.
    auto tool = [&](const char* svg, const QString& tip) {
        QToolButton* b = ToolbarStyle::makeButton(this, svg, 30, tip, false, m_buttons);
        tools->addWidget(b);
        return b;
    };
    // The steps 1.25 and 0.8 cancel each other out and equal those of the canvas's wheel.
    connect(tool(kZoomInSvg, tr("Zoom in (the wheel also zooms)")), &QToolButton::clicked, this,
            [this] { m_canvas->zoomBy(1.25); });
    connect(tool(kZoomOutSvg, tr("Zoom out (right-drag to pan)")), &QToolButton::clicked, this,
            [this] { m_canvas->zoomBy(0.8); });
    connect(tool(kFitSvg, tr("Fit the image in the window")), &QToolButton::clicked, m_canvas,
            &ManualSolveCanvas::fitToWindow);
    // Zooming about the middle of the canvas keeps the image point there in place, unless clampPan
    // has to move it.
    connect(tool(kActualSvg, tr("Actual pixels (1:1)")), &QToolButton::clicked, this,
            [this] { m_canvas->setZoomAbout(1.0, 0.5 * m_canvas->width(), 0.5 * m_canvas->height()); });
    connect(tool(kFitWindowSvg, tr("Resize the window to fit the image at this zoom")), &QToolButton::clicked,
            this, &ManualSolveWindow::fitWindowToImage);
    tools->addStretch();
    middle->addLayout(tools);
    // The stretch factor of 1 gives the canvas the spare width; the tool column keeps its own.
    middle->addWidget(m_canvas, 1);
    outer->addLayout(middle, 1);

    auto* info = new QHBoxLayout;
    info->setSpacing(8);
    info->addWidget(new QLabel(tr("Scale:"), this));
    m_scale = new QLineEdit(this);
    m_scale->setFixedWidth(70);
    info->addWidget(m_scale);
    m_pointStatus = new QLabel(this);
    m_pointStatus->setTextFormat(Qt::PlainText);
    info->addWidget(m_pointStatus);
    info->addStretch();
    m_cursor = new QLabel(this);
    // Reserves room so that the row does not shift as the coordinates change length or vanish
    // outside the image.
    m_cursor->setMinimumWidth(110);
    m_cursor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    info->addWidget(m_cursor);
    info->addWidget(new QLabel(tr("Quality:"), this));
    m_quality = new QComboBox(this);
    // The order of the entries matters: the handler below takes index 0 as smooth, which is also
    // the canvas's initial setting.
    m_quality->addItem(tr("Smooth"));
    m_quality->addItem(tr("Precise"));
    info->addWidget(m_quality);
    m_stretch = ToolbarStyle::makeButton(
        this, kStretchSvg, 30,
        tr("<html>Screen stretch for linear images. Off by default: a linear image opening dark is LVS "
           "behaving "
           "correctly, and the stretch is display only - it never affects the solution.</html>"),
        true, m_buttons);
    // Matches the canvas's initial state, and is set before toggled is connected.
    m_stretch->setChecked(false);
    info->addWidget(m_stretch);
    outer->addLayout(info);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* reset = new QPushButton(tr("Reset"), this);
    reset->setToolTip(tr("Remove every point."));
    reset->setIcon(QIcon(ToolbarStyle::svgPixmap(QByteArray(kTrashSvg), 18, darkTheme())));
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(reset);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);

    // This emits zoomChanged before anything is connected, so refreshStatus is called at the end
    // to fill the labels. It leaves the canvas's points alone; they are copied in next.
    m_canvas->setImage(image, width, height);
    m_canvas->points = points;
    m_canvas->update();

    connect(m_canvas, &ManualSolveCanvas::changed, this, &ManualSolveWindow::refreshStatus);
    connect(m_canvas, &ManualSolveCanvas::zoomChanged, this, &ManualSolveWindow::refreshStatus);
    connect(m_canvas, &ManualSolveCanvas::cursorMoved, this, [this](double x, double y, bool inside) {
        // The cast cuts off the fraction, which gives the pixel under the pointer because inside
        // guarantees values of 0 or more: 12.9 shows as 12.
        m_cursor->setText(inside ? QStringLiteral("%1, %2").arg(int(x)).arg(int(y)) : QString());
    });
    connect(m_quality, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_canvas->smooth = index == 0;
        m_canvas->update();
    });
    connect(m_stretch, &QToolButton::toggled, m_canvas, &ManualSolveCanvas::setStretch);
    connect(m_scale, &QLineEdit::editingFinished, this, &ManualSolveWindow::zoomFromScaleField);
    connect(reset, &QPushButton::clicked, this, &ManualSolveWindow::onReset);
    connect(m_ok, &QPushButton::clicked, this, &ManualSolveWindow::onAccept);
    connect(cancel, &QPushButton::clicked, this, &ManualSolveWindow::reject);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // Four fifths of the available screen, with a cap: a width of 1920 gives 1536, cut to
        // 1200, while 1280 gives 1024.
        resize(std::min(int(avail.width() * 0.8), 1200), std::min(int(avail.height() * 0.8), 820));
    } else {
        resize(1100, 780);
    }
    // Runs after the last makeButton call, since each of those is handed m_buttons.
    ToolbarStyle::applyTheme(m_buttons);
    emit m_canvas->changed();
    refreshStatus();
}

ManualSolveWindow::~ManualSolveWindow() = default;

// The reference points into the canvas, a child of this window, so copy the list before the window
// is destroyed.
const ManualRefPoints& ManualSolveWindow::points() const {
    return m_canvas->points;
}

void ManualSolveWindow::refreshStatus() {
    const int n = int(m_canvas->points.size());
    // The same limit of 3 as in onAccept; the two must change together, or the text and the OK
    // button would disagree.
    if (n < 3)
        m_pointStatus->setText(tr("%1 reference point%2: at least 3 are needed to solve.")
                                   .arg(n)
                                   .arg(n == 1 ? QString() : QStringLiteral("s")));
    else
        m_pointStatus->setText(tr("%1 reference points: ready to solve.").arg(n));
    // Text being typed is not overwritten by a zoom change, such as a wheel turn over the canvas.
    // Otherwise zoom 0.5 shows as 50.0%.
    if (!m_scale->hasFocus())
        m_scale->setText(QString::number(100.0 * m_canvas->zoom(), 'f', 1) + QLatin1Char('%'));
}

// Accepts a percentage with or without the sign: "50 %" loses the sign, is trimmed to "50" and
// sets zoom 0.5. Text that is not a number, or is not above zero, leaves the zoom as it is.
void ManualSolveWindow::zoomFromScaleField() {
    QString text = m_scale->text().trimmed();
    text.remove(QLatin1Char('%'));
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (ok && value > 0.0)
        m_canvas->setZoomAbout(value / 100.0, 0.5 * m_canvas->width(), 0.5 * m_canvas->height());
    // Called even when the zoom did not change, so that rejected or clamped input gives way to the
    // real value once the field has lost the focus: 5000 is clamped to zoom 32 and shows as
    // 3200.0%.
    refreshStatus();
}

void ManualSolveWindow::fitWindowToImage() {
    const QSize content = m_canvas->contentSizeAtZoom();
    if (content.width() <= 0 || content.height() <= 0) return;
    // The difference between window and canvas is the space taken by everything around the canvas.
    // A window of 1100 x 780 with a canvas of 1040 x 620 has 60 x 160 of it, so content of 800 x
    // 600 asks for 860 x 760.
    QSize target = content + (size() - m_canvas->size());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // Width and height are limited separately, so an image too tall for the screen still gets
        // its full width.
        target = target.boundedTo(QSize(avail.width() - 40, avail.height() - 60));
    }
    // The zoom survives this: once its initial fit is done, the canvas only clamps its pan on a
    // resize.
    resize(target);
}

// Closes the window only with three or more points. Otherwise it stays open with the points
// unchanged, and an empty warn callback merely drops the message.
void ManualSolveWindow::onAccept() {
    if (m_canvas->points.size() >= 3) {
        accept();
        return;
    }
    if (m_prompts.warn)
        m_prompts.warn(
            this, tr("Manual solve"),
            tr("At least 3 identified points are needed to fit a solution.\n\nClick three or more "
               "objects you can name (stars or catalogued objects), spread as widely across the frame "
               "as possible. Your points are kept if you close this window."));
}

void ManualSolveWindow::onReset() {
    if (m_canvas->points.isEmpty()) return;
    // An empty askYesNo callback counts as No, so the points are removed only after a real Yes.
    if (!m_prompts.askYesNo ||
        !m_prompts.askYesNo(this, tr("Manual solve"), tr("Remove every reference point?")))
        return;
    // Writing the list directly emits nothing, so the repaint and the signal have to follow. The
    // signal comes after the clearing because refreshStatus counts the points.
    m_canvas->points.clear();
    m_canvas->update();
    emit m_canvas->changed();
}
