#pragma once
// The tables of the arithmetic, comparison, conversion, REAL function and
// accumulator families: one row is one instruction stepped through the
// production table with all four accumulators, both address registers and
// the nine status bits given before and expected after, and its advance.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/instructions/installers.h"
#include "testing/cpu/flow_rig.h"

namespace vanrix::testing {

// The accumulators and address registers around one instruction.
struct Registers {
    uint32_t accu1 = 0, accu2 = 0, accu3 = 0, accu4 = 0;
    uint32_t ar1 = 0, ar2 = 0;
    friend bool operator==(const Registers&, const Registers&) = default;
};

inline void PrintTo(const Registers& r, std::ostream* os) {
    *os << std::hex << "{" << r.accu1 << ", " << r.accu2 << ", " << r.accu3 << ", " << r.accu4 << ", AR1 " << r.ar1
        << ", AR2 " << r.ar2 << "}" << std::dec;
}

inline Registers RegistersOf(const CpuContext& cpu) {
    return {cpu.accu1, cpu.accu2, cpu.accu3, cpu.accu4, cpu.ar1, cpu.ar2};
}

// ACCU3, ACCU4, AR1 and AR2 of a row that names only ACCU1 and ACCU2.
inline constexpr uint32_t kAccu3 = 0x33333333;
inline constexpr uint32_t kAccu4 = 0x44444444;
inline constexpr uint32_t kAr1 = 0x84000010;
inline constexpr uint32_t kAr2 = 0x85000020;

// Before a two-operand operation; after it ACCU2 holds the former ACCU3.
constexpr Registers Operands(uint32_t accu2, uint32_t accu1) { return {accu1, accu2, kAccu3, kAccu4, kAr1, kAr2}; }
constexpr Registers Pulled(uint32_t accu1) { return {accu1, kAccu3, kAccu4, kAccu4, kAr1, kAr2}; }
// An operation on ACCU1 alone.
constexpr Registers Accu1(uint32_t accu1, uint32_t accu2 = 0x22222222) {
    return {accu1, accu2, kAccu3, kAccu4, kAr1, kAr2};
}

struct OpRow {
    const char* name;
    std::vector<uint16_t> code;
    Registers before;
    std::string statusBefore;  // status bit names, see Bits()
    Registers after;
    std::string statusAfter;
    uint32_t length = 1;
};

inline void PrintTo(const OpRow& row, std::ostream* os) { *os << row.name; }

// Steps the row's instruction (followed by BE) in OB 1 and checks every
// register, every status bit, the advance, and that nothing was raised.
inline void CheckRow(const OpRow& row) {
    FlowRig r;
    Mc7Encoder code;
    code.words(row.code).BE();
    r.Enter(code);
    r.cpu.accu1 = row.before.accu1;
    r.cpu.accu2 = row.before.accu2;
    r.cpu.accu3 = row.before.accu3;
    r.cpu.accu4 = row.before.accu4;
    r.cpu.ar1 = row.before.ar1;
    r.cpu.ar2 = row.before.ar2;
    r.cpu.status = Bits(row.statusBefore);
    r.Step();
    EXPECT_EQ(RegistersOf(r.cpu), row.after);
    EXPECT_EQ(r.cpu.status, Bits(row.statusAfter));
    EXPECT_EQ(r.cpu.ip, row.length);
    EXPECT_EQ(r.cpu.progErrorRegister, 0u);
    EXPECT_EQ(r.h.DiagCount(), 0u);
    EXPECT_FALSE(r.Stopped());
}

class OpTable : public ::testing::TestWithParam<OpRow> {};

// How many entries installer `name` made in the production table.
inline uint32_t InstallerEntries(const std::string& name) {
    for (const InstallerCount& c : ProductionDispatchTable().Counts())
        if (c.name == name) return c.entries;
    return 0;
}

}  // namespace vanrix::testing
