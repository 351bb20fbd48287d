/*
 * Before the application exists, when no platform was chosen and a display variable is set, the
 * constructor sets QT_QPA_PLATFORM to a semicolon list ending in "offscreen" and installs
 * HoldMessage, which buffers Qt's messages in the process-wide Held. Finish restores the earlier
 * handler, unsets the variable and replays the buffer through that handler, skipping "qt.qpa."
 * messages when Qt ended up offscreen. A fatal message flushes the buffer at once.
 */
#include "platform/display/display_fallback.h"

#include <QGuiApplication>
#include <QStringList>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vanrix {
namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

// The handler is a plain function: what it holds lives here, one fallback
// at a time.
struct Held {
    std::mutex mutex;
    std::vector<HeldMessage> messages;  // guarded by mutex
    QtMessageHandler previous = nullptr;
};

Held& TheHeld() {
    static Held held;
    return held;
}

// Through the handler installed at the time (the one before the fallback's).
void Pass(const HeldMessage& message) {
    // The rebuilt context carries only the category; file, line and function are not held.
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    qt_message_output(message.type, context, message.text);
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Held& held = TheHeld();
    std::lock_guard<std::mutex> lock(held.mutex);
    if (type == QtFatalMsg) {
        // Qt ends the process after this call: everything shows now.
        qInstallMessageHandler(held.previous);
        for (const HeldMessage& message : held.messages) Pass(message);
        held.messages.clear();
        qt_message_output(type, context, text);
        return;
    }
    // A null category is kept as an empty string.
    held.messages.push_back({type, context.category != nullptr ? context.category : "", text});
}

bool PlatformArgument(int argc, char** argv) {
    // argv[0] is the program name, so the scan starts at 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    }
    return false;
}

}  // namespace

QString DisplayFallback::PlatformList(const QByteArray& display, const QByteArray& waylandDisplay,
                                      const QByteArray& sessionType) {
    QStringList platforms;
    // DISPLAY ":0", WAYLAND_DISPLAY "wayland-0", session "x11" gives "xcb;wayland;offscreen"; with
    // session "wayland" it gives "wayland;xcb;offscreen".
    if (!display.isEmpty()) platforms << QStringLiteral("xcb");
    // Qt prefers Wayland in a Wayland session, or where it is the only one.
    if (!waylandDisplay.isEmpty()) {
        // With only WAYLAND_DISPLAY set, Wayland comes first: "wayland;offscreen".
        if (sessionType == "wayland" || display.isEmpty()) {
            platforms.prepend(QStringLiteral("wayland"));
        } else {
            platforms << QStringLiteral("wayland");
        }
    }
    // No display variable set: empty, and the constructor leaves Qt alone.
    if (platforms.isEmpty()) return {};
    platforms << QStringLiteral("offscreen");
    return platforms.join(QLatin1Char(';'));
}

DisplayFallback::DisplayFallback(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || PlatformArgument(argc, argv)) return;
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QString platforms = PlatformList(display, wayland, qgetenv("XDG_SESSION_TYPE"));
    if (platforms.isEmpty()) return;
    // The display shown is DISPLAY's even when Wayland is tried first.
    display_ = QString::fromLocal8Bit(display.isEmpty() ? wayland : display);
    qputenv("QT_QPA_PLATFORM", platforms.toLocal8Bit());
    Held& held = TheHeld();
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        // Drops anything left over from an earlier fallback.
        held.messages.clear();
    }
    held.previous = qInstallMessageHandler(&HoldMessage);
    active_ = true;
}

DisplayFallback::~DisplayFallback() { Finish(); }

bool DisplayFallback::Finish() {
    if (!active_) return false;
    // A second call answers the same way but replays nothing.
    if (finished_) return QGuiApplication::platformName() == QLatin1String("offscreen");
    finished_ = true;
    Held& held = TheHeld();
    qInstallMessageHandler(held.previous);
    qunsetenv("QT_QPA_PLATFORM");
    // Offscreen is last in the list, so landing there means every named platform failed.
    const bool failed = QGuiApplication::platformName() == QLatin1String("offscreen");
    std::vector<HeldMessage> messages;
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        // The buffer is taken under the lock and passed on outside it, so the earlier handler
        // never runs with the mutex held.
        messages.swap(held.messages);
    }
    for (const HeldMessage& message : messages) {
        // The failed platform's plugin lines say what the caller says better.
        if (failed && message.category.starts_with("qt.qpa.")) continue;
        Pass(message);
    }
    return failed;
}

}  // namespace vanrix
