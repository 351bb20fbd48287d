// Fieldbus boards end to end: the real libVanrix.so through the test host,
// with a simulated board (the cifsim program, in shared memory) as its
// first device. The runtime exchanges its process images with the board
// every OB1 cycle, reaches the board's window through the peripheral
// instructions, keeps the board's watchdog in RUN, and without a driver
// setting counts no board.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/block_builder.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/cifsim_process.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using namespace mc7;

std::vector<std::string> BoardParameters(const std::string& watchdog = "WD 500") {
    // The board's outputs 0-3 are exchanged cyclically; byte 4 is left to
    // T PQB 4, which the cyclic exchange would otherwise overwrite.
    return {"SYSPARAM", "SDP:", watchdog, "MZ 10", "TM 100", ";", "CIF<0>:", "I 0 16", "O 0 16",
            "PII 0 16", "PIO 0 4", ";", "END"};
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

void ShutDown(HostProcess& host) {
    host.Send("shutdown");
    EXPECT_LT(std::stod(host.ValueOf("host: shutdown took ")), kShutdownLivenessMs) << host.Output();
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST(CifBoardEndToEnd, SimulatedBoardExchangesEveryCycle) {
    const std::string name = UniqueName("exchange");
    // A board that turns within 10 us: the cyclic exchange right after
    // T PQB 4's handshake never waits, and skips while the board has not
    // turned yet (its data stay as they were), so a slow board would count
    // only now and then.
    Cifsim board(name, {"--size", "2", "--mode", "1", "--echo", "0", "--period-us", "10"});
    ASSERT_EQ(board.Ask("in 3 90"), "ok");
    TempDir dir;
    ImageFixture fixture;
    fixture.parameterLines = BoardParameters();
    // L IB 0; T QB 0; L PIB 3; T MB 10; L MB 20; T PQB 4.
    fixture.ob1Code = Mc7Encoder().L(IB(0)).T(QB(0)).L(PIB(3)).T(MB(10)).L(MB(20)).T(PQB(4)).BE().Code();
    // Empty OB80, OB85 and OB122: a time error, or a board access that ran
    // out while the simulator was starved on a loaded machine, must not stop
    // the CPU; the checks wait for values the next cycle brings.
    const std::vector<uint8_t> empty = Mc7Encoder().BE().Code();
    for (const uint16_t ob : {80, 85, 122})
        fixture.extraBlocks.push_back({0x38, ob, BlockBuilder(0x38, ob).Body(empty).LocalDataSize(20).Build()});
    WriteImageFile(dir.path(), fixture);
    auto env = RuntimeEnvironment(dir.path().string());
    env["VANRIX_CIF_DRIVER"] = "sim:" + name;
    HostProcess host(env);
    const std::vector<std::string> start = host.ReadUntil("host: fncStartup returned ");
    EXPECT_TRUE(HasLine(start, "Driver Hilscher CIFPCI...    ok, available 1")) << host.Output();
    const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());

    // Output byte 0 counts up through the echo: QB 0 := IB 0 := out 0 + 1.
    ASSERT_TRUE(WaitFor([&] { return board.Output(0) >= 5; }, 10000ms)) << host.Output();
    const int earlier = board.Output(0);
    EXPECT_TRUE(WaitFor([&] { return board.Output(0) > earlier; }, 10000ms));
    EXPECT_TRUE(WaitFor([&] { return view.BitMemoryByte(10) == 90; }, 5000ms)) << host.Output();
    view.SetBitMemoryByte(20, 77);
    EXPECT_TRUE(WaitFor([&] { return board.Output(4) == 77; }, 5000ms)) << host.Output();
    EXPECT_TRUE(board.WaitNotice("watchdog running", 5000ms));

    // STOP suspends the exchange: the watchdog is no longer copied.
    host.Send("set 4");
    EXPECT_TRUE(board.WaitNotice("watchdog stopped", 5000ms)) << host.Output();
    host.Send("state");
    EXPECT_EQ(host.ValueOf("state: "), "4");

    // The board is closed at shut-down and opened again by a reload.
    host.Send("reload");
    const std::vector<std::string> again = host.ReadUntil("host: fncStartup returned ");
    EXPECT_TRUE(HasLine(again, "Driver Hilscher CIFPCI...    ok, available 1")) << host.Output();
    ShutDown(host);
    EXPECT_EQ(board.Quit(), 0);
    // The simulator unlinked its object.
    EXPECT_LT(::shm_open(("/" + name).c_str(), O_RDONLY, 0), 0);
}

// L MW n; L 1; +I; T MW n; BE.
FixtureBlock CountingOb(uint16_t ob, uint16_t n) {
    constexpr uint8_t kBlockOb = 0x38;
    const std::vector<uint8_t> code = Mc7Encoder().L(MW(n)).L8(1).ADD_I().T(MW(n)).BE().Code();
    return {kBlockOb, ob, BlockBuilder(kBlockOb, ob).Body(code).LocalDataSize(20).Build()};
}

uint16_t Mw(const WorkingFileView& view, uint32_t n) {
    return static_cast<uint16_t>(view.BitMemoryByte(n) << 8 | view.BitMemoryByte(n + 1));
}

TEST(CifBoardEndToEnd, BoardNotReadyRaisesOb85AndOb122OrStops) {
    for (const bool withObs : {true, false}) {
        SCOPED_TRACE(withObs ? "OB85 and OB122 loaded" : "neither loaded");
        const std::string name = UniqueName(withObs ? "drop_obs" : "drop_stop");
        Cifsim board(name, {"--size", "2", "--mode", "1", "--echo", "0"});
        TempDir dir;
        ImageFixture fixture;
        fixture.parameterLines = BoardParameters();
        fixture.ob1Code = Mc7Encoder().L(IB(0)).T(QB(0)).L(PIB(3)).T(MB(10)).L8(1).T(MB(60)).BE().Code();
        if (withObs) fixture.extraBlocks = {CountingOb(85, 70), CountingOb(122, 72)};
        // An empty OB80: a time error on a loaded machine must not stop the CPU.
        fixture.extraBlocks.push_back(
            {0x38, 80, BlockBuilder(0x38, 80).Body(Mc7Encoder().BE().Code()).LocalDataSize(20).Build()});
        WriteImageFile(dir.path(), fixture);
        auto env = RuntimeEnvironment(dir.path().string());
        env["VANRIX_CIF_DRIVER"] = "sim:" + name;
        HostProcess host(env);
        host.ReadUntil("host: fncStartup returned ");
        const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
        ASSERT_TRUE(WaitFor([&] { return view.BitMemoryByte(60) == 1; }, 10000ms)) << host.Output();
        EXPECT_EQ(Mw(view, 70), 0);
        EXPECT_EQ(board.Ask("drop"), "ok");
        if (withObs) {
            EXPECT_TRUE(WaitFor([&] { return Mw(view, 70) >= 3 && Mw(view, 72) >= 3; }, 10000ms)) << host.Output();
            host.Send("state");
            EXPECT_EQ(host.ValueOf("state: "), "8");
        } else {
            EXPECT_TRUE(WaitFor(
                [&] {
                    const std::vector<uint16_t> ids = view.DiagEventIdsOldestFirst();
                    return std::find(ids.begin(), ids.end(), 0x4563) != ids.end();
                },
                10000ms))
                << host.Output();
            host.Send("state");
            EXPECT_EQ(host.ValueOf("state: "), "4");
        }
        ShutDown(host);
    }
}

// A board that stops answering mid-run: every L PIB gives up at the
// handshake limit (100 ms) and fails, never hangs. The cycle watchdog of 2 s
// catches an access that would outlast the limit many times over; the
// cyclic exchange of a stalled board keeps its old data without a fault.
TEST(CifBoardEndToEnd, StalledBoardRaisesOb122OrStopsEachAccessWithinTheLimit) {
    for (const bool withOb : {true, false}) {
        SCOPED_TRACE(withOb ? "OB122 loaded" : "OB122 missing");
        const std::string name = UniqueName(withOb ? "stall_ob" : "stall_stop");
        Cifsim board(name, {"--size", "2", "--mode", "1", "--echo", "0"});
        ASSERT_EQ(board.Ask("in 3 90"), "ok");
        TempDir dir;
        ImageFixture fixture;
        fixture.parameterLines = BoardParameters("WD 2000");
        // L PIB 3; T MB 10; MW 60 += 1.
        fixture.ob1Code = Mc7Encoder().L(PIB(3)).T(MB(10)).L(MW(60)).L8(1).ADD_I().T(MW(60)).BE().Code();
        if (withOb) fixture.extraBlocks = {CountingOb(122, 72)};
        WriteImageFile(dir.path(), fixture);
        auto env = RuntimeEnvironment(dir.path().string());
        env["VANRIX_CIF_DRIVER"] = "sim:" + name;
        HostProcess host(env);
        host.ReadUntil("host: fncStartup returned ");
        const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
        ASSERT_TRUE(WaitFor([&] { return view.BitMemoryByte(10) == 90; }, 10000ms)) << host.Output();
        const uint16_t before = Mw(view, 72);
        EXPECT_EQ(board.Ask("stall"), "ok");
        if (withOb) {
            // Five accesses that each ran out: OB122 counts them, the CPU runs on.
            EXPECT_TRUE(WaitFor([&] { return Mw(view, 72) >= before + 5; }, 20000ms)) << host.Output();
            host.Send("state");
            EXPECT_EQ(host.ValueOf("state: "), "8") << host.Output();
            const std::vector<uint16_t> ids = view.DiagEventIdsOldestFirst();
            EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x3501), 0) << ::testing::PrintToString(ids);
            // The board answers again: the next input reaches MB 10.
            ASSERT_EQ(board.Ask("in 3 91"), "ok");
            EXPECT_EQ(board.Ask("run"), "ok");
            EXPECT_TRUE(WaitFor([&] { return view.BitMemoryByte(10) == 91; }, 10000ms)) << host.Output();
        } else {
            EXPECT_TRUE(WaitFor(
                [&] {
                    const std::vector<uint16_t> ids = view.DiagEventIdsOldestFirst();
                    return std::find(ids.begin(), ids.end(), 0x4563) != ids.end();
                },
                10000ms))
                << host.Output();
            host.Send("state");
            EXPECT_EQ(host.ValueOf("state: "), "4");
        }
        ShutDown(host);
    }
}

