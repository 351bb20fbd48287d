#pragma once
// The fixture of the load and transfer tests: the call tests' rig (the
// production table, single steps of a block entered by hand) with the PLC
// areas by name, data blocks with and without write protection, OB 121 and
// the fault record as the image holds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "testing/cpu/flow_rig.h"
#include "testing/cpu_presets.h"
#include "testing/mc7_operands.h"

namespace vanrix::testing {

// The image's fault record; its event id is cleared once the entry is made,
// so the event is read from the entry.
struct Recorded {
    uint32_t errorAddress = 0;
    uint8_t areaWidth = 0;
    uint16_t stopEventId = 0;
    friend bool operator==(const Recorded&, const Recorded&) = default;
};

inline void PrintTo(const Recorded& r, std::ostream* os) {
    *os << "{address " << r.errorAddress << ", area/width 0x" << std::hex << int{r.areaWidth} << ", stop 0x"
        << r.stopEventId << std::dec << "}";
}

// The first 12 bytes of a diagnostic entry of the error path in OB 1:
// event, priority 1, OB byte 121, 0x88 and the area/width byte, the error
// address, the block number, the instruction's byte address.
inline Bytes ErrorEntry(uint16_t eventId, uint8_t areaWidth, uint16_t address, uint16_t block, uint16_t code) {
    return {static_cast<uint8_t>(eventId >> 8), static_cast<uint8_t>(eventId), 0x01, 0x79, 0x88, areaWidth,
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), static_cast<uint8_t>(block >> 8),
            static_cast<uint8_t>(block), static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
}

// Bytes [from, from + n) of an area.
inline Bytes At(std::span<const uint8_t> area, uint32_t from, uint32_t n) {
    const std::span<const uint8_t> part = area.subspan(from, n);
    return {part.begin(), part.end()};
}

class LoadTransferRig : public FlowRig {
public:
    std::span<uint8_t> Inputs() const { return h.image.Area(ImageArea::Inputs); }
    std::span<uint8_t> Outputs() const { return h.image.Area(ImageArea::Outputs); }
    std::span<uint8_t> Bits() const { return h.image.Area(ImageArea::BitMemory); }
    std::span<uint8_t> Local() { return cpu.LocalData(); }
    // The data of DB n as the image holds it; empty when not loaded.
    std::span<uint8_t> DbData(uint16_t n) const {
        const std::optional<BlockView> block = h.image.WritableBlock(DbEntry(n));
        return block ? block->body : std::span<uint8_t>{};
    }
    EntryRef ProtectedDb(uint16_t number, Bytes data) {
        DbBuilder b(number);
        b.Data(std::move(data)).WriteProtected(true);
        return h.Install(BLOCK_DB, number, b.Build());
    }
    // OB 121 that marks its run: L 1, T MB 100, BE (28 01 0B 64 65 00).
    void WithOb121() { Code(BLOCK_OB, 121, Mc7Encoder().raw(0x2801).T(mc7::MB(100)).BE()); }
    bool Ob121Ran() const { return Bits()[100] == 1; }

    Recorded Record() const {
        return {h.image.Load(layout::kFaultErrorAddress), h.image.Load(layout::kFaultAreaWidth),
                load_be16(h.image.Bytes(layout::kFaultStopEventId).data())};
    }
    uint32_t Snapshot() const { return h.image.Load(layout::kSnapshotMarker); }
    // Runs the whole OB 1 as the cycle does, with `preset` and then `more`
    // (local data, say) at its start.
    int Run(const CpuPreset& preset = {}, std::function<void(CpuContext&)> more = nullptr) {
        h.owner.onBlockEntry = [preset, more](CpuContext& c) {
            if (c.Depth() != 1) return;
            ApplyPreset(c, preset);
            if (more) more(c);
        };
        return h.RunOb(1);
    }
};

}  // namespace vanrix::testing
