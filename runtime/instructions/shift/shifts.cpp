// SLW, SRW, SSI, SLD, SRD, SSD, RLD and RRD with the count in the
// instruction or in ACCU2-L-L, and RLDA and RRDA through CC1: ACCU1 or its
// low word shifted, the last bit out in CC1, CC0 and OV cleared.
//
// Every count value is its own case. The result is computed in 64 bits, so
// a count of the full width never reaches a host shift of that width (x86
// masks the count: SLD 32 would leave ACCU1 as it was), and counts above the
// width never reach a shift at all.
#include <array>
#include <bit>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/status_classifiers.h"

namespace vanrix {
namespace {

enum class ShiftKind : uint8_t { kLeft, kRight, kRightSigned, kRotateLeft, kRotateRight };
// Where the count comes from: the second code byte (as it is, its high
// digit, or its low six bits) or ACCU2-L-L.
enum class CountFrom : uint8_t { kSecondByte, kHighDigit, kLowSixBits, kAccu2 };

struct ShiftOp {
    ShiftKind kind;
    unsigned width;  // 16: ACCU1-L, ACCU1-H unchanged; 32: ACCU1
    CountFrom from;
};

template <ShiftOp op>
uint32_t Count(const CpuContext& cpu) {
    const uint8_t b1 = cpu.Code()[2 * uint64_t{cpu.ip} + 1];
    if constexpr (op.from == CountFrom::kSecondByte) return b1;
    else if constexpr (op.from == CountFrom::kHighDigit) return b1 >> 4;
    else if constexpr (op.from == CountFrom::kLowSixBits) return b1 & 0x3Fu;
    else return cpu.accu2 & 0xFFu;
}

// The shifted operand and the last bit out, for a count n of 1 or more.
struct Shifted {
    uint32_t value;
    uint8_t lastOut;
};

template <ShiftKind kind, unsigned width>
Shifted Shift(uint32_t operand, uint32_t n) {
    constexpr uint64_t kMask = (uint64_t{1} << width) - 1;
    const uint64_t x = operand & kMask;
    if constexpr (kind == ShiftKind::kLeft || kind == ShiftKind::kRight) {
        // Beyond the width everything is out, the last bit out included.
        if (n > width) return {0, 0};
        if constexpr (kind == ShiftKind::kLeft) {
            const uint64_t wide = x << n;
            return {static_cast<uint32_t>(wide & kMask), static_cast<uint8_t>((wide >> width) & 1)};
        } else {
            return {static_cast<uint32_t>(x >> n), static_cast<uint8_t>((x >> (n - 1)) & 1)};
        }
    } else if constexpr (kind == ShiftKind::kRightSigned) {
        // A count of the width or more fills the operand with its sign.
        const uint32_t m = n < width ? n : width;
        const int64_t signedX = static_cast<int64_t>(x << (64 - width)) >> (64 - width);
        return {static_cast<uint32_t>(static_cast<uint64_t>(signedX >> m) & kMask),
                static_cast<uint8_t>((signedX >> (m - 1)) & 1)};
    } else {
        static_assert(width == 32, "rotations work on ACCU1");
        const uint32_t m = n % 32;
        // m = 0 with n of 32 or more: ACCU1 stays, CC1 shows the bit a full
        // turn would have carried out last.
        if (m == 0)
            return {operand, static_cast<uint8_t>(kind == ShiftKind::kRotateLeft ? operand & 1 : operand >> 31)};
        if constexpr (kind == ShiftKind::kRotateLeft)
            return {std::rotl(operand, static_cast<int>(m)), static_cast<uint8_t>((operand >> (32 - m)) & 1)};
        else
            return {std::rotr(operand, static_cast<int>(m)), static_cast<uint8_t>((operand >> (m - 1)) & 1)};
    }
}

template <ShiftOp op>
void OpShift(CpuContext& cpu) {
    const uint32_t n = Count<op>(cpu);
    ++cpu.ip;
    // A count of 0 changes nothing, not even a status bit.
    if (n == 0) return;
    const Shifted r = Shift<op.kind, op.width>(cpu.accu1, n);
    if constexpr (op.width == 16) cpu.accu1 = (cpu.accu1 & 0xFFFF0000u) | r.value;
    else cpu.accu1 = r.value;
    ApplyStatus(cpu.status, {r.lastOut, 0, 0});
}

// RLDA, RRDA: a 33-bit rotation through CC1 by one.
template <bool left>
void OpRotateThroughCc1(CpuContext& cpu) {
    const uint32_t a = cpu.accu1;
    const uint32_t carryIn = cpu.status[kCc1] & 1u;
    if constexpr (left) {
        cpu.accu1 = a << 1 | carryIn;
        ApplyStatus(cpu.status, {static_cast<uint8_t>(a >> 31), 0, 0});
    } else {
        cpu.accu1 = a >> 1 | carryIn << 31;
        ApplyStatus(cpu.status, {static_cast<uint8_t>(a & 1), 0, 0});
    }
    ++cpu.ip;
}

// The opcode map: count-in-instruction forms over their count values (16 or
// 33 entries each), count-from-ACCU2 forms and the two rotations through CC1.
constexpr OpcodeRow Counted(uint8_t b0, uint8_t first, uint8_t last, Handler h) { return {b0, first, last, h}; }

constexpr std::array<OpcodeRow, 13> kShiftRows{{
    Counted(0x61, 0x00, 0x0F, OpShift<ShiftOp{ShiftKind::kLeft, 16, CountFrom::kSecondByte}>),
    Counted(0x69, 0x00, 0x0F, OpShift<ShiftOp{ShiftKind::kRight, 16, CountFrom::kSecondByte}>),
    Counted(0x29, 0x00, 0x20, OpShift<ShiftOp{ShiftKind::kLeft, 32, CountFrom::kSecondByte}>),
    Counted(0xFE, 0xC0, 0xE0, OpShift<ShiftOp{ShiftKind::kRight, 32, CountFrom::kLowSixBits}>),
    Counted(0x71, 0x00, 0x20, OpShift<ShiftOp{ShiftKind::kRightSigned, 32, CountFrom::kSecondByte}>),
    Counted(0x64, 0x00, 0x20, OpShift<ShiftOp{ShiftKind::kRotateLeft, 32, CountFrom::kSecondByte}>),
    Counted(0x74, 0x00, 0x20, OpShift<ShiftOp{ShiftKind::kRotateRight, 32, CountFrom::kSecondByte}>),
    Row(0x68, 0x12, OpShift<ShiftOp{ShiftKind::kLeft, 16, CountFrom::kAccu2}>),
    Row(0x68, 0x22, OpShift<ShiftOp{ShiftKind::kRight, 16, CountFrom::kAccu2}>),
    Row(0x68, 0x24, OpShift<ShiftOp{ShiftKind::kRightSigned, 16, CountFrom::kAccu2}>),
    Row(0x68, 0x13, OpShift<ShiftOp{ShiftKind::kLeft, 32, CountFrom::kAccu2}>),
    Row(0x68, 0x23, OpShift<ShiftOp{ShiftKind::kRight, 32, CountFrom::kAccu2}>),
    Row(0x68, 0x25, OpShift<ShiftOp{ShiftKind::kRightSigned, 32, CountFrom::kAccu2}>),
}};

constexpr std::array<OpcodeRow, 4> kRotateRows{{
    Row(0x68, 0x17, OpShift<ShiftOp{ShiftKind::kRotateLeft, 32, CountFrom::kAccu2}>),
    Row(0x68, 0x27, OpShift<ShiftOp{ShiftKind::kRotateRight, 32, CountFrom::kAccu2}>),
    Row(0x68, 0x18, OpRotateThroughCc1<true>),
    Row(0x68, 0x28, OpRotateThroughCc1<false>),
}};

// SSI with the count in the instruction: 68 n1, the count in the high digit.
void InstallSsiCounts(DispatchTableBuilder& table) {
    for (uint8_t n = 0; n < 16; ++n)
        table.Install(DispatchIndex(0x68, static_cast<uint8_t>(n << 4 | 0x01)),
                      OpShift<ShiftOp{ShiftKind::kRightSigned, 16, CountFrom::kHighDigit}>);
}

}  // namespace

void InstallShiftOps(DispatchTableBuilder& table) {
    InstallRows(table, kShiftRows);
    InstallSsiCounts(table);
    InstallRows(table, kRotateRows);
}

}  // namespace vanrix
