// The fieldbus boards against boards of heap memory (flags set by hand or
// by the simulated board's model), the simulated driver over shared memory
// and a fake driver library for the dlopen path.
#include "runtime/fieldio/cif_boards.h"
#include "testing/heap_cif_driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "runtime/fieldio/field_peripherals.h"
#include "testing/fake_port_io.h"
#include "testing/temp_dir.h"
#include "tools/cifsim/board_model.h"

namespace vanrix {
namespace {

using namespace cif;

// Boards of heap memory, one span each; every call succeeds.
// Time moves one millisecond with every look, so a wait for a board that
// never answers ends after a known number of polls.
class SteppingTicks final : public TickSource {
public:
    // Goes through NowUs, so reading milliseconds also advances the clock. The first call gives 1.
    uint32_t NowMs() override { return static_cast<uint32_t>(NowUs() / 1000); }
    // fetch_add returns the old value, so adding 1000 gives the new time. The first look gives
    // 1000 µs.
    uint64_t NowUs() override { return us_.fetch_add(1000) + 1000; }
    // A sleep adds its full length, without the extra millisecond that a look adds.
    void SleepMs(uint32_t ms) override { us_.fetch_add(uint64_t{ms} * 1000); }

private:
    std::atomic<uint64_t> us_{0};
};

// Builds a present station record from start and length pairs for I, O, PII and PIO. bf defaults
// to 0, the value for which OutputsOff clears the host watchdog.
CifRecord Record(int32_t iStart, int32_t iLength, int32_t oStart, int32_t oLength, int32_t piiStart,
                 int32_t piiLength, int32_t pioStart, int32_t pioLength, uint8_t bf = 0) {
    CifRecord r;
    r.present = 1;
    r.BF = bf;
    r.I = {iStart, iLength};
    r.O = {oStart, oLength};
    r.PII = {piiStart, piiLength};
    r.PIO = {pioStart, pioLength};
    return r;
}

// Boards of `size` bytes each with `records` as their station records,
// started and with their windows placed. A board answered by a model on a
// thread (`live`) waits on the real clock with a generous limit: on a loaded
// machine the model's turn may come late, and the stepping clock would run
// out after a hundred polls.
struct Rig {
    // Builds the boards, then starts them, clamps their windows and enters the run state, in that
    // order. Each test therefore begins with its windows placed, and with the exchange running
    // when every board got ready.
    explicit Rig(std::vector<CifRecord> records, size_t count = 1, size_t size = 2048, uint8_t mode = 3,
                 bool live = false)
        : memory(count, std::vector<uint8_t>(size, 0)), config(std::make_shared<StationConfig>()) {
        // Record b becomes board b's station record in the shared configuration.
        for (size_t b = 0; b < records.size(); ++b) config->cif[b] = records[b];
        std::vector<std::span<uint8_t>> spans;
        for (auto& m : memory) {
            spans.emplace_back(m);
            // The mode lives in the high nibble, so mode 3 becomes 0x30. Device flags start with
            // the whole ready mask, so EnterRunState finds every board ready.
            Control(m)[kModeByte] = static_cast<uint8_t>(mode << 4);
            Control(m)[kDeviceFlags] = kReadyMask;
        }
        CifBoardsSetup setup;
        setup.driver = std::make_unique<testing::HeapCifDriver>(spans);
        // The lambda holds its own copy of the shared pointer, so the configuration lives as long
        // as the boards keep the function.
        setup.config = [c = config] { return c; };
        // Captures this, so the Rig must stay at its address while boards exists. No test copies
        // or moves it.
        setup.log = [this](const std::string& line) { log.push_back(line); };
        setup.ticks = live ? nullptr : &ticks;
        if (live) setup.handshakeLimitMs = 20000;
        // Limits the wait for ready in EnterRunState to five polls, so a board left not ready
        // costs only a few stepped milliseconds.
        setup.runStatePolls = 5;
        boards = std::make_unique<CifBoards>(std::move(setup));
        boards->Start();
        boards->ClampIoWindows();
        boards->EnterRunState();
    }
    // The control block is taken as the last kControlBytes of the memory, whatever its size.
    static uint8_t* Control(std::vector<uint8_t>& m) { return m.data() + m.size() - kControlBytes; }
    uint8_t* Control(size_t b) { return Control(memory[b]); }
    uint8_t* Outputs(size_t b) { return memory[b].data(); }
    // The input area starts at (size / 1024 - 1) * 512. That is 512 for 2048 bytes and 3584 for
    // 8192, the same offsets as the layout table below.
    uint8_t* Inputs(size_t b) { return memory[b].data() + (memory[b].size() / 1024 - 1) * 512; }

