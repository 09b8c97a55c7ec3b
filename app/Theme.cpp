/*
 * Turns three stored values, a mode, an accent colour and a section-title colour, into the look of
 * the whole application: the Fusion style, a palette and one style sheet. init() reads the values
 * and applies them; the persistent setters change a member, apply the result and then save, while
 * setModeTransient() itself saves nothing. In dark mode the sheet refers to glyph images by path,
 * so these are drawn from the SVG strings and written to disk before the sheet is assembled.
 * apply() rebuilds everything from the members and emits themeChanged() last, when the new palette
 * and sheet are already in place.
 */
#include "Theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QTemporaryDir>

namespace {

// load() and save() meet only through these keys: renaming one makes a user's stored choice fall
// back to the default.
constexpr char kModeKey[] = "theme/mode";
constexpr char kAccentKey[] = "theme/accent";
constexpr char kSectionTitleKey[] = "theme/sectionTitleColor";

// Group boxes and sliders. %1 accent, %2 slider groove, %3 group background, %4 group border,
// %5 slider handle fill.
constexpr char kBlockGroupsSliders[] =
    "QGroupBox{font-weight:bold;background-color:%3;border:1px solid %4;border-radius:5px;margin-top:10px;"
    "padding:8px 6px 6px 6px;}"
    "QGroupBox::title{subcontrol-origin:margin;subcontrol-position:top left;left:10px;padding:0 4px;}"
    "QGroupBox *{font-weight:normal;}"
    "QSlider:horizontal{min-height:20px;}"
    "QSlider::groove:horizontal{height:4px;background:%2;border-radius:2px;}"
    "QSlider::sub-page:horizontal{background:%1;border-radius:2px;}"
    "QSlider::handle:horizontal{background:%5;border:2px solid %1;width:3px;height:10px;margin:-5px 0;"
    "border-radius:2px;}"
    "QSlider:vertical{min-width:20px;}"
    "QSlider::groove:vertical{width:4px;background:%2;border-radius:2px;}"
    "QSlider::add-page:vertical{background:%1;border-radius:2px;}"
    "QSlider::handle:vertical{background:%5;border:2px solid %1;height:3px;width:10px;margin:0 -5px;"
    "border-radius:2px;}";

// Dark theme only: %1 section-title colour.
constexpr char kRuleSectionTitle[] = "QGroupBox::title{color:%1;}";

// Value boxes of slider rows. %1 border, %2 background, %3 disabled border and text.
constexpr char kBlockValueBoxes[] = "QLineEdit[sliderEdit=\"true\"]{border:1px solid %1;border-radius:3px;"
                                    "background:%2;padding:0 2px;}"
                                    "QLineEdit[sliderEdit=\"true\"]:disabled{border-color:%3;color:%3;}";

// Dark theme only: check and radio indicators. %1 accent, %2 check glyph, %3 dot glyph.
constexpr char kBlockIndicators[] =
    "QCheckBox::indicator,QGroupBox::indicator{width:13px;height:13px;border:1px solid #a6acb4;"
    "border-radius:3px;background:#2f3135;}"
    "QCheckBox::indicator:disabled,QGroupBox::indicator:disabled{border-color:#55595f;background:#2b2d30;}"
    "QCheckBox::indicator:checked,QGroupBox::indicator:checked{border:1px solid %1;background:%1;"
    "image:url(\"%2\");}"
    "QCheckBox::indicator:indeterminate,QGroupBox::indicator:indeterminate{border:1px solid %1;"
    "background:%1;}"
    "QRadioButton::indicator{width:13px;height:13px;border:1px solid #a6acb4;border-radius:8px;"
    "background:#2f3135;}"
    "QRadioButton::indicator:disabled{border-color:#55595f;background:#2b2d30;}"
    "QRadioButton::indicator:checked{border:1px solid %1;background:%1;image:url(\"%3\");}";

// Dark theme only: menus. %1 accent, %2 accent text colour, %3 menu check, %4 menu dot, %5 menu arrow.
constexpr char kBlockMenus[] =
    "QMenu{background-color:#2b2d30;border:1px solid #565a60;padding:4px;}"
    "QMenu::item{background-color:transparent;padding:5px 28px 5px 26px;border-radius:4px;}"
    "QMenu::item:selected{background-color:%1;color:%2;}"
    "QMenu::item:disabled{color:#6f747b;background-color:transparent;}"
    "QMenu::separator{height:1px;background-color:#7d828a;margin:5px 10px;}"
    "QMenu::indicator{width:16px;background:transparent;border:none;}"
    "QMenu::indicator:non-exclusive:checked{image:url(\"%3\");}"
    "QMenu::indicator:exclusive:checked{image:url(\"%4\");}"
    "QMenu::right-arrow{image:url(\"%5\");width:10px;height:10px;}";

// Glyph drawings on a 12 x 12 view box; %1 is the colour.
constexpr char kCheckSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"12\" viewBox=\"0 0 12 12\">"
    "<path d=\"M2.5 6.4 L5 8.8 L9.5 3.4\" fill=\"none\" stroke=\"%1\" stroke-width=\"1.6\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
constexpr char kDotSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"12\" viewBox=\"0 0 12 12\">"
    "<circle cx=\"6\" cy=\"6\" r=\"2.6\" fill=\"%1\"/></svg>";
constexpr char kArrowSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"12\" viewBox=\"0 0 12 12\">"
    "<path d=\"M4.5 3 L8 6 L4.5 9\" fill=\"none\" stroke=\"%1\" stroke-width=\"1.4\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
// Menu glyphs keep this colour whatever the accent is, so their file names need no colour part.
constexpr char kMenuGlyphColor[] = "#e6e6e6";

// The glyphs live in the user's own data folder. When the platform has none they go to a private,
// uniquely named folder created for this process, never to a fixed name in the shared temporary folder
// where another account could plant or swap the files.
QString glyphFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!data.isEmpty()) return data + QStringLiteral("/glyphs");
    // Static because the folder is deleted together with this object: a local one would remove the
    // glyphs before the style sheet's paths are used. Later calls return the same folder.
    static QTemporaryDir privateDir(QDir::tempPath() + QStringLiteral("/lumivista-glyphs-XXXXXX"));
    return privateDir.isValid() ? privateDir.path() : QString();
}

