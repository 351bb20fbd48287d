// SFC and SFB calls: the registry decides what exists, and each call runs
// on a frame of its own (CpuContext::CallSystemFunction: the admission
// check and the end-of-block step of every FC and FB call).
#include "runtime/cpu/system_function_call.h"
#include "runtime/instructions/common/programming_error.h"
#include "runtime/instructions/program_flow/flow_ops.h"

namespace vanrix {
namespace {

// Where an SFC's actual parameters begin: the call's first word + 4.
constexpr uint32_t kSfcListOffset = 4;

template <typename Call, typename Function>
int32_t Invoke(Function function, CpuContext& cpu) {
    return function == nullptr ? -1 : RunSystemFunction<Call>(function, cpu);
}

struct Sfc {
    static constexpr ErrorRow kMissing = MaskableError(0x253D, 0x80, 29);
    static constexpr bool kMovesList = true;
    static SfcFunction Function(CpuContext& cpu, uint32_t n) { return cpu.Sfc().Functions().Sfc(n); }
};

struct Sfb {
    static constexpr ErrorRow kMissing = MaskableError(0x253F, 0x80, 31);
    static constexpr bool kMovesList = false;
    static SfbFunction Function(CpuContext& cpu, uint32_t n) { return cpu.Sfb().Functions().Sfb(n); }
};

template <typename Kind>
void CallSystemBlock(CpuContext& cpu, uint32_t n) {
    // The registry is filled before any context runs: one look-up serves
    // the check and the call.
    const auto function = Kind::Function(cpu, n);
    if (function == nullptr) {
        RaiseProgrammingError(cpu, n, Kind::kMissing);
        return;
    }
    // No local data of its own; V is the caller's L. The caller's code stays
    // current for the frame, which runs none.
    if constexpr (Kind::kMovesList) cpu.CallSystemFunction(function, static_cast<uint16_t>(n), cpu.ip + kSfcListOffset);
    else cpu.CallSystemFunction(function, static_cast<uint16_t>(n));
}

}  // namespace

int32_t InvokeSfc(CpuContext& cpu, uint32_t n) { return Invoke<SfcCall>(cpu.Sfc().Functions().Sfc(n), cpu); }

int32_t InvokeSfb(CpuContext& cpu, uint32_t n) { return Invoke<SfbCall>(cpu.Sfb().Functions().Sfb(n), cpu); }

void CallSfc(CpuContext& cpu, uint32_t n) { CallSystemBlock<Sfc>(cpu, n); }

void CallSfb(CpuContext& cpu, uint32_t n) { CallSystemBlock<Sfb>(cpu, n); }

}  // namespace vanrix
