// The counter transition without a context: one row per branch of every
// cell of the behaviour table of S, R, CU, CD and FR.
//
// Counter word: 8000 status, 4000 left alone, 2000 CU edge, 1000 CD edge,
// 0800 S edge, 0400 FR edge, 03FF value.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/instructions/counters/counter_transition.h"

namespace vanrix {
namespace {

// One row of the table: the op, the counter word before, the RLO and ACCU1 given to the
// transition, and the step expected. bcdError defaults to false, so only a row that names it sets
// it, as the S row with 16#00B1 on a rising edge does.
struct TransitionRow {
    const char* name;
    CounterOp op;
    uint16_t word;
    bool rlo;
    // Passed through DecodeCounterPreset as the S handler does, so 16#F123 and 16#FFFF0999 test
    // the masking of bits above 11. The R, CU, CD and FR rows give 0, which the transition never
    // reads for them.
    uint32_t accu1;
    uint16_t wordAfter;
    bool written;
    bool bcdError = false;
};

// Lets gtest print a failing row by its name instead of its bytes.
void PrintTo(const TransitionRow& row, std::ostream* os) { *os << row.name; }

class CounterTransitionTable : public ::testing::TestWithParam<TransitionRow> {};

// Decoding ACCU1 for every op, not only S, changes nothing, since CounterTransition reads the
// preset only for S on its rising edge.
TEST_P(CounterTransitionTable, GivesTheTablesStep) {
    const TransitionRow& row = GetParam();
    const CounterStep step = CounterTransition(row.op, row.word, row.rlo, DecodeCounterPreset(row.accu1));
    EXPECT_EQ(step.word, row.wordAfter) << std::hex << step.word;
    EXPECT_EQ(step.write, row.written);
    EXPECT_EQ(step.bcdError, row.bcdError);
}

// Short aliases so each row reads like its mnemonic; in the names, "E" is the op's edge bit in the
// word before.
constexpr CounterOp S = CounterOp::kSet;
constexpr CounterOp R = CounterOp::kReset;
constexpr CounterOp CU = CounterOp::kCountUp;
constexpr CounterOp CD = CounterOp::kCountDown;
constexpr CounterOp FR = CounterOp::kEnable;

// Worked row 1: 0x7405 is bit 14, the CU, CD and FR edges and value 5. S keeps bit 14 and FR
// (0x4400), adds the S edge (0x0800) and 123 (0x7B) to give 0x4C7B, then sets the status for a
// preset that is not zero, giving 0xCC7B.
const TransitionRow kRows[] = {
    // S
    {"S 1, E 0: 16#0123 presets 123, CU and CD edges cleared", S, 0x7405, true, 0x0123, 0xCC7B, true},
    {"S 1, E 0: 16#F123 presets 123", S, 0x0000, true, 0xF123, 0x887B, true},
    {"S 1, E 0: 16#0000 presets 0 with status 0", S, 0x8005, true, 0x0000, 0x0800, true},
    {"S 1, E 0: ACCU1-H ignored", S, 0x0000, true, 0xFFFF0999, 0x8BE7, true},
    {"S 1, E 0: 16#00B1 writes nothing", S, 0x0005, true, 0x00B1, 0x0005, false, true},
    {"S 1, E 1: no change", S, 0x8805, true, 0x0123, 0x8805, false},
    {"S 1, E 1: 16#00B1 raises nothing", S, 0x8805, true, 0x00B1, 0x8805, false},
    {"S 0, E 1: clear the S edge", S, 0x887B, false, 0x0123, 0x807B, true},
    {"S 0, E 0: no change", S, 0x807B, false, 0x00B1, 0x807B, false},
    // R
    {"R 1: keeps bit 14 and the edges", R, 0xFFFF, true, 0, 0x7C00, true},
    {"R 1: status and value 0", R, 0x8005, true, 0, 0x0000, true},
    {"R 0: no change", R, 0x8005, false, 0, 0x8005, false},
    // CU
    {"CU 1, E 0: counts", CU, 0x0005, true, 0, 0xA006, true},
    {"CU 1, E 0: 999 stays 999 with status 1", CU, 0x03E7, true, 0, 0xA3E7, true},
    {"CU 1, E 0: bit 14 and the other edges kept", CU, 0x5C00, true, 0, 0xFC01, true},
    {"CU 1, E 0: a value above 999 stays", CU, 0x03E8, true, 0, 0xA3E8, true},
    {"CU 1, E 1: no change", CU, 0xA006, true, 0, 0xA006, false},
    {"CU 0, E 1: clear the CU edge", CU, 0xA006, false, 0, 0x8006, true},
    {"CU 0, E 0: no change", CU, 0x8006, false, 0, 0x8006, false},
    // CD
    {"CD 1, E 0: counts down", CD, 0x8005, true, 0, 0x9004, true},
    {"CD 1, E 0: 1 gives 0 with status 0", CD, 0x8001, true, 0, 0x1000, true},
    {"CD 1, E 0: 0 stays 0 with status 0", CD, 0x0000, true, 0, 0x1000, true},
    {"CD 1, E 0: bit 14 kept", CD, 0x4001, true, 0, 0x5000, true},
    {"CD 1, E 1: no change", CD, 0x9004, true, 0, 0x9004, false},
    {"CD 0, E 1: clear the CD edge", CD, 0x9004, false, 0, 0x8004, true},
    {"CD 0, E 0: no change", CD, 0x8004, false, 0, 0x8004, false},
    // FR
    {"FR 1, E 0: clear the S, CU and CD edges, set F", FR, 0xB805, true, 0, 0x8405, true},
    {"FR 1, E 1: no change", FR, 0xBC05, true, 0, 0xBC05, false},
    {"FR 0, E 1: clear F", FR, 0x8405, false, 0, 0x8005, true},
    {"FR 0, E 0: no change", FR, 0x8005, false, 0, 0x8005, false},
};

// One test per row of kRows, each named by its row.
INSTANTIATE_TEST_SUITE_P(Counters, CounterTransitionTable, ::testing::ValuesIn(kRows));

}  // namespace
}  // namespace vanrix
