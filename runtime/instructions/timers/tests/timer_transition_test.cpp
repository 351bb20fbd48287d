// The timer transition without a context: one row per branch of every cell
// of the behaviour table of SP, SE, SD, SS, SF, FR and R, with the word and
// run-down counter before, the RLO and ACCU1, and the word, counter and
// what was written after.
//
// Timer word: 8000 running, 4000 delay flag, 3000 time base, 0800 start
// edge, 0400 enable edge, 03FF value.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/instructions/timers/timer_transition.h"

namespace vanrix {
namespace {

// Short names for the three write outcomes keep each row on one line; kBoth means the step writes
// both the timer word and the run-down counter.
constexpr TimerWrite kNothing = TimerWrite::kNothing;
constexpr TimerWrite kWord = TimerWrite::kWord;
constexpr TimerWrite kBoth = TimerWrite::kWordAndCounter;

// One branch of the behaviour table: the timer word, counter, RLO and ACCU1 going in, and the
// word, counter, write outcome and BCD flag expected out.
struct TransitionRow {
    const char* name;
    TimerOp op;
    uint16_t word;
    // The run-down counter is in milliseconds, as the rows show: 16#2005 (5 units of 1 s) loads
    // 5000, and 16#1010 (10 units of 100 ms) loads 1000.
    uint32_t counter;
    bool rlo;
    // All 32 bits of ACCU1 are given. The row with 16#1234F999 shows that ACCU1-H and bits 15-14
    // have no effect.
    uint32_t accu1;
    uint16_t wordAfter;
    uint32_t counterAfter;
    TimerWrite write;
    // This is true only where the branch actually starts the timer from ACCU1 and a digit is above
    // 9. Branches that never start the timer, such as SP with E already set, expect false for the
    // same 16#00A0.
    bool bcdError = false;
};

// Makes GoogleTest show the row name instead of a byte dump when a row fails.
void PrintTo(const TransitionRow& row, std::ostream* os) { *os << row.name; }

class TimerTransitionTable : public ::testing::TestWithParam<TransitionRow> {};

TEST_P(TimerTransitionTable, GivesTheTablesStep) {
    const TransitionRow& row = GetParam();
    // ACCU1 goes through DecodeTimerStart before TimerTransition is called. Each row therefore
    // checks the decoding and the step together, and the BCD error reaches the step through the
    // decoded start.
    const TimerStep step = TimerTransition(row.op, row.word, row.counter, row.rlo, DecodeTimerStart(row.accu1));
    // The word is printed in hex so that a failure can be read against the flag masks in the
    // header comment.
    EXPECT_EQ(step.word, row.wordAfter) << std::hex << step.word;
    EXPECT_EQ(step.counter, row.counterAfter);
    EXPECT_EQ(step.write, row.write);
    EXPECT_EQ(step.bcdError, row.bcdError);
}

// These aliases carry the instruction mnemonics so that the rows read like the behaviour table.
constexpr TimerOp SP = TimerOp::kPulse;
constexpr TimerOp SE = TimerOp::kExtendedPulse;
constexpr TimerOp SD = TimerOp::kOnDelay;
constexpr TimerOp SS = TimerOp::kRetentiveOnDelay;
constexpr TimerOp SF = TimerOp::kOffDelay;
constexpr TimerOp FR = TimerOp::kEnable;
constexpr TimerOp R = TimerOp::kReset;

// Worked example from the "bits 15-14 and ACCU1-H ignored" row. 16#1234F999 keeps base 3 (16#3000)
// and value 999 (16#3E7). The word becomes 8000|3000|0800|03E7 = 16#BBE7, and the counter becomes
// 999 × 10000 = 9990000.
const TransitionRow kRows[] = {
    // SP
    {"SP 1, E 1: no change", SP, 0x8805, 3000, true, 0x2005, 0x8805, 3000, kNothing},
    {"SP 1, E 0: 16#2005 starts 5 s", SP, 0x0000, 0, true, 0x2005, 0xA805, 5000, kBoth},
    {"SP 1, E 0: D cleared, F and nothing else kept", SP, 0x547B, 77, true, 0x2005, 0xAC05, 5000, kBoth},
    {"SP 1, E 0: value 0 does not run", SP, 0x0000, 0, true, 0x1000, 0x1800, 0, kBoth},
    {"SP 1, E 0: bits 15-14 and ACCU1-H ignored", SP, 0x0000, 0, true, 0x1234F999, 0xBBE7, 9990000, kBoth},
    {"SP 1, E 0: 16#00A0 writes nothing", SP, 0x1405, 40, true, 0x00A0, 0x1405, 40, kNothing, true},
    {"SP 1, E 1: 16#00A0 raises nothing", SP, 0x8805, 40, true, 0x00A0, 0x8805, 40, kNothing},
    {"SP 0, E 1: clear all flags", SP, 0xEC05, 4321, false, 0x2005, 0x2005, 4321, kWord},
    {"SP 0, E 0: no change", SP, 0x8405, 4321, false, 0x2005, 0x8405, 4321, kNothing},
    // SE
    {"SE 1, E 1: no change", SE, 0x8805, 3000, true, 0x2005, 0x8805, 3000, kNothing},
    {"SE 1, E 0: start, D 0", SE, 0x4000, 0, true, 0x1010, 0x980A, 1000, kBoth},
    {"SE 1, E 0: value 0", SE, 0x0400, 0, true, 0x0000, 0x0C00, 0, kBoth},
    {"SE 1, E 0: 16#0F00 writes nothing", SE, 0x0000, 0, true, 0x0F00, 0x0000, 0, kNothing, true},
    {"SE 0, E 1: clear E only", SE, 0x8C05, 400, false, 0x2005, 0x8405, 400, kWord},
    {"SE 0, E 0: no change", SE, 0x8405, 400, false, 0x2005, 0x8405, 400, kNothing},
    // SD
    {"SD 1, E 1: no change", SD, 0xE805, 3000, true, 0x2005, 0xE805, 3000, kNothing},
    {"SD 1, E 0, run out: no change", SD, 0x4405, 0, true, 0x2005, 0x4405, 0, kNothing},
    {"SD 1, E 0, run out: 16#00A0 raises nothing", SD, 0x4000, 0, true, 0x00A0, 0x4000, 0, kNothing},
    {"SD 1, E 0, D 0: start, D 1", SD, 0x0000, 0, true, 0x2005, 0xE805, 5000, kBoth},
    {"SD 1, E 0, D 1, running: start", SD, 0xC005, 2000, true, 0x1010, 0xD80A, 1000, kBoth},
    {"SD 1, E 0: value 0 gives status 1", SD, 0x0000, 0, true, 0x0000, 0x4800, 0, kBoth},
    {"SD 1, E 0: 16#00A0 writes nothing", SD, 0x0000, 0, true, 0x00A0, 0x0000, 0, kNothing, true},
    {"SD 0: clear all flags", SD, 0xEC05, 5000, false, 0x2005, 0x2005, 5000, kWord},
    {"SD 0: always written", SD, 0x0000, 0, false, 0x2005, 0x0000, 0, kWord},
    // SS
    {"SS 1, E 1: no change", SS, 0xE805, 3000, true, 0x2005, 0xE805, 3000, kNothing},
    {"SS 1, E 0, run out: set E only", SS, 0x4005, 0, true, 0x2005, 0x4805, 0, kWord},
    {"SS 1, E 0, run out: 16#00A0 raises nothing", SS, 0x4005, 0, true, 0x00A0, 0x4805, 0, kWord},
    {"SS 1, E 0, D 0: start, D 1", SS, 0x0000, 0, true, 0x2005, 0xE805, 5000, kBoth},
    {"SS 1, E 0, D 1, running: start", SS, 0xC405, 2000, true, 0x1010, 0xDC0A, 1000, kBoth},
    {"SS 1, E 0: value 0 gives status 1", SS, 0x0000, 0, true, 0x3000, 0x7800, 0, kBoth},
    {"SS 1, E 0: 16#00A0 writes nothing", SS, 0x8000, 10, true, 0x00A0, 0x8000, 10, kNothing, true},
    {"SS 0: clear E, keeps running", SS, 0xE805, 5000, false, 0x2005, 0xE005, 5000, kWord},
    {"SS 0: always written", SS, 0x0000, 0, false, 0x2005, 0x0000, 0, kWord},
    // SF
    {"SF 1: clear RUN and E, set D, counter kept", SF, 0xAC05, 3000, true, 0x2005, 0x6405, 3000, kWord},
    {"SF 1: 16#00A0 raises nothing", SF, 0x0000, 0, true, 0x00A0, 0x4000, 0, kWord},
    {"SF 0, E 1, RUN 0: clear all flags", SF, 0x2C05, 0, false, 0x2005, 0x2005, 0, kWord},
    {"SF 0, falling edge: start, D cleared", SF, 0x4405, 0, false, 0x2005, 0xAC05, 5000, kBoth},
    {"SF 0, E 0, RUN 1: set D, start", SF, 0x8005, 700, false, 0x1010, 0x980A, 1000, kBoth},
    {"SF 0, E 1, RUN 1, D 0: no change", SF, 0xA805, 700, false, 0x2005, 0xA805, 700, kNothing},
    {"SF 0, E 1, RUN 1, D 1: start", SF, 0xE805, 700, false, 0x1010, 0x980A, 1000, kBoth},
    {"SF 0, E 0, RUN 0, D 0: no change", SF, 0x2005, 0, false, 0x2005, 0x2005, 0, kNothing},
    {"SF 0, falling edge: value 0 gives status 0", SF, 0x4000, 0, false, 0x0000, 0x0800, 0, kBoth},
    {"SF 0, falling edge: 16#00A0 writes nothing", SF, 0x4405, 0, false, 0x00A0, 0x4405, 0, kNothing, true},
    {"SF 0, E 0, RUN 1: 16#00A0 does not set D", SF, 0x8005, 700, false, 0x00A0, 0x8005, 700, kNothing, true},
    {"SF 0, no change: 16#00A0 raises nothing", SF, 0xA805, 700, false, 0x00A0, 0xA805, 700, kNothing},
    // FR
    {"FR 1, F 0: clear E, set F", FR, 0x8805, 300, true, 0x00A0, 0x8405, 300, kWord},
    {"FR 1, F 1: no change", FR, 0x8C05, 300, true, 0x2005, 0x8C05, 300, kNothing},
    {"FR 0, F 1: clear F", FR, 0x8C05, 300, false, 0x2005, 0x8805, 300, kWord},
    {"FR 0, F 0: no change", FR, 0x8805, 300, false, 0x2005, 0x8805, 300, kNothing},
    // R
    {"R 1: keeps only E and F", R, 0xFFFF, 12345, true, 0x2005, 0x0C00, 0, kBoth},
    {"R 1: time base and value cleared", R, 0xB005, 4000, true, 0x00A0, 0x0000, 0, kBoth},
    {"R 0: no change", R, 0xB805, 4000, false, 0x2005, 0xB805, 4000, kNothing},
};

// Each row runs as its own test case, named by PrintTo.
INSTANTIATE_TEST_SUITE_P(Timers, TimerTransitionTable, ::testing::ValuesIn(kRows));

// DecodeTimerStart is checked on its own. The time base is returned still masked in place
// (16#x000), and a rejected value is returned as -1.
TEST(TimerStart, ThreeDigitsAndTheTimeBase) {
    struct Case {
        uint32_t accu1;
        uint16_t timeBase;
        int32_t value;
    };
    // 16#2005 gives 5 with base 2 (the base is no digit), 16#F123 keeps
    // only bits 13-12, a bad digit is -1.
    const Case cases[] = {
        {0x2005, 0x2000, 5},  {0x0999, 0x0000, 999}, {0xF123, 0x3000, 123},
        {0x00A0, 0x0000, -1}, {0x1F00, 0x1000, -1},  {0xFFFF3000, 0x3000, 0},
    };
    // 16#FFFF3000 keeps base 3 with value 0. That is a valid start, not -1, because the ones in
    // ACCU1-H are dropped before the digits are read.
    for (const Case& c : cases) {
        const TimerStart s = DecodeTimerStart(c.accu1);
        // The input is printed in hex so that a failing case names the ACCU1 it came from.
        EXPECT_EQ(s.timeBase, c.timeBase) << std::hex << c.accu1;
        EXPECT_EQ(s.value, c.value) << std::hex << c.accu1;
    }
}

}  // namespace
}  // namespace vanrix
