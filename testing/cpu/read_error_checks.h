#pragma once
// How a bit read's error ended, checked as the rows of the timer, counter
// and area-pointer tests state it: the fault record (the event id is read
// from the entry, which takes it), the entry, OB 121 or the STOP path, or
// only the register bit of a masked error.
#include <gtest/gtest.h>

#include <cstdint>

#include "testing/cpu/contact_rig.h"

namespace vanrix::testing {

struct ReadError {
    uint16_t eventId = 0;  // 0: the local-data error, which makes no entry
    uint8_t areaWidth = 0;
    uint32_t errorAddress = 0;
    uint16_t stopEventId = 0;
};

inline constexpr ReadError kLocalDataReadError{0, 0, 0, 0x4576};

// The entry's block-type byte of the running block: OB 0x88, FC 0x8C.
inline constexpr uint8_t kObEntryByte = 0x88;
inline constexpr uint8_t kFcEntryByte = 0x8C;

// After one step of the instruction at code word `ip` of block 1 that ran
// into `e`.
inline void ExpectRecorded(ContactRig& r, const ReadError& e, uint32_t ip, bool withOb121,
                           uint8_t blockByte = kObEntryByte) {
    EXPECT_EQ(r.Fault(), (FaultBytes{0, e.areaWidth, e.errorAddress, e.stopEventId, 2 * ip}));
    if (e.eventId != 0) {
        EXPECT_EQ(r.h.DiagCount(), 1u);
        Bytes entry = ErrorEntry(e.eventId, e.areaWidth, static_cast<uint16_t>(e.errorAddress), 1,
                                 static_cast<uint16_t>(2 * ip));
        entry[4] = blockByte;
        EXPECT_EQ(r.Entry(0), entry);
    } else {
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
    EXPECT_EQ(r.Ob121Ran(), withOb121);
    EXPECT_EQ(r.Stopped(), !withOb121);
    EXPECT_EQ(r.cpu.FaultFlags(), withOb121 ? 0u : kFaultProgramming);
    if (!withOb121) { EXPECT_TRUE(r.ImagesCleared()); }
    EXPECT_EQ(r.cpu.progErrorRegister, 0u);
}

// After a masked error: the register bit and nothing else.
inline void ExpectMasked(ContactRig& r, uint32_t bit) {
    EXPECT_EQ(r.Fault(), FaultBytes{});
    EXPECT_EQ(r.h.DiagCount(), 0u);
    EXPECT_FALSE(r.Ob121Ran());
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.cpu.FaultFlags(), 0u);
    EXPECT_EQ(r.cpu.progErrorRegister, bit);
}

// After a read without error.
inline void ExpectNoError(ContactRig& r) {
    EXPECT_EQ(r.Fault(), FaultBytes{});
    EXPECT_EQ(r.h.DiagCount(), 0u);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.cpu.progErrorRegister, 0u);
}

}  // namespace vanrix::testing
