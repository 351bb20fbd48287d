// Cyclic interrupts, the background OB and the time-error OB end to end:
// the real libVanrix.so through the test host, each test in a data
// directory of its own, the working file read from outside.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "testing/block_builder.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using namespace mc7;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kBlockOb = 0x38;

// L MW n; L 1; +I; T MW n; BE.
std::vector<uint8_t> Counting(uint16_t n) {
    Mc7Encoder e;
    e.L(MW(n)).L8(1).ADD_I().T(MW(n)).BE();
    return e.Code();
}

FixtureBlock Ob(uint16_t number, std::vector<uint8_t> code) {
    return {kBlockOb, number, BlockBuilder(kBlockOb, number).Body(code).LocalDataSize(20).Build()};
}

uint32_t PM(uint16_t byte) { return Mc7Encoder::AreaPointer(0x83, byte, 0); }

// Loops on TIME_TCK (MD 36 the start, MD 42 now) until `ms` have passed.
void WaitMs(Mc7Encoder& e, uint16_t ms) {
    const auto again = e.NewLabel();
    e.CALL_SFC(64, Mc7Encoder::ParamList().Pointer(PM(36)));
    e.Bind(again).CALL_SFC(64, Mc7Encoder::ParamList().Pointer(PM(42)));
    e.L(MD(42)).L(MD(36)).SUB_D().L16(0x02, ms).SUB_D().JM(again);
}

// Its first run only (M 90.0 still 0): 350 ms on the clock, past three of
// its 100 ms periods however fast the machine runs the program.
std::vector<uint8_t> OverrunOnce() {
    Mc7Encoder e;
    const auto end = e.NewLabel();
    e.A(M(90, 0)).JC(end);
    WaitMs(e, 350);
    e.L8(1).T(MB(90));
    e.Bind(end).BE();
    return e.Code();
}

std::vector<std::string> Parameters(const std::vector<std::string>& tfb, const char* wd = "WD 500") {
    std::vector<std::string> lines{"SYSPARAM", "SDP:", wd, "MZ 10", "TM 100", ";"};
    lines.insert(lines.end(), tfb.begin(), tfb.end());
    lines.insert(lines.end(), {"END"});
    return lines;
}

uint16_t Mw(const WorkingFileView& view, uint32_t n) {
    return static_cast<uint16_t>(view.BitMemoryByte(n) << 8 | view.BitMemoryByte(n + 1));
}

const std::vector<uint16_t> kStartUp{0x4309, 0x4301, 0x1382, 0x4302};

class Host {
public:
    Host(const std::filesystem::path& dir, const ImageFixture& fixture)
        : dir_(dir), host_((WriteImageFile(dir, fixture), RuntimeEnvironment(dir.string()))) {
        host_.ReadUntil("host: fncStartup returned ");
    }
    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir_); }
    std::string State() {
        host_.Send("state");
        return host_.ValueOf("state: ");
    }
    // Shut-down in time, then the host ends cleanly.
    void ShutDown() {
        host_.Send("shutdown");
        EXPECT_LT(std::stod(host_.ValueOf("host: shutdown took ")), kShutdownLivenessMs) << host_.Output();
        host_.Send("quit");
        EXPECT_EQ(host_.Wait(), 0) << host_.Output();
    }
    std::string Output() const { return host_.Output(); }

private:
    std::filesystem::path dir_;
    HostProcess host_;
};