TEST(CifBoardEndToEnd, DriverSettingRows) {
    const std::string name = UniqueName("settings");
    Cifsim board(name, {"--size", "2", "--mode", "3"});
    // A 4 KB object: no board of this size exists.
    const std::string odd = "/" + UniqueName("odd");
    const int fd = ::shm_open(odd.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    TempDir libs;
    const std::filesystem::path writable = libs.path() / "libcif.so";
    { std::ofstream(writable) << "not a library"; }
    std::filesystem::permissions(writable, std::filesystem::perms(0775));
    struct Row {
        std::string setting;
        const char* count;
        const char* logLine;  // null: none
    };
    const Row rows[] = {
        {"", "0", nullptr},
        {"sim:" + name, "1", nullptr},
        {"sim:" + UniqueName("missing") + "," + name, "1", "not found; board absent"},
        {"sim:" + odd.substr(1), "0", "is 4096 bytes, not 2048 or 8192"},
        {writable.string(), "0", "writable by group or others"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        TempDir dir;
        ImageFixture fixture;
        fixture.ob1Code = Mc7Encoder().L8(1).T(MB(60)).BE().Code();
        WriteImageFile(dir.path(), fixture);
        auto env = RuntimeEnvironment(dir.path().string());
        env["VANRIX_CIF_DRIVER"] = row.setting;
        HostProcess host(env);
        const std::vector<std::string> start = host.ReadUntil("host: fncStartup returned ");
        EXPECT_TRUE(HasLine(start, std::string("Driver Hilscher CIFPCI...    ok, available ") + row.count))
            << host.Output();
        if (row.logLine != nullptr) {
            EXPECT_EQ(std::count_if(start.begin(), start.end(),
                                    [&](const std::string& l) { return l.find(row.logLine) != std::string::npos; }),
                      1)
                << host.Output();
        }
        // The CPU runs whatever the boards.
        const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
        EXPECT_TRUE(WaitFor([&] { return view.BitMemoryByte(60) == 1; }, 5000ms)) << host.Output();
        ShutDown(host);
    }
    ::shm_unlink(odd.c_str());
}

// A shut-down in RUN leaves the board as a STOP does: outputs, inputs and
// (BF N) the host watchdog byte zero, in a mode with and one without
// handshake, although OB1 is busy writing its outputs as the tasks stop.
TEST(CifBoardEndToEnd, ShutDownInRunSwitchesTheBoardOff) {
    // QD 0 := DW#16#11223344, 30,000 times over; PQW 8 := W#16#5566.
    Mc7Encoder ob1;
    const Mc7Encoder::Label again = ob1.NewLabel();
    ob1.L16(0x02, 30000).Bind(again).T(MW(20)).L32(0x06, 0x11223344).T(QD(0)).L(MW(20)).LOOP(again);
    ob1.L16(0x00, 0x5566).T(PQW(8)).BE();
    for (const char* mode : {"1", "3"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        const std::string name = UniqueName(mode[0] == '1' ? "off_mode1" : "off_mode3");
        Cifsim board(name, {"--size", "2", "--mode", mode, "--period-us", "100"});
        TempDir dir;
        ImageFixture fixture;
        fixture.parameterLines = {"SYSPARAM", "SDP:",   "WD 5000", "MZ 10",    "TM 100",   ";", "CIF<0>:",
                                  "BF N",     "I 0 16", "O 0 16",  "PII 0 16", "PIO 0 16", ";", "END"};
        fixture.ob1Code = ob1.Code();
        WriteImageFile(dir.path(), fixture);
        auto env = RuntimeEnvironment(dir.path().string());
        env["VANRIX_CIF_DRIVER"] = "sim:" + name;
        HostProcess host(env);
        host.ReadUntil("host: fncStartup returned ");
        ASSERT_TRUE(WaitFor([&] { return board.Output(0) == 0x11 && board.Output(8) == 0x55; }, 10000ms))
            << host.Output();
        // Past the start-up's clear of the board's areas.
        ASSERT_EQ(board.Ask("in 5 90"), "ok");
        ASSERT_TRUE(WaitFor([&] { return board.Ask("input 5") == "input 5 90"; }, 5000ms)) << host.Output();
        ASSERT_TRUE(board.WaitNotice("watchdog running", 5000ms)) << host.Output();

        ShutDown(host);
        // The board's memory as the runtime left it.
        const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        void* mapped = ::mmap(nullptr, 2048, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(mapped, MAP_FAILED);
        const auto* dpm = static_cast<const uint8_t*>(mapped);
        EXPECT_EQ(std::count(dpm, dpm + 1024, 0), 1024) << "outputs and inputs";
        EXPECT_EQ(dpm[1024 + 1012], 0) << "host watchdog";
        ::munmap(mapped, 2048);
        EXPECT_EQ(board.Quit(), 0);
    }
}

}  // namespace
}  // namespace vanrix::testing
