#pragma once
// What the tests of the area-crossing, register, constant and timer value
// forms add to the load and transfer rig: timer and counter words, an OB
// 121 that leaves a mark, and the I/O-off flag.
#include <cstdint>

#include "runtime/image/timer_interface.h"
#include "runtime/instructions/common/counter_words.h"
#include "testing/cpu/load_transfer_rig.h"

namespace vanrix::testing {

inline void SetTimerWord(FlowRig& r, uint32_t n, uint16_t word) { TimerInterface(r.h.image).Store(n, word, 0); }
inline void SetCounterWord(FlowRig& r, uint32_t n, uint16_t word) { CounterWords(r.h.image).Store(n, word); }

// OB 121 (or another OB): L 1, T MB `marker`, BE.
inline void MarkingOb(FlowRig& r, uint16_t ob, uint8_t marker) {
    r.Code(BLOCK_OB, ob, Mc7Encoder().L8(1).raw(static_cast<uint16_t>(0x0B00 | marker)).BE());
}

// After OB 1 stopped on the error of its instruction at code byte `code`:
// the fault record, the STOP entry, and before it the error's own entry
// (none for event 0, the local-data error).
inline void ExpectStoppedOn(LoadTransferRig& r, uint16_t eventId, const Recorded& recorded, uint16_t stopEvent,
                            uint16_t code) {
    EXPECT_EQ(r.Snapshot(), kFaultProgramming);
    EXPECT_EQ(r.Record(), recorded);
    EXPECT_EQ(r.Entry(0, 2), (Bytes{static_cast<uint8_t>(stopEvent >> 8), static_cast<uint8_t>(stopEvent)}));
    const auto address = static_cast<uint16_t>(recorded.errorAddress);
    if (eventId != 0) { EXPECT_EQ(r.Entry(1), ErrorEntry(eventId, recorded.areaWidth, address, 1, code)); }
    else { EXPECT_EQ(r.h.DiagCount(), 1u) << "the local-data error's only entry is its STOP event"; }
}

inline void SetIoOff(FlowRig& r, bool off) { r.h.image.Store(layout::kIoFlagWord, off ? 1u : 0u); }

// OB 1 (local data `obLocal`) entered by hand, then FC 1 of `fc` (local
// data `fcLocal`) pushed on it at instruction 0, so that single steps run
// in a block with a V area: OB 1's local data.
inline void EnterFc(FlowRig& r, uint16_t obLocal, const Mc7Encoder& fc, uint16_t fcLocal) {
    r.Enter(Mc7Encoder().BE(), obLocal);
    const EntryRef entry = r.Code(BLOCK_FC, 1, fc, fcLocal);
    const std::optional<ConstBlockView> block = r.h.image.Block(entry);
    if (!block || !r.cpu.PushFrame({block->Type(), block->Number(), fcLocal, entry, block->body}))
        throw std::runtime_error("FC 1 could not be entered");
}

}  // namespace vanrix::testing
