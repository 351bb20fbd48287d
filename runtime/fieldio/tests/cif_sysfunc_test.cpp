// DPRD_DAT and DPWR_DAT against a board of the runtime's own (a mode-3
// board of heap memory behind the production peripheral area): a window
// that holds the range, one that ends inside it, a board not ready. UPDAT_PI
// and UPDAT_PO over the same board, not ready: its fault byte reaches the
// error path through the production fault source.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/fieldio/cif_boards.h"
#include "testing/heap_cif_driver.h"
#include "runtime/fieldio/field_peripherals.h"
#include "runtime/sysfunc/tests/sfc_rig.h"
#include "runtime/tasks/cycle_host.h"
#include "runtime/tasks/ob_task.h"
#include "runtime/tasks/task_table.h"

namespace vanrix::testing {
namespace {

using Params = Mc7Encoder::ParamList;
using ByteList = std::vector<uint8_t>;
// Area byte for the M area in SfcRig::P, as used for the LADDR word, RET_VAL and the record at M
// 100; kV below is the area for the ANY pointer that Any() builds at 0.
constexpr uint8_t kM = 0x83;
constexpr uint8_t kV = 0x87;
constexpr uint8_t kByte = 0x02;

// Copies n raw bytes into a list so board memory compares with a Case's expected bytes in
// EXPECT_EQ.
ByteList At(const uint8_t* bytes, uint32_t n) { return ByteList(bytes, bytes + n); }

TEST(BoardSlaveData, DprdDatAndDpwrDatOnARuntimeBoard) {
    // kHolding gives 16-byte windows that cover the range 8-11; kTooSmall gives 10-byte windows,
    // so bytes 10 and 11 fall outside; kNotReady changes the flags after run state; kNone builds
    // the area with no device.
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
    // kBoard is what the rig puts at board bytes 8-11: 0xA0 + 8 = 0xA8 through 0xA0 + 11 = 0xAB.
    const ByteList kRecord{1, 2, 3, 4}, kBoard{0xA8, 0xA9, 0xAA, 0xAB}, kZero{0, 0, 0, 0};
    // When the range fails, RET_VAL is 0x8093, the image at 8 stays zero, and neither the record
    // nor the board bytes change.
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
        // The output half (0-15) and the input half (512-527) hold the same recognisable bytes, so
        // a read shows which side it came from.
        for (uint32_t i = 0; i < 16; ++i) dpm[i] = dpm[512 + i] = static_cast<uint8_t>(0xA0 + i);
        // The mode byte and the ready mask are set before Start, so the board comes up and enters
        // run state.
        dpm[1024 + cif::kModeByte] = 0x30;
        dpm[1024 + cif::kDeviceFlags] = cif::kReadyMask;
        auto config = std::make_shared<StationConfig>();
        CifRecord& rec = config->cif[0];
        rec.present = 1;
        // With length 10 the window is [0, 10), which ends inside the four bytes from 8.
        const int32_t length = c.board == kTooSmall ? 10 : 16;
        rec.I = rec.O = rec.PII = rec.PIO = {0, length};
        CifBoardsSetup setup;
        setup.driver = std::make_unique<testing::HeapCifDriver>(dpm);
        setup.config = [config] { return config; };
        CifBoards boards(std::move(setup));
        boards.Start();
        boards.ClampIoWindows();
        boards.EnterRunState();
        // Replacing the ready mask only after EnterRunState leaves the board configured but
        // failing the SFC's access.
        if (c.board == kNotReady) dpm[1024 + cif::kDeviceFlags] = 0x60;
        // Without boards the area has no device at all.
        FieldPeripherals io = c.board == kNone ? FieldPeripherals({}) : FieldPeripherals({&boards.Device(0)}, &boards);

        SfcRig r;
        r.h.cpu.SetPeripherals(&io);
        std::copy(kRecord.begin(), kRecord.end(), r.M().begin() + 100);
        // LADDR 8 in MW 0; RET_VAL at MW 30 starts at 0xEEEE, so a written 0 can be seen.
        store_be16(&r.M()[0], 8);
        store_be16(&r.M()[30], 0xEEEE);
        // The ANY at 0 describes 4 bytes from M 100 and is passed as RECORD.
        r.Any(0, kByte, 4, 0, SfcRig::P(kM, 100));
        // The parameter order differs: DPRD_DAT takes LADDR, RET_VAL, RECORD; DPWR_DAT takes
        // LADDR, RECORD, RET_VAL.
        const Params params = c.sfc == 14
                                  ? Params().Pointer(SfcRig::P(kM, 0)).Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kV, 0))
                                  : Params().Pointer(SfcRig::P(kM, 0)).Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kM, 30));
        EXPECT_TRUE(r.Call(c.sfc, params));
        EXPECT_EQ(r.MW(30), c.retVal);
        const std::span<uint8_t> image = c.sfc == 14 ? r.I() : r.Q();
        EXPECT_EQ(ByteList(image.begin() + 8, image.begin() + 12), c.image);
        EXPECT_EQ(ByteList(r.M().begin() + 100, r.M().begin() + 104), c.record);
        // Reads are checked against the input half at 512, writes against the output half at 0.
        EXPECT_EQ(At(dpm.data() + (c.sfc == 14 ? 512 : 0) + 8, 4), c.area);
        // No fault source is attached here, so a not-ready board's fault byte is still set
        // afterwards.
        EXPECT_EQ(boards.Fault(0), c.board == kNotReady);
    }
}

