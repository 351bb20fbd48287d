// What program status and breakpoints cost the dispatch loop: 1,024 INC 1
// in OB 1 (production table), run plain beside an online session with
// nothing armed, under a block-status job on the running block (re-enabled
// before every run, so every instruction is captured), and with a
// breakpoint armed in another block (every instruction is checked).
// ns_per_instruction subtracts a BE-only OB 1 measured the same way.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "runtime/instructions/installers.h"
#include "testing/cpu_harness.h"
#include "testing/mc7_encoder.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;
using testing::CpuHarness;
using testing::Mc7Encoder;

constexpr int kInstructions = 1024;

class OneSession final : public DebugSessions {
public:
    DebugRecords* OnlineRecords(int slot) override { return slot == 0 ? records.get() : nullptr; }
    std::unique_ptr<DebugRecords> records = std::make_unique<DebugRecords>();
};

enum class Mode { kIdleSession, kStatusJob, kBreakpointElsewhere };

double NsPerRun(CpuHarness& h, OneSession& s, Mode mode, int runs) {
    BlockStatusRecord& job = s.records->status[0];
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        if (mode == Mode::kStatusJob) {
            job.filledLines = 0;
            job.capturing = 0;
            job.active = 1;
        }
        h.RunOb(1);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / runs;
}

void Prepare(CpuHarness& h, OneSession& s, Mode mode, bool empty) {
    h.owner.debugging = &s;
    Mc7Encoder ob;
    if (!empty)
        for (int i = 0; i < kInstructions; ++i) ob.INC(1);
    h.InstallCode(BLOCK_OB, 1, ob.BE());
    switch (mode) {
        case Mode::kIdleSession:
            break;
        case Mode::kStatusJob: {
            // The second form at an address never reached: each instruction
            // is looked up in the job's 255 lines and passed.
            BlockStatusRecord& job = s.records->status[0];
            job.slot = 1;
            job.messageCode = kCodeBlockStatusExtended;
            job.blockId = {0x08, 1, 0};
            job.lineCount = 255;
            for (StatusLine& line : job.lines) line.lineAddress = 0xFFFF;
            h.runtime.DebugActivity().store(1);
            break;
        }
        case Mode::kBreakpointElsewhere: {
            BreakpointEntry& b = s.records->breakpoints[1];
            b.place = {0x0C, 9, 0};
            b.number = 1;
            b.armed = 1;
            h.runtime.DebugActivity().store(1);
            break;
        }
    }
}

void BM_ProgramStatus(benchmark::State& state, Mode mode) {
    const DispatchTable& table = ProductionDispatchTable();
    double baseline = 0;
    {
        CpuHarness h(table);
        OneSession s;
        Prepare(h, s, mode, true);
        NsPerRun(h, s, mode, 1000);
        baseline = NsPerRun(h, s, mode, 20000);
    }
    CpuHarness h(table);
    OneSession s;
    Prepare(h, s, mode, false);
    NsPerRun(h, s, mode, 10);
    const auto start = Clock::now();
    int64_t runs = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NsPerRun(h, s, mode, 1));
        ++runs;
    }
    const double perRun = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(runs);
    state.counters["ns_per_instruction"] = (perRun - baseline) / kInstructions;
    state.SetItemsProcessed(runs * kInstructions);
}

BENCHMARK_CAPTURE(BM_ProgramStatus, PlainWithAnIdleSession, Mode::kIdleSession);
BENCHMARK_CAPTURE(BM_ProgramStatus, BlockStatusJobOnTheRunningBlock, Mode::kStatusJob);
BENCHMARK_CAPTURE(BM_ProgramStatus, BreakpointArmedElsewhere, Mode::kBreakpointElsewhere);

}  // namespace
}  // namespace vanrix
