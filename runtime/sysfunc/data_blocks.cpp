// Data blocks made and removed by the user program (CREAT_DB, DEL_DB,
// TEST_DB) and the compression it asks for (COMPRESS). The block store does
// the work under its own locks; these functions only translate its answers
// into the programs' codes.
#include "platform/byte_order.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"
#include "runtime/tasks/task_table.h"

namespace vanrix {
namespace {

constexpr uint16_t kBadNumber = 0x80A1;
constexpr uint16_t kBadLength = 0x80A2;
constexpr uint16_t kNotLoaded = 0x80B1;  // DEL_DB, TEST_DB; CREAT_DB: no free number
constexpr uint16_t kNoMemory = 0x80B2;
constexpr uint16_t kBusy = 0x8091;
constexpr uint32_t kDbNumbers = 8192;
// The data length as the DB header stores it.
constexpr uint32_t kHeaderDataLength = 34;

constexpr ParamSpec kWord{ParamKind::kElementary, 2};
constexpr ParamSpec kBool{ParamKind::kElementary, 1};

uint16_t CreateCode(int32_t result) {
    switch (result) {
    case 0: return 0;
    case BlockStore::kNoFreeDb: return kNotLoaded;
    case BlockStore::kBlockStoreBusy: return kBusy;
    case BlockStore::kDbBadNumber: return kBadNumber;
    default: return kNoMemory;
    }
}

// SFC 22: LOW_LIMIT, UP_LIMIT, COUNT, RET_VAL, DB_NUMBER.
int32_t CreateDb(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kWord, kWord, kWord, kWord, kWord};
    Resolved p[5];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 3); status != 0) return status;
    const uint16_t low = ReadWord(call, p[0].span);
    const uint16_t high = ReadWord(call, p[1].span);
    const uint16_t count = ReadWord(call, p[2].span);
    uint16_t code = 0;
    uint32_t number = 0;
    if (count == 0 || (count & 1) != 0) {
        code = kBadLength;
    } else if (low == 0 || high >= kDbNumbers || low > high) {
        code = kBadNumber;
    } else {
        // Searched and created under the store's allocation lock, so two
        // tasks never get the same number.
        const BlockStore::CreatedDb created = call.Cpu().Store().CreateFirstFreeDb(low, high, count);
        code = CreateCode(created.result);
        number = created.number;
    }
    WriteWord(call, p[3].span, code);
    WriteWord(call, p[4].span, code == 0 ? static_cast<uint16_t>(number) : 0);
    return 0;
}

// SFC 23: DB_NUMBER, RET_VAL.
int32_t DeleteDb(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kWord, kWord};
    Resolved p[2];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 1); status != 0) return status;
    const uint16_t number = ReadWord(call, p[0].span);
    uint16_t code = kBadNumber;
    if (number != 0 && number < kDbNumbers) {
        const int32_t result = call.Cpu().Store().DeleteDb(number);
        code = result == 0 ? 0 : result == BlockStore::kBlockStoreBusy ? kBusy : kNotLoaded;
    }
    WriteWord(call, p[1].span, code);
    return 0;
}

// SFC 24: DB_NUMBER, RET_VAL, DB_LENGTH, WRITE_PROT.
int32_t TestDb(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kWord, kWord, kWord, kBool};
    Resolved p[4];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 1); status != 0) return status;
    const uint16_t number = ReadWord(call, p[0].span);
    uint16_t code = kBadNumber;
    uint16_t length = 0;
    bool protectedDb = false;
    if (number != 0 && number < kDbNumbers) {
        CpuContext& cpu = call.Cpu();
        const auto db = cpu.Image().Block(cpu.Store().LookupBlock(BLOCK_DB, number));
        if (!db || db->header.size() < kHeaderDataLength + 2) {
            code = kNotLoaded;
        } else {
            code = 0;
            length = load_be16(db->header.data() + kHeaderDataLength);
            // The protection the transfers into the DB honour.
            protectedDb = db->WriteProtected();
        }
    }
    WriteWord(call, p[1].span, code);
    WriteWord(call, p[2].span, length);
    WriteBit(call, p[3].span, protectedDb);
    return 0;
}

// Only OB1's control point serves the compression flags, so a request from
// any task goes to OB1's context; without a task table (a context on its
// own) the caller's.
CpuContext& CompressionOwner(CpuContext& caller) {
    if (const TaskTable* tasks = CurrentTaskTable()) {
        if (const ObTask* ob1 = tasks->Get(1); ob1 != nullptr && ob1->Context() != nullptr) return *ob1->Context();
    }
    return caller;
}

// SFC 25: RET_VAL, BUSY, DONE. Called each cycle until DONE.
int32_t Compress(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {kWord, kBool, kBool};
    Resolved p[3];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 0); status != 0) return status;
    CpuContext& owner = CompressionOwner(call.Cpu());
    const uint32_t flags = owner.GetEventFlags();
    if ((flags & kEventCompress) != 0) {
        // A compression asked for elsewhere is running first.
        WriteBit(call, p[1].span, true);
        WriteBit(call, p[2].span, false);
        WriteWord(call, p[0].span, kBusy);
    } else if ((flags & kEventCompressReport) != 0) {
        WriteBit(call, p[1].span, true);
        WriteBit(call, p[2].span, false);
    } else if ((flags & kEventCompressDone) == 0) {
        owner.SetEventFlags(kEventCompressReport);
    } else {
        WriteBit(call, p[1].span, false);
        WriteBit(call, p[2].span, true);
        owner.ClearEventFlags(kEventCompressDone);
    }
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {22, CreateDb, "CREAT_DB"},
    {23, DeleteDb, "DEL_DB"},
    {24, TestDb, "TEST_DB"},
    {25, Compress, "COMPRESS"},
};

}  // namespace

constinit const SystemFunctionGroup kDataBlockGroup{"data blocks", kSfcs, {}};

}  // namespace vanrix
