// The seven operand forms of the timer and counter instructions: each
// instruction in each form finds its own number and does its own step,
// only /FC and OR change in the status word, and every operand error (the
// number, the number word's location, the parameter list) runs masked,
// through OB 121 and to STOP without touching a timer, a counter or a
// status bit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// --- Every instruction in every form -----------------------------------------------------------

using Emit = std::function<Mc7Encoder&(Mc7Encoder&, const CountOperand&)>;

struct Instruction {
    const char* name;
    CountKind kind;
    Emit emit;
    uint16_t initial;    // the word of the named timer or counter before
    uint32_t accu1;      // start value or preset
    uint16_t afterRlo1;  // after the instruction with RLO 1
    uint16_t afterRlo0;  // and then with RLO 0
};

// Each form names another number: the second byte 17, the operand word 16,
// MW 20 = 11, DBW 4 = 12, DIW 6 = 13, LW 2 = 14, parameter word 2 = 15.
struct NamedForm {
    const char* name;
    std::function<CountOperand(CountKind)> operand;
    uint16_t number;
    uint32_t length;
};

CountArea Area(CountKind k) { return CountArea(k); }

const NamedForm kForms[] = {
    {"direct", [](CountKind k) { return Area(k)(17); }, 17, 1},
    {"number word", [](CountKind k) { return Area(k)(16).lng(); }, 16, 2},
    {"MW", [](CountKind k) { return Area(k).at(MW(20)); }, 11, 2},
    {"DBW", [](CountKind k) { return Area(k).at(DBW(4)); }, 12, 2},
    {"DIW", [](CountKind k) { return Area(k).at(DIW(6)); }, 13, 2},
    {"LW", [](CountKind k) { return Area(k).at(LW(2)); }, 14, 2},
    {"parameter", [](CountKind k) { return Area(k).at(Par(2)); }, 15, 2},
};

const Instruction kInstructions[] = {
    {"SP", CountKind::Timer, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.SP(o); }, 0x0000,
     0x2005, 0xA805, 0x2005},
    {"SE", CountKind::Timer, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.SE(o); }, 0x0000,
     0x2005, 0xA805, 0xA005},
    {"SD", CountKind::Timer, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.SD(o); }, 0x0000,
     0x2005, 0xE805, 0x2005},
    {"SS", CountKind::Timer, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.SS(o); }, 0x0000,
     0x2005, 0xE805, 0xE005},
    {"SF", CountKind::Timer, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.SF(o); }, 0x0000,
     0x2005, 0x4000, 0xA805},
    {"FR T", CountKind::Timer, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.FR(o); }, 0x0000,
     0x2005, 0x0400, 0x0000},
    {"R T", CountKind::Timer, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.R(o); }, 0xB805,
     0x2005, 0x0800, 0x0800},
    {"S C", CountKind::Counter, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.S(o); }, 0x0000,
     0x0123, 0x887B, 0x807B},
    {"R C", CountKind::Counter, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.R(o); }, 0x8005,
     0x0123, 0x0000, 0x0000},
    {"CU", CountKind::Counter, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.CU(o); }, 0x0000,
     0x0123, 0xA001, 0x8001},
    {"CD", CountKind::Counter, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.CD(o); }, 0x0005,
     0x0123, 0x9004, 0x8004},
    {"FR C", CountKind::Counter, [](Mc7Encoder& e, const CountOperand& o) -> Mc7Encoder& { return e.FR(o); }, 0x0000,
     0x0123, 0x0400, 0x0000},
};

uint16_t WordOf(const CountRig& r, CountKind k, uint32_t n) {
    return k == CountKind::Timer ? r.Timer(n).word : r.Counter(n);
}

