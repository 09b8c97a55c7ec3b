// The application's look: light or dark theme, accent colour and dark-theme section-title colour.
//
// ThemeManager keeps the three choices, stores them under "theme/mode", "theme/accent" and
// "theme/sectionTitleColor", and applies them to the whole application (Fusion style, base palette with
// the accent as highlight, one application style sheet). Widgets that paint theme colours themselves ask
// effectiveDark() and re-style on themeChanged().
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

class ThemeManager : public QObject {
    Q_OBJECT
public:
    // Stored as an integer; a number other than these three read from the settings is kept as is and
    // counts as dark.
    enum class Mode : int { System = 0, Light = 1, Dark = 2 };

    // The one process-wide manager, created on first use (mode System, default colours).
    static ThemeManager* instance();

    static QColor defaultAccent();            // #55aaff
    static QColor defaultSectionTitleColor(); // #fff8b1
    static QPalette basePaletteFor(bool dark);
    static QColor mutedTextColor(bool dark); // #d0d4da on dark, #6a6f75 on light backgrounds
    // "color:<muted>;" followed by "font-size:<n>px;" when pixelSize is above 0.
    static QString mutedLabelStyle(bool dark, int pixelSize = 0);
    // True for a window background light enough to want dark text.
    static bool isLightBackground(const QColor& background) { return background.lightness() > 127; }

    Mode mode() const { return m_mode; }
    QColor accent() const { return m_accent; }
    QColor sectionTitleColor() const { return m_sectionTitleColor; }

    // True unless the mode is Light; the desktop's own colour scheme is not consulted.
    bool effectiveDark() const { return m_mode != Mode::Light; }

    void init(); // load() then apply(); called once at start-up before any window exists
    void load();
    void save() const;
    // Applies the current choices to the application and emits themeChanged(); does nothing without a
    // QApplication.
    void apply();

    void setMode(Mode mode);          // ignored when unchanged; otherwise apply and save
    void setModeTransient(Mode mode); // always applies, never saves
    void setAccent(const QColor& color);
    void setSectionTitleColor(const QColor& color);
    void restoreDefaults(); // System mode and default colours, then apply and save

signals:
    void themeChanged();

private:
    ThemeManager();
    ~ThemeManager() override;

    Mode m_mode = Mode::System;
    QColor m_accent;
    QColor m_sectionTitleColor;
};
