#pragma once
// One context with the runtime's system functions: OB 1 calls one SFC with
// an encoder-built parameter list, its local data preset with the POINTER
// and ANY records the parameters name in V, and keeps the BR after the call
// in M 255.7.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/instructions/installers.h"
#include "runtime/sysfunc/registrar.h"
#include "testing/cpu_harness.h"
#include "testing/mc7_operands.h"

namespace vanrix::testing {

class SfcRig {
public:
    static constexpr uint16_t kLocalSize = 64;
    static constexpr uint16_t kBrByte = 255;

    SfcRig() {
        RegisterSystemFunctions(ProductionGroups(), h.functions);
        h.owner.onBlockEntry = [this](CpuContext& cpu) {
            if (entered_) return;
            entered_ = true;
            const std::span<uint8_t> l = cpu.LocalData();
            std::copy_n(local.begin(), std::min(local.size(), l.size()), l.begin());
            if (atEntry) atEntry(cpu);
        };
    }

    static constexpr uint32_t P(uint8_t area, uint16_t byte, uint8_t bit = 0) {
        return Mc7Encoder::AreaPointer(area, byte, bit);
    }
    // An ANY record at L byte `at` (V of the SFC).
    void Any(uint32_t at, uint8_t type, uint16_t count, uint16_t db, uint32_t pointer) {
        local[at] = 0x10;
        local[at + 1] = type;
        store_be16(&local[at + 2], count);
        store_be16(&local[at + 4], db);
        store_be32(&local[at + 6], pointer);
    }
    // A POINTER record at L byte `at`.
    void Pointer(uint32_t at, uint16_t db, uint32_t pointer) {
        store_be16(&local[at], db);
        store_be32(&local[at + 2], pointer);
    }

    // OB 1: CALL SFC n with `params`, then A BR, = M 255.7. The BR.
    bool Call(uint16_t n, const Mc7Encoder::ParamList& params) {
        Mc7Encoder ob1;
        ob1.CALL_SFC(n, params).A(Mc7Encoder::Condition::BR).ASSIGN(mc7::M(kBrByte, 7)).BE();
        h.store.RemoveBlock(BLOCK_OB, 1);
        h.InstallCode(BLOCK_OB, 1, ob1, kLocalSize);
        entered_ = false;
        h.RunOb(1);
        return (M()[kBrByte] & 0x80) != 0;
    }

    std::span<uint8_t> M() const { return h.image.Bytes(layout::kBitMemory); }
    std::span<uint8_t> Q() const { return h.image.Bytes(layout::kOutputs); }
    std::span<uint8_t> I() const { return h.image.Bytes(layout::kInputs); }
    uint16_t MW(uint32_t at) const { return load_be16(&M()[at]); }
    // The data of DB `number`; empty when it is not loaded.
    std::span<uint8_t> Db(uint16_t number) const {
        const auto b = h.image.WritableBlock(h.store.LookupBlock(BLOCK_DB, number));
        return b ? b->body : std::span<uint8_t>{};
    }

    CpuHarness h{ProductionDispatchTable()};
    std::vector<uint8_t> local = std::vector<uint8_t>(kLocalSize, 0);
    // Runs as OB 1 starts, after its local data are preset (masks, registers).
    std::function<void(CpuContext&)> atEntry;

private:
    bool entered_ = false;
};

}  // namespace vanrix::testing