    std::vector<std::vector<uint8_t>> memory;
    std::shared_ptr<StationConfig> config;
    std::vector<std::string> log;
    SteppingTicks ticks;
    std::unique_ptr<CifBoards> boards;
};

// --- Layouts ---------------------------------------------------------------------

TEST(CifBoardLayout, SizeByteAndMemoryLengthChooseTheLayout) {
    struct Row {
        size_t bytes;
        uint8_t sizeTest;  // byte 8184 where the memory has it
        int32_t dpmSize, areaSize, inputOffset, controlOffset;
    };
    // An 8192-byte memory takes the large layout only when byte 8184 holds 8. With 2 it is laid
    // out as 2048 bytes, and so is a 4096-byte memory, which has no byte 8184.
    const Row rows[] = {
        {2048, 0, 2048, 512, 512, 1024},
        {8192, 8, 8192, 3584, 3584, 7168},
        {8192, 2, 2048, 512, 512, 1024},
        {4096, 0, 2048, 512, 512, 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        // Exactly the memory's length on the heap: reading byte 8184 of a
        // short memory would be caught.
        std::vector<uint8_t> dpm(row.bytes, 0);
        // Memories of 8184 bytes or fewer have no byte 8184 to set.
        if (row.bytes > 8184) dpm[8184] = row.sizeTest;
        CifBoardsSetup setup;
        setup.driver = std::make_unique<testing::HeapCifDriver>(std::vector<std::span<uint8_t>>{dpm});
        CifBoards boards(std::move(setup));
        ASSERT_EQ(boards.BoardCount(), 1);
        EXPECT_EQ(boards.Start(), 0);
        const FieldbusDevice r = boards.Record(0);
        EXPECT_EQ(r.dpmSize, row.dpmSize);
        EXPECT_EQ(r.inputSize, row.areaSize);
        EXPECT_EQ(r.outputSize, row.areaSize);
        EXPECT_EQ(r.outputArea, dpm.data());
        EXPECT_EQ(r.inputArea, dpm.data() + row.inputOffset);
        EXPECT_EQ(r.control, dpm.data() + row.controlOffset);
    }
}

TEST(CifBoardLayout, MemoryBelow2048IsClosedAndNotCounted) {
    std::vector<uint8_t> small(2047), fine(2048);
    CifBoardsSetup setup;
    std::vector<std::string> log;
    setup.log = [&](const std::string& line) { log.push_back(line); };
    setup.driver = std::make_unique<testing::HeapCifDriver>(std::vector<std::span<uint8_t>>{small, fine});
    CifBoards boards(std::move(setup));
    // The 2047-byte memory is dropped with one log line, so the 2048-byte memory becomes record 0.
    EXPECT_EQ(boards.BoardCount(), 1);
    boards.Start();
    EXPECT_EQ(boards.Record(0).dpm, fine.data());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("below 2048"), std::string::npos) << log[0];
}

// A heap board whose driver writes each open into `log`.
class LoggingDriver final : public CifDriver {
public:
    // The log vector is FakePortIo's call list, so port-access opens and board opens land in one
    // ordered list.
    LoggingDriver(std::span<uint8_t> dpm, std::vector<std::string>& log) : heap_(dpm), log_(log) {}
    int16_t OpenDriver(uint16_t board) override {
        log_.push_back("OpenDriver " + std::to_string(board));
        return heap_.OpenDriver(board);
    }
    int16_t CloseDriver(uint16_t board) override { return heap_.CloseDriver(board); }
    int16_t InitBoard(uint16_t board) override { return heap_.InitBoard(board); }
    int16_t ExitBoard(uint16_t board) override { return heap_.ExitBoard(board); }
    int16_t GetDpmPtr(uint16_t board, uint8_t*& dpm, uint32_t& size) override {
        return heap_.GetDpmPtr(board, dpm, size);
    }

private:
    testing::HeapCifDriver heap_;
    std::vector<std::string>& log_;
};

// The PCI configuration access is opened before the driver binds the
// boards; whatever it gives, the driver alone finds and maps them, and no
// port is touched.
TEST(CifBoardLayout, PciAccessOpensBeforeTheDriverAndChangesNothing) {
    struct Row {
        const char* name;
        int32_t open, finish;
        std::vector<std::string> calls;
    };
    // Finish follows only a successful open. In every row the driver then opens boards 0 to 3, and
    // because the heap driver holds a single memory, one board counts.
    const Row rows[] = {
        {"open and finish succeed", 0, 0,
         {"open", "finish", "OpenDriver 0", "OpenDriver 1", "OpenDriver 2", "OpenDriver 3"}},
        {"open fails", -1, 0, {"open", "OpenDriver 0", "OpenDriver 1", "OpenDriver 2", "OpenDriver 3"}},
        {"finish fails", 0, -1,
         {"open", "finish", "OpenDriver 0", "OpenDriver 1", "OpenDriver 2", "OpenDriver 3"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> dpm(2048);
        auto io = std::make_unique<testing::FakePortIo>();
        testing::FakePortIo& ports = *io;
        ports.openResult = row.open;
        ports.finishResult = row.finish;
        CifBoardsSetup setup;
        setup.portIo = std::move(io);
        setup.driver = std::make_unique<LoggingDriver>(dpm, ports.calls);
        CifBoards boards(std::move(setup));
        EXPECT_EQ(ports.calls, row.calls);
        // Even a successful open leads to no port read or write.
        EXPECT_TRUE(ports.accesses.empty());
        EXPECT_EQ(boards.BoardCount(), 1);
    }
}

// --- Windows ---------------------------------------------------------------------

TEST(CifBoardWindows, RecordsArePlacedInsideTheAreasAndTheImages) {
    struct Row {
        const char* what;
        CifRecord record;
        int32_t inStart, inEnd, outStart, outEnd, inBegin, inFinish, outBegin, outFinish;
    };
    // absent has usable ranges but present 0, so all of its windows must stay empty.
    CifRecord absent = Record(0, 64, 0, 64, 0, 64, 0, 64);
    absent.present = 0;
    const Row rows[] = {
        {"plain", Record(0, 16, 100, 8, 0, 16, 100, 8), 0, 16, 100, 108, 0, 16, 0, 8},
        {"I beyond the area", Record(0, 1000, 0, 1000, 0, 1000, 0, 1000), 0, 512, 0, 512, 0, 512, 0, 512},
        {"not present", absent, 0, 0, 0, 0, 0, 0, 0, 0},
        {"PII beyond the window", Record(0, 64, 0, 64, 100, 10, 64, 4), 0, 64, 0, 64, 0, 0, 0, 0},
        {"PII starting before the window", Record(100, 50, 0, 0, 90, 30, 0, 0), 100, 150, 0, 0, 0, 30, 0, 0},
        {"PII negative length", Record(0, 64, 0, 64, 0, -1, 0, 64), 0, 64, 0, 64, 0, 0, 0, 64},
        {"start -1", Record(-1, 10, -1, 10, -1, 10, -1, 10), 0, 0, 0, 0, 0, 0, 0, 0},
        {"negative length", Record(0, -5, 8, -1, 0, 8, 8, 8), 0, 0, 0, 0, 0, 0, 0, 0},
        {"start 32760 length 100", Record(32760, 100, 32760, 100, 32760, 100, 32760, 100), 32760, 32768, 32760,
         32768, 0, 0, 0, 0},
        {"start 0x7FFFFFFF", Record(0x7FFFFFFF, 100, 0x7FFFFFFF, 100, 0x7FFFFFFF, 100, 0x7FFFFFFF, 100), 0, 0, 0,
         0, 0, 0, 0, 0},
        {"exchange above 16383", Record(16380, 64, 16000, 512, 16380, 64, 16300, 200), 16380, 16444, 16000, 16512,
         0, 4, 300, 384},
        {"huge PII length", Record(0, 32, 0, 32, 0, 0x7FFFFFFF, 8, 0x7FFFFFFF), 0, 32, 0, 32, 0, 32, 8, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig({row.record});
        const FieldbusDevice r = rig.boards->Record(0);
        EXPECT_EQ(r.inStart, row.inStart);
        EXPECT_EQ(r.inEnd, row.inEnd);
        EXPECT_EQ(r.outStart, row.outStart);
        EXPECT_EQ(r.outEnd, row.outEnd);
        EXPECT_EQ(r.inBegin, row.inBegin);
        EXPECT_EQ(r.inFinish, row.inFinish);
        EXPECT_EQ(r.outBegin, row.outBegin);
        EXPECT_EQ(r.outFinish, row.outFinish);
    }
}

// The Rig already clamped this configuration once; a second clamp adds no line.
TEST(CifBoardWindows, NegativeWindowIsLoggedOncePerConfiguration) {
    Rig rig({Record(-1, 10, 0, 10, 0, 10, 0, 10)});
    rig.boards->ClampIoWindows();
    ASSERT_EQ(rig.log.size(), 1u);
    EXPECT_NE(rig.log[0].find("negative"), std::string::npos) << rig.log[0];
}

TEST(CifBoardWindows, ExchangeAllStaysInsideImagesAndAreas) {
    // The last 4 bytes of each image are exchanged, nothing past them.
    Rig rig({Record(16380, 64, 16380, 64, 16380, 64, 16380, 64)});
    std::vector<uint8_t> outputs(16384, 0), inputs(16384, 0);
    // Image byte 16380 maps to area byte 0, so image bytes 16380 and 16383 land in area bytes 0
    // and 3.
    outputs[16380] = 1;
    outputs[16383] = 4;
    rig.Inputs(0)[0] = 9;
    // Area input byte 4 would be image address 16384, past the image, so it must not be copied.
    rig.Inputs(0)[4] = 7;
    // -1 marks an exchange that finished, and 0 one that failed.
    EXPECT_EQ(rig.boards->ExchangeAll(outputs, inputs), -1);
    EXPECT_EQ(rig.Outputs(0)[0], 1);
    EXPECT_EQ(rig.Outputs(0)[3], 4);
    EXPECT_EQ(inputs[16380], 9);
}

// --- Exchange ----------------------------------------------------------------------

TEST(CifBoardExchange, ExchangeIoOverModesFlagsReadinessAndSuspension) {
    struct Row {
        uint8_t mode, host, device;  // host and device flags
        bool suspended;
        int32_t result;
        bool fault, copied;
        uint8_t hostAfter;
    };
    // Ready needs bits 0xE0 of the device flags, and the handshake compares bit 0x04 of the two
    // flag bytes. Example: mode 1, host 0x00, device 0xE4. The bits differ, so the data is copied
    // and the host bit toggles to 0x04.
    const Row rows[] = {
        // Not ready: fault at once, whatever the mode.
        {1, 0x00, 0x60, false, 0, true, false, 0x00},
        {3, 0x00, 0xA4, false, 0, true, false, 0x00},
        {0, 0x00, 0x00, false, 0, true, false, 0x00},
        // Modes outside 1-5: nothing to do.
        {0, 0x00, 0xE0, false, -1, false, false, 0x00},
        {6, 0x04, 0xE0, false, -1, false, false, 0x04},
        {15, 0x00, 0xE4, true, -1, false, false, 0x00},
        // Mode 3: copied, flags untouched.
        {3, 0x00, 0xE0, false, -1, false, true, 0x00},
        {3, 0x04, 0xE0, true, -1, false, true, 0x04},
        // Modes 1 and 2: the bits must differ.
        {1, 0x00, 0xE4, false, -1, false, true, 0x04},
        {1, 0x04, 0xE0, false, -1, false, true, 0x00},
        {2, 0x00, 0xE4, true, -1, false, true, 0x04},
        {1, 0x00, 0xE0, false, 0, true, false, 0x00},
        {1, 0x04, 0xE4, true, 0, true, false, 0x04},
        {2, 0x00, 0xE0, true, 0, true, false, 0x00},
        // Modes 4 and 5: the bits must be equal.
        {4, 0x00, 0xE0, false, -1, false, true, 0x04},
        {5, 0x04, 0xE4, true, -1, false, true, 0x00},
        {4, 0x00, 0xE4, false, 0, true, false, 0x00},
        {5, 0x04, 0xE0, true, 0, true, false, 0x04},
        // Other host bits survive the toggle.
        {1, 0x43, 0xE4, false, -1, false, true, 0x47},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{row.mode} << " host " << int{row.host} << " device "
                                          << int{row.device} << " suspended " << row.suspended);
        Rig rig({Record(0, 64, 0, 64, 0, 64, 0, 64)}, 1, 2048, row.mode);
        // Suspension changes none of these rows: a suspended board in modes 1 to 5 still copies
        // while its handshake is open.
        rig.boards->SetSuspendedForTest(row.suspended);
        rig.Control(0)[kHostFlags] = row.host;
        rig.Control(0)[kDeviceFlags] = row.device;
        const uint8_t source[2] = {0x12, 0x34};
        EXPECT_EQ(rig.boards->ExchangeIo(0, rig.Outputs(0) + 10, source, 2), row.result);
        EXPECT_EQ(rig.boards->Fault(0), row.fault);
        EXPECT_EQ(rig.Outputs(0)[10] == 0x12 && rig.Outputs(0)[11] == 0x34, row.copied);
        EXPECT_EQ(rig.Control(0)[kHostFlags], row.hostAfter);
        // The device flags belong to the board; the exchange never writes them.
        EXPECT_EQ(rig.Control(0)[kDeviceFlags], row.device);
    }
}

// Between RUN and the run-state step (a cyclic OB may run there) the
// exchange is suspended but the board's mode is known: a closed handshake
// fails with the fault instead of reporting the access done.
TEST(CifBoardExchange, AccessBeforeTheRunStateStepUsesTheBoardsMode) {
    struct Row {
        uint8_t device;
        int32_t result;
        bool fault, copied;
    };
    // Host flags are 0, so in mode 1 device 0xE0 leaves the bits equal (closed), while 0xE4 makes
    // them differ (open).
    const Row rows[] = {{0xE0, 0, true, false}, {0xE4, -1, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "device " << int{row.device});
        std::vector<uint8_t> dpm(2048, 0);
        // The control block starts at 1024 in a 2048-byte memory, and 0x10 means mode 1. Without
        // EnterRunState the boards stay suspended after Start.
        dpm[1024 + kModeByte] = 0x10;
        dpm[1024 + kDeviceFlags] = row.device;
        CifBoardsSetup setup;
        setup.driver = std::make_unique<testing::HeapCifDriver>(std::vector<std::span<uint8_t>>{dpm});
        CifBoards boards(std::move(setup));
        boards.Start();
        ASSERT_TRUE(boards.Suspended());
        const uint8_t value = 0x55;
        EXPECT_EQ(boards.ExchangeIo(0, dpm.data(), &value, 1), row.result);
        EXPECT_EQ(boards.Fault(0), row.fault);
        EXPECT_EQ(dpm[0] == 0x55, row.copied);
    }
}

TEST(CifBoardExchange, StalledBoardEndsAtTheLimitWithTheFault) {
    Rig rig({Record(0, 64, 0, 64, 0, 64, 0, 64)}, 1, 2048, 1);
    rig.Control(0)[kDeviceFlags] = 0xE0;  // bits equal: the board's turn, never taken
    const uint32_t before = rig.ticks.NowMs();
    uint8_t value = 0x55;
    EXPECT_EQ(rig.boards->ExchangeIo(0, rig.Outputs(0), &value, 1), 0);
    // Every look at the stepping clock advances it 1 ms. The wait therefore ends between 100 and
    // 110 stepped milliseconds, whatever the real time.
    const uint32_t waited = rig.ticks.NowMs() - before;
    EXPECT_GE(waited, 100u);
    EXPECT_LE(waited, 110u);
    EXPECT_TRUE(rig.boards->Fault(0));
    // Nothing is copied when the wait fails.
    EXPECT_EQ(rig.Outputs(0)[0], 0);
}

TEST(CifBoardExchange, StopEndsTheWait) {
    std::vector<uint8_t> dpm(2048, 0);
    dpm[1024 + kModeByte] = 0x10;
    dpm[1024 + kDeviceFlags] = 0xE0;
    CifBoardsSetup setup;
    setup.driver = std::make_unique<testing::HeapCifDriver>(std::vector<std::span<uint8_t>>{dpm});
    // A ten-minute limit on the real clock, so within the test only Stop can end the wait.
    setup.handshakeLimitMs = 600000;
    CifBoards boards(std::move(setup));
    boards.Start();
    boards.SetRunState(0x40);
    // SetRunState found the board ready. The suspension is lifted by hand, the same state
    // EnterRunState leaves when every board is ready.
    boards.SetSuspendedForTest(false);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Stop called from another thread after 50 ms must end the wait, with the fault set.
        boards.Stop();
    });
    uint8_t value = 1;
    EXPECT_EQ(boards.ExchangeIo(0, dpm.data(), &value, 1), 0);
    stopper.join();
    EXPECT_TRUE(boards.Fault(0));
}

TEST(CifBoardExchange, ExchangeInOutNeverWaits) {
    struct Row {
        uint8_t mode, host, device;
        int32_t result;
        bool fault, copied;
        uint8_t hostAfter;
    };
    // Busy means the handshake is closed: the call returns -1 at once, sets no fault and copies in
    // neither direction. Only a missing ready bit fails it: 0x64 lacks 0x80.
    const Row rows[] = {
        {1, 0x00, 0xE0, -1, false, false, 0x00},  // busy: skipped, old data kept
        {1, 0x00, 0xE4, -1, false, true, 0x04},
        {4, 0x04, 0xE4, -1, false, true, 0x00},
        {3, 0x00, 0xE0, -1, false, true, 0x00},
        {1, 0x00, 0x64, 0, true, false, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{row.mode} << " device " << int{row.device});
        Rig rig({Record(0, 64, 0, 64, 0, 64, 0, 64)}, 1, 2048, row.mode);
        rig.Control(0)[kHostFlags] = row.host;
        rig.Control(0)[kDeviceFlags] = row.device;
        rig.Inputs(0)[0] = 0x77;
        const uint8_t out = 0x66;
        uint8_t in = 0;
        EXPECT_EQ(rig.boards->ExchangeInOut(0, rig.Outputs(0), &out, 1, &in, rig.Inputs(0), 1), row.result);
        EXPECT_EQ(rig.boards->Fault(0), row.fault);
        EXPECT_EQ(rig.Outputs(0)[0] == 0x66, row.copied);
        EXPECT_EQ(in == 0x77, row.copied);
        EXPECT_EQ(rig.Control(0)[kHostFlags], row.hostAfter);
    }
}

TEST(CifBoardExchange, ExchangeAllSkipsABoardWithoutRangesAndAndsTheResults) {
    struct Row {
        uint8_t secondDevice;
        int32_t result;
        bool secondFault;
    };
    const Row rows[] = {{0xE0, -1, false}, {0x60, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int{row.secondDevice});
        // With every length 0 the board has no ranges and is skipped, so its missing ready bits
        // set no fault.
        CifRecord empty = Record(0, 0, 0, 0, 0, 0, 0, 0);
        // Board 1: image output bytes [8, 16) go to its area offset 0, and its input area offset 0
        // goes to image byte 0.
        Rig rig({empty, Record(0, 8, 8, 8, 0, 8, 8, 8)}, 2);
        // The first board is not ready, yet has nothing to exchange.
        rig.Control(0)[kDeviceFlags] = 0x00;
        rig.Control(1)[kDeviceFlags] = row.secondDevice;
        std::vector<uint8_t> outputs(16384, 0), inputs(16384, 0);
        outputs[8] = 0xAB;
        rig.Inputs(1)[0] = 0xCD;
        // The result combines the boards' results, so board 1's failure alone makes it 0.
        EXPECT_EQ(rig.boards->ExchangeAll(outputs, inputs), row.result);
        EXPECT_FALSE(rig.boards->Fault(0));
        EXPECT_EQ(rig.boards->Fault(1), row.secondFault);
        EXPECT_EQ(rig.Outputs(1)[0] == 0xAB, !row.secondFault);
        EXPECT_EQ(inputs[0] == 0xCD, !row.secondFault);
        // TakeFaults reports a fault once and clears it, so the second call gives false.
        EXPECT_EQ(rig.boards->TakeFaults(), row.secondFault);
        EXPECT_FALSE(rig.boards->TakeFaults());
    }
}

TEST(CifBoardExchange, OneWayExchangesUseExchangeIo) {
    // Output only on a mode-1 board whose handshake is closed: it waits and
    // fails (a one-way exchange is never skipped silently).
    Rig rig({Record(0, 0, 0, 8, 0, 0, 0, 8)}, 1, 2048, 1);
    rig.Control(0)[kDeviceFlags] = 0xE0;
    std::vector<uint8_t> outputs(16384, 1), inputs(16384, 0);
    EXPECT_EQ(rig.boards->ExchangeAll(outputs, inputs), 0);
    EXPECT_TRUE(rig.boards->Fault(0));
    // Opening the handshake lets the next call copy, even though the previous call set the fault.
    rig.Control(0)[kDeviceFlags] = 0xE4;
    EXPECT_EQ(rig.boards->ExchangeAll(outputs, inputs), -1);
    // The O window is 8 bytes, so area bytes 0 to 7 get the image's 1s and byte 8 stays 0.
    EXPECT_EQ(rig.Outputs(0)[7], 1);
    EXPECT_EQ(rig.Outputs(0)[8], 0);
}

// --- Run state ------------------------------------------------------------------------

TEST(CifBoardRunState, TogglesTheMaskTakesTheModeAndWaitsForReady) {
    struct Row {
        uint8_t device;
        bool result;
        uint8_t hostAfter;
    };
    // hostAfter 0x40 is the mask 0x40 toggled from 0. That happens only when bit 7 or bit 6 is
    // missing.
    const Row rows[] = {
        {0xE0, true, 0x00},  // ready: nothing toggled
        {0x60, false, 0x40}, // bit 7 missing: toggled, never ready
        {0xA0, false, 0x40}, // bit 6 missing
        {0xC0, false, 0x00}, // bit 5 missing: not toggled, yet never ready
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int{row.device});
        Rig rig({Record(0, 8, 0, 8, 0, 8, 0, 8)}, 1, 2048, 4);
        rig.Control(0)[kDeviceFlags] = 0x00;
        uint8_t value = 0;
        rig.boards->ExchangeIo(0, &value, rig.Inputs(0), 1);  // sets the fault
        rig.Control(0)[kDeviceFlags] = row.device;
        rig.Control(0)[kHostFlags] = 0;
        // 0x25 carries mode 2 in the high nibble, where the Rig writes mode << 4.
        rig.Control(0)[kModeByte] = 0x25;
        EXPECT_EQ(rig.boards->SetRunState(0x40), row.result);
        EXPECT_EQ(rig.Control(0)[kHostFlags], row.hostAfter);
        // SetRunState clears the fault set above, whatever its result.
        EXPECT_FALSE(rig.boards->Fault(0));
        // Mode 2 now: equal bits wait (and fail at once while ready is missing).
        rig.Control(0)[kDeviceFlags] = 0xE0 | (row.hostAfter & 0x04);
        rig.boards->SetSuspendedForTest(true);
        EXPECT_EQ(rig.boards->ExchangeIo(0, &value, rig.Inputs(0), 1), 0);
    }
}

TEST(CifBoardRunState, EnterRunStateSuspendsUnlessEveryBoardGotReadyAndCopiesTheWatchdog) {
    // Both boards are ready, so the Rig's EnterRunState left the exchange running.
    Rig rig({Record(0, 8, 0, 8, 0, 8, 0, 8), Record(8, 8, 8, 8, 8, 8, 8, 8)}, 2);
    EXPECT_FALSE(rig.boards->Suspended());
    rig.Control(1)[kDeviceWatchdog] = 7;
    // While running, the device watchdog byte is copied to the host watchdog.
    rig.boards->CopyWatchdogs();
    EXPECT_EQ(rig.Control(1)[kHostWatchdog], 7);

    rig.Control(1)[kDeviceFlags] = 0x60;
    // Board 1 lacks bit 7, so after the five polls the boards are suspended and a line is logged.
    rig.boards->EnterRunState();
    EXPECT_TRUE(rig.boards->Suspended());
    rig.Control(1)[kDeviceWatchdog] = 8;
    // While suspended the watchdog is not copied, so the host keeps 7.
    rig.boards->CopyWatchdogs();
    EXPECT_EQ(rig.Control(1)[kHostWatchdog], 7);
    EXPECT_NE(rig.log.back().find("did not get ready"), std::string::npos);
}

TEST(CifBoardRunState, StopEndsTheWaitForReady) {
    std::vector<uint8_t> dpm(2048, 0);
    CifBoardsSetup setup;
    setup.driver = std::make_unique<testing::HeapCifDriver>(std::vector<std::span<uint8_t>>{dpm});
    CifBoards boards(std::move(setup));  // 3000 x 10 ms on the real ticks
    boards.Start();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        boards.Stop();
    });
    // The memory is all zero, so the ready bits never appear. Stop after 50 ms makes SetRunState
    // give false.
    EXPECT_FALSE(boards.SetRunState(0x40));
    stopper.join();
}

