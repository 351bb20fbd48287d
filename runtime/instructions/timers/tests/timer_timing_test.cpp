// The five timer kinds against the real timer pass on the manual tick: OB 1
// runs once per 10 ms cycle and one pass follows each cycle, as the system
// timer would run it. Each case drives the start, FR and R inputs and
// samples the status (A T 1) and the value (L T 1) in every cycle.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

enum class Kind { SP, SE, SD, SS, SF };

// The inputs from `atMs` on: M 0.0 the start RLO, M 0.1 FR, M 0.2 R.
struct Inputs {
    uint32_t atMs;
    bool start;
    bool enable = false;
    bool reset = false;
};

// The status holds from `atMs` until the next sample; the value is checked
// at `atMs` itself.
struct Sample {
    uint32_t atMs;
    bool status;
    uint16_t value;
};

struct TimingCase {
    const char* name;
    Kind kind;
    std::vector<Inputs> inputs;
    std::vector<Sample> samples;
    uint32_t endMs;
    uint32_t accu1 = 0x1010;     // 1 s: 10 units of 100 ms
    uint32_t latePassAtMs = 0;  // the pass after this cycle covers 30 ms
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

// A M 0.0; L W#16#xxxx; <kind> T 1; A M 0.1; FR T 1; A M 0.2; R T 1;
// A T 1; = M 1.0; L T 1; T MW 2.
Mc7Encoder TimerCycle(Kind kind, uint32_t accu1) {
    Mc7Encoder e;
    e.A(M(0, 0)).L16(0x02, static_cast<uint16_t>(accu1));
    switch (kind) {
    case Kind::SP: e.SP(T(1)); break;
    case Kind::SE: e.SE(T(1)); break;
    case Kind::SD: e.SD(T(1)); break;
    case Kind::SS: e.SS(T(1)); break;
    case Kind::SF: e.SF(T(1)); break;
    }
    e.A(M(0, 1)).FR(T(1)).A(M(0, 2)).R(T(1));
    e.A(T(1)).ASSIGN(M(1, 0)).L(T(1)).T(MW(2)).BE();
    return e;
}

class TimerTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TimerTiming, StatusAndValueInEveryCycle) {
    const TimingCase& c = GetParam();
    CountRig r;
    r.Code(BLOCK_OB, 1, TimerCycle(c.kind, c.accu1));
    size_t input = 0, sample = 0;
    for (uint32_t t = 0; t <= c.endMs;) {
        SCOPED_TRACE(::testing::Message() << t << " ms");
        while (input + 1 < c.inputs.size() && c.inputs[input + 1].atMs <= t) ++input;
        while (sample + 1 < c.samples.size() && c.samples[sample + 1].atMs <= t) ++sample;
        const Inputs& in = c.inputs[input];
        r.Bits()[0] = static_cast<uint8_t>(in.start | in.enable << 1 | in.reset << 2);
        r.Run();
        ASSERT_FALSE(r.Stopped());
        const Sample& s = c.samples[sample];
        EXPECT_EQ(r.Bits()[1] & 1, s.status ? 1 : 0);
        if (s.atMs == t) { EXPECT_EQ(r.h.MW(2), s.value); }
        const uint32_t elapsed = t == c.latePassAtMs && t != 0 ? 30 : SystemTimer::kPeriodMs;
        r.Pass(elapsed);
        t += elapsed;
    }
}

