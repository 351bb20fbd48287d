#include "testing/dispatch_workload.h"

#include <array>
#include <utility>

#include "testing/standin_handlers.h"

namespace vanrix::testing {
namespace {

constexpr size_t kMixedHandlers = 96;

// Handler k of the mixed workload: a distinct body per index, so the
// indirect call meets as many targets as the table offers it.
template <size_t K>
void Step(CpuContext& cpu) {
    cpu.accu1 += K;
    cpu.ip += K % 3 + 1;
}

template <size_t... K>
constexpr std::array<Handler, sizeof...(K)> MakeSteps(std::index_sequence<K...>) {
    return {Step<K>...};
}
constexpr std::array<Handler, kMixedHandlers> kSteps = MakeSteps(std::make_index_sequence<kMixedHandlers>());

// Where the mixed handlers sit: spread over the table, on free indexes.
std::array<uint16_t, kMixedHandlers> gStepIndex{};

void InstallSteps(DispatchTableBuilder& table) {
    uint32_t candidate = 0x1234;
    for (size_t k = 0; k < kMixedHandlers; ++k) {
        do candidate = (candidate + 0x9E37) & 0xFFFF;
        while (table.IsFilled(static_cast<uint16_t>(candidate)));
        gStepIndex[k] = static_cast<uint16_t>(candidate);
        table.Install(gStepIndex[k], kSteps[k]);
    }
}

}  // namespace

std::unique_ptr<const DispatchTable> WorkloadTable() {
    DispatchTableBuilder builder;
    builder.Run("stand-ins", standin::InstallStandIns);
    builder.Run("mixed", InstallSteps);
    return builder.Build();
}

void InstallWorkload(CpuHarness& h, Workload workload) {
    Mc7Encoder ob1;
    switch (workload) {
    case Workload::kBlockEndOnly:
        break;
    case Workload::kNops:
        for (uint32_t i = 0; i < kWorkloadInstructions; ++i) ob1.NOP0();
        break;
    case Workload::kMixed:
        for (uint32_t i = 0; i < kWorkloadInstructions; ++i) {
            const size_t k = i % kMixedHandlers;
            const uint16_t index = gStepIndex[k];
            // The first word as it lies in the code: index low byte first.
            ob1.raw(static_cast<uint16_t>((index & 0xFF) << 8 | index >> 8));
            for (size_t w = 0; w < k % 3; ++w) ob1.raw(0x0101);
        }
        break;
    case Workload::kCalls:
        for (uint32_t i = 0; i < kWorkloadInstructions; ++i) ob1.UC_FC(1);
        h.InstallCode(BLOCK_FC, 1, Mc7Encoder().BE());
        break;
    }
    h.InstallCode(BLOCK_OB, 1, ob1.BE());
}

}  // namespace vanrix::testing
