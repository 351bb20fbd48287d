// The peripheral and fieldbus SFCs: consistent data of a fieldbus slave
// (DPRD_DAT, DPWR_DAT) through the boards' range accesses, peripheral bytes
// one by one (I_GET, I_PUT), and fixed answers where the runtime has no
// such service (D_ACT_DP, WR_REC, RD_REC, I_ABORT).
#include <algorithm>
#include <cstring>

#include "runtime/instructions/common/peripheral_io.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

constexpr uint16_t kNoJob = 0x7000;
constexpr uint16_t kNoRecordService = 0x8090;
constexpr uint16_t kNoSlave = 0x8093;
constexpr uint8_t kReadId = 0x54;
constexpr uint8_t kWriteId = 0x55;
constexpr uint32_t kImageBytes = layout::kInputs.size;

constexpr ParamSpec kBool{ParamKind::kElementary, 1};
constexpr ParamSpec kByte{ParamKind::kElementary, 1};
constexpr ParamSpec kWord{ParamKind::kElementary, 2};
constexpr ParamSpec kAny{ParamKind::kAny, 0};
constexpr ParamSpec kUnread{ParamKind::kNotRead, 0};

PeripheralIo& Devices(CpuContext& cpu) {
    PeripheralIo* io = cpu.Peripherals();
    return io != nullptr ? *io : NoPeripherals();
}

// SFC 12: REQ, MODE, LADDR, RET_VAL, BUSY.
int32_t ActivateSlave(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kBool, kByte, kWord, kWord, kBool};
    Resolved p[5];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 3); status != 0) return status;
    WriteBit(call, p[4].span, false);
    WriteWord(call, p[3].span, ReadBit(call, p[0].span) ? kNoSlave : kNoJob);
    return 0;
}

// The consistent data of a slave: with boards, only a board whose window
// holds the whole range takes it; without any, the process image alone.
// `toBoard`: DPWR_DAT (RECORD to the outputs), else DPRD_DAT.
int32_t SlaveData(SfcCall& call, uint32_t laddrAt, uint32_t recordAt, uint32_t retValAt, bool toBoard) {
    ParamSpec specs[3];
    specs[laddrAt] = kWord;
    specs[recordAt] = kAny;
    specs[retValAt] = kWord;
    Resolved p[3];
    int32_t status = ResolveParameters(call, specs, p, retValAt);
    const uint32_t laddr = ReadWord(call, p[laddrAt].span);
    const uint32_t n = p[recordAt].length;
    // The copy into the process image must stay inside it.
    if (status == 0 && laddr + n > kImageBytes) {
        WriteWord(call, p[retValAt].span, 0xFFFF);
        status = kParamFailed;
    }
    if (status != 0) return status;
    const std::span<uint8_t> record = Bytes(call, p[recordAt].span, n);
    if (n != 0 && record.empty()) return kParamFailed;
    PeripheralIo& io = Devices(call.Cpu());
    if (io.DeviceCount() > 0) {
        const PeripheralOutcome outcome = toBoard ? io.WriteRange(laddr, record) : io.ReadRange(laddr, record);
        if (outcome != PeripheralOutcome::Done) {
            WriteWord(call, p[retValAt].span, kNoSlave);
            return 0;
        }
    }
    const std::span<uint8_t> image = call.Cpu().Image().Bytes(toBoard ? layout::kOutputs : layout::kInputs);
    if (n != 0) std::memmove(image.data() + laddr, record.data(), n);
    WriteWord(call, p[retValAt].span, 0);
    return 0;
}

// SFC 14: LADDR, RET_VAL, RECORD.
int32_t ReadSlaveData(SfcCall& call) { return SlaveData(call, 0, 2, 1, false); }
// SFC 15: LADDR, RECORD, RET_VAL.
int32_t WriteSlaveData(SfcCall& call) { return SlaveData(call, 0, 1, 2, true); }

// SFC 58: REQ, IOID, LADDR, RECNUM, RECORD, RET_VAL, BUSY. No data records.
int32_t WriteRecord(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kBool, kByte, kWord, kByte, kAny, kWord, kBool};
    Resolved p[7];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 5); status != 0) return status;
    WriteWord(call, p[5].span, kNoRecordService);
    return 0;
}

