#pragma once
// Small helpers the control centre's windows share.
#include <QString>

namespace vanrix::Mirtel {

// The windows' event handlers drop every exception: a failed tick or click
// must never end the program that owns the runtime.
template <typename Handler>
void DropExceptions(Handler&& handler) noexcept {
    try {
        handler();
    } catch (...) {
    }
}

// Gives a window's part its member name, by which the tests find it.
template <typename T>
T* Named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

}  // namespace vanrix::Mirtel