// The refresh of a runtime whose only device is the board: what UPDAT_PI
// and UPDAT_PO reach through OB 1's task.
class BoardCycleHost final : public CycleHost {
public:
    // Holds only a reference, so the boards must outlive the task that owns this host.
    explicit BoardCycleHost(CifBoards& boards) : boards_(boards) {}
    ImageUserOptions IoOptions() override {
        ImageUserOptions o;
        // Points the image refresh at the boards, so UPDAT_PI and UPDAT_PO exchange through
        // CifBoards.
        o.fieldbus = &boards_;
        return o;
    }

private:
    CifBoards& boards_;
};

TEST(BoardSlaveData, UpdatPiAndUpdatPoWithABoardNotReady) {
    struct Case {
        const char* name;
        uint16_t sfc;
        uint32_t mask;
        bool ob85;
        uint32_t errorRegister;
        bool ob85Ran;
        bool stopped;
    };
    // Judged by the rows, mask 0x10 covers input refresh errors and 0x20 output ones. A masked
    // error only sets that bit in the error register. An unmasked one runs OB 85 if it is loaded,
    // and otherwise requests STOP.
    const Case cases[] = {
        {"UPDAT_PI masked", 26, 0x10, true, 0x10, false, false},
        {"UPDAT_PI masked for the outputs only", 26, 0x20, true, 0, true, false},
        {"UPDAT_PI OB 85", 26, 0, true, 0, true, false},
        {"UPDAT_PI no OB 85", 26, 0, false, 0, false, true},
        {"UPDAT_PO masked", 27, 0x20, false, 0x20, false, false},
        {"UPDAT_PO masked for the inputs only", 27, 0x10, true, 0, true, false},
        {"UPDAT_PO OB 85", 27, 0, true, 0, true, false},
        {"UPDAT_PO no OB 85", 27, 0, false, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dpm(2048, 0);
        dpm[1024 + cif::kModeByte] = 0x30;
        dpm[1024 + cif::kDeviceFlags] = cif::kReadyMask;
        auto config = std::make_shared<StationConfig>();
        CifRecord& rec = config->cif[0];
        rec.present = 1;
        rec.I = rec.O = rec.PII = rec.PIO = {0, 16};
        CifBoardsSetup setup;
        setup.driver = std::make_unique<testing::HeapCifDriver>(dpm);
        setup.config = [config] { return config; };
        CifBoards boards(std::move(setup));
        boards.Start();
        boards.ClampIoWindows();
        boards.EnterRunState();
        // The board goes not ready after run state, so the next exchange reports a fault.
        dpm[1024 + cif::kDeviceFlags] = 0x60;
        FieldIoFaults faults(nullptr, &boards);

        SfcRig r;
        r.h.cpu.SetIoFaults(&faults);
        TaskTable tasks;
        tasks.Set(1, std::make_unique<ObTask>(
                         ObTaskSetup{1, r.h.Setup(), {}, std::make_shared<BoardCycleHost>(boards), nullptr}));
        // The SFC finds OB 1's task through this global table; it is cleared before tasks goes out
        // of scope.
        SetCurrentTaskTable(&tasks);
        // The board is exchanged at the output refresh: UPDAT_PI finds the
        // fault the cycle's last one left, UPDAT_PO sets it itself.
        if (c.sfc == 26) {
            // An exchange done ahead of time leaves the fault that UPDAT_PI must pick up.
            boards.ExchangeAll(r.Q(), r.I());
            EXPECT_TRUE(boards.Fault(0));
        }
        if (c.ob85)
            r.h.InstallCode(BLOCK_OB, 85,
                            Mc7Encoder().O(Mc7Encoder::Condition::BR).ON(Mc7Encoder::Condition::BR).S(mc7::M(50, 0)).BE(), 20);
        // The mask is applied as the SFC is entered, so the call sees it.
        r.atEntry = [&](CpuContext& cpu) { cpu.accessErrorMask = c.mask; };
        store_be16(&r.M()[30], 0xEEEE);
        // PART MB 20, RET_VAL MW 30, FLADDR MW 32.
        const bool br = r.Call(c.sfc, Params().Pointer(SfcRig::P(kM, 20)).Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kM, 32)));
        SetCurrentTaskTable(nullptr);
        EXPECT_EQ(r.h.cpu.accessErrorRegister, c.errorRegister);
        EXPECT_EQ((r.M()[50] & 1) != 0, c.ob85Ran);
        EXPECT_EQ((r.h.cpu.RunFlags() & RUN_STOP_REQUEST) != 0, c.stopped);
        // Without STOP the call still ends with BR set and RET_VAL 0. The fault shows up only
        // through the mask, OB 85 or STOP.
        if (!c.stopped) {
            EXPECT_TRUE(br);
            EXPECT_EQ(r.MW(30), 0);
        }
        EXPECT_FALSE(boards.Fault(0)) << "the fault was taken";
    }
}

}  // namespace
}  // namespace vanrix::testing