// SFC 59: REQ, IOID, LADDR, RECNUM, RET_VAL, BUSY, RECORD.
int32_t ReadRecord(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kBool, kByte, kWord, kByte, kWord, kBool, kAny};
    Resolved p[7];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 4); status != 0) return status;
    WriteWord(call, p[4].span, kNoRecordService);
    return 0;
}

// The peripheral address of VAR_ADDR: its byte address taken in area P,
// whatever area the record names.
uint32_t PeripheralStart(const SfcCall& call, uint32_t k) {
    return DecodeAreaPointer(ReadAnyFields(call, k).pointer).byte;
}

// An access error may stop the CPU; the rest of the run is left then.
bool Stopping(const SfcCall& call) { return (call.Cpu().RunFlags() & RUN_STOP_REQUEST) != 0; }

// SFC 72: REQ, CONT, IOID, LADDR, VAR_ADDR, RET_VAL, BUSY, RD.
int32_t GetPeripheral(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kBool, kUnread, kByte, kUnread, kAny, kWord, kBool, kAny};
    Resolved p[8];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 5); status != 0) return status;
    uint16_t code = 0;
    if (ReadBit(call, p[0].span)) {
        if (ReadByte(call, p[2].span) == kReadId) {
            const uint32_t count = std::min(p[7].length, p[4].length);
            const uint32_t start = PeripheralStart(call, 4);
            const std::span<uint8_t> rd = Bytes(call, p[7].span, count);
            for (uint32_t k = 0; k < rd.size() && !Stopping(call); ++k)
                call.Services().ReadPeripheralByte(start + k, rd[k]);
            code = static_cast<uint16_t>(count);
        } else {
            code = kNoRecordService;
        }
    }
    WriteWord(call, p[5].span, code);
    WriteBit(call, p[6].span, false);
    return 0;
}

// SFC 73: REQ, CONT, IOID, LADDR, VAR_ADDR, SD, RET_VAL, BUSY.
int32_t PutPeripheral(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kBool, kUnread, kByte, kUnread, kAny, kAny, kWord, kBool};
    Resolved p[8];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 6); status != 0) return status;
    uint16_t code = 0;
    if (ReadBit(call, p[0].span)) {
        if (ReadByte(call, p[2].span) == kWriteId) {
            const uint32_t count = std::min(p[5].length, p[4].length);
            const uint32_t start = PeripheralStart(call, 4);
            const std::span<uint8_t> sd = Bytes(call, p[5].span, count);
            for (uint32_t k = 0; k < sd.size() && !Stopping(call); ++k)
                call.Services().WritePeripheralByte(start + k, sd[k]);
            code = static_cast<uint16_t>(count);
        } else {
            code = kNoRecordService;
        }
    }
    WriteWord(call, p[6].span, code);
    WriteBit(call, p[7].span, false);
    return 0;
}

// SFC 74: REQ, IOID, LADDR, RET_VAL, BUSY. No job outlives its call.
int32_t AbortPeripheral(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kBool, kByte, kUnread, kWord, kBool};
    Resolved p[5];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 3); status != 0) return status;
    uint16_t code = 0;
    if (ReadBit(call, p[0].span)) {
        const uint8_t id = ReadByte(call, p[1].span);
        code = id == kReadId || id == kWriteId ? 0 : kNoRecordService;
    }
    WriteWord(call, p[3].span, code);
    WriteBit(call, p[4].span, false);
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {12, ActivateSlave, "D_ACT_DP"}, {14, ReadSlaveData, "DPRD_DAT"}, {15, WriteSlaveData, "DPWR_DAT"},
    {58, WriteRecord, "WR_REC"},     {59, ReadRecord, "RD_REC"},      {72, GetPeripheral, "I_GET"},
    {73, PutPeripheral, "I_PUT"},    {74, AbortPeripheral, "I_ABORT"},
};

}  // namespace

constinit const SystemFunctionGroup kPeripheralGroup{"peripheral", kSfcs, {}};

}  // namespace vanrix
