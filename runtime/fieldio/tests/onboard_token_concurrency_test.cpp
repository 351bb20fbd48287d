// OB1 and OB35 on real task threads over the onboard module, with STOP,
// warm and cold restarts, watchdog stops and cyclic overruns coming in
// between: OB35's PQW and QW writes, OB1's refreshes and the stop paths'
// clears never leave a torn word in the output image or the module's
// buffer, every STOP finds both cleared, and nothing deadlocks.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "runtime/base/globals.h"
#include "runtime/fieldio/field_peripherals.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/image/image_holder.h"
#include "runtime/instructions/installers.h"
#include "runtime/cpu/dispatch_table.h"
#include "runtime/tasks/ob_task.h"
#include "testing/cpu_harness.h"
#include "testing/mc7_encoder.h"

namespace vanrix {
namespace {

using namespace std::chrono_literals;
using testing::Mc7Encoder;

// The words OB35 alternates between, and the cleared word.
constexpr uint16_t kFirst = 0x5AA5;
constexpr uint16_t kSecond = 0xA55A;
bool Whole(uint16_t w) { return w == 0 || w == kFirst || w == kSecond; }

// The output words the test watches: PQW 2 (OB35, straight to the module
// and mirrored into Q), QW 4 (OB35) and QW 8 (OB1), both refreshed.
constexpr std::array<uint32_t, 3> kWords{2, 4, 8};

// Set by OB35's first instruction, so the test asks for STOP while OB35
// runs its loop.
std::atomic<bool>& Ob35Inside() {
    static std::atomic<bool> inside{false};
    return inside;
}

void MarkOb35Inside(CpuContext& cpu) {
    cpu.ip += 1;
    Ob35Inside().store(true);
}

// The production instructions, and the mark in the first undefined slot.
struct MarkedTable {
    MarkedTable() {
        const DispatchTable& production = ProductionDispatchTable();
        while (production.Get(index) != &CpuContext::UndefinedInstruction) ++index;
        DispatchTableBuilder builder;
        for (const InstallerEntry& e : kInstallers) builder.Run(e.name, e.install);
        builder.Install(index, MarkOb35Inside);
        table = builder.Build();
    }
    // The code word of the slot: its low byte is the first code byte.
    uint16_t Word() const { return static_cast<uint16_t>((index & 0xFF) << 8 | index >> 8); }
    uint16_t index = 0;
    std::unique_ptr<const DispatchTable> table;
};

class OnboardHost final : public CycleHost {
public:
    OnboardHost(OnboardModule& module, Semaphore& ioLock) : module_(module), ioLock_(ioLock) {}
    std::shared_ptr<const StationConfig> Parameters() override {
        static const std::shared_ptr<const StationConfig> config = [] {
            StationConfig c = StationConfig::Defaults(2);
            c.cyclic[5].ZYK = 50;
            c.sdp.MZ = 30;
            return std::make_shared<const StationConfig>(c);
        }();
        return config;
    }
    void SetCyclicPeriod(int ob, uint32_t ms) override {
        if (ObTask* t = ob == 35 ? ob35.load() : nullptr) {
            t->SetPeriod(ms);
            t->Context()->TaskEvent().Set();
        }
    }
    ImageUserOptions IoOptions() override {
        ImageUserOptions o;
        o.onboard = &module_;
        o.ioLock = &ioLock_;
        return o;
    }
    std::atomic<ObTask*> ob35{nullptr};

private:
    OnboardModule& module_;
    Semaphore& ioLock_;
};

struct Rig {
    Rig() : h(*marked.table, 121), runtime(RealTicks(), h.relay), module([this] {
        OnboardModuleSetup s;
        s.ioLock = &ioLock;
        s.imageBase = h.image.Base();
        return s;
    }()) {
        module.ResetEnableMaps();
        using namespace testing::mc7;
        // OB35: the mark, then 2,000 times MW 60 := MW 60 XOR FFFF, PQW 2
        // and QW 4 := MW 60; MW 50 counts.
        Mc7Encoder ob35;
        const Mc7Encoder::Label again = ob35.NewLabel();
        ob35.raw(marked.Word()).L16(0x02, 2000).Bind(again).T(MW(72));
        ob35.L(MW(60)).XOW(0xFFFF).T(MW(60)).T(PQW(2)).T(QW(4));
        ob35.L(MW(72)).LOOP(again);
        ob35.L(MW(50)).L16(0x02, 1).ADD_I().T(MW(50)).BE();
        h.InstallCode(BLOCK_OB, 35, ob35, 20);
        // OB1: QW 8 := MW 60, then the rest of its 30 ms minimum cycle at
        // the control point, where it holds no token.
        h.InstallCode(BLOCK_OB, 1, Mc7Encoder().L(MW(60)).T(QW(8)).BE(), 20);
        h.SetMW(60, kSecond);
        StoreOperatingState(h.image, STATE_RUN);
    }

