// The peripheral area through area pointers: the P functions against fake
// devices (byte order, the window rule, the output image mirror, I/O off)
// and the I/O access error (OB 122 before the record, STOP with 16#4563,
// the access-error mask).
#include <gtest/gtest.h>

#include <vector>

#include "runtime/instructions/load_transfer/area_crossing.h"
#include "testing/fake_peripherals.h"
#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::ErrorEntry;
using testing::FakePeripherals;
using testing::kMcrGating;
using testing::LoadTransferRig;
using testing::MarkingOb;
using testing::Mc7Encoder;
using testing::SetIoOff;
using namespace testing::mc7;

// A rig whose context has the fake devices, stepping one P function at a
// time in an entered OB 1.
class PeripheralRig : public LoadTransferRig {
public:
    // The entered OB 1 holds only BE, so the P functions can be called directly against a live
    // context. The accumulators get distinct patterns so a push or an untouched register shows.
    PeripheralRig() {
        cpu.SetPeripherals(&devices);
        Enter(Mc7Encoder().BE());
        cpu.accu1 = 0xA1A1A1A1;
        cpu.accu2 = 0xA2A2A2A2;
    }
    // `from` is an offset into device d's byte buffer, not a peripheral address. For a device
    // added at 100, offset 0 is address 100.
    Bytes Device(size_t d, size_t from, size_t n) const {
        const Bytes& b = devices.devices[d].bytes;
        return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + n));
    }
    // Unlike Device, this takes a peripheral address, because the output image is indexed by
    // address.
    Bytes Image(uint32_t from, uint32_t n) const {
        const std::span<uint8_t> q = Outputs().subspan(from, n);
        return Bytes(q.begin(), q.end());
    }

    FakePeripherals devices;
};

// Device bytes 12 34 56 78 at 100 to 103. A word at 101 reads 101 and 102 high byte first, giving
// 0x3456. A byte is zero-extended into ACCU1 and each load pushes the old ACCU1 into ACCU2.
TEST(PeripheralAccess, ValuesAreBigEndianAndZeroExtended) {
    PeripheralRig r;
    r.devices.Add(100, {0x12, 0x34, 0x56, 0x78});
    struct Case {
        AreaAccess load;
        uint32_t address;
        uint32_t accu1;
    };
    const Case cases[] = {
        {LoadPeripheral<Width::kByte>, 100, 0x12},
        {LoadPeripheral<Width::kByte>, 103, 0x78},
        {LoadPeripheral<Width::kWord>, 101, 0x3456},
        {LoadPeripheral<Width::kDword>, 100, 0x12345678},
    };
    // ACCU1 is reset on every row so ACCU2 must show 0xA1A1A1A1 after the push.
    for (const Case& c : cases) {
        r.cpu.accu1 = 0xA1A1A1A1;
        c.load(r.cpu, c.address);
        EXPECT_EQ(r.cpu.accu1, c.accu1);
        EXPECT_EQ(r.cpu.accu2, 0xA1A1A1A1u);
    }
    // The transfers overlap. The double word writes CA FE BA BE to 100 to 103, the word at 101
    // writes the low word BA BE to 101 and 102, and the byte at 100 writes BE, so the result is BE
    // BA BE BE.
    r.cpu.accu1 = 0xCAFEBABE;
    TransferPeripheral<Width::kDword>(r.cpu, 100);
    EXPECT_EQ(r.Device(0, 0, 4), (Bytes{0xCA, 0xFE, 0xBA, 0xBE}));
    TransferPeripheral<Width::kWord>(r.cpu, 101);
    TransferPeripheral<Width::kByte>(r.cpu, 100);
    EXPECT_EQ(r.Device(0, 0, 4), (Bytes{0xBE, 0xBA, 0xBE, 0xBE}));
    EXPECT_EQ(r.h.DiagCount(), 0u);
    EXPECT_EQ(r.Image(100, 4), (Bytes{0xBE, 0xBA, 0xBE, 0xBE})) << "mirrored";
}