TEST(CyclicObsEndToEnd, Ob35CountsAtItsDefaultPeriodBesideOb90AndOb1) {
    TempDir dir;
    ImageFixture fixture;
    fixture.ob1Code = Counting(70);
    fixture.extraBlocks = {Ob(35, Counting(50)), Ob(90, Counting(60))};
    Host host(dir.path(), fixture);
    const WorkingFileView view = host.View();
    ASSERT_TRUE(WaitFor([&] { return Mw(view, 50) >= 2; }, 5000ms)) << host.Output();

    const uint16_t before = Mw(view, 50);
    const uint16_t ob90Before = Mw(view, 60);
    const uint16_t ob1Before = Mw(view, 70);
    const auto from = Clock::now();
    std::this_thread::sleep_for(5s);
    const uint16_t after = Mw(view, 50);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    // 100 ms each: 50 in 5 s, measured over the time that passed. Never
    // more than 3 over; a loaded machine may make a run so late that the
    // next period is dropped (no replay), so the lower bound is generous.
    const long expected = ms / 100;
    EXPECT_GE(after - before, expected * 8 / 10) << ms << " ms";
    EXPECT_LE(after - before, expected + 3) << ms << " ms";
    EXPECT_NE(Mw(view, 60), ob90Before);
    EXPECT_NE(Mw(view, 70), ob1Before);
    EXPECT_EQ(host.State(), "8");
    EXPECT_EQ(view.DiagEventIdsOldestFirst(), kStartUp);
    host.ShutDown();
}

TEST(CyclicObsEndToEnd, ZykZeroOrNoOb35KeepsMw50AndShutsDown) {
    struct Case {
        const char* what;
        std::vector<std::string> tfb;
        bool ob35;
    };
    const Case cases[] = {
        {"ZYK 0", {"TFB:", "OB<35>:", "ZYK 0", ";", ";"}, true},
        {"no OB35", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ImageFixture fixture;
        fixture.ob1Code = Counting(70);
        fixture.parameterLines = Parameters(c.tfb);
        if (c.ob35) fixture.extraBlocks = {Ob(35, Counting(50))};
        Host host(dir.path(), fixture);
        const WorkingFileView view = host.View();
        ASSERT_TRUE(WaitFor([&] { return Mw(view, 70) >= 50; }, 5000ms)) << host.Output();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Mw(view, 50), 0);
        EXPECT_EQ(host.State(), "8");
        host.ShutDown();
    }
}

