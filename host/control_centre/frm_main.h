#pragma once
// The control centre's main window. It is never shown: it owns the CPU
// control (and so the runtime), the single-instance lock, the tray icon with
// its menu and the one-second state tick, which also takes the runtime's log
// lines for the state window. Without a system tray (a headless machine,
// Qt's offscreen platform) it prints each state change on standard output
// instead.
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>

#include "host/control_centre/service_notices.h"

class QAction;
class QLockFile;
class QMenu;
class QTimer;

namespace vanrix::Brosel {
class ctlMirtel;
}

namespace vanrix::Mirtel {

class frmMain : public QWidget {
    Q_OBJECT
public:
    // Without a tray the window prints state changes and start-up messages
    // on the console instead.
    explicit frmMain(bool withTray = QSystemTrayIcon::isSystemTrayAvailable(), QWidget* parent = nullptr);
    ~frmMain() override;

    // Event handlers, public so main() and the tests drive them directly.
    void frmMain_Load();
    void tActualState_Tick();
    void mnuTray_About_Click();
    void mnuTray_State_Click();
    void mnuTray_Exit_Click();

    // Set when another instance held the lock; the program then ends.
    bool startupTwice() const { return m_StartupTwice; }
    // Set once the window has closed (and so disposed the runtime), also
    // by the start itself: a refused second start, or a runtime that did
    // not start where no window can ever show why.
    bool closed() const { return m_closed; }
    // The program's exit status: 1 after a refused second start and after
    // a start that failed without a window, else 0.
    int exitStatus() const { return m_exitStatus; }
    Brosel::ctlMirtel* cpuControl() const { return m_ctlBrosel; }
    bool headless() const { return m_headless; }
    // The services that do not listen, from the runtime's log lines that
    // each tick takes (the runtime prints them on the console itself).
    const ServiceNotices& serviceNotices() const { return m_notices; }

    // Without a tray on a display, how often the window looks for one that
    // starts later (a desktop's autostart order); 0 stops looking.
    void setTrayPollInterval(int ms);
    // The look itself: a tray that has come gets the icon.
    void tTrayPoll_Tick();

    // Path of the lock that keeps a second instance out: "Brosel.lock" in the
    // user's runtime directory.
    static QString ApplicationLockPath();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void frmMain_Activated();
    void frmMain_Closing();
    void ShowStartupMessage(const QString& caption, const QString& text, bool error);
    // Without a window the program cannot keep showing why the runtime did
    // not start: it says why on standard error and ends with status 1.
    bool EndAfterFailedStart();
    // "Tessaroviel", or the state and the ports not taken.
    QString TrayToolTip() const;

    // The lock lives with the window, which in the program is the process.
    std::unique_ptr<QLockFile> m_ApplicationMutex;
    Brosel::ctlMirtel* m_ctlBrosel = nullptr;
    bool m_StartupTwice = false;
    bool m_closed = false;
    int m_exitStatus = 0;
    int m_state = -1;
    bool m_headless;
    // Headless on a platform where no tray ever comes (offscreen).
    bool m_windowless;
    ServiceNotices m_notices;

    QWidget* pnlWorkspace;
    QSystemTrayIcon* ntfQOXVI;
    QMenu* mnuTray;
    QAction* mnuTray_About;
    QAction* mnuTray_SeperatorAbout;
    QAction* mnuTray_State;
    QAction* mnuTray_SeparatorState;
    QAction* mnuTray_Exit;
    QTimer* tActualState;
    QTimer* tTrayPoll;
};

}  // namespace vanrix::Mirtel
