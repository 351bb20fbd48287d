// The nesting stack: A(, AN(, O(, ON(, X(, XN( save the enclosing logic
// string in an entry of the running block's frame, ) folds the bracket's
// RLO back into it, and O alone ORs AND terms. Each block's frame holds its
// own depth and eight entries, so a called block never sees its caller's.
//
// An entry (bits 4-7 are carried along, never read):
//   bit 0  the saved RLO (1 for AND, 0 for OR and XOR when the bracket
//          starts a new string, so that ) yields the bracket's own result)
//   bit 1  negate the bracket's result
//   bit 2  AND kind: the saved OR bit; OR and XOR kinds: 0 OR, 1 XOR
//   bit 3  0 AND kind, 1 OR or XOR kind
//
// Eight entries is the limit: a ninth ( or a ) with none open stops the CPU
// as an MCR stack overflow does, and neither touches a byte of the frame
// outside the depth and the entries.
#include <array>

#include "runtime/cpu/cpu_context.h"
#include "runtime/instructions/bit_logic/bit_logic_units.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/programming_error.h"

namespace vanrix {
namespace {

inline constexpr uint32_t kNestingEntries = 8;

enum class Bracket : uint8_t { kAnd, kOr, kXor };

constexpr uint8_t kSavedRlo = 0x01;
constexpr uint8_t kNegate = 0x02;
constexpr uint8_t kSavedOrOrXor = 0x04;
constexpr uint8_t kOrKind = 0x08;
constexpr uint8_t kCarried = 0xF0;

static_assert(std::tuple_size_v<decltype(BlockFrame::nesting)> == kNestingEntries);

// The low nibble an opening bracket writes.
template <Bracket kind, bool negate>
uint8_t OpenedEntry(const StatusBits& s) {
    uint8_t e = negate ? kNegate : 0;
    if constexpr (kind == Bracket::kAnd) {
        if (s[kFc] == 0) e |= kSavedRlo;
        else e |= static_cast<uint8_t>(s[kRlo] | (s[kOr] != 0 ? kSavedOrOrXor : 0));
    } else {
        e |= kOrKind | (kind == Bracket::kXor ? kSavedOrOrXor : 0);
        if (s[kFc] != 0) e |= s[kRlo];
    }
    return e;
}

template <Bracket kind, bool negate>
void OpNestOpen(CpuContext& cpu) {
    BlockFrame& frame = cpu.Frame();
    StatusBits& s = cpu.status;
    if (frame.nestingDepth >= kNestingEntries) [[unlikely]] {
        StopOnStackFault(cpu);
    } else {
        uint8_t& entry = frame.nesting[frame.nestingDepth];
        entry = static_cast<uint8_t>((entry & kCarried) | OpenedEntry<kind, negate>(s));
        ++frame.nestingDepth;
    }
    s[kSta] = 1;
    s[kFc] = 0;
    s[kOr] = 0;
    cpu.ip += 1;
}

void OpNestClose(CpuContext& cpu) {
    BlockFrame& frame = cpu.Frame();
    StatusBits& s = cpu.status;
    // Depth 0, or anything beyond the entries, has no entry to close.
    if (frame.nestingDepth - 1u >= kNestingEntries) [[unlikely]] {
        StopOnStackFault(cpu);
    } else {
        const uint8_t e = frame.nesting[--frame.nestingDepth];
        const uint8_t r = static_cast<uint8_t>(s[kRlo] ^ ((e & kNegate) != 0 ? 1 : 0));
        const uint8_t saved = e & kSavedRlo;
        if ((e & kOrKind) == 0) {
            s[kOr] = (e & kSavedOrOrXor) != 0 ? 1 : 0;
            s[kRlo] = s[kOr] != 0 ? 1 : saved & r;
        } else {
            s[kRlo] = (e & kSavedOrOrXor) == 0 ? saved | r : saved ^ r;
            s[kOr] = 0;
        }
    }
    s[kSta] = 1;
    s[kFc] = 1;
    cpu.ip += 1;
}

// O alone: an RLO of 1 ends the AND term with OR set, so that the next AND
// term cannot clear it; an RLO of 0 starts a new string.
void OpOrTerm(CpuContext& cpu) {
    StatusBits& s = cpu.status;
    if (s[kFc] != 0) {
        if (s[kRlo] != 0) {
            s[kOr] = 1;
        } else {
            s[kFc] = 0;
            s[kOr] = 0;
        }
    }
    s[kSta] = 1;
    cpu.ip += 1;
}

constexpr std::array<OpcodeRow, 8> kNestingRows{{
    Row(0xBA, 0x00, OpNestOpen<Bracket::kAnd, false>),
    Row(0xFF, 0xF1, OpNestOpen<Bracket::kAnd, true>),
    Row(0xBB, 0x00, OpNestOpen<Bracket::kOr, false>),
    Row(0xFF, 0xF3, OpNestOpen<Bracket::kOr, true>),
    Row(0xFF, 0xF4, OpNestOpen<Bracket::kXor, false>),
    Row(0xFF, 0xF5, OpNestOpen<Bracket::kXor, true>),
    Row(0xBF, 0x00, OpNestClose),
    Row(0xFB, 0x00, OpOrTerm),
}};

}  // namespace

void InstallNestingOps(DispatchTableBuilder& table) { InstallRows(table, kNestingRows); }

}  // namespace vanrix
