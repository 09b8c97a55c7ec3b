#include "ToolbarStyle.h"

#include "Theme.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolButton>

namespace ToolbarStyle {
namespace {

// Icons are drawn for the light theme; these exact (case-sensitive) colour texts are the ones meant to
// lighten on a dark background. Every other colour is part of the artwork and stays.
struct ColourSwap {
    const char* from;
    const char* to;
};
constexpr ColourSwap kDarkSwaps[] = {
    {"#1F2937", "#c9ccd2"}, {"#303030", "#c9ccd2"}, {"#0B1622", "#ffffff"},
    {"#5A2D0C", "#d9a877"}, {"#534AB7", "#8981e6"}, {"#7F77DD", "#a7a0f0"},
};

constexpr char kMenuArrowSvg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 80 80\">"
                                 "<path d=\"M8 25 L40 59 L72 25 Z\" fill=\"#1F2937\"/></svg>";

constexpr char kLightStyle[] =
    "QToolButton {  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ebebec, stop:1 #d4d4d6);  "
    "border: 2px solid #a0a0a2; border-top-color: #f2f2f3; border-left-color: #ebebec;  border-radius: 3px; "
    "padding: 2px; }"
    "QToolButton:pressed, QToolButton:checked {  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
    "stop:0 #d4d4d6, stop:1 #ebebec);  border-top-color: #a0a0a2; border-left-color: #a0a0a2;  "
    "border-bottom-color: #f2f2f3; border-right-color: #ebebec; }"
    "QToolButton:hover {  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f2f2f3, "
    "stop:1 #dcdcde);  border-top-color: #f8f8f8; }"
    "QToolButton:disabled {  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e8e8e9, "
    "stop:1 #d8d8da);  border: 2px solid #c0c0c2; border-top-color: #f0f0f1; border-left-color: #e8e8e9; "
    "color: #a0a0a2; }";

constexpr char kDarkStyle[] =
    "QToolButton {  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #43464c, stop:1 #303338);  "
    "border: 2px solid #23262b; border-top-color: #565a60; border-left-color: #4a4e54;  border-radius: 3px; "
    "padding: 2px; }"
    "QToolButton:pressed, QToolButton:checked {  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
    "stop:0 #2a2c30, stop:1 #3a3d42);  border-top-color: #23262b; border-left-color: #23262b;  "
    "border-bottom-color: #565a60; border-right-color: #4a4e54; }"
    "QToolButton:hover {  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4c5057, "
    "stop:1 #383b40);  border-top-color: #63676e; }"
    "QToolButton:disabled {  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #34363b, "
    "stop:1 #2c2e32);  border: 2px solid #26282c; color: #6a6f75; }";

} // namespace

QToolButton* makeButton(QWidget* parent, const char* svg, int size, const QString& tooltip, bool checkable,
                        ButtonRecords& records, QAction* action) {
    auto* button = new QToolButton(parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(size, size);
    button->setIconSize(QSize(size - 6, size - 6));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setCheckable(checkable);
    if (action) button->setDefaultAction(action);
    // After the default action, so the button's own tooltip wins over the action's.
    button->setToolTip(tooltip);
    records.append(ButtonRecord{button, svg, size - 6, action});
    return button;
}

QToolButton* makeMenuArrow(QWidget* parent, int height, const QString& tooltip, ButtonRecords& records,
                           QMenu* menu) {
    auto* arrow = new QToolButton(parent);
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setFixedSize(20, height);
    arrow->setIconSize(QSize(12, 12));
    arrow->setToolButtonStyle(Qt::ToolButtonIconOnly);
    arrow->setToolTip(tooltip);
    records.append(ButtonRecord{arrow, kMenuArrowSvg, 12, nullptr});
    // The menu may be deleted before the arrow; the guard turns a late click into a no-op.
    QObject::connect(arrow, &QToolButton::clicked, arrow, [arrow, guardedMenu = QPointer<QMenu>(menu)]() {
        if (guardedMenu) guardedMenu->exec(arrow->mapToGlobal(QPoint(0, arrow->height())));
    });
    return arrow;
}

QWidget* pairWithArrow(QWidget* parent, QToolButton* button, QToolButton* arrow) {
    auto* pair = new QWidget(parent);
    auto* layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(button);
    layout->addWidget(arrow);
    return pair;
}

QPixmap svgPixmap(const QByteArray& svg, int size, bool dark) {
    if (size <= 0) return QPixmap();
    QByteArray bytes = svg;
    if (dark) {
        for (const ColourSwap& swap : kDarkSwaps) bytes.replace(swap.from, swap.to);
    }
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(bytes);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    return pixmap;
}

void addPixmapWithFadedForm(QIcon& icon, const QPixmap& pixmap) {
    icon.addPixmap(pixmap, QIcon::Normal);
    // A third of the opacity, so the drawing sinks into the button in either theme. The toolkit's own
    // disabled form maps the dark theme's light outlines to a light grey of nearly the same brightness,
    // which left disabled buttons looking like the others.
    QPixmap faded(pixmap.size());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.35);
    painter.drawPixmap(0, 0, pixmap);
    painter.end();
    icon.addPixmap(faded, QIcon::Disabled);
}

void applyTheme(ButtonRecords& records) {
    const bool dark = ThemeManager::instance()->effectiveDark();
    const QString style = dark ? darkStyle() : lightStyle();
    for (const ButtonRecord& record : records) {
        if (!record.button) continue;
        QIcon icon;
        addPixmapWithFadedForm(icon, svgPixmap(QByteArray(record.svg), record.iconSize, dark));
        record.button->setIcon(icon);
        record.button->setStyleSheet(style);
        if (record.action) record.action->setIcon(icon);
    }
}

QString lightStyle() {
    return QString::fromLatin1(kLightStyle);
}

QString darkStyle() {
    return QString::fromLatin1(kDarkStyle);
}

} // namespace ToolbarStyle

// The icon resources sit in the static app library; the registration has to be pulled in explicitly,
// and Q_INIT_RESOURCE must be used outside any namespace.
static void registerToolbarIcons() {
    Q_INIT_RESOURCE(toolbaricons);
}

namespace ToolbarStyle {

const char* iconSvg(const QString& id) {
    // Loaded once per id and kept until exit, so the returned pointers stay valid for button records.
    static QHash<QString, QByteArray> cache;
    static const bool registered = (registerToolbarIcons(), true);
    Q_UNUSED(registered);
    auto it = cache.find(id);
    if (it == cache.end()) {
        QByteArray text;
        // Ids may hold a colon ("fly:play"); resource file names use an underscore instead.
        QString fileName = id;
        fileName.replace(QLatin1Char(':'), QLatin1Char('_'));
        const bool plainName = !fileName.isEmpty() && !fileName.contains(QLatin1Char('/')) &&
                               !fileName.contains(QLatin1Char('.'));
        if (plainName) {
            QFile file(QStringLiteral(":/icons/toolbar/") + fileName + QStringLiteral(".svg"));
            if (file.open(QIODevice::ReadOnly)) text = file.readAll();
        }
        it = cache.insert(id, text);
    }
    return it->constData();
}

} // namespace ToolbarStyle
