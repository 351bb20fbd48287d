// The area-crossing and block-parameter forms (FB 01-03, 09-0B, C1-C3 and
// their transfer twins) and the peripheral access functions behind them.
#include "runtime/instructions/load_transfer/area_crossing.h"

#include <array>
#include <optional>

#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/peripheral_io.h"
#include "runtime/instructions/load_transfer/load_transfer_units.h"

namespace vanrix {
namespace {

// Access-error mask bits of the peripheral accesses.
inline constexpr uint32_t kIoMaskRead = 0x04;
inline constexpr uint32_t kIoMaskWrite = 0x08;
inline constexpr uint32_t kIoOffBit = 0x01;

bool IoOff(const CpuContext& cpu) { return (cpu.Image().Load(layout::kIoFlagWord) & kIoOffBit) != 0; }

PeripheralIo& Devices(const CpuContext& cpu) {
    PeripheralIo* io = cpu.Peripherals();
    return io != nullptr ? *io : NoPeripherals();
}

// After RaiseIoFaultOb reported an access error: OB 122 has run, or the
// stop is prepared (fault flag 0x40), or only the access-error bit is set.
void RecordIoAccessError(CpuContext& cpu, uint32_t address, uint16_t eventId, uint8_t areaWidth) {
    const uint16_t stopEvent = (cpu.FaultFlags() & kFaultIo) != 0 ? kStopIoError : 0;
    cpu.RecordFault(address, eventId, areaWidth, stopEvent);
    cpu.ReportPendingFault(kIoErrorOb);
}

bool InPeripheralArea(uint32_t address, Width width) {
    return uint64_t{address} + ByteCount(width) <= kPeripheralAreaSize;
}

// --- Handlers ---------------------------------------------------------------------

// L / T [AR1,P#x.y], [AR2,P#x.y]: the register's area code, its bit address
// plus the offset (never wrapping), in bytes.
template <Access access, Width width, AddressRegister reg>
void OpAreaCrossing(CpuContext& cpu) {
    const uint32_t ar = reg == AddressRegister::kAr1 ? cpu.ar1 : cpu.ar2;
    AccessThroughAreaCode<access, width>(cpu, static_cast<uint8_t>(ar >> 24), RegisterOperand(ar, cpu.Operand(1)));
    cpu.ip += 2;
}

// L / T through the area pointer in parameter words k and k + 1. Beyond the
// list, or with none, the area error with k.
template <Access access, Width width>
void OpParameterPointer(CpuContext& cpu) {
    const uint16_t k = cpu.Operand(1);
    if (const std::optional<uint32_t> pointer = cpu.ParamDword(k)) [[likely]]
        AccessThroughAreaCode<access, width>(cpu, static_cast<uint8_t>(*pointer >> 24), PointerByteAddress(*pointer));
    else
        RaiseProgrammingError(cpu, k, access == Access::kRead ? kAreaErrorRead : kAreaErrorWrite);
    cpu.ip += 2;
}

// Second bytes: width code (transfers 4 more), 8 more for AR2; the
// parameter forms 0xC0 + the same.
constexpr uint8_t FormByte(Access access, Width width, uint8_t base) {
    return static_cast<uint8_t>(base + static_cast<uint8_t>(width) + (access == Access::kWrite ? 4 : 0));
}

template <Access access, Width width>
constexpr std::array<OpcodeRow, 3> RowsOf() {
    return {
        Row(0xFB, FormByte(access, width, 0x00), OpAreaCrossing<access, width, AddressRegister::kAr1>),
        Row(0xFB, FormByte(access, width, 0x08), OpAreaCrossing<access, width, AddressRegister::kAr2>),
        Row(0xFB, FormByte(access, width, 0xC0), OpParameterPointer<access, width>),
    };
}

template <Access access>
void InstallAreaCrossing(DispatchTableBuilder& table) {
    InstallRows(table, RowsOf<access, Width::kByte>());
    InstallRows(table, RowsOf<access, Width::kWord>());
    InstallRows(table, RowsOf<access, Width::kDword>());
}

}  // namespace

// --- Peripheral accesses ----------------------------------------------------------------

template <Width width>
void LoadPeripheral(CpuContext& cpu, uint32_t address) {
    if (!InPeripheralArea(address, width)) [[unlikely]] {
        RaiseProgrammingError(cpu, address, AreaLengthError(Access::kRead, width, Area::kP));
        return;
    }
    cpu.accu2 = cpu.accu1;
    cpu.accu1 = 0;
    uint8_t notPresent = 0;
    if (width == Width::kDword || !IoOff(cpu)) {
        const PeripheralRead read = Devices(cpu).Read(address, ByteCount(width));
        if (read.present) cpu.accu1 = read.value;
        else notPresent = 1;
    }
    if (cpu.RaiseIoFaultOb(static_cast<int32_t>(address), kIoErrorOb, notPresent, kIoMaskRead) != 0) [[unlikely]]
        RecordIoAccessError(cpu, address, kEventIoErrorInputs, AreaWidthByte(width, Area::kP));
}

template <Width width>
void TransferPeripheral(CpuContext& cpu, uint32_t address) {
    if (!InPeripheralArea(address, width)) [[unlikely]] {
        RaiseProgrammingError(cpu, address, AreaLengthError(Access::kWrite, width, Area::kP));
        return;
    }
    const uint32_t value = McrAllowsWrite(cpu) ? cpu.accu1 : 0;
    uint8_t notPresent = 0;
    if (!IoOff(cpu) && !Devices(cpu).Write(address, ByteCount(width), value)) notPresent = 1;
    if (cpu.RaiseIoFaultOb(static_cast<int32_t>(address), kIoErrorOb, notPresent, kIoMaskWrite) != 0) [[unlikely]] {
        RecordIoAccessError(cpu, address, kEventIoErrorOutputs, AreaWidthByte(width, Area::kP));
        return;
    }
    // The output image follows the peripheral outputs it covers.
    const std::span<uint8_t> image = Window(AreaBytesOf<Area::kQ>(cpu), address, ByteCount(width));
    if (!image.empty()) StoreValue<width>(image.data(), value);
}

template void LoadPeripheral<Width::kByte>(CpuContext&, uint32_t);
template void LoadPeripheral<Width::kWord>(CpuContext&, uint32_t);
template void LoadPeripheral<Width::kDword>(CpuContext&, uint32_t);
template void TransferPeripheral<Width::kByte>(CpuContext&, uint32_t);
template void TransferPeripheral<Width::kWord>(CpuContext&, uint32_t);
template void TransferPeripheral<Width::kDword>(CpuContext&, uint32_t);

void InstallAreaCrossingLoads(DispatchTableBuilder& table) { InstallAreaCrossing<Access::kRead>(table); }
void InstallAreaCrossingTransfers(DispatchTableBuilder& table) { InstallAreaCrossing<Access::kWrite>(table); }

}  // namespace vanrix
