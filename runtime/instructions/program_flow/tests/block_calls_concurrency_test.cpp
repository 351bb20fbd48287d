// A stop request from another thread while OB 1 runs a LOOP of FC calls
// and BECs: every level ends after the instruction it is executing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync.h"
#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::FlowRig;
using testing::Mc7Encoder;
using testing::ObThread;

// ACCU1 for the LOOP: 0 runs it 65,536 times.
int32_t LoopCount(SfcCall& call) {
    call.Cpu().accu1 = 0;
    return 0;
}

// Counts its calls; RLO 0 lets the BEC after it go on.
class Counter {
public:
    int32_t Run(SfcCall& call) const {
        calls.fetch_add(1, std::memory_order_relaxed);
        call.Cpu().status[kRlo] = 0;
        return 0;
    }
    mutable std::atomic<uint32_t> calls{0};
};

// On its `at`-th call it tells the test it is inside and waits until the
// test has set the stop request; RLO 0 as the counter.
class Gate {
public:
    explicit Gate(uint32_t at) : at_(at) {}
    int32_t Run(SfcCall& call) const {
        call.Cpu().status[kRlo] = 0;
        if (++calls_ == at_) {
            inside.Set();
            released.Wait(-1);
        }
        return 0;
    }
    mutable Event inside{true, false}, released{true, false};

private:
    uint32_t at_;
    mutable uint32_t calls_ = 0;  // the OB thread's only
};

// OB 1: SFC 1; top: UC FC 1; LOOP top; BE
// FC 1: UC FC 2; BEC; UC SFC 3; BE
// FC 2: UC SFC 2; BEC; UC SFC 3; BE
void InstallProgram(FlowRig& r) {
    r.Code(BLOCK_FC, 2, Mc7Encoder().UC_SFC(2).BEC().UC_SFC(3).BE(), 8);
    r.Code(BLOCK_FC, 1, Mc7Encoder().UC_FC(2).BEC().UC_SFC(3).BE(), 8);
    Mc7Encoder ob;
    const auto top = ob.NewLabel();
    ob.UC_SFC(1).Bind(top).UC_FC(1).LOOP(top).BE();
    r.Code(BLOCK_OB, 1, ob, 20);
}


TEST(CallConcurrency, AStopInsideTheChainEndsEachLevelAfterItsInstruction) {
    FlowRig r;
    const Gate gate(500);
    const Counter after;
    r.Sfc(1, LoopCount);
    r.Sfc(2, gate);
    r.Sfc(3, after);
    InstallProgram(r);
    {
        ObThread task(r);
        ASSERT_TRUE(task.Created());
        task.Resume();
        ASSERT_TRUE(gate.inside.Wait(10000));
        r.cpu.SetStopRequest();
        gate.released.Set();
        task.Join();
    }
    // 499 passes ran both SFC 3 calls; the 500th ran none.
    EXPECT_EQ(after.calls.load(), 998u);
    EXPECT_EQ(r.cpu.Depth(), 0u);
    EXPECT_TRUE(r.Stopped());
    // Exit pointers: FC 2 after its SFC call, FC 1 after its FC call, OB 1
    // after its FC call (the LOOP did not run).
    EXPECT_EQ(r.cpu.FrameAt(3).ip, 2u);
    EXPECT_EQ(r.cpu.FrameAt(2).ip, 1u);
    EXPECT_EQ(r.cpu.FrameAt(1).ip, 3u);
    EXPECT_EQ(r.cpu.LocalDataUsed(), 0u);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

TEST(CallConcurrency, AStopAtAnyMomentEndsTheRun) {
    for (int round = 0; round < 20; ++round) {
        FlowRig r(testing::ImageBuffer::Backing::WorkingFile);
        const Counter inFc, after;
        r.Sfc(1, LoopCount);
        r.Sfc(2, inFc);
        r.Sfc(3, after);
        InstallProgram(r);
        ObThread task(r);
        ASSERT_TRUE(task.Created());
        task.Resume();
        // Somewhere in the run: after a number of calls that grows per round.
        const uint32_t until = 1 + static_cast<uint32_t>(round) * 37;
        while (inFc.calls.load(std::memory_order_relaxed) < until) std::this_thread::yield();
        r.cpu.SetStopRequest();
        task.Join();
        const uint32_t calls = inFc.calls.load();
        EXPECT_LT(calls, 65536u);
        EXPECT_EQ(r.cpu.Depth(), 0u);
        EXPECT_TRUE(r.Stopped());
        EXPECT_EQ(r.cpu.FaultFlags(), 0u);
        EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), 0u);
        // Nothing ran after the join: the count stays.
        EXPECT_EQ(inFc.calls.load(), calls);
    }
}

}  // namespace
}  // namespace vanrix