// Draws one 12 x 12 glyph into the glyph folder and returns its path with "/" separators, as the style
// sheet's url() wants it; empty when there is no folder to write to. Write failures are not reported:
// the indicator then draws without its glyph.
QString renderGlyphPng(const QString& fileName, const QString& svgText) {
    const QString folder = glyphFolder();
    if (folder.isEmpty()) return {};
    // Creates missing parent folders too and succeeds when the folder already exists. If it fails,
    // opening the file below fails as well.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + fileName;

    QImage image(12, 12, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the glyph covers only some of them.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svgText.toUtf8());
    if (renderer.isValid()) {
        // The painter lives only in this block, so it has finished with the image before the image
        // is saved.
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, 12, 12));
    }
    // Written whole or not at all, so a second instance starting at the same moment never reads half
    // a file.
    QSaveFile file(path);
    // Without commit() the written data is discarded when the QSaveFile goes, and a glyph from an
    // earlier run stays as it was.
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG")) file.commit();
    return QDir::fromNativeSeparators(path);
}

// Brightness from 0 (black) to 1 (white), with green weighing most and blue least. The components
// are used as stored, with no gamma correction.
double luminance(const QColor& c) {
    return (0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue()) / 255.0;
}

// A missing key reads as the fallback's own name, and text that is no colour gives an invalid
// QColor, which is replaced. The result is therefore valid whenever the fallback is.
QColor colorFromSetting(const QSettings& s, const char* key, const QColor& fallback) {
    const QColor c(s.value(QLatin1String(key), fallback.name()).toString());
    return c.isValid() ? c : fallback;
}

} // namespace

ThemeManager::ThemeManager() : m_accent(defaultAccent()), m_sectionTitleColor(defaultSectionTitleColor()) {}

ThemeManager::~ThemeManager() = default;

// Built on the first call and kept until the program exits. Callers share the object and must not
// delete it.
ThemeManager* ThemeManager::instance() {
    static ThemeManager manager;
    return &manager;
}

QColor ThemeManager::defaultAccent() {
    return QColor(0x55, 0xaa, 0xff);
}

QColor ThemeManager::defaultSectionTitleColor() {
    return QColor(0xff, 0xf8, 0xb1);
}

