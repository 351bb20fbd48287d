// The field I/O as the composition root wires it into a started runtime:
// the handling blocks' mailbox path reaches the onboard module's fault flag
// through the runtime's connection jobs, and clears it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/fieldio/onboard_module.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/tests/job_rig.h"
#include "runtime/system/runtime_system.h"
#include "testing/free_port.h"
#include "testing/image_fixture.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix {
namespace {

using namespace testing;

TEST(FieldIoWiring, MailboxPathClearsTheOnboardFaultOfTheRuntime) {
    TempDir dir;
    // In STOP: no refresh runs, so only the call below can take the fault.
    ImageFixture fixture;
    fixture.operatingState = STATE_STOP;
    WriteImageFile(dir.path(), fixture);
    RuntimeOptions o;
    o.log = [](const std::string&) {};
    o.dataDir = dir.path();
    o.environment = Environment({{"VANRIX_S7_PORT", std::to_string(FreePort())},
                                 {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
                                 {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())}});
    o.factories = DefaultServiceFactories();
    RuntimeSystem rt(std::move(o));
    ASSERT_EQ(rt.Start(), 0);
    auto* module = dynamic_cast<OnboardModule*>(rt.Onboard());
    ASSERT_NE(module, nullptr);
    ASSERT_NE(rt.Jobs().onboardFaults, nullptr);

    // RESET (SFC 248) on interface 1001, which has no mailbox: 16#71.
    JobRig j;
    JobHost production(rt.Jobs());
    j.rig.r.h.owner.cycleHost = &production;
    j.rig.SetM(0, {0x03, 0xE9, 0x00, 0x00, 0x00, 0xEE});
    module->RaiseFaultForTest();
    ASSERT_TRUE(module->ReportFlag());
    EXPECT_TRUE(j.CallSfc(248, {Ptr(kAreaM, 0), Ptr(kAreaM, 2), Ptr(kAreaM, 5)}));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0x71);
    EXPECT_FALSE(module->ReportFlag()) << "the mailbox path clears the module's fault";

    rt.StopAll();
}

}  // namespace
}  // namespace vanrix
