// The combine step through real handlers of all six operations, and the
// ten status conditions: the truth tables as literal rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;
using Cond = Mc7Encoder::Condition;

// One instruction and the state it starts from.
struct StepIn {
    std::function<void(Mc7Encoder&)> emit;
    StatusBits status;
    uint8_t m0 = 0;  // M 0
};

// Runs the instructions one after the other in one block, each from its
// own status and M 0; the status after each.
std::vector<StatusBits> StepEach(const std::vector<StepIn>& steps) {
    ContactRig r;
    Mc7Encoder code;
    std::vector<uint32_t> lengths;
    for (const StepIn& s : steps) {
        const uint32_t before = code.Here();
        s.emit(code);
        lengths.push_back(code.Here() - before);
    }
    r.EnterAfterPrologue(code);
    std::vector<StatusBits> after;
    for (size_t i = 0; i < steps.size(); ++i) {
        r.Bits()[0] = steps[i].m0;
        r.cpu.status = steps[i].status;
        const uint32_t ip = r.cpu.ip;
        r.Step();
        EXPECT_EQ(r.cpu.ip, ip + lengths[i]) << "step " << i;
        after.push_back(r.cpu.status);
    }
    return after;
}

// --- Combine step ----------------------------------------------------------------------

struct CombineRow {
    const char* op;
    uint8_t fc, orBit, rlo, bit;  // before; `bit` is M 0.0
    uint8_t rloAfter, orAfter;
};

// The six operations on M 0.0 in the 16-bit address form.
void Emit(Mc7Encoder& e, const std::string& op) {
    const Operand m = M(0, 0).lng();
    if (op == "A") e.A(m);
    else if (op == "AN") e.AN(m);
    else if (op == "O") e.O(m);
    else if (op == "ON") e.ON(m);
    else if (op == "X") e.X(m);
    else e.XN(m);
}

TEST(CombineStep, TruthTableOfTheSixOperations) {
    const std::vector<CombineRow> rows = {
        // A: first check takes v; then AND; with OR set RLO := 1 and OR stays.
        {"A", 0, 1, 1, 0, 0, 0}, {"A", 0, 0, 0, 1, 1, 0}, {"A", 1, 0, 1, 1, 1, 0}, {"A", 1, 0, 1, 0, 0, 0},
        {"A", 1, 0, 0, 1, 0, 0}, {"A", 1, 1, 0, 0, 1, 1}, {"A", 1, 1, 1, 1, 1, 1},
        {"AN", 0, 1, 0, 1, 0, 0}, {"AN", 0, 0, 1, 0, 1, 0}, {"AN", 1, 0, 1, 0, 1, 0}, {"AN", 1, 0, 1, 1, 0, 0},
        {"AN", 1, 1, 0, 1, 1, 1},
        // O: OR := 0 always.
        {"O", 0, 1, 1, 0, 0, 0}, {"O", 1, 0, 0, 1, 1, 0}, {"O", 1, 0, 0, 0, 0, 0}, {"O", 1, 1, 0, 0, 0, 0},
        {"O", 1, 1, 1, 0, 1, 0}, {"O", 1, 1, 0, 1, 1, 0},
        {"ON", 0, 0, 0, 1, 0, 0}, {"ON", 1, 0, 0, 0, 1, 0}, {"ON", 1, 0, 0, 1, 0, 0}, {"ON", 1, 1, 0, 1, 0, 0},
        {"ON", 1, 1, 1, 1, 1, 0},
        // X: OR := 0 always.
        {"X", 0, 1, 1, 1, 1, 0}, {"X", 1, 0, 1, 1, 0, 0}, {"X", 1, 0, 0, 1, 1, 0}, {"X", 1, 1, 1, 0, 1, 0},
        {"X", 1, 1, 1, 1, 0, 0},
        {"XN", 0, 0, 0, 0, 1, 0}, {"XN", 1, 0, 1, 0, 0, 0}, {"XN", 1, 0, 1, 1, 1, 0}, {"XN", 1, 1, 0, 1, 0, 0},
    };
    std::vector<StepIn> steps;
    for (const CombineRow& row : rows) {
        // OS, OV, CC0, CC1 and BR all set, STA the opposite of the bit.
        StatusBits before = Bits("OS OV CC0 CC1 BR");
        before[kFc] = row.fc;
        before[kOr] = row.orBit;
        before[kRlo] = row.rlo;
        before[kSta] = row.bit ^ 1;
        steps.push_back({[op = std::string(row.op)](Mc7Encoder& e) { Emit(e, op); }, before, row.bit});
    }
    const std::vector<StatusBits> after = StepEach(steps);
    for (size_t i = 0; i < rows.size(); ++i) {
        const CombineRow& row = rows[i];
        SCOPED_TRACE(std::string(row.op) + " /FC " + std::to_string(row.fc) + " OR " + std::to_string(row.orBit) +
                     " RLO " + std::to_string(row.rlo) + " bit " + std::to_string(row.bit));
        StatusBits expected = Bits("FC OS OV CC0 CC1 BR");
        expected[kRlo] = row.rloAfter;
        expected[kOr] = row.orAfter;
        expected[kSta] = row.bit;  // the value read, never its negation
        EXPECT_EQ(after[i], expected);
    }
}

