#pragma once
// The bit writes S, R and = and what the edges FP, FN share with them: the
// one write core, the status bits after a write and after a refused target,
// and the area decoding of the area-crossing and parameter forms for
// writing (P refused, a missing parameter word the area error when
// writing).
//
// Order of a write: the operand (pointer location), then the target (DB and
// DI: open, protection, length; L and V: the local data), then the RLO and
// only with RLO 1 the MCR gate. None of the checks looks at RLO or the MCR.
#include <cstdint>
#include <optional>

#include "runtime/cpu/cpu_context.h"
#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/bit_operand.h"

namespace vanrix {

// The operation of a coil: its value is the low digit of the area-crossing
// and register-indirect second bytes.
enum class WriteOp : uint8_t { kSet = 0, kReset = 1, kAssign = 2 };

// The bit a coil leaves: S and R act only when the RLO is 1 and the MCR
// allows the write; = writes 1 then and 0 in every other case. `gate` is
// only consulted with RLO 1.
constexpr uint8_t WrittenBit(WriteOp op, uint8_t rlo, bool gate, uint8_t old) {
    const bool acts = rlo != 0 && gate;
    switch (op) {
    case WriteOp::kSet:
        return acts ? 1 : old;
    case WriteOp::kReset:
        return acts ? 0 : old;
    case WriteOp::kAssign:
        return acts ? 1 : 0;
    }
    return old;
}

// The status bits after a completed coil: STA := the bit as memory holds it
// now, /FC := 0, OR := 0. RLO and the rest stay.
inline void SetCoilStatus(CpuContext& cpu, uint8_t bitNow) {
    cpu.status[kSta] = bitNow;
    cpu.status[kFc] = 0;
    cpu.status[kOr] = 0;
}
// After a refused target (bound, closed block, protection), once OB 121's
// registers are back: STA, /FC and OR := 0.
inline void SetCoilTargetErrorStatus(CpuContext& cpu) { SetCoilStatus(cpu, 0); }

// The write core: bit `bit` of `byte` after `op` with the running block's
// RLO and MCR gate, then the coil's status bits. The byte is written only
// when the bit changes and is read back for STA.
template <WriteOp op>
void WriteCoilBit(CpuContext& cpu, uint8_t& byte, uint8_t bit) {
    const uint8_t rlo = cpu.status[kRlo];
    const bool gate = rlo != 0 && McrAllowsWrite(cpu);
    const uint8_t old = static_cast<uint8_t>(byte >> bit & 1);
    const uint8_t now = WrittenBit(op, rlo, gate, old);
    if (now != old) byte = static_cast<uint8_t>(byte ^ (1u << bit));
    SetCoilStatus(cpu, static_cast<uint8_t>(byte >> bit & 1));
}

// --- Area pointers for writing ------------------------------------------------------

// The area an area code names for a write, or nullopt after the area error
// when writing with the code (16#2525, 0x50, filter bit 0x20). P (0x80) is
// refused with the same error: its image reaches no output.
inline std::optional<Area> WriteAreaOrError(CpuContext& cpu, uint8_t code) {
    if (code <= kAreaCodeFirst || code > kAreaCodeLast) [[unlikely]] {
        RaiseProgrammingError(cpu, code, kAreaErrorWrite);
        return std::nullopt;
    }
    return static_cast<Area>(code - kAreaCodeFirst);
}

// The pointer in parameter words k and k + 1 of the running block's list,
// or nullopt after the area error when writing with k (16#2525, 0x50,
// filter bit 0x20): no list (every OB) or k + 1 beyond it.
std::optional<AreaPointer> WriteParameterPointerOrError(CpuContext& cpu, uint16_t k);

}  // namespace vanrix
