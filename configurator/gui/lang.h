#pragma once
// The core's string table as Qt strings, and the naming of window parts.
#include <QString>
#include <string>

#include "configurator/core/texts.h"

namespace vanrix::qox {

inline QString Lang(int number) {
    return QString::fromStdString(GetLangText(number));
}

// A text of the string table, or a literal that reads the same in both
// languages.
struct LangText {
    int number = 0;
    const char* fixed = "";
    LangText(int n) : number(n) {}
    LangText(const char* text) : fixed(text) {}
    QString Shown() const { return number != 0 ? Lang(number) : QString::fromUtf8(fixed); }
};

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
