#pragma once
// Accesses through a 32-bit area pointer: the area-crossing forms
// ([AR1,P#x.y], [AR2,P#x.y]) and the block-parameter forms, and the
// per-area functions behind them. Each function takes the byte address,
// checks, accesses, and runs the area's error sequence; the caller advances
// the instruction pointer.
//
// I, Q, M, DB, DI, L and V are the addressing layer's reads and writes
// (transfers store ACCU1's low byte, word or all of it). The P functions
// are the peripheral accesses through PeripheralIo, which the direct
// peripheral forms reuse:
//   - bound 32,768 (area length error 16#2522 / 16#2523, 0x10/0x20/0x30);
//   - loads: ACCU2 := ACCU1 and ACCU1 := 0 before the device is asked;
//     byte and word loads ask none while I/O is off, double words always;
//   - transfers: the value through the MCR gate; none is asked while I/O
//     is off;
//   - RaiseIoFaultOb (OB 122, access mask 0x04 / 0x08) runs before the
//     record: a device missing (or an I/O fault pending) runs OB 122, or
//     stops the CPU with fault flag 0x40, or sets the access-error bit;
//     then RecordFault 16#2942 / 16#2943 (STOP event 16#4563 with fault
//     flag 0x40, else none) and ReportPendingFault(122);
//   - a transfer without error also stores into the output image when
//     its last byte lies below 16,384.
#include <array>
#include <cstdint>

#include "runtime/instructions/common/addressing.h"