TEST(CountOperands, EveryInstructionInEveryFormStepsItsOwnNumber) {
    for (const Instruction& ins : kInstructions) {
        for (const NamedForm& form : kForms) {
            SCOPED_TRACE(std::string(ins.name) + " " + form.name);
            CountRig r;
            r.h.SetMW(20, 11);
            r.Db(1, {0, 0, 0, 0, 0, 12, 0, 0});
            r.Db(2, {0, 0, 0, 0, 0, 0, 0, 13});
            for (uint32_t n = 11; n <= 17; ++n) {
                if (ins.kind == CountKind::Timer) r.SetTimer(n, n == form.number ? ins.initial : 0, 777);
                else r.SetCounter(n, n == form.number ? ins.initial : 0);
            }
            // OPN DB 1, OPN DI 2, the instruction twice, BE, then the
            // parameter list: word 2 holds 15.
            Mc7Encoder code;
            code.OPN_DB(1).OPN_DI(2);
            ins.emit(code, form.operand(ins.kind));
            ins.emit(code, form.operand(ins.kind));
            code.BE();
            const uint32_t list = code.Here();
            code.raw({0, 0, 15});
            r.Enter(code, 8);
            r.Step();
            r.Step();
            r.cpu.SetParamList(list);
            r.cpu.LocalData()[3] = 14;
            r.cpu.accu1 = ins.accu1;
            const uint32_t first = r.cpu.ip;
            r.cpu.status = Bits("RLO");
            r.Step();
            EXPECT_EQ(r.cpu.ip, first + form.length);
            EXPECT_EQ(WordOf(r, ins.kind, form.number), ins.afterRlo1) << std::hex << WordOf(r, ins.kind, form.number);
            r.cpu.status = Bits("");
            r.Step();
            EXPECT_EQ(r.cpu.ip, first + 2 * form.length);
            EXPECT_EQ(WordOf(r, ins.kind, form.number), ins.afterRlo0) << std::hex << WordOf(r, ins.kind, form.number);
            for (uint32_t n = 11; n <= 17; ++n)
                if (n != form.number) { EXPECT_EQ(WordOf(r, ins.kind, n), 0) << n; }
            EXPECT_EQ(r.h.DiagCount(), 0u);
            EXPECT_EQ(r.cpu.progErrorRegister, 0u);
        }
    }
}

TEST(CountOperands, FoundNumbersClearFcAndOrOnly) {
    for (const std::vector<uint16_t>& code :
         {std::vector<uint16_t>{0x3401}, {0x1C01}, {0x2401}, {0x2C01}, {0x1401}, {0x0401}, {0x3C01}, {0x5C01},
          {0x7C01}, {0x6C01}, {0x5401}, {0x4401}, {0xFBEE, 2047}, {0xFBFD, 2047}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << code[0]);
        for (const char* status : {"FC RLO STA OR OS OV CC0 CC1 BR", "FC OR"}) {
            CountRig r;
            r.Enter(Mc7Encoder().words(code).BE());
            r.cpu.accu1 = 0x2005;
            r.cpu.status = Bits(status);
            r.Step();
            StatusBits expected = Bits(status);
            expected[kFc] = 0;
            expected[kOr] = 0;
            EXPECT_EQ(r.cpu.status, expected);
            EXPECT_EQ(r.cpu.accu1, 0x2005u);
        }
    }
}

// --- Operand errors, each in three outcomes -----------------------------------------------------

enum class Outcome { kMasked, kOb121, kStop };

struct ErrorRowCase {
    const char* name;
    std::vector<uint16_t> code;
    bool openDb = false;      // OPN DB 1 (10 bytes) and OPN DI 1 first
    uint16_t localSize = 8;
    bool inFc = false;        // runs in FC 1 called with a list of one word
    uint32_t maskBit;         // 0: never masked
    uint16_t eventId;         // 0: no entry of its own (local data)
    uint8_t areaWidth;
    uint32_t address;
    uint16_t stopEventId;     // the STOP entry's event
};

