// A control of the window as the self-tests find it: by the stable name its panel gives it (or a
// section by its title), not through the panel's members.
#pragma once

#include <QLatin1String>
#include <QObject>

template <class T> T* foundWidget(const QObject* root, const char* name) {
    return root ? root->findChild<T*>(QLatin1String(name)) : nullptr;
}