TEST(CombineStep, XOfTwoBitsAndXnOfTheSecond) {
    // X a, X b from a new string: a XOR b; X a, XN b: a XOR NOT b.
    for (uint8_t m0 : {0x00, 0x01, 0x02, 0x03}) {
        SCOPED_TRACE(int{m0});
        const uint8_t a = m0 & 1, b = m0 >> 1 & 1;
        for (const bool negate : {false, true}) {
            ContactRig r;
            Mc7Encoder code;
            code.X(M(0, 0).lng());
            if (negate) code.XN(M(0, 1).lng());
            else code.X(M(0, 1).lng());
            r.EnterAfterPrologue(code);
            r.Bits()[0] = m0;
            r.Step();
            r.Step();
            EXPECT_EQ(r.cpu.status[kRlo], a ^ b ^ (negate ? 1 : 0));
        }
    }
}

// --- Conditions ----------------------------------------------------------------------------

TEST(Conditions, TheTenConditionsOnEachStatus) {
    const std::vector<Cond> conditions = {Cond::OS,  Cond::OV,  Cond::GT0, Cond::LT0, Cond::UO,
                                          Cond::NE0, Cond::EQ0, Cond::GE0, Cond::LE0, Cond::BR};
    struct Row {
        const char* status;
        std::vector<uint8_t> truth;  // OS OV >0 <0 UO <>0 ==0 >=0 <=0 BR
    };
    const std::vector<Row> rows = {
        {"", {0, 0, 0, 0, 0, 0, 1, 1, 1, 0}},
        {"CC0", {0, 0, 0, 1, 0, 1, 0, 0, 1, 0}},
        {"CC1", {0, 0, 1, 0, 0, 1, 0, 1, 0, 0}},
        {"CC1 CC0", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"OV", {0, 1, 0, 0, 0, 0, 1, 1, 1, 0}},
        {"OS", {1, 0, 0, 0, 0, 0, 1, 1, 1, 0}},
        {"BR", {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
        {"OS OV BR CC1 CC0", {1, 1, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Row& row : rows) {
        std::vector<StepIn> steps;
        for (const Cond c : conditions) {
            steps.push_back({[c](Mc7Encoder& e) { e.A(c); }, Bits(row.status)});
            steps.push_back({[c](Mc7Encoder& e) { e.AN(c); }, Bits(row.status)});
        }
        const std::vector<StatusBits> after = StepEach(steps);
        for (size_t i = 0; i < conditions.size(); ++i) {
            SCOPED_TRACE(std::string("status '") + row.status + "' condition " + std::to_string(i));
            // A as a first check: RLO and STA are the condition; AN: RLO is
            // its negation. The condition's own bits stay as they were.
            StatusBits expected = Bits(row.status);
            expected[kFc] = 1;
            expected[kRlo] = expected[kSta] = row.truth[i];
            EXPECT_EQ(after[2 * i], expected);
            expected[kRlo] = row.truth[i] ^ 1;
            EXPECT_EQ(after[2 * i + 1], expected);
        }
    }
}

TEST(Conditions, CombineLikeEveryBitRead) {
    struct Row {
        const char* name;
        std::function<void(Mc7Encoder&)> emit;
        const char* before;
        const char* after;
    };
    const std::vector<Row> rows = {
        {"AN OV as a first check", [](Mc7Encoder& e) { e.AN(Cond::OV); }, "OV", "FC STA OV"},
        {"O OS after RLO 0 with OR", [](Mc7Encoder& e) { e.O(Cond::OS); }, "FC OR OS", "FC RLO STA OS"},
        {"X BR after RLO 1", [](Mc7Encoder& e) { e.X(Cond::BR); }, "FC RLO OR BR", "FC STA BR"},
        {"A OS leaves OS set", [](Mc7Encoder& e) { e.A(Cond::OS); }, "OS", "FC RLO STA OS"},
        {"ON <=0 with CC1", [](Mc7Encoder& e) { e.ON(Cond::LE0); }, "FC CC1", "FC RLO CC1"},
        {"XN ==0 after RLO 1", [](Mc7Encoder& e) { e.XN(Cond::EQ0); }, "FC RLO", "FC RLO STA"},
        {"A UO with OR set", [](Mc7Encoder& e) { e.A(Cond::UO); }, "FC OR", "FC RLO OR"},
    };
    std::vector<StepIn> steps;
    for (const Row& row : rows) steps.push_back({row.emit, Bits(row.before)});
    const std::vector<StatusBits> after = StepEach(steps);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(after[i], Bits(rows[i].after)) << rows[i].name;
}

}  // namespace
}  // namespace vanrix::testing
