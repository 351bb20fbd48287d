/*
 * Builds OB 1 programs for the system-function benchmarks: `InstallSysfuncWorkload` repeats one
 * SFC or SFB call `copies` times, and `InstallEveryBlockCall` calls every registered block once.
 * Both lay out the calls' ANY and POINTER records in a 200-byte local buffer, and `PresetLocal`
 * copies that buffer into OB 1's local data each time OB 1 starts. The parameter lists can
 * therefore point at V addresses and find the same records on every cycle, even if a block
 * overwrote them in the one before. Each installer sets `h.functions` to the production system
 * functions before it builds its calls.
 */
#include "testing/sysfunc_workload.h"

#include <vector>

#include "platform/byte_order.h"
#include "runtime/sysfunc/registrar.h"
#include "testing/block_builder.h"
#include "testing/sfc_interfaces.h"

namespace vanrix::testing {
namespace {

constexpr uint8_t kM = 0x83, kV = 0x87;
constexpr uint8_t kByteType = 0x02;
constexpr uint16_t kLocal = 200;
constexpr uint16_t kInstanceDb = 40;

// Area pointer at bit 0 of `byte`; the byte address is cut to 16 bits, so callers keep it below
// 65536.
uint32_t P(uint8_t area, uint32_t byte) { return Mc7Encoder::AreaPointer(area, static_cast<uint16_t>(byte), 0); }

// Writes a 10-byte ANY record at `at`: two header bytes, the count as a big-endian word, a zero
// word, then the 32-bit pointer. For example, `StoreAny(local, 10, 8, P(kM, 200))` fills bytes 10
// to 19, so records placed 10 apart never overlap.
void StoreAny(std::vector<uint8_t>& l, uint32_t at, uint16_t count, uint32_t pointer) {
    l[at] = 0x10;
    l[at + 1] = kByteType;
    store_be16(&l[at + 2], count);
    store_be16(&l[at + 4], 0);
    store_be32(&l[at + 6], pointer);
}
// A 6-byte POINTER record (a zero word, then the area pointer), which is why POINTER records sit 6
// bytes apart below.
void StorePointer(std::vector<uint8_t>& l, uint32_t at, uint32_t pointer) {
    store_be16(&l[at], 0);
    store_be32(&l[at + 2], pointer);
}

// OB 1's local data are `records` at every start of OB 1.
void PresetLocal(CpuHarness& h, std::vector<uint8_t> records) {
    h.owner.onBlockEntry = [records = std::move(records)](CpuContext& cpu) {
        // Only OB 1 itself (depth 1) is preset; blocks it calls keep their own local data.
        if (cpu.Depth() != 1) return;
        const std::span<uint8_t> l = cpu.LocalData();
        // Copies no more than fits: a shorter local area gets a truncated copy, and a longer one
        // keeps its bytes past the records.
        std::copy_n(records.begin(), std::min(records.size(), l.size()), l.begin());
    };
}

}  // namespace

void InstallSysfuncWorkload(CpuHarness& h, SysfuncWorkload workload, uint32_t copies) {
    h.functions = ProductionSystemFunctions();
    std::vector<uint8_t> local(kLocal, 0);
    Mc7Encoder ob1;
    switch (workload) {
    case SysfuncWorkload::kBlockMove8: {
        StoreAny(local, 0, 8, P(kM, 100));
        StoreAny(local, 10, 8, P(kM, 200));
        // The three pointers are the ANY at V 0 (8 bytes from M 100), M 30, and the ANY at V 10 (8
        // bytes to M 200).
        const Mc7Encoder::ParamList params = Mc7Encoder::ParamList().Pointer(P(kV, 0)).Pointer(P(kM, 30)).Pointer(P(kV, 10));
        for (uint32_t i = 0; i < copies; ++i) ob1.CALL_SFC(20, params);
        break;
    }
    case SysfuncWorkload::kTon: {
        // IN 1, PT 500 ms: the tick stands, so every call finds it running.
        std::vector<uint8_t> instance(22, 0);
        // Byte 0 set and 500 in the big-endian dword at byte 2 give the running instance that the
        // header describes; the other bytes of the 22 stay zero.
        instance[0] = 1;
        store_be32(&instance[2], 500);
        h.Install(BLOCK_DB, kInstanceDb, DbBuilder(kInstanceDb).Data(instance).Build());
        // `UC_SFB` passes no parameter list, so DB 40 is opened as the instance DB and AR2 is
        // loaded once here, before every copy.
        ob1.OPN_DI(kInstanceDb).LAR2_P(0x84000000);
        for (uint32_t i = 0; i < copies; ++i) ob1.UC_SFB(4);
        break;
    }
    case SysfuncWorkload::kReadClock: {
        StorePointer(local, 20, P(kM, 44));
        const Mc7Encoder::ParamList params = Mc7Encoder::ParamList().Pointer(P(kM, 30)).Pointer(P(kV, 20));
        for (uint32_t i = 0; i < copies; ++i) ob1.CALL_SFC(1, params);
        break;
    }
    case SysfuncWorkload::kReadStatus0011: {
        // These bit memory bytes are written once, at install time, not on each start as the local
        // records are.
        h.image.Bytes(layout::kBitMemory)[20] = 1;  // REQ
        store_be16(&h.image.Bytes(layout::kBitMemory)[22], 0x0011);
        // The 84-byte ANY fills V 0 to 9 and the POINTER fills V 20 to 25, so the two records do
        // not overlap.
        StoreAny(local, 0, 84, P(kM, 100));
        StorePointer(local, 20, P(kM, 44));
        const Mc7Encoder::ParamList params = Mc7Encoder::ParamList()
                                                 .Pointer(P(kM, 20))
                                                 .Pointer(P(kM, 22))
                                                 .Pointer(P(kM, 24))
                                                 .Pointer(P(kM, 30))
                                                 .Pointer(P(kM, 40))
                                                 .Pointer(P(kV, 20))
                                                 .Pointer(P(kV, 0));
        for (uint32_t i = 0; i < copies; ++i) ob1.CALL_SFC(51, params);
        break;
    }
    }
    // With `copies` 0 the block holds only its setup and `BE`, which is the baseline.
    ob1.BE();
    PresetLocal(h, std::move(local));
    // The local size passed here equals the buffer's 200 bytes, so `PresetLocal` copies the whole
    // buffer.
    h.InstallCode(BLOCK_OB, 1, ob1, kLocal);
}

void InstallEveryBlockCall(CpuHarness& h) {
    h.functions = ProductionSystemFunctions();
    // Parameter k: its cleared slot at M 1000 + 16 k, a POINTER record to it
    // at V 6 k, an ANY record of 8 bytes to it at V 100 + 10 k.
    constexpr uint32_t kSlots = 1000, kPointers = 0, kAnys = 100;
    std::vector<uint8_t> local(kLocal, 0);
    // Parameter k = 2, for example, gets slot M 1032, its POINTER at V 12 and its ANY at V 120.
    // The last ANY ends at V 100 + 10 k + 10, so the buffer holds the records only while
    // `kMaxParams` is at most 10.
    for (uint32_t k = 0; k < SfcInterface::kMaxParams; ++k) {
        StorePointer(local, kPointers + 6 * k, P(kM, kSlots + 16 * k));
        StoreAny(local, kAnys + 10 * k, 8, P(kM, kSlots + 16 * k));
    }
    Mc7Encoder ob1;
    // Marks each SFC that has an interface, including STP, so the later loop calls only the
    // registered SFCs that lack one, and never STP.
    std::vector<bool> described(SystemFunctions::kSfcSlots, false);
    for (const SfcInterface& sfc : SfcInterfaces()) {
        described[sfc.number] = true;
        if (sfc.number == 46) continue;  // STP
        Mc7Encoder::ParamList list;
        const std::span<const SfcParam> params = sfc.Params();
        for (uint32_t k = 0; k < params.size(); ++k) {
            // The parameter's type picks what is passed: ANY parameters get the ANY record,
            // date-and-time, pointer and struct parameters get the POINTER record, and any other
            // type gets its M slot directly.
            switch (params[k].type) {
            case SfcType::kAny:
                list.Pointer(P(kV, kAnys + 10 * k));
                break;
            case SfcType::kDateAndTime:
            case SfcType::kPointer:
            case SfcType::kStruct:
                list.Pointer(P(kV, kPointers + 6 * k));
                break;
            default:
                list.Pointer(P(kM, kSlots + 16 * k));
                break;
            }
        }
        ob1.CALL_SFC(sfc.number, list);
    }
    // Calls these with no parameter list.
    for (uint32_t n = 0; n < SystemFunctions::kSfcSlots; ++n)
        if (!described[n] && h.functions.Sfc(n) != nullptr) ob1.UC_SFC(static_cast<uint16_t>(n));
    // Every SFB call shares this one zeroed 64-byte instance, opened with AR2 loaded once before
    // the loop.
    h.Install(BLOCK_DB, kInstanceDb, DbBuilder(kInstanceDb).Data(std::vector<uint8_t>(64, 0)).Build());
    ob1.OPN_DI(kInstanceDb).LAR2_P(0x84000000);
    for (uint32_t n = 0; n < SystemFunctions::kSfbSlots; ++n)
        if (h.functions.Sfb(n) != nullptr) ob1.UC_SFB(static_cast<uint16_t>(n));
    ob1.BE();
    PresetLocal(h, std::move(local));
    h.InstallCode(BLOCK_OB, 1, ob1, kLocal);
}

}  // namespace vanrix::testing
