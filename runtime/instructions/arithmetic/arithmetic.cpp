// The arithmetic unit: INT, DINT and REAL operations on ACCU2 and ACCU1
// with the stack pull, NEGR and ABS, the constant additions and +AR1/+AR2;
// InstallArithmeticOps with its opcode map.
//
// Integer results are exact in 64 bits before they are cut, and no pair
// that traps on the host reaches a divide instruction: a zero divisor takes
// the division-by-zero path first, and every quotient and remainder is
// formed in 64 bits, where -2^31 / -1 does not fault.
#include <array>
#include <cstdint>

#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/status_classifiers.h"

namespace vanrix {
namespace {

enum class IntegerOp : uint8_t { kAdd, kSub, kMul, kDiv, kMod };

struct Integer {
    IntegerOp op;
    unsigned bits;  // 16: ACCU2-L and ACCU1-L; 32: the whole accumulators
};

void PullStack(CpuContext& cpu) {
    StoreRegister(cpu.accu2, LoadRegister(cpu.accu3));
    StoreRegister(cpu.accu3, LoadRegister(cpu.accu4));
}

constexpr int64_t Signed(uint32_t accu, unsigned bits) {
    return bits == 16 ? int64_t{static_cast<int16_t>(accu)} : int64_t{static_cast<int32_t>(accu)};
}

// ClassifyInteger without a branch. The value cut to the width and
// sign-extended differs from r exactly when r does not fit: that is OV. The
// add class takes the codes of that wrapped value's sign, which gives the
// classifier's rows for every sum and difference of two values of the width
// (twice the lowest value to twice the highest plus 1; twice the lowest
// wraps to 0, hence 0 0). The multiply class takes those of r's own sign,
// but 0 0 for twice the lowest value, for any r. The compares and jumps that
// told the rows apart one by one cost more than the instruction's own work.
template <unsigned bits, IntegerClass cls>
constexpr StatusOutcome IntegerOutcome(int64_t r) {
    const int64_t wrapped = Signed(static_cast<uint32_t>(static_cast<uint64_t>(r)), bits);
    const auto ov = static_cast<uint8_t>(wrapped != r);
    if constexpr (cls == IntegerClass::kAdd) {
        return {static_cast<uint8_t>(wrapped > 0), static_cast<uint8_t>(wrapped < 0), ov};
    } else {
        constexpr int64_t twiceLowest = -(int64_t{1} << bits);
        return {static_cast<uint8_t>(r > 0), static_cast<uint8_t>((r < 0) & (r != twiceLowest)), ov};
    }
}

// The two agree at the edges of every row of ClassifyInteger in those ranges.
template <unsigned bits, IntegerClass cls>
constexpr bool AgreesWithClassifier() {
    constexpr int64_t high = (int64_t{1} << (bits - 1)) - 1;
    constexpr int64_t low = -high - 1;
    for (const int64_t r : {int64_t{0}, int64_t{1}, int64_t{-1}, high, high + 1, low, low - 1, 2 * low, 2 * low + 1,
                            2 * high, 2 * high + 1}) {
        if (IntegerOutcome<bits, cls>(r) != ClassifyInteger(r, bits, cls)) return false;
    }
    if constexpr (cls == IntegerClass::kMultiply) {
        // Products: up to the square of the lowest value.
        for (const int64_t r : {2 * high + 2, 2 * low - 1, low * low, low * high, high * high}) {
            if (IntegerOutcome<bits, cls>(r) != ClassifyInteger(r, bits, cls)) return false;
        }
    }
    return true;
}
static_assert(AgreesWithClassifier<16, IntegerClass::kAdd>() && AgreesWithClassifier<32, IntegerClass::kAdd>());
static_assert(AgreesWithClassifier<16, IntegerClass::kMultiply>() &&
              AgreesWithClassifier<32, IntegerClass::kMultiply>());

// ACCU1 := 0 with CC 1 1, OV and OS, for /I, /D and MOD by zero.
void DivisionByZero(CpuContext& cpu) {
    cpu.accu1 = 0;
    ApplyStatus(cpu.status, kUnorderedOverflow);
}

// +I, -I, *I, /I, +D, -D, *D, /D, MOD.
template <Integer op>
void OpInteger(CpuContext& cpu) {
    const int64_t a = Signed(cpu.accu2, op.bits);
    const int64_t b = Signed(cpu.accu1, op.bits);
    constexpr IntegerClass cls =
        op.op == IntegerOp::kAdd || op.op == IntegerOp::kSub ? IntegerClass::kAdd : IntegerClass::kMultiply;
    if constexpr (op.op == IntegerOp::kDiv || op.op == IntegerOp::kMod) {
        if (b == 0) {
            DivisionByZero(cpu);
            PullStack(cpu);
            cpu.ip += 1;
            return;
        }
    }
    int64_t r = 0;
    switch (op.op) {
    case IntegerOp::kAdd: r = a + b; break;
    case IntegerOp::kSub: r = a - b; break;
    case IntegerOp::kMul: r = a * b; break;
    case IntegerOp::kDiv: r = a / b; break;
    case IntegerOp::kMod: r = a % b; break;
    }
    const auto cut = static_cast<uint32_t>(static_cast<uint64_t>(r));
    if constexpr (op.bits == 32 || op.op == IntegerOp::kMul) {
        cpu.accu1 = cut;  // *I keeps the whole 32-bit product
    } else if constexpr (op.op == IntegerOp::kDiv) {
        const auto remainder = static_cast<uint32_t>(static_cast<uint64_t>(a % b));
        cpu.accu1 = (remainder & 0xFFFF) << 16 | (cut & 0xFFFF);
    } else {
        StoreRegister(cpu.accu1, (cpu.accu1 & 0xFFFF0000) | (cut & 0xFFFF));
    }
    ApplyStatus(cpu.status, IntegerOutcome<op.bits, cls>(r));
    PullStack(cpu);
    cpu.ip += 1;
}

enum class RealOp : uint8_t { kAdd, kSub, kMul, kDiv };

// +R, -R, *R, /R: computed in double precision, the status from that value,
// ACCU1 the value rounded to single precision.
template <RealOp op>
void OpReal(CpuContext& cpu) {
    const double a = AsReal(cpu.accu2);
    const double b = AsReal(cpu.accu1);
    double s = 0.0;
    switch (op) {
    case RealOp::kAdd: s = a + b; break;
    case RealOp::kSub: s = a - b; break;
    case RealOp::kMul: s = a * b; break;
    case RealOp::kDiv: s = a / b; break;
    }
    cpu.accu1 = RealBits(static_cast<float>(s));
    ApplyStatus(cpu.status, ClassifyRealStatus(s));
    PullStack(cpu);
    cpu.ip += 1;
}

// NEGR, ABS: the sign bit alone, so a NaN keeps its payload.
template <uint32_t xorMask, uint32_t andMask>
void OpSign(CpuContext& cpu) {
    cpu.accu1 = (cpu.accu1 ^ xorMask) & andMask;
    cpu.ip += 1;
}

void AddToLowWord(CpuContext& cpu, uint32_t addend) {
    StoreRegister(cpu.accu1, (cpu.accu1 & 0xFFFF0000) | ((cpu.accu1 + addend) & 0xFFFF));
}

// + 8-bit constant (50 xx): the second byte as a signed value.
void OpAddConstant8(CpuContext& cpu) {
    AddToLowWord(cpu, static_cast<uint32_t>(static_cast<int8_t>(cpu.Code()[2 * uint64_t{cpu.ip} + 1])));
    cpu.ip += 1;
}

// + 16-bit constant (58 00).
void OpAddConstant16(CpuContext& cpu) {
    AddToLowWord(cpu, cpu.Operand(1));
    cpu.ip += 2;
}

// + 32-bit constant (60 05): first operand word high.
void OpAddConstant32(CpuContext& cpu) {
    cpu.accu1 += uint32_t{cpu.Operand(1)} << 16 | cpu.Operand(2);
    cpu.ip += 3;
}

using AddressRegister = uint32_t CpuContext::*;

// +AR1, +AR2: the offset as a signed 16-bit value, added in plain 32 bits
// (area bits included, no wrap within the area).
void AddToAddressRegister(CpuContext& cpu, AddressRegister ar, uint16_t offset) {
    cpu.*ar += static_cast<uint32_t>(int32_t{static_cast<int16_t>(offset)});
}

template <AddressRegister ar>
void OpAddAccuToAr(CpuContext& cpu) {
    AddToAddressRegister(cpu, ar, static_cast<uint16_t>(cpu.accu1));
    cpu.ip += 1;
}

template <AddressRegister ar>
void OpAddOffsetToAr(CpuContext& cpu) {
    AddToAddressRegister(cpu, ar, cpu.Operand(1));
    cpu.ip += 2;
}

constexpr std::array kRows = {
    Row(0x79, 0x00, OpInteger<Integer{IntegerOp::kAdd, 16}>),
    Row(0x59, 0x00, OpInteger<Integer{IntegerOp::kSub, 16}>),
    Row(0x60, 0x04, OpInteger<Integer{IntegerOp::kMul, 16}>),
    Row(0x60, 0x00, OpInteger<Integer{IntegerOp::kDiv, 16}>),
    Row(0x60, 0x0D, OpInteger<Integer{IntegerOp::kAdd, 32}>),
    Row(0x60, 0x09, OpInteger<Integer{IntegerOp::kSub, 32}>),
    Row(0x60, 0x0A, OpInteger<Integer{IntegerOp::kMul, 32}>),
    Row(0x60, 0x0E, OpInteger<Integer{IntegerOp::kDiv, 32}>),
    Row(0x60, 0x01, OpInteger<Integer{IntegerOp::kMod, 32}>),
    Row(0x60, 0x0F, OpReal<RealOp::kAdd>),
    Row(0x60, 0x0B, OpReal<RealOp::kSub>),
    Row(0x60, 0x07, OpReal<RealOp::kMul>),
    Row(0x60, 0x03, OpReal<RealOp::kDiv>),
    Row(0x60, 0x06, OpSign<0x80000000, 0xFFFFFFFF>),
    Row(0x60, 0x02, OpSign<0, 0x7FFFFFFF>),
    AllSecondBytes(0x50, OpAddConstant8),
    Row(0x58, 0x00, OpAddConstant16),
    Row(0x60, 0x05, OpAddConstant32),
    Row(0xFE, 0x06, OpAddAccuToAr<&CpuContext::ar1>),
    Row(0xFE, 0x02, OpAddOffsetToAr<&CpuContext::ar1>),
    Row(0xFE, 0x0E, OpAddAccuToAr<&CpuContext::ar2>),
    Row(0xFE, 0x0A, OpAddOffsetToAr<&CpuContext::ar2>),
};

}  // namespace

void InstallArithmeticOps(DispatchTableBuilder& table) { InstallRows(table, kRows); }

}  // namespace vanrix