TEST(CifBoardRunState, OutputsOffSuspendsZeroesAreasAndTheWatchdogOfBoardsWithoutBf) {
    Rig rig({Record(0, 8, 0, 8, 0, 8, 0, 8, 0), Record(8, 8, 8, 8, 8, 8, 8, 8, 1)}, 2);
    for (size_t b = 0; b < 2; ++b) {
        rig.Outputs(b)[0] = 1;
        // Byte 511 is the last byte of the 512-byte input area of a 2048-byte memory.
        rig.Inputs(b)[511] = 2;
        rig.Control(b)[kHostWatchdog] = 9;
    }
    rig.boards->OutputsOff();
    EXPECT_TRUE(rig.boards->Suspended());
    for (size_t b = 0; b < 2; ++b) {
        EXPECT_EQ(rig.Outputs(b)[0], 0);
        EXPECT_EQ(rig.Inputs(b)[511], 0);
    }
    // Only the board with BF 0 gets its host watchdog cleared; board 1 keeps 9.
    EXPECT_EQ(rig.Control(0)[kHostWatchdog], 0);
    EXPECT_EQ(rig.Control(1)[kHostWatchdog], 9);
}

// --- Ranges and the peripheral area ---------------------------------------------------

TEST(CifBoardRanges, TheFirstBoardWhoseWindowHoldsTheWholeRange) {
    struct Row {
        int32_t address, length;
        int32_t result;
        uint8_t first;  // the first byte read, 0 when none
    };
    // Board 0: inputs [0, 16), exchange range only [0, 4); board 1: [8, 40).
    Rig rig({Record(0, 16, 0, 16, 0, 4, 0, 4), Record(8, 32, 8, 32, 8, 32, 8, 32)}, 2);
    for (int k = 0; k < 32; ++k) {
        rig.Inputs(0)[k] = static_cast<uint8_t>(0x10 + k);
        rig.Inputs(1)[k] = static_cast<uint8_t>(0x80 + k);
    }
    const Row rows[] = {
        {0, 16, -1, 0x10},  // the window, not the exchange range, decides
        {12, 4, -1, 0x1C},
        {12, 8, -1, 0x84},  // past board 0's window: board 1
        {39, 1, -1, 0x9F},
        {39, 2, 0, 0},
        {40, 1, 0, 0},
        {0, 0, 0, 0},
        {0, -1, 0, 0},
        {-1, 2, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.address << " " << row.length);
        std::vector<uint8_t> bytes(64, 0);
        EXPECT_EQ(rig.boards->ReadIoRange(bytes.data(), row.address, row.length), row.result);
        EXPECT_EQ(bytes[0], row.first);
        // The write picks the board the same way, so its result equals the read's.
        EXPECT_EQ(rig.boards->WriteIoRange(bytes.data(), row.address, row.length), row.result);
    }
    // A board that holds the range but is not ready: failed, nothing moved.
    rig.Control(1)[kDeviceFlags] = 0x60;
    std::vector<uint8_t> bytes(8, 0xEE);
    EXPECT_EQ(rig.boards->ReadRange(20, bytes), PeripheralOutcome::Failed);
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(rig.boards->WriteRange(20, bytes), PeripheralOutcome::Failed);
    EXPECT_EQ(rig.Outputs(1)[12], 0x00);
    EXPECT_TRUE(rig.boards->Fault(1));
}