// MW 16382 holds 2048; DB 1 holds 2048 in DBW 2 and 2047 in DBW 8. FC 1's
// list runs to the end of OB 1: words 0-1 the JU over it, word 2 the
// parameter 2048, word 3 the BE after the call.
const ErrorRowCase kErrorRows[] = {
    {"SP T 2048", {0xFBEE, 2048}, false, 8, false, 0x40, 0x2526, 0x7F, 2048, 0x4562},
    {"SP T 65535", {0xFBEE, 65535}, false, 8, false, 0x40, 0x2526, 0x7F, 65535, 0x4562},
    {"CU C 2048", {0xFBFD, 2048}, false, 8, false, 0x80, 0x2527, 0x7D, 2048, 0x4562},
    {"R C 65535", {0xFBFF, 65535}, false, 8, false, 0x80, 0x2527, 0x7D, 65535, 0x4562},
    {"SP T [MW 16382] = 2048", {0xBF3E, 16382}, false, 8, false, 0x40, 0x2526, 0x7F, 2048, 0x4562},
    {"CU C [MW 16382] = 2048", {0xBFBD, 16382}, false, 8, false, 0x80, 0x2527, 0x7D, 2048, 0x4562},
    {"SP T [MW 16383]", {0xBF3E, 16383}, false, 8, false, 0, 0x2522, 0x23, 16383, 0x4562},
    {"CU C [MW 16383]", {0xBFBD, 16383}, false, 8, false, 0, 0x2522, 0x23, 16383, 0x4562},
    {"SD T [DBW 0], no DB", {0xBF4C, 0}, false, 8, false, 0, 0x2522, 0x24, 0, 0x4562},
    {"S C [DBW 0], no DB", {0xBFCB, 0}, false, 8, false, 0, 0x2522, 0x24, 0, 0x4562},
    {"SD T [DBW 9] of 10 bytes", {0xBF4C, 9}, true, 8, false, 0, 0x2522, 0x24, 9, 0x4562},
    {"CD C [DBW 9] of 10 bytes", {0xBFCA, 9}, true, 8, false, 0, 0x2522, 0x24, 9, 0x4562},
    {"SE T [DBW 2] = 2048", {0xBF4B, 2}, true, 8, false, 0x40, 0x2526, 0x7F, 2048, 0x4562},
    {"SF T [DIW 0], no DI", {0xBF5A, 0}, false, 8, false, 0, 0x2522, 0x25, 0, 0x4562},
    {"FR C [DIW 0], no DI", {0xBFD8, 0}, false, 8, false, 0, 0x2522, 0x25, 0, 0x4562},
    {"SS T [DIW 9] of 10 bytes", {0xBF5D, 9}, true, 8, false, 0, 0x2522, 0x25, 9, 0x4562},
    {"R T [LW 0], no local data", {0xBF6F, 0}, false, 0, false, 0, 0, 0, 0, 0x4576},
    {"S C [LW 0], no local data", {0xBFEB, 0}, false, 0, false, 0, 0, 0, 0, 0x4576},
    {"SP T parameter 0 in an OB", {0xFBAE, 0}, false, 8, false, 0x10, 0x2524, 0x50, 0, 0x4562},
    {"CU C parameter 3 in an OB", {0xFBBD, 3}, false, 8, false, 0x10, 0x2524, 0x50, 3, 0x4562},
    {"SP T parameter 4 beyond the list", {0xFBAE, 4}, false, 8, true, 0x10, 0x2524, 0x50, 4, 0x4562},
    {"CD C parameter 4 beyond the list", {0xFBBA, 4}, false, 8, true, 0x10, 0x2524, 0x50, 4, 0x4562},
    {"SP T parameter 2 = 2048", {0xFBAE, 2}, false, 8, true, 0x40, 0x2526, 0x7F, 2048, 0x4562},
    {"CD C parameter 2 = 2048", {0xFBBA, 2}, false, 8, true, 0x80, 0x2527, 0x7D, 2048, 0x4562},
};

