// Pictures of the state window in STOP, START and RUN, after a failed start,
// without the runtime library and with three ports taken by others, and of
// the about window, taken under the offscreen platform with the fake runtime
// and written to <build tree>/screenshots for the README.
#include <gtest/gtest.h>


#include "host/control_centre/frm_about.h"
#include "host/control_centre/frm_state.h"
#include "host/control_centre/service_notices.h"
#include "host/cpu_host/cpu_control.h"
#include "host/tests/fake_runtime.h"
#include "host/tests/gui_test_support.h"
#include "runtime/base/version.h"

namespace vanrix::Mirtel {
namespace {

namespace fake = testing::fake_runtime;

// Writes the window's picture under the given file name into the folder the build passes as
// VANRIX_SCREENSHOT_DIR.
void Save(QWidget& window, const char* file) { vanrix::testing::SaveScreenshot(window, VANRIX_SCREENSHOT_DIR, file); }

TEST(Screenshots, StateWindowInStopStartAndRun) {
    testing::EnsureApplication();
    // The fake runtime is reset at the start of each test so settings made by earlier tests do not
    // carry over.
    fake::Reset();
    Brosel::ctlMirtel cpu(0);
    const struct {
        int state;
        const char* file;
    } shots[] = {{4, "state-stop.png"}, {6, "state-start.png"}, {8, "state-run.png"}};
    // One control serves all three shots; a fresh window is built after each SetState and saved
    // under the file paired with that state.
    for (const auto& shot : shots) {
        fake::SetState(shot.state);
        frmState window(&cpu);
        Save(window, shot.file);
    }
}

TEST(Screenshots, StateWindowWhenTheRuntimeDidNotStart) {
    testing::EnsureApplication();
    fake::Reset();
    fake::SetStartLines({">> Startup Operating System...  ok", ">> Get Current Directory...     /srv/plc",
                         ">> Set Current Directory...     /srv/plc",
                         "Working file /srv/plc/WORK@ST.S7D: cannot open or create: Read-only file system",
                         ">> Startup Application...       failed"});
    fake::SetState(13);
    {
        Brosel::ctlMirtel cpu(0);
        ServiceNotices notices;
        // With a library that loaded, loadFailure() is empty and startLines() holds the log lines
        // caught while fncStartup ran.
        notices.TakeStart(cpu.startLines(), cpu.loadFailure());
        frmState window(&cpu, nullptr, &notices);
        Save(window, "state-fault.png");
    }
    Brosel::ctlMirtel missing(2);  // libBrivane.so does not exist
    ServiceNotices notices;
    // Here opening the library fails, so no start lines are caught and loadFailure() reads like
    // "The runtime library libBrivane.so could not be loaded from <folder>: <reason>".
    notices.TakeStart(missing.startLines(), missing.loadFailure());
    frmState window(&missing, nullptr, &notices);
    Save(window, "state-no-runtime.png");
}

TEST(Screenshots, StateWindowWithThreePortsTaken) {
    testing::EnsureApplication();
    fake::Reset();
    fake::SetState(8);
    Brosel::ctlMirtel cpu(0);
    ServiceNotices notices;
    for (const char* line :
         {"Maintenance service: cannot listen on port 7777: address already in use; set VANRIX_MAINT_PORT to use "
          "another port; retrying",
          "Fieldbus gateway: cannot listen on port 1099: address already in use; set VANRIX_GATEWAY_PORT to use "
          "another port",
          "S7 server: cannot listen on port 102: address already in use; set VANRIX_S7_PORT to use another port; "
          "retrying"}) {
        notices.Take(line);
    }
    frmState window(&cpu, nullptr, &notices);
    Save(window, "state-ports.png");
}

TEST(Screenshots, AboutWindow) {
    testing::EnsureApplication();
    fake::Reset();
    // The fake runtime is given the build's own version text, which the about window can then ask
    // for through the control.
    fake::SetVersion(kVersionText);
    Brosel::ctlMirtel cpu(0);
    frmAbout window(&cpu);
    Save(window, "about.png");
}

}  // namespace
}  // namespace vanrix::Mirtel