// A device that takes every access, standing for the onboard module.
class Everywhere final : public FieldDevice {
public:
    // Every read succeeds with 0xFFFF, so that value shows the module answered.
    PeripheralRead ReadInput(uint32_t, PeripheralWidth) override { return {PeripheralOutcome::Done, 0xFFFF}; }
    PeripheralOutcome WriteOutput(uint32_t, PeripheralWidth, uint32_t) override {
        ++writes;
        return PeripheralOutcome::Done;
    }
    int writes = 0;
};

TEST(CifBoardPeripherals, BoardsComeFirstAndWordsAreBigEndian) {
    Rig rig({Record(0, 64, 0, 64, 0, 64, 0, 64)});
    Everywhere module;
    FieldPeripherals area({&rig.boards->Device(0), &module}, rig.boards.get());
    EXPECT_EQ(area.DeviceCount(), 1u);
    const uint8_t four[] = {1, 2, 3, 4};
    std::copy(std::begin(four), std::end(four), rig.Inputs(0) + 60);

    // Bytes 60 to 63 hold 1, 2, 3, 4 and come back most significant first: 0x01020304.
    const PeripheralRead dword = area.Read(60, 4);
    EXPECT_EQ(dword.outcome, PeripheralOutcome::Done);
    EXPECT_EQ(dword.value, 0x01020304u);
    EXPECT_EQ(area.Read(62, 2).value, 0x0304u);
    // Bytes 62 to 65 leave the window [0, 64), so the module answers.
    EXPECT_EQ(area.Read(62, 4).value, 0xFFFFu);  // past the board's window: the module
    EXPECT_EQ(area.Write(10, 2, 0x1234), PeripheralOutcome::Done);
    EXPECT_EQ(rig.Outputs(0)[10], 0x12);
    EXPECT_EQ(rig.Outputs(0)[11], 0x34);
    // The board took the write, so the module saw none.
    EXPECT_EQ(module.writes, 0);

    // Not ready: Failed, nothing written, read 0, the fault set.
    rig.Control(0)[kDeviceFlags] = 0x60;
    EXPECT_EQ(area.Write(20, 4, 0xAABBCCDD), PeripheralOutcome::Failed);
    EXPECT_EQ(rig.Outputs(0)[20], 0);
    const PeripheralRead failed = area.Read(60, 4);
    EXPECT_EQ(failed.outcome, PeripheralOutcome::Failed);
    EXPECT_EQ(failed.value, 0u);
    // After the board fails, the access is not handed on to the module.
    EXPECT_EQ(module.writes, 0);
    // FieldIoFaults reports the boards' fault once, as TakeFaults does.
    FieldIoFaults faults(nullptr, rig.boards.get());
    EXPECT_TRUE(faults.TakeFieldbusFault());
    EXPECT_FALSE(faults.TakeFieldbusFault());
}

