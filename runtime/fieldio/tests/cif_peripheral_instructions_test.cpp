// The peripheral instructions against a board of the runtime's own, in place
// of the fake devices: the board's window [0, 64) in mode 3 (no handshake)
// and mode 1 (the board model answering on a thread), ahead of a device
// that holds the whole area; a board not ready fails its accesses (ACCU1
// 0, then OB 122, or STOP with 16#4563).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/fieldio/cif_boards.h"
#include "testing/heap_cif_driver.h"
#include "runtime/fieldio/field_peripherals.h"
#include "testing/cpu/rigs.h"
#include "tools/cifsim/board_model.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::ErrorEntry;
using testing::LoadTransferRig;
using testing::MarkingOb;
using testing::Mc7Encoder;
using namespace testing::mc7;

// The onboard module's place: every address, reads 16#FF bytes.
class Everywhere final : public FieldDevice {
public:
    PeripheralRead ReadInput(uint32_t, PeripheralWidth width) override {
        return {PeripheralOutcome::Done, 0xFFFFFFFFu >> (32 - 8 * width)};
    }
    PeripheralOutcome WriteOutput(uint32_t, PeripheralWidth, uint32_t) override {
        ++writes;
        return PeripheralOutcome::Done;
    }
    int writes = 0;
};

// A 2 KB board in `mode` with windows I and O [0, 64) and no cyclic
// exchange, in run state, as the first device of the rig's CPU.
class BoardRig : public LoadTransferRig {
public:
    explicit BoardRig(uint8_t mode) : dpm(2048, 0), model(dpm) {
        model.Format(mode);
        auto config = std::make_shared<StationConfig>();
        config->cif[0].present = 1;
        config->cif[0].I = {0, 64};
        config->cif[0].O = {0, 64};
        CifBoardsSetup setup;
        setup.driver = std::make_unique<testing::HeapCifDriver>(dpm);
        setup.config = [config] { return config; };
        // Generous: the model's turn may be slow on a loaded machine.
        setup.handshakeLimitMs = 20000;
        boards = std::make_unique<CifBoards>(std::move(setup));
        boards->Start();
        boards->ClampIoWindows();
        boards->EnterRunState();
        area = std::make_unique<FieldPeripherals>(std::vector<FieldDevice*>{&boards->Device(0), &module},
                                                  boards.get());
        faults = std::make_unique<FieldIoFaults>(nullptr, boards.get());
        cpu.SetPeripherals(area.get());
        cpu.SetIoFaults(faults.get());
    }
    Bytes BoardOutputs(size_t from, size_t n) const { return Bytes(dpm.begin() + from, dpm.begin() + from + n); }
    uint32_t Md(uint32_t n) const {
        return uint32_t{Bits()[n]} << 24 | uint32_t{Bits()[n + 1]} << 16 | uint32_t{Bits()[n + 2]} << 8 | Bits()[n + 3];
    }

    std::vector<uint8_t> dpm;
    cifsim::BoardModel model;
    Everywhere module;
    std::unique_ptr<CifBoards> boards;
    std::unique_ptr<FieldPeripherals> area;
    std::unique_ptr<FieldIoFaults> faults;
};

TEST(CifBoardInstructions, LoadsAndTransfersReachTheBoardsWindowInModesThreeAndOne) {
    for (const uint8_t mode : {3, 1}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{mode});
        BoardRig r(mode);
        const uint8_t four[] = {1, 2, 3, 4};
        std::copy(std::begin(four), std::end(four), r.dpm.begin() + 512 + 60);
        // Five accesses inside the board's window, two past it (the module's).
        r.Code(BLOCK_OB, 1,
               Mc7Encoder()
                   .L(PIB(60)).T(MB(0))
                   .L(PIW(61)).T(MW(2))
                   .L(PID(60)).T(MD(4))
                   .L(PIW(63)).T(MW(8))
                   .L32(0x06, 0xCAFEBABE).T(PQD(8))
                   .L16(0x02, 0x1234).T(PQW(62))
                   .L8(0x77).T(PQB(64))
                   .BE());
        {
            cifsim::ModelThread turns(r.model);
            ASSERT_EQ(r.Run(), 0);
            // Mode 1: the board counts the last exchange at its next turn.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (mode == 1 && r.model.Read().handshakes < 5 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_FALSE(r.Stopped());
        EXPECT_EQ(r.Bits()[0], 0x01);
        EXPECT_EQ(r.h.MW(2), 0x0203);
        EXPECT_EQ(r.Md(4), 0x01020304u);
        EXPECT_EQ(r.h.MW(8), 0xFFFF);
        EXPECT_EQ(r.BoardOutputs(8, 4), (Bytes{0xCA, 0xFE, 0xBA, 0xBE}));
        EXPECT_EQ(r.BoardOutputs(62, 2), (Bytes{0x12, 0x34}));
        EXPECT_EQ(r.module.writes, 1);
        EXPECT_EQ(testing::At(r.Outputs(), 8, 4), (Bytes{0xCA, 0xFE, 0xBA, 0xBE})) << "mirrored";
        EXPECT_EQ(r.model.Read().handshakes, mode == 1 ? 5u : 0u);
        EXPECT_FALSE(r.boards->Fault(0));
    }
}

// The first 12 bytes of the I/O access error's entry: priority 0xFE, OB
// byte 122, the instruction at code byte 0.
Bytes IoEntry(uint16_t eventId, uint8_t areaWidth, uint16_t address) {
    Bytes e = ErrorEntry(eventId, areaWidth, address, 1, 0);
    e[2] = 0xFE;
    e[3] = 122;
    return e;
}

TEST(CifBoardInstructions, BoardNotReadyFailsWithOb122OrStop) {
    struct Row {
        const char* what;
        bool transfer, ob122;
    };
    const Row rows[] = {
        {"L PID, OB 122", false, true},
        {"T PQW, OB 122", true, true},
        {"L PID, no OB 122", false, false},
        {"T PQW, no OB 122", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BoardRig r(3);
        r.dpm[1024 + cif::kDeviceFlags] = 0x60;
        if (row.ob122) MarkingOb(r, 122, 122);
        Mc7Encoder ob1;
        if (row.transfer) {
            ob1.T(PQW(8)).BE();
        } else {
            ob1.L(PID(8)).T(MD(20)).BE();
        }
        r.Code(BLOCK_OB, 1, ob1);
        r.h.SetMW(20, 0xAAAA);
        r.Run({}, [](CpuContext& c) { c.accu1 = 0x5555; });
        const Bytes entry = IoEntry(row.transfer ? 0x2943 : 0x2942, row.transfer ? 0x20 : 0x30, 8);
        if (row.ob122) {
            EXPECT_FALSE(r.Stopped());
            EXPECT_EQ(r.Bits()[122], 1) << "OB 122 ran";
            EXPECT_EQ(r.Entry(0), entry);
        } else {
            EXPECT_TRUE(r.Stopped());
            EXPECT_EQ(r.Entry(0, 2), (Bytes{0x45, 0x63}));
            EXPECT_EQ(r.Entry(1), entry);
        }
        // A failed read delivers 0; a failed write reaches neither board nor image.
        if (!row.transfer && row.ob122) {
            EXPECT_EQ(r.Md(20), 0u);
        }
        EXPECT_EQ(r.BoardOutputs(8, 2), Bytes(2, 0));
        EXPECT_EQ(testing::At(r.Outputs(), 8, 2), Bytes(2, 0));
        EXPECT_EQ(r.module.writes, 0);
        // The fault byte went with the error path.
        EXPECT_FALSE(r.boards->Fault(0));
    }
}

}  // namespace
}  // namespace vanrix
