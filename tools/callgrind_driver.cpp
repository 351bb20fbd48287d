// The callgrind driver of the benchmarked workload families: builds one
// workload's OB 1 with its copies, or without them (copies 0: the family's
// baseline), and runs it a number of times inside RunWorkload, the only
// function tools/callgrind.sh collects.
//
//   callgrind_driver <family> <workload> <copies> <runs>
//
// 0 when the runs ended without a fault, 1 after one, 2 on a usage error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "runtime/image/memory_layout.h"
#include "runtime/instructions/installers.h"
#include "testing/arith_workload.h"
#include "testing/bit_logic_workload.h"
#include "testing/coil_workload.h"
#include "testing/count_workload.h"
#include "testing/cpu_harness.h"
#include "testing/dispatch_workload.h"
#include "testing/edge_workload.h"
#include "testing/flow_workload.h"
#include "testing/load_transfer_workload.h"
#include "testing/sysfunc_workload.h"

// Runs OB 1 `runs` times; the script collects only this.
extern "C" __attribute__((noinline)) void RunWorkload(vanrix::testing::CpuHarness* h, int runs) {
    for (int i = 0; i < runs; ++i) h->RunOb(1);
}

namespace vanrix::testing {
namespace {

template <typename W>
struct Named {
    W workload;
    std::string_view name;
};

// The dispatch workloads dispatch 1,024 instructions each; their baseline
// is the BE-only block.
constexpr Named<Workload> kDispatchWorkloads[] = {
    {Workload::kNops, "nops"}, {Workload::kMixed, "mixed"}, {Workload::kCalls, "calls"}};
constexpr Named<EdgeWorkload> kEdgeWorkloads[] = {{EdgeWorkload::kFpAlternating, "fp_alternating"},
                                                  {EdgeWorkload::kFnThroughMd, "fn_m_md"}};

// Installs the workload named `name` of a family's {workload, name} table
// through `install(harness, workload)`; false when the table has none.
template <typename Table, typename Install>
bool InstallNamed(const Table& workloads, std::string_view name, Install install) {
    for (const auto& w : workloads) {
        if (w.name != name) continue;
        install(w.workload);
        return true;
    }
    return false;
}

using InstallFn = bool (*)(CpuHarness& h, std::string_view workload, uint32_t copies);

struct Family {
    std::string_view name;
    bool productionTable;  // else the dispatch workloads' table of stand-ins
    InstallFn install;
};

constexpr Family kFamilies[] = {
    {"dispatch", false,
     [](CpuHarness& h, std::string_view name, uint32_t copies) {
         return InstallNamed(kDispatchWorkloads, name,
                             [&](Workload w) { InstallWorkload(h, copies == 0 ? Workload::kBlockEndOnly : w); });
     }},
    {"flow", true,
     [](CpuHarness& h, std::string_view name, uint32_t copies) {
         return InstallNamed(kFlowWorkloads, name, [&](FlowWorkload w) { InstallFlowWorkload(h, w, copies); });
     }},
    {"load_transfer", true,
     [](CpuHarness& h, std::string_view name, uint32_t copies) {
         return InstallNamed(kLoadTransferWorkloads, name,
                             [&](LoadTransferWorkload w) { InstallLoadTransferWorkload(h, w, copies); });
     }},
    {"arith", true,
     [](CpuHarness& h, std::string_view name, uint32_t copies) {
         return InstallNamed(kArithWorkloads, name,
                             [&](ArithWorkload w) { InstallArithWorkload(h, w, kArithCopies, copies == 0); });
     }},
    {"bit_logic", true,
     [](CpuHarness& h, std::string_view name, uint32_t copies) {
         return InstallNamed(kBitLogicWorkloads, name,
                             [&](BitLogicWorkload w) { InstallBitLogicWorkload(h, w, copies); });
     }},
    {"coils", true,
     [](CpuHarness& h, std::string_view name, uint32_t copies) {
         return InstallNamed(kCoilWorkloads, name, [&](CoilWorkload w) { InstallCoilWorkload(h, w, copies); });
     }},
    {"count", true,
     [](CpuHarness& h, std::string_view name, uint32_t copies) {
         return InstallNamed(kCountWorkloads, name,
                             [&](CountWorkload w) { InstallCountWorkload(h, w, copies == 0 ? 0 : kCountCopies); });
     }},
    {"edges", true,
     [](CpuHarness& h, std::string_view name, uint32_t copies) {
         return InstallNamed(kEdgeWorkloads, name,
                             [&](EdgeWorkload w) { InstallEdgeWorkload(h, w, kEdgeCopies, copies == 0); });
     }},
    {"sysfunc", true,
     [](CpuHarness& h, std::string_view name, uint32_t copies) {
         return InstallNamed(kSysfuncWorkloads, name,
                             [&](SysfuncWorkload w) { InstallSysfuncWorkload(h, w, copies); });
     }},
};

int Run(const Family& family, std::string_view workload, uint32_t copies, int runs) {
    const std::unique_ptr<const DispatchTable> standIns = family.productionTable ? nullptr : WorkloadTable();
    CpuHarness h(family.productionTable ? ProductionDispatchTable() : *standIns);
    if (!family.install(h, workload, copies)) {
        std::fprintf(stderr, "unknown %.*s workload %.*s\n", static_cast<int>(family.name.size()),
                     family.name.data(), static_cast<int>(workload.size()), workload.data());
        return 2;
    }
    h.RunOb(1);
    RunWorkload(&h, runs);
    return h.image.Load(layout::kSnapshotMarker) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vanrix::testing

int main(int argc, char** argv) {
    using vanrix::testing::kFamilies;
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <family> <workload> <copies> <runs>\nfamilies:", argv[0]);
        for (const auto& f : kFamilies) std::fprintf(stderr, " %.*s", static_cast<int>(f.name.size()), f.name.data());
        std::fprintf(stderr, "\n");
        return 2;
    }
    for (const auto& f : kFamilies)
        if (f.name == argv[1])
            return vanrix::testing::Run(f, argv[2], static_cast<uint32_t>(std::atoi(argv[3])), std::atoi(argv[4]));
    std::fprintf(stderr, "unknown family %s\n", argv[1]);
    return 2;
}