namespace vanrix {

// A per-area access at a byte address.
using AreaAccess = void (*)(CpuContext& cpu, uint32_t address);

// Bound of the peripheral area.
inline constexpr uint32_t kPeripheralAreaSize = 32768;
inline constexpr int32_t kIoErrorOb = 122;

template <Width width>
void LoadPeripheral(CpuContext& cpu, uint32_t address);
template <Width width>
void TransferPeripheral(CpuContext& cpu, uint32_t address);
extern template void LoadPeripheral<Width::kByte>(CpuContext&, uint32_t);
extern template void LoadPeripheral<Width::kWord>(CpuContext&, uint32_t);
extern template void LoadPeripheral<Width::kDword>(CpuContext&, uint32_t);
extern template void TransferPeripheral<Width::kByte>(CpuContext&, uint32_t);
extern template void TransferPeripheral<Width::kWord>(CpuContext&, uint32_t);
extern template void TransferPeripheral<Width::kDword>(CpuContext&, uint32_t);

// T of ACCU1 into an area of the addressing layer.
template <Area area, Width width>
void TransferAccu1(CpuContext& cpu, uint32_t address) {
    TransferToArea<area, width>(cpu, address, cpu.accu1);
}

// --- The per-area functions ---------------------------------------------------------
inline constexpr AreaAccess LoadAreaCrossingByteP = LoadPeripheral<Width::kByte>;
inline constexpr AreaAccess LoadAreaCrossingByteI = LoadFromArea<Area::kI, Width::kByte>;
inline constexpr AreaAccess LoadAreaCrossingByteQ = LoadFromArea<Area::kQ, Width::kByte>;
inline constexpr AreaAccess LoadAreaCrossingByteM = LoadFromArea<Area::kM, Width::kByte>;
inline constexpr AreaAccess LoadAreaCrossingByteDB = LoadFromArea<Area::kDb, Width::kByte>;
inline constexpr AreaAccess LoadAreaCrossingByteDI = LoadFromArea<Area::kDi, Width::kByte>;
inline constexpr AreaAccess LoadAreaCrossingByteL = LoadFromArea<Area::kL, Width::kByte>;
inline constexpr AreaAccess LoadAreaCrossingByteV = LoadFromArea<Area::kV, Width::kByte>;
inline constexpr AreaAccess LoadAreaCrossingWordP = LoadPeripheral<Width::kWord>;
inline constexpr AreaAccess LoadAreaCrossingWordI = LoadFromArea<Area::kI, Width::kWord>;
inline constexpr AreaAccess LoadAreaCrossingWordQ = LoadFromArea<Area::kQ, Width::kWord>;
inline constexpr AreaAccess LoadAreaCrossingWordM = LoadFromArea<Area::kM, Width::kWord>;
inline constexpr AreaAccess LoadAreaCrossingWordDB = LoadFromArea<Area::kDb, Width::kWord>;
inline constexpr AreaAccess LoadAreaCrossingWordDI = LoadFromArea<Area::kDi, Width::kWord>;
inline constexpr AreaAccess LoadAreaCrossingWordL = LoadFromArea<Area::kL, Width::kWord>;
inline constexpr AreaAccess LoadAreaCrossingWordV = LoadFromArea<Area::kV, Width::kWord>;
inline constexpr AreaAccess LoadAreaCrossingDwordP = LoadPeripheral<Width::kDword>;
inline constexpr AreaAccess LoadAreaCrossingDwordI = LoadFromArea<Area::kI, Width::kDword>;
inline constexpr AreaAccess LoadAreaCrossingDwordQ = LoadFromArea<Area::kQ, Width::kDword>;
inline constexpr AreaAccess LoadAreaCrossingDwordM = LoadFromArea<Area::kM, Width::kDword>;
inline constexpr AreaAccess LoadAreaCrossingDwordDB = LoadFromArea<Area::kDb, Width::kDword>;
inline constexpr AreaAccess LoadAreaCrossingDwordDI = LoadFromArea<Area::kDi, Width::kDword>;
inline constexpr AreaAccess LoadAreaCrossingDwordL = LoadFromArea<Area::kL, Width::kDword>;
inline constexpr AreaAccess LoadAreaCrossingDwordV = LoadFromArea<Area::kV, Width::kDword>;

inline constexpr AreaAccess TransferAreaCrossingByteP = TransferPeripheral<Width::kByte>;
inline constexpr AreaAccess TransferAreaCrossingByteI = TransferAccu1<Area::kI, Width::kByte>;
inline constexpr AreaAccess TransferAreaCrossingByteQ = TransferAccu1<Area::kQ, Width::kByte>;
inline constexpr AreaAccess TransferAreaCrossingByteM = TransferAccu1<Area::kM, Width::kByte>;
inline constexpr AreaAccess TransferAreaCrossingByteDB = TransferAccu1<Area::kDb, Width::kByte>;
inline constexpr AreaAccess TransferAreaCrossingByteDI = TransferAccu1<Area::kDi, Width::kByte>;
inline constexpr AreaAccess TransferAreaCrossingByteL = TransferAccu1<Area::kL, Width::kByte>;
inline constexpr AreaAccess TransferAreaCrossingByteV = TransferAccu1<Area::kV, Width::kByte>;
inline constexpr AreaAccess TransferAreaCrossingWordP = TransferPeripheral<Width::kWord>;
inline constexpr AreaAccess TransferAreaCrossingWordI = TransferAccu1<Area::kI, Width::kWord>;
inline constexpr AreaAccess TransferAreaCrossingWordQ = TransferAccu1<Area::kQ, Width::kWord>;
inline constexpr AreaAccess TransferAreaCrossingWordM = TransferAccu1<Area::kM, Width::kWord>;
inline constexpr AreaAccess TransferAreaCrossingWordDB = TransferAccu1<Area::kDb, Width::kWord>;
inline constexpr AreaAccess TransferAreaCrossingWordDI = TransferAccu1<Area::kDi, Width::kWord>;
inline constexpr AreaAccess TransferAreaCrossingWordL = TransferAccu1<Area::kL, Width::kWord>;
inline constexpr AreaAccess TransferAreaCrossingWordV = TransferAccu1<Area::kV, Width::kWord>;
inline constexpr AreaAccess TransferAreaCrossingDwordP = TransferPeripheral<Width::kDword>;
inline constexpr AreaAccess TransferAreaCrossingDwordI = TransferAccu1<Area::kI, Width::kDword>;
inline constexpr AreaAccess TransferAreaCrossingDwordQ = TransferAccu1<Area::kQ, Width::kDword>;
inline constexpr AreaAccess TransferAreaCrossingDwordM = TransferAccu1<Area::kM, Width::kDword>;
inline constexpr AreaAccess TransferAreaCrossingDwordDB = TransferAccu1<Area::kDb, Width::kDword>;
inline constexpr AreaAccess TransferAreaCrossingDwordDI = TransferAccu1<Area::kDi, Width::kDword>;
inline constexpr AreaAccess TransferAreaCrossingDwordL = TransferAccu1<Area::kL, Width::kDword>;
inline constexpr AreaAccess TransferAreaCrossingDwordV = TransferAccu1<Area::kV, Width::kDword>;

// The functions of one width by area code - 0x80 (P, I, Q, M, DB, DI, L, V).
using AreaAccessTable = std::array<AreaAccess, 8>;
template <Access access, Width width>
constexpr AreaAccessTable AreaCrossingFunctions() {
    if constexpr (access == Access::kRead) {
        return {LoadPeripheral<width>,          LoadFromArea<Area::kI, width>,  LoadFromArea<Area::kQ, width>,
                LoadFromArea<Area::kM, width>,  LoadFromArea<Area::kDb, width>, LoadFromArea<Area::kDi, width>,
                LoadFromArea<Area::kL, width>,  LoadFromArea<Area::kV, width>};
    } else {
        return {TransferPeripheral<width>,       TransferAccu1<Area::kI, width>,  TransferAccu1<Area::kQ, width>,
                TransferAccu1<Area::kM, width>,  TransferAccu1<Area::kDb, width>, TransferAccu1<Area::kDi, width>,
                TransferAccu1<Area::kL, width>,  TransferAccu1<Area::kV, width>};
    }
}

// The access of `width` at `address` in the area the pointer's code names;
// a code outside 0x80-0x87 is the area error 16#2524 (read) or 16#2525
// (write) with the code.
template <Access access, Width width>
void AccessThroughAreaCode(CpuContext& cpu, uint8_t areaCode, uint32_t address) {
    static constexpr AreaAccessTable kFunctions = AreaCrossingFunctions<access, width>();
    if (areaCode < kAreaCodeFirst || areaCode > kAreaCodeLast) [[unlikely]] {
        RaiseProgrammingError(cpu, areaCode, access == Access::kRead ? kAreaErrorRead : kAreaErrorWrite);
        return;
    }
    kFunctions[areaCode - kAreaCodeFirst](cpu, address);
}

}  // namespace vanrix
