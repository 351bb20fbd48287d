#pragma once
// The core's string table as Qt strings, and the naming of window parts.
#include <QString>
#include <string>

#include "configurator/core/texts.h"

namespace vanrix::qox {

inline QString Lang(int number) {
    return QString::fromStdString(GetLangText(number));
}

inline QString Qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Gives a window's part its member name, by which the tests find it.
template <typename T>
T* Named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

}  // namespace vanrix::qox