void PrintTo(const ErrorRowCase& c, std::ostream* os) { *os << c.name; }

class CountOperandErrors : public ::testing::TestWithParam<std::tuple<ErrorRowCase, Outcome>> {};

constexpr uint32_t kAccu1 = 0x11112005;
constexpr uint32_t kAccu2 = 0x22222222;

TEST_P(CountOperandErrors, ChangeNoTimerCounterOrStatusBit) {
    const auto& [c, outcome] = GetParam();
    CountRig r;
    r.Db(1, {0, 0, 0x08, 0x00, 0, 0, 0, 0, 0x07, 0xFF});
    r.h.SetMW(16382, 2048);
    // Every timer and counter a row could name holds a word of its own.
    for (uint32_t n : {0u, 1u, 3u, 2047u}) {
        r.SetTimer(n, 0x1234, 99);
        r.SetCounter(n, 0x0321);
    }
    if (outcome == Outcome::kOb121) r.WithCountingOb121();
    std::fill(r.Outputs().begin(), r.Outputs().begin() + 4, uint8_t{0xA5});
    // After the instruction, ACCU1 and the status word go to MD 204 and
    // MW 202 (a call would clear /FC, OR and OS itself), then a probe
    // counts that the block went on.
    Probe probe;
    r.Sfc(60, probe);
    // The block sets its own status word and ACCU1 first: a call into FC 1
    // would clear /FC, OR and OS.
    Mc7Encoder code;
    code.L32(0x07, 0x019F).T_STW().L32(0x07, kAccu1);
    if (c.openDb) code.OPN_DB(1).OPN_DI(1);  // one word and two
    const uint16_t at = static_cast<uint16_t>(2 * code.Here());
    code.words(c.code).T(MD(204)).L_STW().T(MW(202)).UC_SFC(60).L8(1).T(MB(200)).BE();
    if (c.inFc) {
        r.Code(BLOCK_FC, 1, code, c.localSize);
        r.Code(BLOCK_OB, 1, Mc7Encoder().CALL_FC(1, ParamList().Word(2048)).BE());
    } else {
        r.Code(BLOCK_OB, 1, code, c.localSize);
    }
    const StatusBits status = Bits("FC RLO STA OR OS CC1 BR");
    CpuPreset preset;
    preset.accu1 = kAccu1;
    preset.accu2 = kAccu2;
    preset.progErrorMask = outcome == Outcome::kMasked ? 0xFF : 0x00;
    r.Run(preset, [&](CpuContext& cpu) { cpu.status = status; });

    // Untouched in every outcome.
    for (uint32_t n : {0u, 1u, 3u, 2047u}) {
        EXPECT_EQ(r.Timer(n), (TimerState{0x1234, 99})) << n;
        EXPECT_EQ(r.Counter(n), 0x0321) << n;
    }
    const bool masked = outcome == Outcome::kMasked && c.maskBit != 0;
    if (masked || outcome == Outcome::kOb121) {
        // The block goes on with the registers and status as they were.
        EXPECT_FALSE(r.Stopped());
        EXPECT_EQ(r.Bits()[200], 1) << "the block went on";
        EXPECT_EQ(probe.Calls(), 1u);
        EXPECT_EQ((uint32_t{r.h.MW(204)} << 16) | r.h.MW(206), kAccu1);
        EXPECT_EQ(r.h.MW(202), 0x019F) << "FC RLO STA OR OS CC1 BR";
    }
    if (masked) {
        EXPECT_EQ(r.cpu.progErrorRegister, c.maskBit);
        EXPECT_EQ(r.h.DiagCount(), 0u);
        return;
    }
    EXPECT_EQ(r.cpu.progErrorRegister, 0u) << "not masked";
    const bool local = c.eventId == 0;
    Bytes entry = ErrorEntry(c.eventId, c.areaWidth, c.address & 0xFFFF, 1, at);
    if (c.inFc) entry[4] = 0x8C;  // the block type byte: FC 1, not OB 1
    if (outcome == Outcome::kOb121) {
        EXPECT_EQ(r.Ob121Runs(), 1);
        EXPECT_EQ(r.Record().areaWidth, c.areaWidth);
        // A local-data error has no entry until a STOP.
        ASSERT_EQ(r.h.DiagCount(), local ? 0u : 1u);
        if (!local) { EXPECT_EQ(r.Entry(0), entry); }
        return;
    }
    // STOP: outputs off, the record, the STOP entry after the error's own.
    EXPECT_TRUE(r.Stopped());
    EXPECT_EQ(r.Bits()[200], 0) << "the block ended at the instruction";
    EXPECT_EQ(probe.Calls(), 0u);
    EXPECT_EQ(At(r.Outputs(), 0, 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(r.Record(), (Recorded{c.address, c.areaWidth, 0}));
    ASSERT_EQ(r.h.DiagCount(), local ? 1u : 2u);
    EXPECT_EQ(r.Entry(0, 4), (Bytes{static_cast<uint8_t>(c.stopEventId >> 8), static_cast<uint8_t>(c.stopEventId), 0xFE,
                                    0x84}));
    if (!local) { EXPECT_EQ(r.Entry(1), entry); }
}

INSTANTIATE_TEST_SUITE_P(Rows, CountOperandErrors,
                         ::testing::Combine(::testing::ValuesIn(kErrorRows),
                                            ::testing::Values(Outcome::kMasked, Outcome::kOb121, Outcome::kStop)));

// 2047 passes in every form that can hold it.
TEST(CountOperands, Number2047IsTheLastTimerAndCounter) {
    struct Case {
        const char* name;
        Mc7Encoder code;
        bool timer;
    };
    CountRig r;
    r.h.SetMW(16382, 2047);
    r.Db(1, {0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0xFF});
    const Case cases[] = {
        {"SP T 2047", Mc7Encoder().SP(T(2047)), true},
        {"SP T [MW 16382]", Mc7Encoder().SP(T.at(MW(16382))), true},
        {"SP T [DBW 8]", Mc7Encoder().OPN_DB(1).SP(T.at(DBW(8))), true},
        {"S C 2047", Mc7Encoder().S(C(2047)), false},
        {"S C [MW 16382]", Mc7Encoder().S(C.at(MW(16382))), false},
        {"S C [DBW 8]", Mc7Encoder().OPN_DB(1).S(C.at(DBW(8))), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.SetTimer(2047, 0);
        r.SetCounter(2047, 0);
        Mc7Encoder code = c.code;
        r.Code(BLOCK_OB, 1, code.BE());
        CpuPreset preset;
        preset.accu1 = 0x0123;
        r.Run(preset, [](CpuContext& cpu) { cpu.status[kRlo] = 1; });
        EXPECT_FALSE(r.Stopped());
        if (c.timer) { EXPECT_EQ(r.Timer(2047), (TimerState{0x887B, 1230})); }
        else { EXPECT_EQ(r.Counter(2047), 0x887B); }
    }
}

// --- The encoder's anchors, as bytes and as they execute ----------------------------------------

std::vector<uint16_t> WordsOf(const Mc7Encoder& e) {
    const Bytes b = e.Code();
    std::vector<uint16_t> w;
    for (size_t i = 0; i + 1 < b.size(); i += 2) w.push_back(static_cast<uint16_t>(b[i] << 8 | b[i + 1]));
    return w;
}

struct Anchor {
    const char* name;
    Mc7Encoder code;
    Bytes bytes;
    CountKind kind;
    uint32_t number;     // the timer or counter it names
    uint16_t wordAfter;  // its word after the instruction with RLO 1
    uint32_t errorBit;   // the error register bit it sets (errors masked)
};

TEST(CountEncoder, AnchorsEncodeAndExecuteAsListed) {
    // MW 16382 = 7, DBW 0 = 8, LW 0 = 9, parameter word 2 = 10; every
    // timer and counter starts at 0 but T 1 (running) and C 5 (at 41).
    const Anchor anchors[] = {
        {"SP T 1", Mc7Encoder().SP(T(1)), {0x34, 0x01}, CountKind::Timer, 1, 0xA805, 0},
        {"SP T 2047", Mc7Encoder().SP(T(2047)), {0xFB, 0xEE, 0x07, 0xFF}, CountKind::Timer, 2047, 0xA805, 0},
        {"SP T [MW 16382]", Mc7Encoder().SP(T.at(MW(16382))), {0xBF, 0x3E, 0x3F, 0xFE}, CountKind::Timer, 7, 0xA805,
         0},
        {"SP T [DBW 0]", Mc7Encoder().SP(T.at(DBW(0))), {0xBF, 0x4E, 0x00, 0x00}, CountKind::Timer, 8, 0xA805, 0},
        {"SP T [LW 0]", Mc7Encoder().SP(T.at(LW(0))), {0xBF, 0x6E, 0x00, 0x00}, CountKind::Timer, 9, 0xA805, 0},
        {"SP T parameter 2", Mc7Encoder().SP(T.at(Par(2))), {0xFB, 0xAE, 0x00, 0x02}, CountKind::Timer, 10, 0xA805,
         0},
        {"R T 1", Mc7Encoder().R(T(1)), {0x3C, 0x01}, CountKind::Timer, 1, 0x0000, 0},
        {"FR T 1", Mc7Encoder().FR(T(1)), {0x04, 0x01}, CountKind::Timer, 1, 0xC405, 0},
        {"S C 5", Mc7Encoder().S(C(5)), {0x5C, 0x05}, CountKind::Counter, 5, 0x8805, 0},
        {"CU C 5", Mc7Encoder().CU(C(5)), {0x6C, 0x05}, CountKind::Counter, 5, 0xA02A, 0},
        {"CD C 5", Mc7Encoder().CD(C(5)), {0x54, 0x05}, CountKind::Counter, 5, 0x9028, 0},
        {"CU C 2048", Mc7Encoder().CU(C(2048)), {0xFB, 0xFD, 0x08, 0x00}, CountKind::Counter, 5, 0x8029, 0x80},
        {"CU C [MW 16382]", Mc7Encoder().CU(C.at(MW(16382))), {0xBF, 0xBD, 0x3F, 0xFE}, CountKind::Counter, 7, 0xA001,
         0},
    };
    for (const Anchor& a : anchors) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.code.Code(), a.bytes);
        CountRig r;
        r.h.SetMW(16382, 7);
        r.Db(1, {0, 8});
        r.SetTimer(1, 0xC005, 50);  // an on-delay timer with 50 ms left
        r.SetCounter(5, 0x8029);
        Mc7Encoder code;
        code.OPN_DB(1).words(WordsOf(a.code)).BE();
        const uint32_t list = code.Here();
        code.raw({0, 0, 10});
        r.Enter(code, 2);
        r.Step();
        r.cpu.SetParamList(list);
        r.cpu.LocalData()[1] = 9;
        r.cpu.progErrorMask = 0xFF;
        r.cpu.accu1 = a.kind == CountKind::Timer ? 0x2005 : 0x0005;
        r.cpu.status = Bits("RLO");
        const uint32_t at = r.cpu.ip;
        r.Step();
        EXPECT_EQ(r.cpu.ip, at + static_cast<uint32_t>(a.bytes.size() / 2));
        EXPECT_EQ(WordOf(r, a.kind, a.number), a.wordAfter) << std::hex << WordOf(r, a.kind, a.number);
        EXPECT_EQ(r.cpu.progErrorRegister, a.errorBit);
    }
}

}  // namespace
}  // namespace vanrix::testing
