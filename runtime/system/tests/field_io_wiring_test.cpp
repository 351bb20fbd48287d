// The field I/O as the composition root wires it into a started runtime:
// the handling blocks' mailbox path reaches the onboard module's fault flag
// through the runtime's connection jobs, and clears it; the fieldbus gateway
// listens on a station without boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/fieldio/onboard_module.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/tests/job_rig.h"
#include "runtime/system/runtime_system.h"
#include "testing/free_port.h"
#include "testing/gateway_client.h"
#include "testing/image_fixture.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix {
namespace {

using namespace testing;

// The shipped services on free ports, no board driver, the CPU in STOP (no
// refresh runs, so only a test's own call can take the onboard fault).
RuntimeOptions ShippedRuntime(const TempDir& dir, int gatewayPort) {
    ImageFixture fixture;
    fixture.operatingState = STATE_STOP;
    WriteImageFile(dir.path(), fixture);
    RuntimeOptions o;
    o.log = [](const std::string&) {};
    o.dataDir = dir.path();
    o.environment = Environment({{"VANRIX_S7_PORT", std::to_string(FreePort())},
                                 {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
                                 {"VANRIX_GATEWAY_PORT", std::to_string(gatewayPort)}});
    o.factories = DefaultServiceFactories();
    return o;
}

TEST(FieldIoWiring, MailboxPathClearsTheOnboardFaultOfTheRuntime) {
    TempDir dir;
    RuntimeSystem rt(ShippedRuntime(dir, FreePort()));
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

TEST(FieldIoWiring, GatewayWithoutBoardsAnswersInformationAndEndsOnABoardMessage) {
    TempDir dir;
    const int port = FreePort();
    RuntimeSystem rt(ShippedRuntime(dir, port));
    ASSERT_EQ(rt.Start(), 0);
    ASSERT_TRUE(rt.Boards() == nullptr || rt.Boards()->BoardCount() == 0);

    GatewayClient client(port);
    ASSERT_TRUE(client.Connected()) << "the gateway listens without boards";
    client.Send({'O', 'D', 'M', 0});
    const std::vector<uint8_t> reply = client.Receive(512);
    ASSERT_EQ(reply.size(), 512u);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 4), (std::vector<uint8_t>{'O', 'D', 'M', 1}));
    EXPECT_EQ(std::count(reply.begin() + 4, reply.begin() + 504, 0), 500) << "no driver information";
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 504, reply.end()), std::vector<uint8_t>(8, 0xFF))
        << "four results -1";
    // A board message of one data byte: no board takes it.
    client.Send({0x12, 0x34, 1, 0, 0, 0, 0, 0, 0x55});
    EXPECT_TRUE(client.ClosedWithin(5000));

    rt.StopAll();
}

}  // namespace
}  // namespace vanrix