TEST(CifBoardPeripherals, ModeOneBoardOnTheSimulatedModel) {
    // The board model answers on its own thread; every access is one handshake.
    Rig rig({Record(0, 64, 0, 64, 0, 64, 0, 64)}, 1, 2048, 1, true);
    cifsim::BoardModel model(rig.memory[0]);
    model.Format(1);
    model.SetEcho({5});
    // Clamped and entered again after Format, so both see the memory as the model left it.
    rig.boards->ClampIoWindows();
    rig.boards->EnterRunState();
    ASSERT_FALSE(rig.boards->Suspended());
    model.SetInput(3, 0x42);
    {
        cifsim::ModelThread thread(model);
        FieldPeripherals area({&rig.boards->Device(0)}, rig.boards.get());
        EXPECT_EQ(area.Write(5, 1, 0x10), PeripheralOutcome::Done);
        EXPECT_EQ(area.Read(4, 1).outcome, PeripheralOutcome::Done);  // one more turn: the echo is in
        const PeripheralRead read = area.Read(3, 4);
        EXPECT_EQ(read.outcome, PeripheralOutcome::Done);
        // Read big-endian from address 3: byte 3 is the 0x42 set on the model's input.
        EXPECT_EQ(read.value, 0x42001100u);
    }
    // The last exchange's turn may come after the model stopped.
    EXPECT_GE(model.Read().handshakes, 2u);
    EXPECT_LE(model.Read().handshakes, 3u);
}

