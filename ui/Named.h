// A widget's objectName is the name of the member that holds it, so that tests find each control.
#pragma once

#include <QString>

template <class T> T* Named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
