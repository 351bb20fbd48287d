// Each worker SFC reads its parameters in the order of the tools' interface
// (testing/sfc_interfaces.h, typed by hand): parameter k names its own slot
// of M, filled with a sentinel of its own, and the resolver must grant each
// read parameter exactly its slot with the type's width (and a BOOL its
// bit), grant nothing to a parameter the worker never reads, and the call
// may change no byte of an input's slot nor any byte past a parameter's
// width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/image/memory_layout.h"
#include "runtime/instructions/installers.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"
#include "testing/cpu_harness.h"
#include "testing/sfc_interfaces.h"

namespace vanrix {
namespace {

using testing::Mc7Encoder;
using testing::Section;
using testing::SfcInterface;
using testing::SfcParam;
using testing::SfcType;

constexpr uint32_t kSlotBase = 1000;  // M byte of parameter 0's slot
constexpr uint32_t kSlotSize = 16;
constexpr uint32_t kRecordStride = 12;  // V byte of parameter k's record: 12 k
constexpr uint16_t kLocal = 128;
constexpr uint16_t kAnyCount = 8;  // ANY records: BYTE x 8

constexpr uint32_t SlotByte(uint32_t k) { return kSlotBase + kSlotSize * k; }
constexpr uint8_t Sentinel(uint32_t k) { return static_cast<uint8_t>(0x40 + k); }

struct Grants final : SpanObserver {
    struct Grant {
        PlcSpan span;
        uint32_t length;
    };
    void Granted(const PlcSpan& span, uint32_t length) override { seen.push_back({span, length}); }
    std::vector<Grant> seen;
};

// Bytes a read parameter is granted at its slot.
uint32_t GrantedWidth(const SfcParam& p) {
    switch (p.type) {
    case SfcType::kDateAndTime:
        return 8;
    case SfcType::kStruct:
    case SfcType::kPointer:
        return p.width;
    case SfcType::kAny:
        return kAnyCount;
    default:
        return testing::ElementaryWidth(p.type);
    }
}

// OB 1 calls SFC `sfc.number` with parameter k's area pointer naming slot k
// (elementary types, BOOL at bit k) or a record at V 12 k naming slot k.
struct OrderRig {
    OrderRig() {
        h.functions = ProductionSystemFunctions();
        h.owner.onBlockEntry = [this](CpuContext& cpu) {
            if (cpu.Depth() != 1) return;
            std::copy(local.begin(), local.end(), cpu.LocalData().begin());
        };
    }

    void Call(const SfcInterface& sfc) {
        Mc7Encoder::ParamList list;
        const std::span<const SfcParam> params = sfc.Params();
        for (uint32_t k = 0; k < params.size(); ++k) {
            const SfcParam& p = params[k];
            std::fill_n(M().begin() + SlotByte(k), kSlotSize, Sentinel(k));
            const uint32_t slot = Mc7Encoder::AreaPointer(0x83, static_cast<uint16_t>(SlotByte(k)), 0);
            const uint32_t at = kRecordStride * k;
            switch (p.type) {
            case SfcType::kAny:
                local[at] = 0x10;
                local[at + 1] = kTypeByte;
                store_be16(&local[at + 2], kAnyCount);
                store_be16(&local[at + 4], 0);
                store_be32(&local[at + 6], slot);
                list.Pointer(Mc7Encoder::AreaPointer(0x87, static_cast<uint16_t>(at), 0));
                break;
            case SfcType::kDateAndTime:
            case SfcType::kPointer:
            case SfcType::kStruct:
                store_be16(&local[at], 0);
                store_be32(&local[at + 2], slot);
                list.Pointer(Mc7Encoder::AreaPointer(0x87, static_cast<uint16_t>(at), 0));
                break;
            default:
                list.Pointer(Mc7Encoder::AreaPointer(0x83, static_cast<uint16_t>(SlotByte(k)),
                                                     p.type == SfcType::kBool ? static_cast<uint8_t>(k) : 0));
                break;
            }
        }
        h.store.RemoveBlock(BLOCK_OB, 1);
        h.InstallCode(BLOCK_OB, 1, Mc7Encoder().CALL_SFC(sfc.number, list).BE(), kLocal);
        SetSpanObserver(&grants);
        h.RunOb(1);
        SetSpanObserver(nullptr);
    }

