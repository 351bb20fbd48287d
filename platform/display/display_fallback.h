#pragma once
// The two Qt programs and a display that cannot be opened (a stale DISPLAY
// in a service unit, an SSH session whose forwarding ended). Qt would print
// its plugin messages and abort; with this object made before the
// application, Qt falls back to its offscreen platform instead and the
// program decides what to do without a window.
//
//   DisplayFallback display(argc, argv);
//   QApplication application(argc, argv);
//   if (display.Finish()) { ... the display named could not be opened ... }
#include <QString>

namespace vanrix {

class DisplayFallback {
public:
    // Acts only when DISPLAY or WAYLAND_DISPLAY names a display and no
    // platform was chosen (QT_QPA_PLATFORM, "-platform"): the platforms of
    // the display variables set are tried in Qt's order, then "offscreen",
    // and Qt's messages are held back until Finish.
    DisplayFallback(int argc, char** argv);
    ~DisplayFallback();
    DisplayFallback(const DisplayFallback&) = delete;
    DisplayFallback& operator=(const DisplayFallback&) = delete;

    // Once the application exists: true when the display could not be
    // opened. Qt's messages held back are passed on, except those about the
    // platform that failed; QT_QPA_PLATFORM is unset again, so programs
    // started later choose their own.
    bool Finish();
    // The display named by the environment, e.g. ":0"; empty when none.
    const QString& Display() const { return display_; }
    // The platforms Qt was given to try ("xcb;offscreen"); empty when the
    // object did not act.
    static QString PlatformList(const QByteArray& display, const QByteArray& waylandDisplay,
                                const QByteArray& sessionType);

private:
    bool active_ = false;
    bool finished_ = false;
    QString display_;
};

}  // namespace vanrix
