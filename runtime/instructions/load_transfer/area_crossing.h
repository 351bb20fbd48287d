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
//   - a device missing, a failed access (or an I/O fault pending) runs
//     RaiseIoFaultOb (OB 122, access mask 0x04 / 0x08) before the record:
//     OB 122, or a stop with fault flag 0x40, or the access-error bit;
//     then RecordFault 16#2942 / 16#2943 (STOP event 16#4563 with fault
//     flag 0x40, else none) and ReportPendingFault(122); a load that read
//     nothing leaves ACCU1 0;
//   - a transfer a device took, or one skipped while I/O is off, also
//     stores into the output image when its last byte lies below 16,384,
//     before the fault path runs.
// The system functions' byte services (CpuServices::ReadPeripheralByte,
// WritePeripheralByte) run the same steps for one byte.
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

// DB and DI: the good path alone, anything else (a record to take again,
// an error) through the whole access, out of line and as a tail call, so
// the good path saves no register.
template <Access access, Area area, Width width>
[[gnu::noinline, gnu::cold]] void DataBlockAccessWhole(CpuContext& cpu, uint32_t address) {
    if constexpr (access == Access::kRead) LoadFromArea<area, width>(cpu, address);
    else TransferToArea<area, width>(cpu, address, cpu.accu1);
}
template <Access access, Area area, Width width>
void DataBlockAccess(CpuContext& cpu, uint32_t address) {
    if (TryDataBlockAccess<area, width, access>(cpu, address, cpu.accu1)) [[likely]]
        return;
    return DataBlockAccessWhole<access, area, width>(cpu, address);
}

// --- The per-area functions ---------------------------------------------------------

// One area's access: the peripheral access for P, the addressing layer's
// load or transfer of ACCU1 for the others.
template <Access access, Width width, Area area>
constexpr AreaAccess AreaCrossingFunction() {
    if constexpr (area == Area::kP) return access == Access::kRead ? LoadPeripheral<width> : TransferPeripheral<width>;
    else if constexpr (area == Area::kDb || area == Area::kDi) return DataBlockAccess<access, area, width>;
    else if constexpr (access == Access::kRead) return LoadFromArea<area, width>;
    else return TransferAccu1<area, width>;
}

// The accesses of one width by area code - 0x80, the areas listed once.
using AreaAccessTable = std::array<AreaAccess, 8>;
template <Access access, Width width, Area... areas>
constexpr AreaAccessTable AreaCrossingFunctionsOf() {
    return {AreaCrossingFunction<access, width, areas>()...};
}
template <Access access, Width width>
constexpr AreaAccessTable AreaCrossingFunctions() {
    return AreaCrossingFunctionsOf<access, width, Area::kP, Area::kI, Area::kQ, Area::kM, Area::kDb, Area::kDi,
                                   Area::kL, Area::kV>();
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