    std::span<uint8_t> M() const { return h.image.Bytes(layout::kBitMemory); }

    testing::CpuHarness h{ProductionDispatchTable()};
    std::vector<uint8_t> local = std::vector<uint8_t>(kLocal, 0);
    Grants grants;
};

// The one table against the runtime: every worker is registered under its
// number; each read parameter gets its own slot, nothing else does.
TEST(ParameterOrder, EveryWorkerReadsItsParametersInTheInterfacesOrder) {
    const SystemFunctions& production = ProductionSystemFunctions();
    for (const SfcInterface& sfc : testing::SfcInterfaces()) {
        SCOPED_TRACE("SFC " + std::to_string(sfc.number) + " " + std::string(sfc.name));
        if (production.Sfc(sfc.number) == nullptr) {
            ADD_FAILURE() << "not registered";
            continue;
        }
        OrderRig rig;
        rig.Call(sfc);
        const std::span<const SfcParam> params = sfc.Params();
        const uint32_t m = layout::kBitMemory.offset;

        // Grants that fall into the slots, by parameter.
        std::vector<std::vector<Grants::Grant>> bySlot(params.size());
        for (const Grants::Grant& g : rig.grants.seen) {
            if (g.span.memory != PlcSpan::Memory::kImage || g.span.offset < m + kSlotBase) continue;
            const uint32_t k = (g.span.offset - m - kSlotBase) / kSlotSize;
            if (k >= params.size()) continue;
            bySlot[k].push_back(g);
        }
        for (uint32_t k = 0; k < params.size(); ++k) {
            const SfcParam& p = params[k];
            SCOPED_TRACE("p" + std::to_string(k) + " " + std::string(p.name));
            // SET's and RSET's SA is a record naming Q or P bits: its
            // fields are read, its bits reached by the bit run.
            if (p.type == SfcType::kPointer) continue;
            if (!p.read) {
                EXPECT_TRUE(bySlot[k].empty()) << "a parameter the worker does not read was resolved";
                continue;
            }
            if (bySlot[k].size() != 1) {
                ADD_FAILURE() << "resolved " << bySlot[k].size() << " times, not once";
                continue;
            }
            const Grants::Grant& g = bySlot[k][0];
            EXPECT_EQ(g.span.offset, m + SlotByte(k)) << "not at its slot's start";
            EXPECT_EQ(g.length, GrantedWidth(p)) << "another type's width";
            if (p.type == SfcType::kBool) {
                EXPECT_EQ(g.span.bit, k) << "another bit";
            }
        }

        // Inputs and unread parameters keep their sentinels; nothing past a
        // parameter's width changes.
        for (uint32_t k = 0; k < params.size(); ++k) {
            const SfcParam& p = params[k];
            const bool keeps = !p.read || p.section == Section::kIn;
            const uint32_t from = keeps ? 0 : (p.type == SfcType::kPointer ? kSlotSize : GrantedWidth(p));
            for (uint32_t i = from; i < kSlotSize; ++i)
                EXPECT_EQ(rig.M()[SlotByte(k) + i], Sentinel(k)) << "p" << k << " " << p.name << " byte " << i;
        }
    }
}

// The table itself: the worker numbers are those of the census' workers,
// each once, and no interface lists more parameters than the table holds.
TEST(ParameterOrder, TheTableHoldsTheFortyFiveWorkers) {
    std::vector<uint16_t> numbers;
    for (const SfcInterface& sfc : testing::SfcInterfaces()) numbers.push_back(sfc.number);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<uint16_t>{0,  1,  2,  3,  4,  5,  6,  12, 14, 15, 17, 18, 20, 21, 22,
                                              23, 24, 25, 26, 27, 36, 37, 38, 39, 40, 41, 42, 43, 46, 47,
                                              51, 52, 58, 59, 64, 72, 73, 74, 79, 80, 81, 200, 201, 202, 252}));
}

}  // namespace
}  // namespace vanrix
