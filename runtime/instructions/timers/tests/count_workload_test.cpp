// The benchmark's programs run without a fault and leave what they are
// meant to measure: a timer running, a counter preset or counted.
#include <gtest/gtest.h>

#include "runtime/image/timer_interface.h"
#include "runtime/instructions/common/counter_words.h"
#include "runtime/instructions/installers.h"
#include "testing/count_workload.h"

namespace vanrix::testing {
namespace {

TEST(CountWorkloads, RunWithoutAFault) {
    for (const CountWorkloadName& w : kCountWorkloads) {
        SCOPED_TRACE(w.name);
        CpuHarness h(ProductionDispatchTable());
        InstallCountWorkload(h, w.workload, 16);
        h.RunOb(1);
        EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), 0u);
        EXPECT_EQ(h.DiagCount(), 0u);
        const uint16_t timer = TimerInterface(h.image).LoadWord(1);
        const uint16_t counter = CounterWords(h.image).Load(1);
        switch (w.workload) {
        case CountWorkload::kSpRunning:
        case CountWorkload::kSpNumberWord:
        case CountWorkload::kSpMw: EXPECT_EQ(timer, 0xB801); break;  // running, 1 x 10 s
        case CountWorkload::kSpStartClear: EXPECT_EQ(timer, 0x3001); break;
        case CountWorkload::kResetTimer: EXPECT_EQ(timer, 0x0000); break;
        case CountWorkload::kCuAlternating: EXPECT_EQ(counter, 0x8010); break;
        case CountWorkload::kSetCounter: EXPECT_EQ(counter, 0x89F4); break;  // 500
        case CountWorkload::kCuNumberWord: EXPECT_EQ(counter, 0xA001); break;
        default: break;
        }
    }
}

}  // namespace
}  // namespace vanrix::testing
