// A shut-down in RUN switches the field outputs off as a STOP does: after
// StopAll the onboard module's buffers and a mode-1 board's output and
// input areas and host watchdog byte are zero, although OB1 is busy writing
// its outputs as the tasks stop. The runtime is the shipped one in process,
// with the board in memory the test holds and its model on a thread of its
// own. (tools/tests/cif_board_e2e_test.cpp tries modes 1 and 3 from outside.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/globals.h"
#include "runtime/fieldio/cif_boards.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/system/runtime_system.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/heap_cif_driver.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"
#include "tools/cifsim/board_model.h"

namespace vanrix {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using namespace testing::mc7;


bool AllZero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// OB1: QD 0 := DW#16#11223344, 30,000 times over, so a stop finds it
// writing; then PQW 8 := W#16#5566, straight to the board.
std::vector<uint8_t> BusyOb1() {
    Mc7Encoder ob1;
    const Mc7Encoder::Label again = ob1.NewLabel();
    ob1.L16(0x02, 30000).Bind(again).T(MW(20)).L32(0x06, 0x11223344).T(QD(0)).L(MW(20)).LOOP(again);
    return ob1.L16(0x00, 0x5566).T(PQW(8)).BE().Code();
}

// What the board saw at its turns, read there: the handshake orders those
// reads after the runtime's copies. Off before the shut-down, whose clear
// the model's thread must not read beside.
struct BoardWatch {
    std::mutex mutex;
    bool watching = true;
    bool outputsOn = false;  // QD 0 and PQW 8
    bool inputSeen = false;  // input byte 5 as the test set it in RUN
};

TEST(ShutdownOutputs, FieldOutputsAreOffAfterAShutDownInRun) {
    std::vector<uint8_t> dpm(cif::kSmallDpm);
    cifsim::BoardModel model(dpm);
    model.Format(1);
    BoardWatch watch;
    model.onTurn = [&](std::span<const uint8_t> out, std::span<uint8_t> in) {
        std::lock_guard<std::mutex> lock(watch.mutex);
        if (!watch.watching) return;
        watch.outputsOn |= out[0] == 0x11 && out[3] == 0x44 && out[8] == 0x55 && out[9] == 0x66;
        watch.inputSeen |= in[5] == 0x5A;
    };
    cifsim::ModelThread board(model, 50);

    TempDir dir;
    ImageFixture fixture;
    // PO K: a cold start enables every byte of the module's windows. BF
    // N: switching the outputs off also zeroes the board's host watchdog.
    fixture.parameterLines = {"SYSPARAM", "SDP:",   "WD 5000", "MZ 10",    "TM 100",   "PO K", ";", "CIF<0>:",
                              "BF N",     "I 0 16", "O 0 16",  "PII 0 16", "PIO 0 16", ";",    "END"};
    fixture.ob1Code = BusyOb1();
    WriteImageFile(dir.path(), fixture);
    std::mutex logMutex;
    std::string log;
    RuntimeOptions o;
    o.log = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        log += line + "\n";
    };
    o.dataDir = dir.path();
    o.environment = Environment({{"VANRIX_S7_PORT", std::to_string(FreePort())},
                                 {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
                                 {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())}});
    o.factories = DefaultServiceFactories();
    o.factories.cifBoard = [&dpm](RuntimeSystem& rt) -> std::unique_ptr<CifBoard> {
        CifBoardsSetup setup;
        setup.driver = std::make_unique<HeapCifDriver>(std::span<uint8_t>(dpm));
        setup.config = [&rt]() -> std::shared_ptr<const StationConfig> { return rt.Parameters()->Snapshot(); };
        return std::make_unique<CifBoards>(std::move(setup));
    };
    RuntimeSystem rt(std::move(o));
    ASSERT_EQ(rt.Start(), 0);
    auto* module = dynamic_cast<OnboardModule*>(rt.Onboard());
    ASSERT_NE(module, nullptr);
    const auto logText = [&] {
        std::lock_guard<std::mutex> lock(logMutex);
        return log;
    };

    // In RUN the outputs are on: in the module's buffer, on the board,
    // whose watchdog the runtime keeps; the board's input (set once the
    // start-up's clear is past) is there.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(watch.mutex);
        return watch.outputsOn;
    }, 20s)) << logText();
    model.SetInput(5, 0x5A);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(watch.mutex);
        return watch.inputSeen;
    }, 20s)) << logText();
    ASSERT_TRUE(Eventually([&] {
        SemaphoreGuard io(GetGlobals().IoLock);
        const std::span<uint8_t> out = module->OutputBuffer(0);
        return out[0] == 0x11 && out[3] == 0x44 && out[8] == 0x55;
    }, 20s)) << logText();
    const std::span<uint8_t> control = model.Control();
    ASSERT_TRUE(Eventually([&] {
        return std::atomic_ref<uint8_t>(control[cifsim::kHostWatchdog]).load(std::memory_order_acquire) != 0;
    }, 20s)) << logText();
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.watching = false;
    }

    rt.StopAll();
    EXPECT_EQ(rt.GetSystemState(), STATE_RUN) << "a shut-down is no STOP";
    EXPECT_TRUE(AllZero(rt.Image().Area(ImageArea::Outputs)));
    EXPECT_TRUE(AllZero(module->OutputBuffer(0)));
    EXPECT_TRUE(AllZero(module->InputBuffer(0)));
    EXPECT_TRUE(module->OutputsLost());
    EXPECT_TRUE(AllZero(std::span<const uint8_t>(dpm).first(model.AreaBytes()))) << "board outputs";
    EXPECT_TRUE(AllZero(std::span<const uint8_t>(dpm).subspan(model.AreaBytes(), model.AreaBytes())))
        << "board inputs";
    EXPECT_EQ(std::atomic_ref<uint8_t>(control[cifsim::kHostWatchdog]).load(), 0);
}

}  // namespace
}  // namespace vanrix