// A start at t0 with 16#1010 loads 1,000 ms: the value reads 10 through
// t0 + 90, 9 from t0 + 100, 1 at t0 + 990 and 0 with the run-out at
// t0 + 1,000.
const TimingCase kCases[] = {
    // SP: status while running.
    {"SP held longer, then FR restarts it",
     Kind::SP,
     {{0, true}, {1200, true, true}, {1210, true}},
     {{0, 1, 10}, {90, 1, 10}, {100, 1, 9}, {990, 1, 1}, {1000, 0, 0}, {1200, 0, 0}, {1210, 1, 10}, {2200, 1, 1},
      {2210, 0, 0}},
     2300},
    {"SP held shorter keeps its value",
     Kind::SP,
     {{0, true}, {400, false}},
     {{0, 1, 10}, {390, 1, 7}, {400, 0, 6}, {1200, 0, 6}},
     1200},
    {"SP retriggered after one cycle of RLO 0",
     Kind::SP,
     {{0, true}, {300, false}, {310, true}},
     {{0, 1, 10}, {300, 0, 7}, {310, 1, 10}, {1300, 1, 1}, {1310, 0, 0}},
     1400},
    {"SP restarted by FR, then reset while running",
     Kind::SP,
     {{0, true}, {300, true, true}, {310, true}, {800, true, false, true}, {810, true}},
     {{0, 1, 10}, {300, 1, 7}, {310, 1, 10}, {790, 1, 6}, {800, 0, 0}, {1500, 0, 0}},
     1500},
    {"SP with 16#2005: 5 s in units of 1 s",
     Kind::SP,
     {{0, true}},
     {{0, 1, 5}, {990, 1, 5}, {1000, 1, 4}, {4990, 1, 1}, {5000, 0, 0}},
     5100,
     0x2005},
    {"SP across a late pass of 30 ms",
     Kind::SP,
     {{0, true}},
     {{0, 1, 10}, {500, 1, 5}, {530, 1, 5}, {600, 1, 4}, {990, 1, 1}, {1000, 0, 0}},
     1100,
     0x1010,
     500},
    // SE: status while running, RLO 0 does not stop it.
    {"SE held longer, then FR restarts it",
     Kind::SE,
     {{0, true}, {1200, true, true}, {1210, true}},
     {{0, 1, 10}, {990, 1, 1}, {1000, 0, 0}, {1200, 0, 0}, {1210, 1, 10}, {2200, 1, 1}, {2210, 0, 0}},
     2300},
    {"SE held shorter runs on",
     Kind::SE,
     {{0, true}, {400, false}},
     {{0, 1, 10}, {400, 1, 6}, {990, 1, 1}, {1000, 0, 0}},
     1200},
    {"SE retriggered while running",
     Kind::SE,
     {{0, true}, {300, false}, {310, true}},
     {{0, 1, 10}, {300, 1, 7}, {310, 1, 10}, {1300, 1, 1}, {1310, 0, 0}},
     1400},
    {"SE reset while running",
     Kind::SE,
     {{0, true}, {100, false}, {500, false, false, true}, {510, false}},
     {{0, 1, 10}, {100, 1, 9}, {490, 1, 6}, {500, 0, 0}, {1200, 0, 0}},
     1200},
    // SD: status once run out, while RLO stays 1.
    {"SD held longer, then reset after the run-out",
     Kind::SD,
     {{0, true}, {1200, true, false, true}, {1210, true}},
     {{0, 0, 10}, {990, 0, 1}, {1000, 1, 0}, {1200, 0, 0}, {1400, 0, 0}},
     1400},
    {"SD held shorter stops with its value",
     Kind::SD,
     {{0, true}, {400, false}},
     {{0, 0, 10}, {390, 0, 7}, {400, 0, 6}, {1200, 0, 6}},
     1200},
    {"SD retriggered after one cycle of RLO 0",
     Kind::SD,
     {{0, true}, {300, false}, {310, true}},
     {{0, 0, 10}, {300, 0, 7}, {310, 0, 10}, {1300, 0, 1}, {1310, 1, 0}},
     1400},
    {"SD restarted by FR while running, not after the run-out",
     Kind::SD,
     {{0, true}, {300, true, true}, {310, true}, {1500, true, true}, {1510, true}},
     {{0, 0, 10}, {300, 0, 7}, {310, 0, 10}, {1300, 0, 1}, {1310, 1, 0}, {1510, 1, 0}},
     1600},
    {"SD reset while running",
     Kind::SD,
     {{0, true}, {500, true, false, true}, {510, true}},
     {{0, 0, 10}, {490, 0, 6}, {500, 0, 0}, {1500, 0, 0}},
     1500},
    // SS: status once run out, until R.
    {"SS held longer: a new edge keeps the status, R clears it",
     Kind::SS,
     {{0, true}, {1200, false}, {1300, true}, {1500, true, false, true}, {1510, true}},
     {{0, 0, 10}, {990, 0, 1}, {1000, 1, 0}, {1200, 1, 0}, {1300, 1, 0}, {1500, 0, 0}},
     1600},
    {"SS held shorter runs on",
     Kind::SS,
     {{0, true}, {400, false}},
     {{0, 0, 10}, {400, 0, 6}, {990, 0, 1}, {1000, 1, 0}},
     1200},
    {"SS retriggered while running",
     Kind::SS,
     {{0, true}, {300, false}, {310, true}},
     {{0, 0, 10}, {300, 0, 7}, {310, 0, 10}, {1300, 0, 1}, {1310, 1, 0}},
     1400},
    {"SS restarted by FR, then reset while running",
     Kind::SS,
     {{0, true}, {300, true, true}, {310, true}, {800, true, false, true}, {810, true}},
     {{0, 0, 10}, {300, 0, 7}, {310, 0, 10}, {790, 0, 6}, {800, 0, 0}, {1200, 0, 0}},
     1200},
    // SF: status while RLO is 1 and while running after the falling edge.
    {"SF held for 500 ms, then the off-delay",
     Kind::SF,
     {{0, true}, {500, false}},
     {{0, 1, 0}, {500, 1, 10}, {1490, 1, 1}, {1500, 0, 0}},
     1600},
    {"SF with RLO 1 again while running stops the run-down",
     Kind::SF,
     {{0, true}, {100, false}, {400, true}, {600, false}},
     {{0, 1, 0}, {100, 1, 10}, {390, 1, 8}, {400, 1, 7}, {590, 1, 7}, {600, 1, 10}, {1590, 1, 1}, {1600, 0, 0}},
     1700},
    {"SF reset while running",
     Kind::SF,
     {{0, true}, {100, false}, {500, false, false, true}, {510, false}},
     {{0, 1, 0}, {100, 1, 10}, {490, 1, 7}, {500, 0, 0}, {800, 0, 0}},
     800},
    {"SF restarted by FR while running",
     Kind::SF,
     {{0, true}, {100, false}, {500, false, true}, {510, false}},
     {{0, 1, 0}, {100, 1, 10}, {500, 1, 6}, {510, 1, 10}, {1500, 1, 1}, {1510, 0, 0}},
     1600},
};

