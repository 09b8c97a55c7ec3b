// A control of the window as a user finds it: in the widget tree, by the stable name its panel gives
// it (a collapsible section by its title, a menu command by its name), never through the panel's
// members. Tests and the window benchmarks then drive it with mouse and key events.
#pragma once

#include <QCheckBox>
#include <QDebug>
#include <QList>
#include <QObject>
#include <QPushButton>
#include <QSlider>
#include <QString>

namespace lvtest {

// The one child of root of type T named `name`; null (with a warning) when there is none or more than
// one, so that a renamed control fails where it is looked up.
template <class T> T* found(const QObject* root, const QString& name) {
    if (!root) {
        qWarning() << "no window or panel to look for" << name << "in";
        return nullptr;
    }
    const QList<T*> all = root->findChildren<T*>(name);
    if (all.size() != 1) {
        qWarning() << all.size() << "controls named" << name;
        return nullptr;
    }
    return all.front();
}

template <class T> T* found(const QObject& root, const QString& name) {
    return found<T>(&root, name);
}

// The colour-depth rows of the Shaping tab (0..9): the row's switch, colour swatch and its range and
// depth sliders.
inline QString colorRowName(int row, const char* part) {
    return QStringLiteral("colorDepthRow%1%2").arg(row).arg(QLatin1String(part));
}
inline QCheckBox* colorRowEnable(const QObject* shaping, int row) {
    return found<QCheckBox>(shaping, colorRowName(row, "Enable"));
}
inline QPushButton* colorRowSwatch(const QObject* shaping, int row) {
    return found<QPushButton>(shaping, colorRowName(row, "Swatch"));
}
inline QSlider* colorRowRange(const QObject* shaping, int row) {
    return found<QSlider>(shaping, colorRowName(row, "Range"));
}
inline QSlider* colorRowDepth(const QObject* shaping, int row) {
    return found<QSlider>(shaping, colorRowName(row, "Depth"));
}
inline QCheckBox* colorRowEnable(const QObject& shaping, int row) {
    return colorRowEnable(&shaping, row);
}
inline QPushButton* colorRowSwatch(const QObject& shaping, int row) {
    return colorRowSwatch(&shaping, row);
}
inline QSlider* colorRowRange(const QObject& shaping, int row) {
    return colorRowRange(&shaping, row);
}
inline QSlider* colorRowDepth(const QObject& shaping, int row) {
    return colorRowDepth(&shaping, row);
}

} // namespace lvtest