// The result depends on dark alone. Highlight and HighlightedText are not set here, because
// apply() derives them from the accent.
QPalette ThemeManager::basePaletteFor(bool dark) {
    QPalette p;
    // Without a colour group, setColor() fills the active, inactive and disabled groups alike. The
    // disabled colours below must therefore be set after these calls, or they would be
    // overwritten.
    auto set = [&p, dark](QPalette::ColorRole role, const char* darkColor, const char* lightColor) {
        p.setColor(role, QColor(QLatin1String(dark ? darkColor : lightColor)));
    };
    set(QPalette::Window, "#2b2d30", "#f2f2f2");
    set(QPalette::WindowText, "#e6e6e6", "#202020");
    set(QPalette::Base, "#232427", "#ffffff");
    set(QPalette::AlternateBase, "#2f3135", "#e9e9e9");
    set(QPalette::ToolTipBase, "#2b2d30", "#ffffff");
    set(QPalette::ToolTipText, "#e6e6e6", "#202020");
    set(QPalette::Text, "#e6e6e6", "#202020");
    set(QPalette::Button, "#35373b", "#e6e6e6");
    set(QPalette::ButtonText, "#e6e6e6", "#202020");
    p.setColor(QPalette::BrightText, Qt::red);
    set(QPalette::Link, "#5aa9ff", "#0a66cc");
    const QColor disabled(QLatin1String(dark ? "#7a7a7a" : "#a0a0a0"));
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

QColor ThemeManager::mutedTextColor(bool dark) {
    return dark ? QColor(0xd0, 0xd4, 0xda) : QColor(0x6a, 0x6f, 0x75);
}

// A pixelSize of 0 or less leaves the font size out, so the label keeps the one it has. For
// example, dark with 11 gives "color:#d0d4da;font-size:11px;".
QString ThemeManager::mutedLabelStyle(bool dark, int pixelSize) {
    QString style = QStringLiteral("color:%1;").arg(mutedTextColor(dark).name());
    if (pixelSize > 0) style += QStringLiteral("font-size:%1px;").arg(pixelSize);
    return style;
}

// Needs an existing QApplication: without one the values are loaded, but nothing is applied and
// themeChanged() is not emitted.
void ThemeManager::init() {
    load();
    apply();
}

void ThemeManager::load() {
    // The settings location follows from the organisation and application names, so both must be
    // set before init() for load() and save() to use the same place.
    QSettings s;
    m_mode = static_cast<Mode>(s.value(QLatin1String(kModeKey), 0).toInt());
    m_accent = colorFromSetting(s, kAccentKey, defaultAccent());
    m_sectionTitleColor = colorFromSetting(s, kSectionTitleKey, defaultSectionTitleColor());
}

void ThemeManager::save() const {
    QSettings s;
    // The mode is stored as its number, so renumbering the enumerators would change the meaning of
    // settings already saved.
    s.setValue(QLatin1String(kModeKey), static_cast<int>(m_mode));
    // name() writes #rrggbb without alpha, which is the form colorFromSetting() parses.
    s.setValue(QLatin1String(kAccentKey), (m_accent.isValid() ? m_accent : defaultAccent()).name());
    s.setValue(QLatin1String(kSectionTitleKey),
               (m_sectionTitleColor.isValid() ? m_sectionTitleColor : defaultSectionTitleColor()).name());
}

void ThemeManager::apply() {
    // The cast gives null both when there is no application object and when it is not a widget
    // application.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;

    // Fusion takes its colours from the palette on every platform, which the palette set below
    // relies on. The application takes ownership of the style object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Read once, so that palette, glyphs and sheet agree within one run.
    const bool dark = effectiveDark();
    QPalette palette = basePaletteFor(dark);
    const QColor accent = m_accent.isValid() ? m_accent : defaultAccent();
    // Picks the text colour that stands out on the accent. The default accent (85, 170, 255) gives
    // about 0.61 and so black text; pure red gives 0.299 and so white.
    const bool blackOnAccent = luminance(accent) > 0.55;
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, blackOnAccent ? QColor(Qt::black) : QColor(Qt::white));
    QApplication::setPalette(palette);

    const QString accentText = QLatin1String(blackOnAccent ? "#000000" : "#ffffff");
    // The word serves as the SVG colour and as part of the file name, so the black and white
    // variants do not overwrite each other and no "#" gets into a path.
    const QString accentWord = QLatin1String(blackOnAccent ? "black" : "white");

    QString checkPath, dotPath, menuCheckPath, menuDotPath, menuArrowPath;
    if (dark) {
        checkPath = renderGlyphPng(QStringLiteral("check_%1.png").arg(accentWord),
                                   QString::fromLatin1(kCheckSvg).arg(accentWord));
        dotPath = renderGlyphPng(QStringLiteral("dot_%1.png").arg(accentWord),
                                 QString::fromLatin1(kDotSvg).arg(accentWord));
        const QString menuColor = QLatin1String(kMenuGlyphColor);
        menuCheckPath =
            renderGlyphPng(QStringLiteral("check_menu.png"), QString::fromLatin1(kCheckSvg).arg(menuColor));
        menuDotPath =
            renderGlyphPng(QStringLiteral("dot_menu.png"), QString::fromLatin1(kDotSvg).arg(menuColor));
        menuArrowPath =
            renderGlyphPng(QStringLiteral("arrow_menu.png"), QString::fromLatin1(kArrowSvg).arg(menuColor));
    }

    const QColor sectionTitle =
        m_sectionTitleColor.isValid() ? m_sectionTitleColor : defaultSectionTitleColor();
    const QString accentName = accent.name();

    QString sheet =
        QString::fromLatin1(kBlockGroupsSliders)
            .arg(accentName, QLatin1String(dark ? "#3a3d42" : "#c9c9c9"),
                 QLatin1String(dark ? "#34363b" : "#e8e8e8"), QLatin1String(dark ? "#565a60" : "#aeaeae"),
                 QLatin1String(dark ? "#000000" : "#ffffff"));
    // The section-title colour is used only here; in light mode the sheet sets no title colour.
    // The rule adds to the title rule above, whose position and padding still hold.
    if (dark) sheet += QString::fromLatin1(kRuleSectionTitle).arg(sectionTitle.name());
    sheet +=
        QString::fromLatin1(kBlockValueBoxes)
            .arg(QLatin1String(dark ? "#a6acb4" : "#000000"), QLatin1String(dark ? "#202225" : "#ffffff"),
                 QLatin1String(dark ? "#55595f" : "#a0a0a0"));
    // checkPath stands for all five paths, since they come from the same folder lookup. Without a
    // folder both blocks are left out, and indicators and menus keep the style's own drawing.
    if (dark && !checkPath.isEmpty()) {
        // Passing all arguments in one call replaces the markers in a single pass, so a folder
        // name that happens to contain "%3" is not expanded. Chained arg() calls would lose that.
        sheet += QString::fromLatin1(kBlockIndicators).arg(accentName, checkPath, dotPath);
        sheet += QString::fromLatin1(kBlockMenus)
                     .arg(accentName, accentText, menuCheckPath, menuDotPath, menuArrowPath);
    }
    // Replaces the previous application sheet as a whole and makes Qt restyle the existing
    // widgets, so it is done once, with the finished text.
    app->setStyleSheet(sheet);

    emit themeChanged();
}

void ThemeManager::setMode(Mode mode) {
    // Spares an unchanged mode the restyling and the write to the settings.
    if (mode == m_mode) return;
    m_mode = mode;
    apply();
    save();
}

// Has no equality check: passing the current mode still rebuilds the look and emits
// themeChanged().
void ThemeManager::setModeTransient(Mode mode) {
    m_mode = mode;
    apply();
}

void ThemeManager::setAccent(const QColor& color) {
    // An invalid colour, such as a cancelled QColorDialog returns, leaves the accent as it is.
    if (!color.isValid() || color == m_accent) return;
    m_accent = color;
    apply();
    save();
}

void ThemeManager::setSectionTitleColor(const QColor& color) {
    if (!color.isValid() || color == m_sectionTitleColor) return;
    m_sectionTitleColor = color;
    apply();
    save();
}

// Sets the members directly instead of calling the three setters, so there is one restyling and
// one save. themeChanged() is emitted even if everything was at its default already.
void ThemeManager::restoreDefaults() {
    m_mode = Mode::System;
    m_accent = defaultAccent();
    m_sectionTitleColor = defaultSectionTitleColor();
    apply();
    save();
}
