// Finds a control by its object name; a missing one ends the test program at once, since every
// later step would only fail in a less telling way.
#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

template <typename T = QWidget> T* FindControl(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        qFatal("no control %s", name);
    }
    return found;
}
