// The peripheral and fieldbus SFCs over a fake set of devices: DPRD_DAT and
// DPWR_DAT through a board that holds the range, one that does not, one
// that fails and none at all; the fixed answers of D_ACT_DP, WR_REC,
// RD_REC and I_ABORT; I_GET and I_PUT counting their bytes.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/fieldio/field_peripherals.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/sysfunc/tests/sfc_rig.h"
#include "testing/fake_peripherals.h"

namespace vanrix::testing {
namespace {

using Params = Mc7Encoder::ParamList;
using ByteList = std::vector<uint8_t>;
constexpr uint8_t kM = 0x83;
constexpr uint8_t kV = 0x87;
constexpr uint8_t kByte = 0x02;

// Copies n bytes of area, starting at from, into a vector so EXPECT_EQ can compare them with a
// ByteList and print both sides on failure; from plus n must stay inside area, because nothing
// here checks it.
ByteList At(std::span<uint8_t> area, uint32_t from, uint32_t n) {
    return ByteList(area.begin() + from, area.begin() + from + n);
}

TEST(SlaveData, BoardsImageAndBounds) {
    // Picks what the switch below installs: nothing, the 16-byte window through Add, the window
    // through AddBoard, only the window's first 10 bytes through AddBoard, or the window through
    // AddBoard with false as the third argument.
    enum Devices { kNone, kOnboardOnly, kHolding, kTooSmall, kNotReady };
    struct Case {
        const char* name;
        uint16_t sfc;
        Devices devices;
        uint16_t laddr;
        // Expected MW 30 after the call; rows expecting 0 also prove the call wrote it, since MW
        // 30 is preset to 16#EEEE.
        uint16_t retVal;
        // Expected BR, which SfcRig::Call reads back from M 255.7.
        bool br;
        ByteList image;   // the input (14) or output (15) image at LADDR
        ByteList record;  // M 100-103
        ByteList board;   // the board's bytes 8-11
    };
    // kBoard is window bytes 8 to 11 (0xA0 + 8 = 0xA8 onward), so a read that reached the board
    // shows those bytes; kZero is the image expected at LADDR where the board refuses the range.
    const ByteList kRecord{1, 2, 3, 4}, kBoard{0xA8, 0xA9, 0xAA, 0xAB}, kZero{0, 0, 0, 0};
    // Worked bounds: LADDR 16,380 with 4 bytes ends at 16,384 and is accepted, while 16,381 would
    // reach 16,385 and gets 16#FFFF with BR 0, so only the 3 image bytes 16,381 to 16,383 are
    // compared; a 10-byte board ends at byte 9, inside LADDR 8 to 11, hence 16#8093.
    const Case cases[] = {
        {"DPRD_DAT without boards", 14, kNone, 8, 0, true, kRecord, kRecord, {}},
        {"DPRD_DAT onboard module only", 14, kOnboardOnly, 8, 0, true, kRecord, kRecord, {}},
        {"DPRD_DAT board holds the range", 14, kHolding, 8, 0, true, kBoard, kBoard, kBoard},
        {"DPRD_DAT board ends inside the range", 14, kTooSmall, 8, 0x8093, true, kZero, kRecord, {}},
        {"DPRD_DAT board not ready", 14, kNotReady, 8, 0x8093, true, kZero, kRecord, kBoard},
        {"DPRD_DAT ending at 16,384", 14, kNone, 16380, 0, true, kRecord, kRecord, {}},
        {"DPRD_DAT one byte past", 14, kNone, 16381, 0xFFFF, false, {0, 0, 0}, kRecord, {}},
        {"DPWR_DAT without boards", 15, kNone, 8, 0, true, kRecord, kRecord, {}},
        {"DPWR_DAT board holds the range", 15, kHolding, 8, 0, true, kRecord, kRecord, kRecord},
        {"DPWR_DAT board ends inside the range", 15, kTooSmall, 8, 0x8093, true, kZero, kRecord, {}},
        {"DPWR_DAT board not ready", 15, kNotReady, 8, 0x8093, true, kZero, kRecord, kBoard},
        {"DPWR_DAT one byte past", 15, kNone, 16381, 0xFFFF, false, {0, 0, 0}, kRecord, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh rig and device set, so no image, M or device bytes carry over from
        // the previous row.
        SfcRig r;
        FakePeripherals io;
        ByteList window(16);
        // Each byte is 0xA0 plus its offset, so any byte moved out of the window tells where it
        // came from.
        for (uint32_t i = 0; i < window.size(); ++i) window[i] = static_cast<uint8_t>(0xA0 + i);
        switch (c.devices) {
        case kNone: break;
        case kOnboardOnly: io.Add(0, window); break;
        case kHolding: io.AddBoard(0, window); break;
        case kTooSmall: io.AddBoard(0, ByteList(window.begin(), window.begin() + 10)); break;
        case kNotReady: io.AddBoard(0, window, false); break;
        }
        // io is passed by address and lives until the end of this iteration, past the call below.
        r.h.cpu.SetPeripherals(&io);
        std::copy(kRecord.begin(), kRecord.end(), r.M().begin() + 100);
        // LADDR as a big-endian word at MW 0.
        store_be16(&r.M()[0], c.laddr);
        store_be16(&r.M()[30], 0xEEEE);
        // The ANY record at V 0 that RECORD names: 4 bytes from M 100, DB 0.
        r.Any(0, kByte, 4, 0, SfcRig::P(kM, 100));
        // DPRD_DAT takes LADDR, RET_VAL, RECORD and DPWR_DAT takes LADDR, RECORD, RET_VAL, so the
        // same three pointers go in two orders.
        const Params params = c.sfc == 14
                                  ? Params().Pointer(SfcRig::P(kM, 0)).Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kV, 0))
                                  : Params().Pointer(SfcRig::P(kM, 0)).Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kM, 30));
        EXPECT_EQ(r.Call(c.sfc, params), c.br);
        EXPECT_EQ(r.MW(30), c.retVal);
        // DPRD_DAT is checked against the input image, DPWR_DAT against the output image, both at
        // LADDR.
        const std::span<uint8_t> image = c.sfc == 14 ? r.I() : r.Q();
        EXPECT_EQ(At(image, c.laddr, static_cast<uint32_t>(c.image.size())), c.image);
        EXPECT_EQ(At(r.M(), 100, 4), c.record);
        // An empty board field skips the device check, for rows without a board and for the
        // 10-byte board, whose bytes 8 to 11 do not exist.
        if (!c.board.empty()) {
            // devices[0] is the only device any row adds.
            EXPECT_EQ(At(io.devices[0].bytes, 8, 4), c.board);
        }
    }
}

