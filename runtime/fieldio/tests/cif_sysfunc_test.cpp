// DPRD_DAT and DPWR_DAT against a board of the runtime's own (a mode-3
// board of heap memory behind the production peripheral area): a window
// that holds the range, one that ends inside it, a board not ready.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/fieldio/cif_boards.h"
#include "runtime/fieldio/field_peripherals.h"
#include "runtime/sysfunc/tests/sfc_rig.h"

namespace vanrix::testing {
namespace {

using Params = Mc7Encoder::ParamList;
using ByteList = std::vector<uint8_t>;
constexpr uint8_t kM = 0x83;
constexpr uint8_t kV = 0x87;
constexpr uint8_t kByte = 0x02;

class HeapBoard final : public CifDriver {
public:
    explicit HeapBoard(std::span<uint8_t> dpm) : dpm_(dpm) {}
    int16_t OpenDriver(uint16_t board) override { return board == 0 ? 0 : 1; }
    int16_t CloseDriver(uint16_t) override { return 0; }
    int16_t InitBoard(uint16_t) override { return 0; }
    int16_t ExitBoard(uint16_t) override { return 0; }
    int16_t GetDpmPtr(uint16_t, uint8_t*& dpm, uint32_t& size) override {
        dpm = dpm_.data();
        size = static_cast<uint32_t>(dpm_.size());
        return 0;
    }

private:
    std::span<uint8_t> dpm_;
};

ByteList At(const uint8_t* bytes, uint32_t n) { return ByteList(bytes, bytes + n); }

TEST(BoardSlaveData, DprdDatAndDpwrDatOnARuntimeBoard) {
    enum Board { kNone, kHolding, kTooSmall, kNotReady };
    struct Case {
        const char* name;
        uint16_t sfc;
        Board board;
        uint16_t retVal;
        ByteList image;   // the input (14) or output (15) image at 8
        ByteList record;  // M 100-103
        ByteList area;    // the board's input (14) or output (15) bytes 8-11
    };
    const ByteList kRecord{1, 2, 3, 4}, kBoard{0xA8, 0xA9, 0xAA, 0xAB}, kZero{0, 0, 0, 0};
    const Case cases[] = {
        {"DPRD_DAT without boards", 14, kNone, 0, kRecord, kRecord, kBoard},
        {"DPRD_DAT board holds the range", 14, kHolding, 0, kBoard, kBoard, kBoard},
        {"DPRD_DAT board ends inside the range", 14, kTooSmall, 0x8093, kZero, kRecord, kBoard},
        {"DPRD_DAT board not ready", 14, kNotReady, 0x8093, kZero, kRecord, kBoard},
        {"DPWR_DAT without boards", 15, kNone, 0, kRecord, kRecord, kBoard},
        {"DPWR_DAT board holds the range", 15, kHolding, 0, kRecord, kRecord, kRecord},
        {"DPWR_DAT board ends inside the range", 15, kTooSmall, 0x8093, kZero, kRecord, kBoard},
        {"DPWR_DAT board not ready", 15, kNotReady, 0x8093, kZero, kRecord, kBoard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dpm(2048, 0);
        for (uint32_t i = 0; i < 16; ++i) dpm[i] = dpm[512 + i] = static_cast<uint8_t>(0xA0 + i);
        dpm[1024 + cif::kModeByte] = 0x30;
        dpm[1024 + cif::kDeviceFlags] = cif::kReadyMask;
        auto config = std::make_shared<StationConfig>();
        CifRecord& rec = config->cif[0];
        rec.present = 1;
        const int32_t length = c.board == kTooSmall ? 10 : 16;
        rec.I = rec.O = rec.PII = rec.PIO = {0, length};
        CifBoardsSetup setup;
        setup.driver = std::make_unique<HeapBoard>(dpm);
        setup.config = [config] { return config; };
        CifBoards boards(std::move(setup));
        boards.Start();
        boards.ClampIoWindows();
        boards.EnterRunState();
        if (c.board == kNotReady) dpm[1024 + cif::kDeviceFlags] = 0x60;
        // Without boards the area has no device at all.
        FieldPeripherals io = c.board == kNone ? FieldPeripherals({}) : FieldPeripherals({&boards.Device(0)}, &boards);

        SfcRig r;
        r.h.cpu.SetPeripherals(&io);
        std::copy(kRecord.begin(), kRecord.end(), r.M().begin() + 100);
        store_be16(&r.M()[0], 8);
        store_be16(&r.M()[30], 0xEEEE);
        r.Any(0, kByte, 4, 0, SfcRig::P(kM, 100));
        const Params params = c.sfc == 14
                                  ? Params().Pointer(SfcRig::P(kM, 0)).Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kV, 0))
                                  : Params().Pointer(SfcRig::P(kM, 0)).Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kM, 30));
        EXPECT_TRUE(r.Call(c.sfc, params));
        EXPECT_EQ(r.MW(30), c.retVal);
        const std::span<uint8_t> image = c.sfc == 14 ? r.I() : r.Q();
        EXPECT_EQ(ByteList(image.begin() + 8, image.begin() + 12), c.image);
        EXPECT_EQ(ByteList(r.M().begin() + 100, r.M().begin() + 104), c.record);
        EXPECT_EQ(At(dpm.data() + (c.sfc == 14 ? 512 : 0) + 8, 4), c.area);
        EXPECT_EQ(boards.Fault(0), c.board == kNotReady);
    }
}

}  // namespace
}  // namespace vanrix::testing
