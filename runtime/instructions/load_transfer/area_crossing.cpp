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

namespace {

// Steps after the bound check of a read: `value` := the device's answer, 0
// unless the read was done (nothing is asked while I/O is off, except for
// double words), then the I/O fault path.
template <Width width>
PeripheralOutcome ReadStep(CpuContext& cpu, uint32_t address, uint32_t& value) {
    value = 0;
    PeripheralOutcome outcome = PeripheralOutcome::NotPresent;
    uint8_t pending = 0;
    if (width == Width::kDword || !IoOff(cpu)) {
        const PeripheralRead read = Devices(cpu).Read(address, ByteCount(width));
        outcome = read.outcome;
        if (outcome == PeripheralOutcome::Done) value = read.value;
        else pending = 1;
    }
    if (cpu.RaiseIoFaultOb(static_cast<int32_t>(address), kIoErrorOb, pending, kIoMaskRead) != 0) [[unlikely]]
        RecordIoAccessError(cpu, address, kEventIoErrorInputs, AreaWidthByte(width, Area::kP));
    return outcome;
}

// Steps after the bound check and the gate of a write. The output image
// follows a write that was done, or skipped while I/O is off, before the
// fault path: a fault unrelated to this access still leaves device and image
// alike. A write nobody took, or that failed, leaves the image.
template <Width width>
PeripheralOutcome WriteStep(CpuContext& cpu, uint32_t address, uint32_t value) {
    PeripheralOutcome outcome = PeripheralOutcome::NotPresent;
    bool written = true;
    if (!IoOff(cpu)) {
        outcome = Devices(cpu).Write(address, ByteCount(width), value);
        written = outcome == PeripheralOutcome::Done;
    }
    if (written) {
        const std::span<uint8_t> image = Window(AreaBytesOf<Area::kQ>(cpu), address, ByteCount(width));
        if (!image.empty()) StoreValue<width>(image.data(), value);
    }
    uint8_t pending = written ? 0 : 1;
    if (cpu.RaiseIoFaultOb(static_cast<int32_t>(address), kIoErrorOb, pending, kIoMaskWrite) != 0) [[unlikely]]
        RecordIoAccessError(cpu, address, kEventIoErrorOutputs, AreaWidthByte(width, Area::kP));
    return outcome;
}

// The system functions' byte services (CpuServices): the byte load's and
// transfer's steps at `address`.
bool ReadByteService(CpuContext& cpu, uint32_t address, uint8_t& value) {
    value = 0;
    if (!InPeripheralArea(address, Width::kByte)) [[unlikely]] {
        RaiseProgrammingError(cpu, address, AreaLengthError(Access::kRead, Width::kByte, Area::kP));
        return false;
    }
    uint32_t read = 0;
    const PeripheralOutcome outcome = ReadStep<Width::kByte>(cpu, address, read);
    value = static_cast<uint8_t>(read);
    return outcome == PeripheralOutcome::Done;
}

// Gated by the master control relay of the block that called the system
// function (the frame below its own), like that block's own transfers.
bool WriteByteService(CpuContext& cpu, uint32_t address, uint8_t value) {
    if (!InPeripheralArea(address, Width::kByte)) [[unlikely]] {
        RaiseProgrammingError(cpu, address, AreaLengthError(Access::kWrite, Width::kByte, Area::kP));
        return false;
    }
    const uint32_t caller = cpu.Depth() > 0 ? cpu.Depth() - 1 : 0;
    const uint8_t gated = McrAllowsWrite(cpu, cpu.FrameAt(caller)) ? value : 0;
    return WriteStep<Width::kByte>(cpu, address, gated) == PeripheralOutcome::Done;
}

}  // namespace

template <Width width>
void LoadPeripheral(CpuContext& cpu, uint32_t address) {
    if (!InPeripheralArea(address, width)) [[unlikely]] {
        RaiseProgrammingError(cpu, address, AreaLengthError(Access::kRead, width, Area::kP));
        return;
    }
    cpu.accu2 = cpu.accu1;
    ReadStep<width>(cpu, address, cpu.accu1);
}

template <Width width>
void TransferPeripheral(CpuContext& cpu, uint32_t address) {
    if (!InPeripheralArea(address, width)) [[unlikely]] {
        RaiseProgrammingError(cpu, address, AreaLengthError(Access::kWrite, width, Area::kP));
        return;
    }
    WriteStep<width>(cpu, address, McrAllowsWrite(cpu) ? cpu.accu1 : 0);
}

template void LoadPeripheral<Width::kByte>(CpuContext&, uint32_t);
template void LoadPeripheral<Width::kWord>(CpuContext&, uint32_t);
template void LoadPeripheral<Width::kDword>(CpuContext&, uint32_t);
template void TransferPeripheral<Width::kByte>(CpuContext&, uint32_t);
template void TransferPeripheral<Width::kWord>(CpuContext&, uint32_t);
template void TransferPeripheral<Width::kDword>(CpuContext&, uint32_t);

void InstallAreaCrossingLoads(DispatchTableBuilder& table) {
    InstallAreaCrossing<Access::kRead>(table);
    table.SetPeripheralByteServices(ReadByteService, nullptr);
}
void InstallAreaCrossingTransfers(DispatchTableBuilder& table) {
    InstallAreaCrossing<Access::kWrite>(table);
    table.SetPeripheralByteServices(nullptr, WriteByteService);
}

}  // namespace vanrix