// The runtime's own onboard module, whose default window holds LADDR 8,
// is no fieldbus slave: both calls take the image-copy path as without
// devices, and its buffers stay as they were.
TEST(SlaveData, OnboardModuleAloneTakesTheImageCopy) {
    const ByteList kRecord{1, 2, 3, 4};
    for (const uint16_t sfc : {14, 15}) {
        SCOPED_TRACE(sfc);
        SfcRig r;
        Semaphore ioLock(1, 1);
        OnboardModuleSetup setup;
        setup.ioLock = &ioLock;
        setup.imageBase = r.h.image.Base();
        OnboardModule module(std::move(setup));
        module.ResetEnableMaps();
        // FieldPeripherals over the onboard module alone, with no other device.
        FieldPeripherals io({&module});
        // Guards the premise: if LADDR 8 fell outside the module's windows, the image copy checked
        // below would say nothing about the module.
        ASSERT_TRUE(module.ContainsInput(8));
        ASSERT_TRUE(module.ContainsOutput(8));
        // Distinct fills, 0xA0 up for inputs and 0xB0 up for outputs, so the last two checks see
        // that neither buffer was written.
        for (size_t i = 0; i < 16; ++i) {
            module.InputBuffer(0)[i] = static_cast<uint8_t>(0xA0 + i);
            module.OutputBuffer(0)[i] = static_cast<uint8_t>(0xB0 + i);
        }
        r.h.cpu.SetPeripherals(&io);
        std::copy(kRecord.begin(), kRecord.end(), r.M().begin() + 100);
        store_be16(&r.M()[0], 8);
        store_be16(&r.M()[30], 0xEEEE);
        r.Any(0, kByte, 4, 0, SfcRig::P(kM, 100));
        const Params params = sfc == 14
                                  ? Params().Pointer(SfcRig::P(kM, 0)).Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kV, 0))
                                  : Params().Pointer(SfcRig::P(kM, 0)).Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kM, 30));
        EXPECT_TRUE(r.Call(sfc, params));
        // RET_VAL 0, although MW 30 was preset to 16#EEEE, so the call wrote it.
        EXPECT_EQ(r.MW(30), 0);
        EXPECT_EQ(At(sfc == 14 ? r.I() : r.Q(), 8, 4), kRecord);
        EXPECT_EQ(At(r.M(), 100, 4), kRecord);
        EXPECT_EQ(At(module.InputBuffer(0), 8, 4), (ByteList{0xA8, 0xA9, 0xAA, 0xAB}));
        EXPECT_EQ(At(module.OutputBuffer(0), 8, 4), (ByteList{0xB8, 0xB9, 0xBA, 0xBB}));
    }
}

