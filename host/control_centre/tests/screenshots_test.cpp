// Pictures of the state window in STOP, START and RUN and of the about
// window, taken under the offscreen platform with the fake runtime and
// written to <build tree>/screenshots for the README.
#include <gtest/gtest.h>


#include "host/control_centre/frm_about.h"
#include "host/control_centre/frm_state.h"
#include "host/cpu_host/cpu_control.h"
#include "host/tests/fake_runtime.h"
#include "host/tests/gui_test_support.h"
#include "runtime/base/version.h"

namespace vanrix::Mirtel {
namespace {

namespace fake = testing::fake_runtime;

void Save(QWidget& window, const char* file) { vanrix::testing::SaveScreenshot(window, VANRIX_SCREENSHOT_DIR, file); }

TEST(Screenshots, StateWindowInStopStartAndRun) {
    testing::EnsureApplication();
    fake::Reset();
    Brosel::ctlMirtel cpu(0);
    const struct {
        int state;
        const char* file;
    } shots[] = {{4, "state-stop.png"}, {6, "state-start.png"}, {8, "state-run.png"}};
    for (const auto& shot : shots) {
        fake::SetState(shot.state);
        frmState window(&cpu);
        Save(window, shot.file);
    }
}

TEST(Screenshots, AboutWindow) {
    testing::EnsureApplication();
    fake::Reset();
    fake::SetVersion(kVersionText);
    Brosel::ctlMirtel cpu(0);
    frmAbout window(&cpu);
    Save(window, "about.png");
}

}  // namespace
}  // namespace vanrix::Mirtel