    std::unique_ptr<ObTask> Make(int ob) {
        return std::make_unique<ObTask>(ObTaskSetup{
            ob, CpuSetup{runtime, h.store, h.table, h.functions, &h.ioFaults, &peripherals}, {}, host, nullptr});
    }
    int32_t State() const { return static_cast<int32_t>(h.image.LoadStateWord()); }
    uint16_t Q(uint32_t at) const { return load_be16(h.image.Area(ImageArea::Outputs).data() + at); }
    uint16_t Module(uint32_t at) { return load_be16(module.OutputBuffer(0).data() + at); }

    MarkedTable marked;
    testing::CpuHarness h;
    CpuRuntime runtime;
    Semaphore ioLock{1, 1};
    OnboardModule module;
    FieldPeripherals peripherals{std::vector<FieldDevice*>{&module}};
    std::shared_ptr<OnboardHost> host = std::make_shared<OnboardHost>(module, ioLock);
};

template <typename Done>
bool Within(std::chrono::seconds limit, Done done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(OnboardToken, StopAndRestartPathsClearWholeWordsWithoutDeadlock) {
    Rig r;
    std::unique_ptr<ObTask> task35 = r.Make(35);
    std::unique_ptr<ObTask> task1 = r.Make(1);
    r.host->ob35 = task35.get();
    ASSERT_EQ(task35->Start(), 0);
    ASSERT_EQ(task1->Start(), 0);
    GetGlobals().StartEvent.Set();

    // A reader as the S7 server reads: the token, then IoLock.
    std::atomic<bool> quit{false};
    std::atomic<int> torn{0};
    std::atomic<int> looks{0};
    std::thread reader([&] {
        while (!quit.load()) {
            {
                TokenHold token(r.runtime.Token());
                SemaphoreGuard io(r.ioLock);
                for (uint32_t at : kWords) {
                    if (!Whole(r.Q(at))) torn.fetch_add(1);
                    if (!Whole(r.Module(at))) torn.fetch_add(1);
                }
            }
            looks.fetch_add(1);
            std::this_thread::sleep_for(50us);
        }
    });

    const auto counted = [&] {
        TokenHold token(r.runtime.Token());
        return r.h.MW(50);
    };
    const auto running = [&] { return r.State() == STATE_RUN && r.runtime.RunEvent().IsSet(); };
    // OB1 has taken the STOP: the event goes down after the clear.
    const auto stopped = [&] { return r.State() == STATE_STOP && !r.runtime.RunEvent().IsSet(); };
    int stops = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // OB35 writes in this RUN (a loaded machine may have stopped the CPU
        // with an overrun: the request below restarts it).
        const uint16_t before = counted();
        if (running()) {
            ASSERT_TRUE(Within(20s, [&] { return counted() - before >= 2 || !running(); }));
        }
        Ob35Inside().store(false);
        if (running()) {
            ASSERT_TRUE(Within(20s, [&] { return Ob35Inside().load() || !running(); }));
        }
        switch (round % 4) {
        case 0:  // STOP from outside, every task told
            task1->RequestStop();
            task35->RequestStop();
            StoreOperatingState(r.h.image, STATE_STOP);
            break;
        case 2:  // OB1 alone told: a running OB35 goes on to its end
            task1->RequestStop();
            StoreOperatingState(r.h.image, STATE_STOP);
            break;
        case 1:  // the watchdog, from a thread that is no OB
            task1->CycleTimeExceeded();
            break;
        case 3:
            break;
        }
        ASSERT_TRUE(Within(20s, [&] { return stopped() || (round % 4 == 3 && running()); })) << "state " << r.State();
        if (stopped()) {
            ++stops;
            TokenHold token(r.runtime.Token());
            SemaphoreGuard io(r.ioLock);
            for (uint32_t at : kWords) {
                EXPECT_EQ(r.Q(at), 0) << "QW " << at << " in STOP";
                EXPECT_EQ(r.Module(at), 0) << "module word " << at << " in STOP";
            }
        }
        // Warm and cold restarts in turn.
        task1->RequestStop();
        task35->RequestStop();
        StoreOperatingState(r.h.image, round % 2 == 0 ? STATE_STARTUP_WARM : STATE_STARTUP_COLD);
        ASSERT_TRUE(Within(20s, [&] { return running() || stopped(); })) << "state " << r.State();
    }
    quit = true;
    reader.join();

    // The shut-down from STOP: the tasks' own clear of the images takes no
    // token and would meet a running OB35.
    task1->RequestStop();
    task35->RequestStop();
    StoreOperatingState(r.h.image, STATE_STOP);
    EXPECT_TRUE(Within(20s, stopped)) << "state " << r.State();
    task1->Stop();
    task35->Stop();
    GetGlobals().StartEvent.Reset();

    EXPECT_GE(stops, 12);
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vanrix
