// The jump unit: seven short and sixteen long conditional jumps from one
// descriptor each (condition, status writes), the jump list JL and LOOP;
// and InstallJumpOps with its opcode map. Every target is checked by the
// runtime's one code-range check before the instruction pointer moves.
#include <algorithm>
#include <array>

#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/program_flow/flow_ops.h"

namespace vanrix {
namespace {

enum class When : uint8_t {
    kAlways,
    kRlo,          // RLO = 1
    kNotRlo,       // RLO = 0
    kBr,           // BR = 1
    kNotBr,        // BR = 0
    kOverflow,     // OV = 1
    kStoredOverflow,  // OS = 1
    kUnordered,    // CC1 CC0 = 1 1
    kZero,         // 0 0
    kPositive,     // 1 0
    kNegative,     // 0 1
    kNotZero,      // CC1 differs from CC0
    kNotPositive,  // CC1 = 0
    kNotNegative,  // CC0 = 0
};

enum class Writes : uint8_t {
    kNone,
    kConsumeRlo,      // /FC 0, RLO 1, STA 1, OR 0
    kRloIntoBr,       // BR := RLO, then as kConsumeRlo
    kConsumeBr,       // /FC 0, STA 1, OR 0
    kClearOs,         // OS 0
};

struct Jump {
    When when;
    Writes writes;
};

constexpr bool Taken(When when, const StatusBits& s) {
    switch (when) {
    case When::kAlways: return true;
    case When::kRlo: return s[kRlo] == 1;
    case When::kNotRlo: return s[kRlo] == 0;
    case When::kBr: return s[kBr] == 1;
    case When::kNotBr: return s[kBr] == 0;
    case When::kOverflow: return s[kOv] == 1;
    case When::kStoredOverflow: return s[kOs] == 1;
    case When::kUnordered: return s[kCc1] == 1 && s[kCc0] == 1;
    case When::kZero: return s[kCc1] == 0 && s[kCc0] == 0;
    case When::kPositive: return s[kCc1] == 1 && s[kCc0] == 0;
    case When::kNegative: return s[kCc1] == 0 && s[kCc0] == 1;
    case When::kNotZero: return s[kCc1] != s[kCc0];
    case When::kNotPositive: return s[kCc1] == 0;
    case When::kNotNegative: return s[kCc0] == 0;
    }
    return false;
}

// Taken or not, after the condition was read.
constexpr void Write(Writes writes, StatusBits& s) {
    switch (writes) {
    case Writes::kNone:
        break;
    case Writes::kRloIntoBr:
        s[kBr] = s[kRlo];
        [[fallthrough]];
    case Writes::kConsumeRlo:
        s[kRlo] = 1;
        [[fallthrough]];
    case Writes::kConsumeBr:
        s[kFc] = s[kOr] = 0;
        s[kSta] = 1;
        break;
    case Writes::kClearOs:
        s[kOs] = 0;
        break;
    }
}

// The pointer moves only to a word of the running block's code; any other
// target stops the CPU on the code-end path, recorded at 2 x target.
void JumpTo(CpuContext& cpu, int64_t target) {
    if (cpu.CheckCodeRange(target)) cpu.ip = static_cast<uint32_t>(target);
}

// Short forms: the displacement is the second code byte.
template <Jump jump>
void ShortJump(CpuContext& cpu) {
    const bool taken = Taken(jump.when, cpu.status);
    Write(jump.writes, cpu.status);
    if (!taken) {
        cpu.ip += 1;
        return;
    }
    JumpTo(cpu, int64_t{cpu.ip} + static_cast<int8_t>(cpu.Code()[2 * cpu.ip + 1]));
}

// Long forms: the displacement is the operand word.
template <Jump jump>
void LongJump(CpuContext& cpu) {
    if (!OperandInCode(cpu)) {
        cpu.ip += 2;
        return;
    }
    const bool taken = Taken(jump.when, cpu.status);
    Write(jump.writes, cpu.status);
    if (!taken) {
        cpu.ip += 2;
        return;
    }
    JumpTo(cpu, int64_t{cpu.ip} + static_cast<int16_t>(cpu.Operand(1)));
}

// JL n: entry k (ACCU1-L-L) of the n two-word entries after it, or the word
// after the list when k >= n. ACCU1 stays.
void JumpList(CpuContext& cpu) {
    if (!OperandInCode(cpu)) {
        cpu.ip += 2;
        return;
    }
    const uint32_t n = cpu.Operand(1);
    const uint32_t k = cpu.accu1 & 0xFF;
    JumpTo(cpu, int64_t{cpu.ip} + 2 + 2 * int64_t{std::min(k, n)});
}

// LOOP d: ACCU1-L counts down with wrap-around; it jumps while not 0, so a
// loop entered with 0 runs 65,536 times.
void Loop(CpuContext& cpu) {
    if (!OperandInCode(cpu)) {
        cpu.ip += 2;
        return;
    }
    const auto count = static_cast<uint16_t>(cpu.accu1 - 1);
    cpu.accu1 = (cpu.accu1 & 0xFFFF0000u) | count;
    if (count == 0) {
        cpu.ip += 2;
        return;
    }
    JumpTo(cpu, int64_t{cpu.ip} + static_cast<int16_t>(cpu.Operand(1)));
}

// --- Opcode map ---------------------------------------------------------------------------

struct ShortForm {
    uint8_t first;
    Handler handler;
};
constexpr std::array<ShortForm, 7> kShortForms{{
    {0x2D, &ShortJump<Jump{When::kAlways, Writes::kNone}>},       // JU
    {0xFA, &ShortJump<Jump{When::kRlo, Writes::kConsumeRlo}>},    // JC
    {0x45, &ShortJump<Jump{When::kZero, Writes::kNone}>},         // JZ
    {0x35, &ShortJump<Jump{When::kNotZero, Writes::kNone}>},      // JN
    {0x15, &ShortJump<Jump{When::kPositive, Writes::kNone}>},     // JP
    {0x25, &ShortJump<Jump{When::kNegative, Writes::kNone}>},     // JM
    {0x0D, &ShortJump<Jump{When::kOverflow, Writes::kNone}>},     // JO
}};

struct LongForm {
    uint8_t b0, b1;
    Handler handler;
};
constexpr std::array<LongForm, 18> kLongForms{{
    {0x70, 0x0B, &LongJump<Jump{When::kAlways, Writes::kNone}>},          // JU
    {0xFF, 0xF8, &LongJump<Jump{When::kRlo, Writes::kConsumeRlo}>},       // JC
    {0xFF, 0xB8, &LongJump<Jump{When::kNotRlo, Writes::kConsumeRlo}>},    // JCN
    {0xFF, 0xD8, &LongJump<Jump{When::kRlo, Writes::kRloIntoBr}>},        // JCB
    {0xFF, 0x98, &LongJump<Jump{When::kNotRlo, Writes::kRloIntoBr}>},     // JNB
    {0xFF, 0xE8, &LongJump<Jump{When::kBr, Writes::kConsumeBr}>},         // JBI
    {0xFF, 0x78, &LongJump<Jump{When::kNotBr, Writes::kConsumeBr}>},      // JNBI
    {0xFF, 0x18, &LongJump<Jump{When::kOverflow, Writes::kNone}>},        // JO
    {0xFF, 0x08, &LongJump<Jump{When::kStoredOverflow, Writes::kClearOs}>},  // JOS
    {0xFF, 0x58, &LongJump<Jump{When::kUnordered, Writes::kNone}>},       // JUO
    {0xFF, 0x88, &LongJump<Jump{When::kZero, Writes::kNone}>},            // JZ
    {0xFF, 0x28, &LongJump<Jump{When::kPositive, Writes::kNone}>},        // JP
    {0xFF, 0x48, &LongJump<Jump{When::kNegative, Writes::kNone}>},        // JM
    {0xFF, 0x68, &LongJump<Jump{When::kNotZero, Writes::kNone}>},         // JN
    {0xFF, 0xC8, &LongJump<Jump{When::kNotPositive, Writes::kNone}>},     // JMZ
    {0xFF, 0xA8, &LongJump<Jump{When::kNotNegative, Writes::kNone}>},     // JPZ
    {0x70, 0x09, &JumpList},                                               // JL
    {0x70, 0x08, &Loop},                                                   // LOOP
}};

}  // namespace

void InstallJumpOps(DispatchTableBuilder& table) {
    for (const ShortForm& f : kShortForms)
        for (uint32_t d = 0; d < 256; ++d) table.Install(DispatchIndex(f.first, static_cast<uint8_t>(d)), f.handler);
    for (const LongForm& f : kLongForms) table.Install(DispatchIndex(f.b0, f.b1), f.handler);
}

}  // namespace vanrix