INSTANTIATE_TEST_SUITE_P(Kinds, TimerTiming, ::testing::ValuesIn(kCases));

// The on-delay of an output: A I 0.0; L W#16#0100; SD T 5; A T 5;
// = Q 4.0; L T 5; T MW 0 with I 0.0 set; LC T 5 into MW 4 besides.
TEST(TimerScenario, OnDelayDrivesAnOutput) {
    CountRig r;
    r.Code(BLOCK_OB, 1,
           Mc7Encoder()
               .A(I(0, 0)).L16(0x02, 0x0100).SD(T(5)).A(T(5)).ASSIGN(Q(4, 0))
               .L(T(5)).T(MW(0)).LC(T(5)).T(MW(4))
               .BE());
    const std::map<uint32_t, uint16_t> bcdAt = {{0, 0x0100}, {10, 0x0099}, {990, 0x0001}, {1000, 0x0000}};
    r.Inputs()[0] = 0x01;
    uint16_t last = 101;
    for (uint32_t t = 0; t <= 1100; t += 10) {
        SCOPED_TRACE(::testing::Message() << t << " ms");
        r.Run();
        const bool on = (r.Outputs()[4] & 1) != 0;
        EXPECT_EQ(on, t >= 1000);
        // 100 units of 10 ms, one fewer in each cycle down to 0.
        if (const auto bcd = bcdAt.find(t); bcd != bcdAt.end()) { EXPECT_EQ(r.h.MW(4), bcd->second); }
        const uint16_t value = r.h.MW(0);
        EXPECT_EQ(value, last > 0 ? last - 1 : 0);
        last = value;
        r.Pass();
    }
    EXPECT_EQ(last, 0);
    r.Inputs()[0] = 0x00;
    r.Run();
    EXPECT_EQ(r.Outputs()[4] & 1, 0);
}

// LC T gives the value in three BCD digits with the time base in bits
// 13-12: 16#2005 reads 16#2005, and 16#2004 once a second has passed.
TEST(TimerScenario, LcTKeepsTheTimeBase) {
    CountRig r;
    r.Code(BLOCK_OB, 1, Mc7Encoder().SET().L16(0x02, 0x2005).SP(T(1)).LC(T(1)).T(MW(4)).BE());
    r.Run();
    EXPECT_EQ(r.h.MW(4), 0x2005);
    for (int i = 0; i < 100; ++i) r.Pass();
    r.Run();
    EXPECT_EQ(r.h.MW(4), 0x2004);
}

// While passes come back to back the timer instructions change under the
// timer lock (the writers kept out) instead of without a locked operation.
// Both ways give the same words, counters and errors, cycle by cycle: every
// instruction starting, restarting, enabling and resetting, with passes in
// between, and a start with a bad BCD digit.
TEST(TimerScenario, ChangesUnderTheLockMatchTheLockFreeOnes) {
    const auto trace = [](bool writersOut) {
        CountRig r;
        r.WithCountingOb121();
        r.Code(BLOCK_OB, 1,
               Mc7Encoder()
                   .A(I(0, 0)).L16(0x02, 0x2005).SP(T(1)).SE(T(2)).SD(T(3)).SS(T(4)).SF(T(5))
                   .L16(0x02, 0x00AB).SP(T(6))
                   .A(I(0, 1)).FR(T(1)).FR(T(2)).FR(T(3)).FR(T(4)).FR(T(5))
                   .A(I(0, 2)).R(T(1)).R(T(3)).R(T(4))
                   .BE());
        // Keeps the writers out as a pass that will be back at once does,
        // and lets them in again however the run ends (the lock is the
        // process's).
        struct KeptOut {
            explicit KeptOut(bool on) : on(on) {
                if (!on) return;
                TimerInterface::Lock().lock();
                TimerInterface::Lock().UnlockKeepingWritersOut();
            }
            ~KeptOut() {
                if (!on) return;
                TimerInterface::Lock().lock();
                TimerInterface::Lock().UnlockLettingWritersIn();
            }
            bool on;
        } keptOut(writersOut);
        std::vector<TimerState> states;
        for (const uint8_t inputs : {1, 1, 0, 1, 3, 2, 0, 1, 5, 4, 1, 0, 0, 1, 1}) {
            r.Inputs()[0] = inputs;
            r.Run();
            for (uint32_t n = 1; n <= 6; ++n) states.push_back(r.Timer(n));
            states.push_back({r.Ob121Runs(), 0});
            r.Pass(1000);
        }
        return states;
    };
    const std::vector<TimerState> lockFree = trace(false);
    EXPECT_EQ(trace(true), lockFree);
    EXPECT_GT(lockFree.back().word, 0u) << "the bad BCD digit raised no error";
}

}  // namespace
}  // namespace vanrix::testing