// The fixed answers: REQ 0 and 1, an IOID served or not; BUSY always 0
// where written, RD_REC's and WR_REC's left as they were.
TEST(PeripheralServices, FixedAnswers) {
    struct Case {
        const char* name;
        uint16_t sfc;
        bool req;
        uint8_t ioid;
        uint16_t retVal;
        uint8_t busyAfter;  // M 40 with BUSY at bit 0; before 0xFF
    };
    // Worked answers: D_ACT_DP gives 16#8093 with REQ 1 but 16#7000 with REQ 0; I_ABORT with REQ 1
    // serves IOID 16#54 and 16#55 with 0 and refuses 16#56 with 16#8090, while with REQ 0 even
    // 16#56 returns 0; I_GET with 16#55 and I_PUT with 16#54, the opposite IOIDs from the byte
    // test below, get 16#8090.
    const Case cases[] = {
        {"D_ACT_DP REQ 1", 12, true, 0, 0x8093, 0xFE},
        {"D_ACT_DP REQ 0", 12, false, 0, 0x7000, 0xFE},
        {"WR_REC", 58, true, 0x54, 0x8090, 0xFF},
        {"RD_REC", 59, false, 0x54, 0x8090, 0xFF},
        {"I_ABORT REQ 1 read", 74, true, 0x54, 0, 0xFE},
        {"I_ABORT REQ 1 write", 74, true, 0x55, 0, 0xFE},
        {"I_ABORT REQ 1 other", 74, true, 0x56, 0x8090, 0xFE},
        {"I_ABORT REQ 0 other", 74, false, 0x56, 0, 0xFE},
        {"I_GET REQ 1 IOID 16#55", 72, true, 0x55, 0x8090, 0xFE},
        {"I_GET REQ 0", 72, false, 0x54, 0, 0xFE},
        {"I_PUT REQ 1 IOID 16#54", 73, true, 0x54, 0x8090, 0xFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        // REQ's byte M 20 holds 1 or 0.
        r.M()[20] = c.req ? 1 : 0;
        r.M()[22] = c.ioid;
        // BUSY's byte starts at 0xFF, so a written BUSY 0 reads 0xFE, and 0xFF afterwards means
        // the call did not write it.
        r.M()[40] = 0xFF;
        store_be16(&r.M()[30], 0xEEEE);
        // Two ANY records, V 0 over M 100 and V 10 over M 110, 4 bytes each, for the SFCs that
        // take one or two ANY parameters.
        r.Any(0, kByte, 4, 0, SfcRig::P(kM, 100));
        r.Any(10, kByte, 4, 0, SfcRig::P(kM, 110));
        // word (M 24) fills each list's third slot and is never preset.
        const uint32_t req = SfcRig::P(kM, 20), ioid = SfcRig::P(kM, 22), word = SfcRig::P(kM, 24);
        // BUSY is a bit pointer, M 40.0.
        const uint32_t retVal = SfcRig::P(kM, 30), busy = SfcRig::P(kM, 40, 0);
        const uint32_t any0 = SfcRig::P(kV, 0), any1 = SfcRig::P(kV, 10);
        Params params;
        // Each SFC gets its own parameter order; WR_REC and RD_REC reuse the IOID pointer in their
        // fourth slot, and I_GET and I_PUT reuse REQ's pointer in their second.
        switch (c.sfc) {
        case 12: params.Pointer(req).Pointer(ioid).Pointer(word).Pointer(retVal).Pointer(busy); break;
        case 58: params.Pointer(req).Pointer(ioid).Pointer(word).Pointer(ioid).Pointer(any0).Pointer(retVal).Pointer(busy); break;
        case 59: params.Pointer(req).Pointer(ioid).Pointer(word).Pointer(ioid).Pointer(retVal).Pointer(busy).Pointer(any0); break;
        case 72: params.Pointer(req).Pointer(req).Pointer(ioid).Pointer(word).Pointer(any0).Pointer(retVal).Pointer(busy).Pointer(any1); break;
        case 73: params.Pointer(req).Pointer(req).Pointer(ioid).Pointer(word).Pointer(any0).Pointer(any1).Pointer(retVal).Pointer(busy); break;
        case 74: params.Pointer(req).Pointer(ioid).Pointer(word).Pointer(retVal).Pointer(busy); break;
        }
        // Refusals also return BR 1; only RET_VAL tells them apart.
        EXPECT_TRUE(r.Call(c.sfc, params));
        EXPECT_EQ(r.MW(30), c.retVal);
        EXPECT_EQ(r.M()[40], c.busyAfter);
    }
}

// I_GET and I_PUT move min(RD or SD, VAR_ADDR) bytes from VAR_ADDR's byte
// address in P, here given in M, through the byte services; the count is
// reported. CONT and LADDR are not read: their pointers may name nothing.
TEST(PeripheralBytes, CountTheShorterSide) {
    for (const uint16_t sfc : {72, 73}) {
        SCOPED_TRACE(sfc);
        SfcRig r;
        FakePeripherals io;
        // One 2-byte device at address 100, holding 16#C0 and 16#C1.
        io.Add(100, {0xC0, 0xC1});
        r.h.cpu.SetPeripherals(&io);
        r.M()[20] = 1;
        // 16#54 for I_GET and 16#55 for I_PUT; the table test above shows the swapped pairs
        // refused with 16#8090.
        r.M()[22] = sfc == 72 ? 0x54 : 0x55;
        // RD or SD at M 110 to 113 holds 16#B0 to 16#B3, so the bytes the call leaves alone stay
        // visible.
        for (uint32_t i = 0; i < 4; ++i) r.M()[110 + i] = static_cast<uint8_t>(0xB0 + i);
        r.Any(0, kByte, 2, 0, SfcRig::P(kM, 100));   // VAR_ADDR: 2 bytes
        r.Any(10, kByte, 4, 0, SfcRig::P(kM, 110));  // RD or SD: 4 bytes
        // A pointer with an area byte that no other parameter uses, for the two slots the call
        // does not read.
        const uint32_t nothing = SfcRig::P(0x90, 0);
        Params params;
        // REQ, an unread slot, IOID, an unread slot; VAR_ADDR and the rest follow in each SFC's
        // own order.
        params.Pointer(SfcRig::P(kM, 20)).Pointer(nothing).Pointer(SfcRig::P(kM, 22)).Pointer(nothing);
        if (sfc == 72) params.Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kM, 40, 0)).Pointer(SfcRig::P(kV, 10));
        else params.Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kV, 10)).Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kM, 40, 0));
        r.M()[40] = 0xFF;
        EXPECT_TRUE(r.Call(sfc, params));
        // RET_VAL 2 = min(4 bytes of RD or SD, 2 bytes of VAR_ADDR).
        EXPECT_EQ(r.MW(30), 2);
        EXPECT_EQ(r.M()[40], 0xFE);
        if (sfc == 72) {
            // I_GET puts the 2 device bytes in RD's first 2 bytes; the last 2 keep 16#B2 and
            // 16#B3.
            EXPECT_EQ(At(r.M(), 110, 4), (ByteList{0xC0, 0xC1, 0xB2, 0xB3}));
        } else {
            // I_PUT leaves SD itself as it was.
            EXPECT_EQ(At(r.M(), 110, 4), (ByteList{0xB0, 0xB1, 0xB2, 0xB3}));
            // Only SD's first 2 bytes reach the 2-byte device.
            EXPECT_EQ(io.devices[0].bytes, (ByteList{0xB0, 0xB1}));
            EXPECT_EQ(At(r.Q(), 100, 2), (ByteList{0xB0, 0xB1})) << "the output image follows";
        }
    }
}

}  // namespace
}  // namespace vanrix::testing
