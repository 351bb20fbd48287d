// mirtel: the control centre. Loads and starts the runtime through
// libBrosel.so, shows its operating state in the system tray (or, without a
// tray, prints it) and shuts it down on "Exit", SIGINT or SIGTERM.
#include <QApplication>
#include <cstdio>

#include "host/control_centre/exit_signals.h"
#include "host/control_centre/frm_main.h"
#include "host/control_centre/runtime_dir.h"
#include "platform/display/display_fallback.h"

int main(int argc, char** argv) {
    vanrix::Mirtel::ExitSignals::Block();
    // Without a display and without a chosen platform Qt would abort; the
    // control centre runs headless instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Before Qt looks at XDG_RUNTIME_DIR: a missing or shared one makes it
    // complain on every start.
    const vanrix::Mirtel::RuntimeDirChoice runtimeDir = vanrix::Mirtel::ChooseRuntimeDirectory();
    if (runtimeDir.chosen) std::fprintf(stderr, "mirtel: runtime directory %s\n", runtimeDir.path.c_str());
    // A display that is named but cannot be opened must not keep the PLC
    // from starting: headless, as without one.
    vanrix::DisplayFallback display(argc, argv);
    QApplication application(argc, argv);
    if (display.Finish()) {
        std::fprintf(stderr, "mirtel: cannot open display %s: running without a window\n",
                     qPrintable(display.Display()));
    }
    // The main window is never shown; closing a state or about window must
    // not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    vanrix::Mirtel::frmMain main;
    vanrix::Mirtel::ExitSignals exitSignals([&main] { main.mnuTray_Exit_Click(); });
    main.frmMain_Load();
    // A refused or, without a window, failed start ends at once, so that a
    // script or a service manager can tell it from a clean run.
    if (main.closed()) return main.exitStatus();
    QApplication::exec();
    return main.exitStatus();
}
