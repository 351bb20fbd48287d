// Two OB tasks call FC 5 under a block-status job while the engine sets
// up, activates, pushes and deletes jobs and arms and removes breakpoints,
// all guarded by the one execution token: no race, no deadlock, and every
// push holds the lines of one pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/cpu/cpu_context.h"
#include "runtime/instructions/installers.h"
#include "runtime/s7server/tests/service_rig.h"
#include "testing/cpu_harness.h"
#include "testing/mc7_encoder.h"

namespace vanrix {
namespace {

using testing::Be16;
using testing::Bytes;
using testing::Concat;
using testing::CpuHarness;
using testing::Mc7Encoder;
using testing::ServiceRig;

// An OB task's owner: the token around each OB, hand-overs by priority.
class TokenOwner final : public testing::TestCpuOwner {
public:
    TokenOwner(int ob, int priority, DebugSessions& sessions) : TestCpuOwner(ob), priority_(priority) {
        debugging = &sessions;
    }
    bool BeginExecution(CpuContext& cpu) override { return cpu.Runtime().Token().AcquireForOb(cpu, priority_); }
    void EndExecution(CpuContext& cpu) override { cpu.Runtime().Token().ReleaseFromOb(cpu); }
    void HandOver(CpuContext& cpu) override {
        if (!cpu.Runtime().Token().HandOver(cpu)) cpu.SetRunFlags(kRunShutDown);
    }

private:
    int priority_;
};

class OneSession final : public DebugSessions {
public:
    explicit OneSession(ServiceRig& rig) : rig_(rig) {}
    DebugRecords* OnlineRecords(int slot) override { return slot == 0 ? &rig_.engine().Debug() : nullptr; }

private:
    ServiceRig& rig_;
};

Bytes UserData(uint8_t subfunction, const Bytes& payload) {
    return testing::UserData(7, 0x01, subfunction, 0, payload);
}
// First form on FC 5 from byte 0: line 0 and 7 lines, selection 1 each.
Bytes StatusJob() {
    Bytes p(36, 0);
    store_be16(&p[28], 0x000C);
    store_be16(&p[30], 5);
    store_be16(&p[34], 14);
    for (int i = 0; i < 8; ++i) p = Concat({p, Be16(0x0001)});
    return UserData(0x01, p);
}
// A breakpoint in FC 9, which never runs: the tasks check it at every
// instruction while it is armed.
Bytes SetBreakpointInFc9() { return UserData(0x0A, Concat({Bytes(28, 0), Be16(0x000C), Be16(9), Be16(0)})); }
Bytes Pairs(uint8_t subfunction, const Bytes& pairs) {
    Bytes p(28, 0);
    store_be16(&p[6], static_cast<uint16_t>(pairs.size()));
    return UserData(subfunction, Concat({p, pairs}));
}

TEST(DebugJobsConcurrency, TwoTasksUnderABlockStatusJobWhileTheEngineChangesItsJobs) {
    CpuHarness h(ProductionDispatchTable());
    ServiceRig rig(0, true, &h.runtime.Token());
    rig.Setup(480);
    OneSession sessions(rig);
    TokenOwner owner32(32, -11, sessions), owner35(35, -8, sessions);
    CpuContext cpu32(owner32, h.Setup()), cpu35(owner35, h.Setup());
    ASSERT_EQ(cpu32.Initialize(), 0);
    ASSERT_EQ(cpu35.Initialize(), 0);
    h.runtime.DebugActivity().store(1);
    // ACCU1 tells the tasks apart: OB32's FC 5 sees 1 to 9, OB35's 201 to 209.
    h.InstallCode(BLOCK_OB, 32, Mc7Encoder().INC(1).UC_FC(5).BE());
    h.InstallCode(BLOCK_OB, 35, Mc7Encoder().INC(200).UC_FC(5).BE());
    Mc7Encoder fc;
    for (int i = 0; i < 7; ++i) fc.INC(1);
    h.InstallCode(BLOCK_FC, 5, fc.BE());

    std::atomic<bool> done{false};
    auto task = [&](CpuContext& cpu, uint16_t ob) {
        const EntryRef entry = h.store.LookupBlock(BLOCK_OB, ob);
        while (!done.load()) {
            cpu.ResetRegisters();
            cpu.ExecuteOb(entry);
        }
    };
    std::thread t32(task, std::ref(cpu32), 32), t35(task, std::ref(cpu35), 35);

    int pushes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        const Bytes answer = rig.Ask(StatusJob());
        ASSERT_GE(answer.size(), 22u);
        const uint8_t slot = answer[17];
        ASSERT_NE(slot, 0);
        rig.Ask(SetBreakpointInFc9());
        rig.Ask(Pairs(0x0E, {0x0A, 0x01}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.Ask(Pairs(0x0D, {0x0A, 0x01}));
        rig.Ask(Pairs(0x0E, {0x01, slot}));
        for (int i = 0; i < 20; ++i) {
            rig.engine().RunCycleJobs(2);
            for (Bytes push = rig.Next(); !push.empty(); push = rig.Next()) {
                ++pushes;
                // Records of 12 bytes from byte 34: ACCU1 at +4.
                ASSERT_GE(push.size(), 46u);
                const bool fromOb35 = load_be32(&push[38]) > 100;
                for (size_t at = 34; at + 12 <= push.size(); at += 12)
                    ASSERT_EQ(load_be32(&push[at + 4]) > 100, fromOb35) << "a push mixes two passes";
            }
            rig.Ask(Pairs(0x0E, {0x01, slot}));
        }
        rig.Ask(Pairs(0x0D, {0x01, slot}));
    }
    done = true;
    t32.join();
    t35.join();
    EXPECT_GT(pushes, 0);
    EXPECT_EQ(rig.DebugActivity(), 0u);
}

}  // namespace
}  // namespace vanrix