TEST(CyclicObsEndToEnd, Ob38OverrunStopsTheCpuOrRunsOb80) {
    struct Case {
        const char* what;
        bool ob80;
        std::vector<uint16_t> events;
        const char* state;
    };
    const Case cases[] = {
        {"without OB80", false, {0x3502, 0x4568, 0x530D}, "4"},
        {"with OB80", true, {0x3502}, "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ImageFixture fixture;
        fixture.ob1Code = Counting(70);
        // One cycle may last 10 s: only OB38's period is overrun. 100 ms, not
        // less: a loaded machine must not stretch a later, short run past it.
        fixture.parameterLines = Parameters({"TFB:", "OB<38>:", "ZYK 100", ";", ";"}, "WD 10000");
        fixture.extraBlocks = {Ob(38, OverrunOnce())};
        if (c.ob80) fixture.extraBlocks.push_back(Ob(80, Counting(84)));
        Host host(dir.path(), fixture);
        const WorkingFileView view = host.View();
        std::vector<uint16_t> expected = kStartUp;
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        EXPECT_TRUE(WaitFor([&] { return view.DiagEventIdsOldestFirst() == expected; }, 10000ms)) << host.Output();
        EXPECT_TRUE(WaitFor([&] { return host.State() == c.state; }, 5000ms));
        if (c.ob80) {
            EXPECT_TRUE(WaitFor([&] { return Mw(view, 84) == 1; }, 5000ms));
            // OB1 goes on counting in RUN.
            const uint16_t ob1 = Mw(view, 70);
            EXPECT_TRUE(WaitFor([&] { return Mw(view, 70) != ob1; }, 5000ms));
        }
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(view.DiagEventIdsOldestFirst(), expected);
        host.ShutDown();
    }
}

// OB1: once (M 91.0) `work` in one cycle; in the next MW 48 := MW 50 20 ms
// after MW 50 moved past MW 46 (or after 2 s, within the cycle's 3 s); then
// nothing. Waiting for the move, not for a fixed time, keeps a loaded
// machine's late thread from reading as a lost or a replayed run.
std::vector<uint8_t> OnceThenRecord(const std::function<void(Mc7Encoder&)>& work) {
    Mc7Encoder e;
    const auto doWork = e.NewLabel();
    const auto done = e.NewLabel();
    const auto again = e.NewLabel();
    const auto moved = e.NewLabel();
    e.A(M(91, 0)).JCN(doWork);
    e.A(M(91, 1)).JC(done);
    e.CALL_SFC(64, Mc7Encoder::ParamList().Pointer(PM(36)));
    e.Bind(again).L(MW(50)).L(MW(46)).CMP_I(Mc7Encoder::Cmp::NE).JC(moved);
    e.CALL_SFC(64, Mc7Encoder::ParamList().Pointer(PM(42)));
    e.L(MD(42)).L(MD(36)).SUB_D().L16(0x02, 2000).SUB_D().JM(again);
    e.Bind(moved);
    WaitMs(e, 20);
    e.L(MW(50)).T(MW(48)).SET().S(M(91, 1)).JU(done);
    e.Bind(doWork);
    work(e);
    e.SET().S(M(91, 0));
    e.Bind(done).BE();
    return e.Code();
}

// While OB35 counts MW 50, one OB1 cycle holds it for 1 s: MW 50 stands
// still (MW 40 before, MW 46 after the hold) and then grows by one (MW 48),
// not by the ten periods it missed.
TEST(CyclicObsEndToEnd, InterruptControlOnRealThreads) {
    struct Case {
        const char* what;
        std::function<void(Mc7Encoder&)> work;
        std::vector<std::pair<uint16_t, uint16_t>> retVals;  // MW n = value
    };
    const auto disIrt = [](Mc7Encoder& e) {
        const Mc7Encoder::ParamList p = Mc7Encoder::ParamList().Pointer(PM(30)).Pointer(PM(32)).Pointer(PM(34));
        e.L8(2).T(MB(30)).L8(35).T(MW(32));
        e.CALL_SFC(39, p);  // DIS_IRT(2, 35)
        e.L(MW(50)).T(MW(40));
        WaitMs(e, 1000);
        e.L(MW(50)).T(MW(46));
        e.CALL_SFC(40, p);  // EN_IRT(2, 35)
    };
    const auto disAirt = [](Mc7Encoder& e) {
        e.CALL_SFC(41, Mc7Encoder::ParamList().Pointer(PM(60)));  // DIS_AIRT twice
        e.CALL_SFC(41, Mc7Encoder::ParamList().Pointer(PM(62)));
        e.L(MW(50)).T(MW(40));
        e.CALL_SFC(42, Mc7Encoder::ParamList().Pointer(PM(64)));  // one level left: still held
        WaitMs(e, 1000);
        e.L(MW(50)).T(MW(46));
        e.CALL_SFC(42, Mc7Encoder::ParamList().Pointer(PM(66)));  // released
        e.CALL_SFC(42, Mc7Encoder::ParamList().Pointer(PM(68)));  // nothing left: 16#8080
    };
    const Case cases[] = {
        {"DIS_IRT and EN_IRT", disIrt, {{34, 0}}},
        {"DIS_AIRT twice, EN_AIRT three times", disAirt, {{60, 1}, {62, 2}, {64, 1}, {66, 0}, {68, 0x8080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ImageFixture fixture;
        fixture.ob1Code = OnceThenRecord(c.work);
        // One cycle may last 3 s.
        fixture.parameterLines = Parameters({}, "WD 3000");
        fixture.extraBlocks = {Ob(35, Counting(50))};
        Host host(dir.path(), fixture);
        const WorkingFileView view = host.View();
        ASSERT_TRUE(WaitFor([&] { return (view.BitMemoryByte(91) & 0x02) != 0; }, 15000ms)) << host.Output();
        EXPECT_EQ(Mw(view, 46), Mw(view, 40));
        EXPECT_EQ(Mw(view, 48), Mw(view, 46) + 1);
        for (const auto& [mw, value] : c.retVals) EXPECT_EQ(Mw(view, mw), value) << "MW " << mw;
        EXPECT_EQ(host.State(), "8");
        EXPECT_EQ(view.DiagEventIdsOldestFirst(), kStartUp);
        host.ShutDown();
    }
}

}  // namespace
}  // namespace vanrix::testing