// With the not-present bit 0x04 in the access-error mask, a miss only sets that bit in the
// register and loads 0. No OB 122 runs, so present and absent rows differ only in the register. A
// word at 103 needs 103 and 104, and 104 lies outside.
TEST(PeripheralAccess, ADeviceTakesOnlyAccessesInsideItsWindow) {
    // Window [100, 104); an access reaching past either end is not present.
    struct Case {
        uint32_t address;
        AreaAccess load;
        bool present;
    };
    const Case cases[] = {
        {99, LoadPeripheral<Width::kByte>, false},   {100, LoadPeripheral<Width::kDword>, true},
        {99, LoadPeripheral<Width::kWord>, false},   {102, LoadPeripheral<Width::kWord>, true},
        {103, LoadPeripheral<Width::kWord>, false},  {101, LoadPeripheral<Width::kDword>, false},
        {104, LoadPeripheral<Width::kByte>, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        PeripheralRig r;
        r.devices.Add(100, {1, 2, 3, 4});
        r.cpu.accessErrorMask = 0x04;
        c.load(r.cpu, c.address);
        EXPECT_EQ(r.cpu.accessErrorRegister, c.present ? 0u : 0x04u);
        if (!c.present) { EXPECT_EQ(r.cpu.accu1, 0u); }
    }
    // The double word at 102 needs 102 to 105 and misses. The transfer uses mask bit 0x08, and
    // neither the device nor the image changes.
    PeripheralRig r;
    r.devices.Add(100, {1, 2, 3, 4});
    r.cpu.accessErrorMask = 0x08;
    TransferPeripheral<Width::kDword>(r.cpu, 102);
    EXPECT_EQ(r.cpu.accessErrorRegister, 0x08u);
    EXPECT_EQ(r.Device(0, 0, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(r.Image(102, 4), Bytes(4, 0)) << "a failed transfer leaves the image";
}

// The 16-byte device at 16376 covers 16376 to 16391, so each row writes the device once. Only the
// mirror differs. The dword at 16381 ends at 16384 and leaves even 16381 to 16383 zero, so an
// access that reaches 16384 is not mirrored at all, not even in part.
TEST(PeripheralAccess, TransfersBelow16384MirrorIntoTheOutputImage) {
    struct Case {
        AreaAccess transfer;
        uint32_t address;
        bool mirrored;
    };
    const Case cases[] = {
        {TransferPeripheral<Width::kDword>, 16380, true},   // last byte 16383
        {TransferPeripheral<Width::kDword>, 16381, false},  // last byte 16384
        {TransferPeripheral<Width::kWord>, 16382, true},
        {TransferPeripheral<Width::kByte>, 16384, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        PeripheralRig r;
        r.devices.Add(16376, Bytes(16, 0));
        r.cpu.accu1 = 0x11223344;
        c.transfer(r.cpu, c.address);
        EXPECT_EQ(r.devices.writes, 1);
        const Bytes image = r.Image(16376, 8);
        EXPECT_EQ(image != Bytes(8, 0), c.mirrored);
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
}

// With I/O off, byte and word loads read nothing, push 0 and raise no error even without a device.
// Double-word loads still go to the device and can raise the not-present bit (0x04 under mask
// 0x0C). Transfers write no device, leave ACCU1 and raise no error.
TEST(PeripheralAccess, IoOffSilencesByteAndWordLoadsAndEveryTransfer) {
    struct Case {
        const char* name;
        AreaAccess access;
        bool device;  // whether a device exists
        int reads, writes;
        uint32_t accu1;
        uint32_t accessErrors;
    };
    const Case cases[] = {
        {"L B, device", LoadPeripheral<Width::kByte>, true, 0, 0, 0, 0},
        {"L W, no device", LoadPeripheral<Width::kWord>, false, 0, 0, 0, 0},
        {"L D, device", LoadPeripheral<Width::kDword>, true, 1, 0, 0x0A0B0C0D, 0},
        {"L D, no device", LoadPeripheral<Width::kDword>, false, 1, 0, 0, 0x04},
        {"T B, no device", TransferPeripheral<Width::kByte>, false, 0, 0, 0x55667788, 0},
        {"T D, device", TransferPeripheral<Width::kDword>, true, 0, 0, 0x55667788, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeripheralRig r;
        if (c.device) r.devices.Add(8, {0x0A, 0x0B, 0x0C, 0x0D});
        SetIoOff(r, true);
        r.cpu.accu1 = 0x55667788;
        r.cpu.accessErrorMask = 0x0C;
        c.access(r.cpu, 8);
        EXPECT_EQ(r.devices.reads, c.reads);
        EXPECT_EQ(r.devices.writes, c.writes);
        EXPECT_EQ(r.cpu.accu1, c.accu1);
        EXPECT_EQ(r.cpu.accessErrorRegister, c.accessErrors);
        if (c.device) { EXPECT_EQ(r.Device(0, 0, 4), (Bytes{0x0A, 0x0B, 0x0C, 0x0D})); }
    }
    // The device write is skipped with I/O off, but the output image still takes the transferred
    // value.
    PeripheralRig r;
    SetIoOff(r, true);
    r.cpu.accu1 = 0x55667788;
    TransferPeripheral<Width::kDword>(r.cpu, 8);
    EXPECT_EQ(r.Image(8, 4), (Bytes{0x55, 0x66, 0x77, 0x88})) << "the image still follows";
}

// With the MCR gating, zeros are written instead of ACCU1's 0x1234. The 0xEE presets in the device
// and the image show that both are overwritten.
TEST(PeripheralAccess, TheMcrGateZeroesDeviceAndImage) {
    PeripheralRig r;
    r.devices.Add(0, Bytes(2, 0xEE));
    testing::ApplyPreset(r.cpu, {.accu1 = 0x1234, .mcr = kMcrGating});
    std::fill_n(r.Outputs().begin(), 2, uint8_t{0xEE});
    TransferPeripheral<Width::kWord>(r.cpu, 0);
    EXPECT_EQ(r.Device(0, 0, 2), Bytes(2, 0));
    EXPECT_EQ(r.Image(0, 2), Bytes(2, 0));
}

// The access's last byte must be below 32768. A word at 32767 ends at 32768, and a dword at 32765
// ends at 32768. The high nibble of the area/width byte follows the width: 0x10 byte, 0x20 word,
// 0x30 double word. In-bound rows find no device, so only the access-error bit marks them.
TEST(PeripheralAccess, BoundIs32768) {
    struct Case {
        AreaAccess access;
        uint32_t address;
        uint16_t eventId;  // 0: within the bound, so the device search decides
        uint8_t areaWidth;
    };
    const Case cases[] = {
        {LoadPeripheral<Width::kByte>, 32767, 0, 0},
        {LoadPeripheral<Width::kWord>, 32767, 0x2522, 0x20},
        {LoadPeripheral<Width::kDword>, 32764, 0, 0},
        {LoadPeripheral<Width::kDword>, 32765, 0x2522, 0x30},
        {TransferPeripheral<Width::kByte>, 32768, 0x2523, 0x10},
        {TransferPeripheral<Width::kWord>, 32766, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        PeripheralRig r;
        r.cpu.accessErrorMask = 0x0C;  // not present: only the access-error bit
        MarkingOb(r, 121, 100);
        c.access(r.cpu, c.address);
        if (c.eventId == 0) {
            EXPECT_NE(r.cpu.accessErrorRegister, 0u);
            continue;
        }
        // Out of bound, the area error is raised instead of the access error: no access-error bit,
        // no push, and OB 121 runs, which marks byte 100.
        EXPECT_EQ(r.cpu.accessErrorRegister, 0u);
        EXPECT_EQ(r.cpu.accu1, 0xA1A1A1A1u);
        EXPECT_EQ(r.cpu.accu2, 0xA2A2A2A2u);
        EXPECT_EQ(r.Entry(0), ErrorEntry(c.eventId, c.areaWidth, static_cast<uint16_t>(c.address), 1, 0));
        EXPECT_EQ(r.Bits()[100], 1);
    }
}

// The first 12 bytes of the I/O access error's entry: priority 0xFE, OB
// byte 122.
Bytes IoEntry(uint16_t eventId, uint8_t areaWidth, uint16_t address, uint16_t code) {
    // Only bytes 2 and 3 of the generic error entry are replaced; event, area/width, address and
    // code offset stay as ErrorEntry builds them.
    Bytes e = ErrorEntry(eventId, areaWidth, address, 1, code);
    e[2] = 0xFE;
    e[3] = 122;
    return e;
}

// Without a mask, a miss starts OB 122, which marks byte 122, and then records one entry with no
// STOP. The load has pushed 0 into ACCU1. The transfer leaves ACCU1, and the failed word leaves
// image bytes 10 and 11 zero.
TEST(PeripheralAccess, NotPresentRunsOb122BeforeTheRecord) {
    for (const bool transfer : {false, true}) {
        SCOPED_TRACE(transfer ? "T" : "L");
        PeripheralRig r;
        MarkingOb(r, 122, 122);
        (transfer ? TransferPeripheral<Width::kWord> : LoadPeripheral<Width::kWord>)(r.cpu, 10);
        EXPECT_EQ(r.Bits()[122], 1) << "OB 122 ran";
        EXPECT_FALSE(r.Stopped());
        ASSERT_EQ(r.h.DiagCount(), 1u);
        EXPECT_EQ(r.Entry(0), IoEntry(transfer ? 0x2943 : 0x2942, 0x20, 10, 0));
        EXPECT_EQ(r.Record().stopEventId, 0);
        EXPECT_EQ(r.cpu.accu1, transfer ? 0xA1A1A1A1u : 0u);
        EXPECT_EQ(r.Image(10, 2), Bytes(2, 0));
    }
}

// OB 122's own L MW 16383 reaches byte 16384 and goes to OB 121, adding the older 0x2522 entry at
// Entry(1). The access error's entry and record are made after OB 122 returns, so they still name
// address 12 with width 0x30.
TEST(PeripheralAccess, TheRecordFollowsWhatOb122Recorded) {
    // OB 122 raises an error of its own (L MW 16383, OB 121 handles it);
    // the record made after OB 122 is the access error's.
    PeripheralRig r;
    MarkingOb(r, 121, 100);
    r.Code(BLOCK_OB, 122, Mc7Encoder().L(MW(16383)).BE());
    TransferPeripheral<Width::kDword>(r.cpu, 12);
    EXPECT_EQ(r.Bits()[100], 1) << "OB 122's own error";
    EXPECT_EQ(r.Record(), (testing::Recorded{12, 0x30, 0}));
    EXPECT_EQ(r.Entry(0), IoEntry(0x2943, 0x30, 12, 0));
    EXPECT_EQ(r.Entry(1, 2), (Bytes{0x25, 0x22}));
}

// The mask bit 0x04 skips OB 122 and sets the register bit, yet the entry is written.
TEST(PeripheralAccess, MaskedAccessErrorsAreStillRecorded) {
    PeripheralRig r;
    MarkingOb(r, 122, 122);
    r.cpu.accessErrorMask = 0x04;
    LoadPeripheral<Width::kDword>(r.cpu, 10);
    EXPECT_EQ(r.Bits()[122], 0) << "the mask skips OB 122";
    EXPECT_EQ(r.cpu.accessErrorRegister, 0x04u);
    EXPECT_EQ(r.Entry(0), IoEntry(0x2942, 0x30, 10, 0));
    EXPECT_FALSE(r.Stopped());
}

// The LAR1 operand 80 00 00 50 is a bit address: byte 10 times 8 gives 80 = 0x50. The load starts
// at byte offset 6, after the 6-byte LAR1, which is the entry's last field.
TEST(PeripheralAccess, ScenarioWithoutDevices) {
    // L W [AR1,P#0.0] with AR1 = P#P 10.0, then T MW 4.
    const Bytes program = {0xFE, 0x03, 0x80, 0x00, 0x00, 0x50, 0xFB, 0x02, 0x00, 0x00, 0x13, 0x04, 0x65, 0x00};
    Mc7Encoder ob1;
    ob1.LAR1_P(Mc7Encoder::AreaPointer(0x80, 10, 0)).L(W.at(AR1, P(0, 0))).T(MW(4)).BE();
    ASSERT_EQ(ob1.Code(), program);
    {
        SCOPED_TRACE("with OB 122");
        LoadTransferRig r;
        MarkingOb(r, 122, 122);
        r.Code(BLOCK_OB, 1, ob1);
        r.h.SetMW(4, 0xFFFF);
        ASSERT_EQ(r.Run(), 0);
        EXPECT_FALSE(r.Stopped());
        // The failed word load pushed 0, and T MW 4 stored it over the preset 0xFFFF.
        EXPECT_EQ(r.h.MW(4), 0);
        EXPECT_EQ(r.Entry(0), IoEntry(0x2942, 0x20, 10, 6));
        EXPECT_EQ(r.Snapshot(), 0u);
    }
    {
        SCOPED_TRACE("without OB 122");
        LoadTransferRig r;
        r.Code(BLOCK_OB, 1, ob1);
        // Without OB 122 the I/O access error stops the CPU. The STOP event 0x4563 is the newest
        // entry and the access entry precedes it.
        r.Run();
        EXPECT_TRUE(r.Stopped());
        EXPECT_EQ(r.Snapshot(), kFaultIo);
        EXPECT_EQ(r.Entry(0, 2), (Bytes{0x45, 0x63}));
        EXPECT_EQ(r.Entry(1), IoEntry(0x2942, 0x20, 10, 6));
    }
    {
        SCOPED_TRACE("I/O off");
        LoadTransferRig r;
        SetIoOff(r, true);
        r.Code(BLOCK_OB, 1, ob1);
        ASSERT_EQ(r.Run(), 0);
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_EQ(r.Snapshot(), 0u);
    }
    {
        // I/O off silences only byte and word loads. The double word still reaches the absent
        // device and starts OB 122.
        SCOPED_TRACE("I/O off, a double word");
        LoadTransferRig r;
        SetIoOff(r, true);
        MarkingOb(r, 122, 122);
        r.Code(BLOCK_OB, 1, Mc7Encoder().LAR1_P(Mc7Encoder::AreaPointer(0x80, 10, 0)).L(D.at(AR1, P(0, 0))).BE());
        ASSERT_EQ(r.Run(), 0);
        EXPECT_EQ(r.Bits()[122], 1);
        EXPECT_EQ(r.Entry(0), IoEntry(0x2942, 0x30, 10, 6));
    }
}

// The runtime's instance while no devices exist counts no board and takes
// no range; the caller's bytes stay as they were.
TEST(PeripheralAccess, NoPeripheralsCountsNoBoardAndTakesNoRange) {
    // The caller's buffer of 1 2 3 is checked afterwards to show that a NotPresent read writes
    // nothing into it.
    PeripheralIo& none = NoPeripherals();
    EXPECT_EQ(none.DeviceCount(), 0u);
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(none.ReadRange(0, bytes), PeripheralOutcome::NotPresent);
    EXPECT_EQ(none.WriteRange(0, bytes), PeripheralOutcome::NotPresent);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vanrix