// --- Drivers ------------------------------------------------------------------------------

TEST(CifDriverSetting, SimulatedBoardsInShmOrderAndTheirFaults) {
    // The process id keeps the names of concurrent runs apart. O_EXCL makes a leftover object fail
    // the test.
    const std::string stem = "/vanrix_cif_test_" + std::to_string(::getpid());
    struct Object {
        std::string name;
        off_t size;
    };
    // Sizes are 2048, 8192, 4096 and 2048. Byte 0 of each gets the marker 0xA0 + k, so the records
    // show which object each board mapped.
    const Object objects[] = {{stem + "_a", 2048}, {stem + "_b", 8192}, {stem + "_c", 4096}, {stem + "_d", 2048}};
    std::vector<std::pair<void*, size_t>> maps;
    for (size_t k = 0; k < 4; ++k) {
        const int fd = ::shm_open(objects[k].name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, objects[k].size), 0);
        void* m = ::mmap(nullptr, static_cast<size_t>(objects[k].size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        static_cast<uint8_t*>(m)[0] = static_cast<uint8_t>(0xA0 + k);
        maps.emplace_back(m, static_cast<size_t>(objects[k].size));
    }
    struct Row {
        std::string setting;
        std::vector<uint8_t> markers;  // byte 0 of each opened board, in record order
        size_t logLines;
    };
    // The names are written without the leading slash; one row adds it to show both forms are
    // accepted.
    const std::string n = stem.substr(1);
    // A missing object and the 4096-byte one are each dropped with one line, and the rest are
    // kept. Five names give four boards and one line. A name with an inner slash gives no board.
    const Row rows[] = {
        {"", {}, 0},
        {"sim:" + n + "_a," + n + "_b," + n + "_d", {0xA0, 0xA1, 0xA3}, 0},
        {"sim:" + n + "_d,/" + n + "_a", {0xA3, 0xA0}, 0},
        {"sim:" + n + "_missing," + n + "_a", {0xA0}, 1},
        {"sim:" + n + "_c," + n + "_b", {0xA1}, 1},
        {"sim:a/b", {}, 1},
        {"sim:" + n + "_a," + n + "_a," + n + "_a," + n + "_a," + n + "_a", {0xA0, 0xA0, 0xA0, 0xA0}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        std::vector<std::string> log;
        CifBoardsSetup setup;
        setup.log = [&](const std::string& line) { log.push_back(line); };
        setup.driver = MakeCifDriver(row.setting, setup.log);
        CifBoards boards(std::move(setup));
        ASSERT_EQ(boards.BoardCount(), static_cast<int32_t>(row.markers.size()));
        for (size_t b = 0; b < row.markers.size(); ++b) EXPECT_EQ(boards.Record(static_cast<int32_t>(b)).dpm[0], row.markers[b]);
        EXPECT_EQ(log.size(), row.logLines);
    }
    for (size_t k = 0; k < 4; ++k) {
        ::munmap(maps[k].first, maps[k].second);
        ::shm_unlink(objects[k].name.c_str());
    }
}

using ConfigureFn = void (*)(int, int, int, uint32_t);
using CountsFn = void (*)(int*, int*, int*, int*);

TEST(CifDriverSetting, DriverLibraryRowsWithTheirClosesAtShutDown) {
    testing::TempDir dir;
    const std::filesystem::path lib = dir.path() / "libcif.so";
    const std::filesystem::path partial = dir.path() / "libcif_partial.so";
    // Copied into the temporary directory so their permissions can be set here.
    std::filesystem::copy_file(FAKE_CIF_DRIVER_PATH, lib);
    std::filesystem::copy_file(FAKE_CIF_DRIVER_NO_EXIT_PATH, partial);
    std::filesystem::permissions(lib, std::filesystem::perms(0755));
    std::filesystem::permissions(partial, std::filesystem::perms(0755));
    // The test's own handle: the runtime's dlopen of the same file shares it.
    void* handle = ::dlopen(lib.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    // FakeCifConfigure sets the board count, the failing boards and the memory size. FakeCifCounts
    // reports opens, closes, inits and exits.
    auto configure = reinterpret_cast<ConfigureFn>(::dlsym(handle, "FakeCifConfigure"));
    auto counts = reinterpret_cast<CountsFn>(::dlsym(handle, "FakeCifCounts"));

    struct Row {
        const char* what;
        std::string setting;
        int boards, failInit, failDpm;
        uint32_t size;
        int32_t count;
        int opens, closes, exits;  // after shut-down
        size_t logLines;
    };
    // A board failing DevInitBoard is not counted and gets no exit, though it is opened and
    // closed. A board failing DevGetDPMPtr still gets its exit. 1024-byte memories log one line
    // per board.
    const Row rows[] = {
        {"four boards", lib, 4, -1, -1, 2048, 4, 4, 4, 4, 0},
        {"board 1 fails DevInitBoard", lib, 4, 1, -1, 2048, 3, 4, 4, 3, 0},
        {"board 2 fails DevGetDPMPtr", lib, 4, -1, 2, 8192, 3, 4, 4, 4, 0},
        {"memory below 2048", lib, 2, -1, -1, 1024, 0, 2, 2, 2, 2},
        {"library missing", (dir.path() / "nothing.so").string(), 4, -1, -1, 2048, 0, 0, 0, 0, 1},
        {"entry missing", partial, 4, -1, -1, 2048, 0, 0, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        configure(row.boards, row.failInit, row.failDpm, row.size);
        std::vector<std::string> log;
        {
            CifBoardsSetup setup;
            setup.log = [&](const std::string& line) { log.push_back(line); };
            setup.driver = MakeCifDriver(row.setting, setup.log);
            CifBoards boards(std::move(setup));
            EXPECT_EQ(boards.BoardCount(), row.count);
        }
        int opens = 0, closes = 0, inits = 0, exits = 0;
        counts(&opens, &closes, &inits, &exits);
        EXPECT_EQ(opens, row.opens);
        EXPECT_EQ(closes, row.closes);
        EXPECT_EQ(exits, row.exits);
        EXPECT_EQ(log.size(), row.logLines);
    }

    // Writable by the group: refused as plug-ins are.
    std::filesystem::permissions(lib, std::filesystem::perms(0775));
    std::vector<std::string> log;
    EXPECT_EQ(MakeCifDriver(lib, [&](const std::string& line) { log.push_back(line); }), nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("writable by group or others"), std::string::npos) << log[0];
    ::dlclose(handle);
}

}  // namespace
}  // namespace vanrix
