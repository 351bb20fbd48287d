// The conversion unit: BCD to integer and back, INT to DINT, DINT to REAL,
// REAL to DINT in four rounding modes, ones' and two's complements. Each
// works on ACCU1 alone; InstallConversionOps enters the fifteen codes.
#include <array>
#include <cmath>
#include <cstdint>

#include "runtime/image/conversions.h"
#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/programming_error.h"
#include "runtime/instructions/common/status_classifiers.h"

namespace vanrix {
namespace {

// OV := 1 and OS := 1 with ACCU1 unchanged: the refusal of ITB, DTB and the
// REAL-to-DINT conversions. CC1 and CC0 stay.
void RefuseConversion(CpuContext& cpu) {
    cpu.status[kOv] = 1;
    cpu.status[kOs] = 1;
}

// BTI (68 0C): three digits and the sign in bit 15; bits 12-14 are ignored.
void OpBcdToInt(CpuContext& cpu) {
    const int32_t value = BcdWordToBin(static_cast<uint16_t>(cpu.accu1 & 0x0FFF));
    if (value < 0) {
        RaiseProgrammingError(cpu, 0, kBcdConversionError);
    } else {
        const int32_t v = (cpu.accu1 & 0x8000) != 0 ? -value : value;
        cpu.accu1 = (cpu.accu1 & 0xFFFF0000) | (static_cast<uint32_t>(v) & 0xFFFF);
    }
    cpu.ip += 1;
}

// BTD (68 0E): seven digits and the sign in bit 31; bits 28-30 are ignored.
void OpBcdToDint(CpuContext& cpu) {
    const int32_t value = BcdDwordToBin(cpu.accu1 & 0x0FFFFFFF);
    if (value < 0) {
        RaiseProgrammingError(cpu, 0, kBcdConversionError);
    } else {
        cpu.accu1 = static_cast<uint32_t>((cpu.accu1 & 0x80000000) != 0 ? -value : value);
    }
    cpu.ip += 1;
}

// ITB (68 08): three digits of the magnitude, 1111 in bits 12-15 when
// negative; above 999 (-32768 included) refused.
void OpIntToBcd(CpuContext& cpu) {
    const int32_t v = static_cast<int16_t>(cpu.accu1);
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
    if (magnitude > 999) {
        RefuseConversion(cpu);
    } else {
        const uint32_t bcd = BinToBcdWord(magnitude) | (v < 0 ? 0xF000u : 0u);
        cpu.accu1 = (cpu.accu1 & 0xFFFF0000) | bcd;
        cpu.status[kOv] = 0;
    }
    cpu.ip += 1;
}

// DTB (68 0A): seven digits, 1111 in bits 28-31 when negative; the
// magnitude is taken in 64 bits, so -2^31 is refused, never negated.
void OpDintToBcd(CpuContext& cpu) {
    const int64_t v = static_cast<int32_t>(cpu.accu1);
    const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
    if (magnitude > 9999999) {
        RefuseConversion(cpu);
    } else {
        cpu.accu1 = BinToBcdDword(static_cast<uint32_t>(magnitude)) | (v < 0 ? 0xF0000000u : 0u);
        cpu.status[kOv] = 0;
    }
    cpu.ip += 1;
}

// ITD (68 1E).
void OpIntToDint(CpuContext& cpu) {
    cpu.accu1 = static_cast<uint32_t>(int32_t{static_cast<int16_t>(cpu.accu1)});
    cpu.ip += 1;
}

// DTR (68 06): rounded to nearest, ties to even (the OB thread's mode).
void OpDintToReal(CpuContext& cpu) {
    cpu.accu1 = RealBits(static_cast<float>(static_cast<int32_t>(cpu.accu1)));
    cpu.ip += 1;
}

enum class Rounding : uint8_t { kNearestEven, kUp, kDown, kTowardZero };

// Exact halves go to the even neighbour, so they do not drift outward; the
// rule is spelled out rather than taken from the thread's rounding mode.
double NearestEven(double x) {
    const double i = std::trunc(x);
    const double f = std::fabs(x - i);  // exact in double
    const double away = i + (x < 0 ? -1.0 : 1.0);
    if (f > 0.5) return away;
    if (f < 0.5) return i;
    return std::fmod(i, 2.0) == 0.0 ? i : away;
}

// RND, RND+, RND-, TRUNC: NaN and magnitudes above 2147483647.0 are refused
// before anything is converted, so the conversion to DINT is always exact.
template <Rounding mode>
void OpRealToDint(CpuContext& cpu) {
    const double x = AsReal(cpu.accu1);
    if (x != x || std::fabs(x) > 2147483647.0) {
        RefuseConversion(cpu);
        cpu.ip += 1;
        return;
    }
    double r = 0.0;
    switch (mode) {
    case Rounding::kNearestEven: r = NearestEven(x); break;
    case Rounding::kUp: r = std::ceil(x); break;
    case Rounding::kDown: r = std::floor(x); break;
    case Rounding::kTowardZero: r = std::trunc(x); break;
    }
    cpu.accu1 = static_cast<uint32_t>(static_cast<int32_t>(r));
    cpu.status[kOv] = 0;
    cpu.ip += 1;
}

// INVI (01 00), INVD (68 0D).
template <uint32_t mask>
void OpInvert(CpuContext& cpu) {
    cpu.accu1 ^= mask;
    cpu.ip += 1;
}

// NEGI (09 00): ACCU1-L negated, classified exactly as an addition.
void OpNegateInt(CpuContext& cpu) {
    const int64_t r = -int64_t{static_cast<int16_t>(cpu.accu1)};
    cpu.accu1 = (cpu.accu1 & 0xFFFF0000) | (static_cast<uint32_t>(r) & 0xFFFF);
    ApplyStatus(cpu.status, ClassifyInteger(r, 16, IntegerClass::kAdd));
    cpu.ip += 1;
}

// NEGD (68 07): -(-2^31) is 2^31 in 64 bits and stores 16#80000000.
void OpNegateDint(CpuContext& cpu) {
    const int64_t r = -int64_t{static_cast<int32_t>(cpu.accu1)};
    cpu.accu1 = static_cast<uint32_t>(static_cast<uint64_t>(r));
    ApplyStatus(cpu.status, ClassifyInteger(r, 32, IntegerClass::kAdd));
    cpu.ip += 1;
}

constexpr std::array kRows = {
    Row(0x68, 0x0C, OpBcdToInt),
    Row(0x68, 0x0E, OpBcdToDint),
    Row(0x68, 0x08, OpIntToBcd),
    Row(0x68, 0x0A, OpDintToBcd),
    Row(0x68, 0x1E, OpIntToDint),
    Row(0x68, 0x06, OpDintToReal),
    Row(0x68, 0x02, OpRealToDint<Rounding::kNearestEven>),
    Row(0x68, 0x5C, OpRealToDint<Rounding::kNearestEven>),
    Row(0x68, 0x5E, OpRealToDint<Rounding::kUp>),
    Row(0x68, 0x5D, OpRealToDint<Rounding::kDown>),
    Row(0x68, 0x5F, OpRealToDint<Rounding::kTowardZero>),
    Row(0x01, 0x00, OpInvert<0x0000FFFF>),
    Row(0x68, 0x0D, OpInvert<0xFFFFFFFF>),
    Row(0x09, 0x00, OpNegateInt),
    Row(0x68, 0x07, OpNegateDint),
};

}  // namespace

void InstallConversionOps(DispatchTableBuilder& table) { InstallRows(table, kRows); }

}  // namespace vanrix
