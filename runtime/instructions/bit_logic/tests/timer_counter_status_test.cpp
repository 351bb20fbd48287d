// A ... XN T n and C n: the status bit 15 XOR 14 whatever the low bits,
// every operation and number form against a fixture in which each number
// source names a different timer and counter, the number limit with its
// masks, and the number word's location and the parameter list's length.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::ContactRig;
using testing::ExpectMasked;
using testing::ExpectNoError;
using testing::ExpectRecorded;
using testing::kLocalDataReadError;
using testing::Mc7Encoder;
using testing::ReadError;
using testing::SetCounterWord;
using testing::SetTimerWord;
using namespace testing::mc7;

using Contact = Mc7Encoder& (Mc7Encoder::*)(const CountOperand&);

struct Operation {
    const char* name;
    Contact contact;
    uint8_t firstCheckOfOne;  // RLO of a first check on status 1
    bool shortForm;           // X and XN have none
};
const Operation kOperations[] = {
    {"A", &Mc7Encoder::A, 1, true},  {"AN", &Mc7Encoder::AN, 0, true}, {"O", &Mc7Encoder::O, 1, true},
    {"ON", &Mc7Encoder::ON, 0, true}, {"X", &Mc7Encoder::X, 1, false},  {"XN", &Mc7Encoder::XN, 0, false},
};

// OB 1 = OPN DB 1, OPN DI 2, the instruction, BE, then two words that the
// instruction's parameter list starts at. Numbers: MW 20 = 11, DBW 4 = 12,
// DIW 6 = 13, LW 2 = 14, parameter word 1 = 15.
class StatusRig : public ContactRig {
public:
    void Enter(const Mc7Encoder& instruction, uint16_t localSize = kLocalSize, uint16_t parameter = 15) {
        Blocks(8, 8);
        store_be16(DbData(1).data() + 4, 12);
        store_be16(DbData(2).data() + 6, 13);
        h.SetMW(20, 11);
        const std::vector<uint16_t> words = Words(instruction);
        EnterAfterPrologue(Mc7Encoder().words(words).BE().raw({0, parameter}), localSize);
        cpu.SetParamList(kPrologueWords + static_cast<uint32_t>(words.size()) + 1);
        if (localSize >= 4) store_be16(cpu.LocalData().data() + 2, 14);
        Inputs()[1] = 0x81;
    }
    uint32_t Advance() const { return cpu.ip - kPrologueWords; }
};

struct Source {
    const char* name;
    CountOperand timer, counter;
    uint16_t number;
    uint32_t length;
    bool shortForm;
};
const Source kSources[] = {
    {"second byte", T(17), C(17), 17, 1, true},
    {"operand word", T(16).lng(), C(16).lng(), 16, 2, false},
    {"MW", T.at(MW(20)), C.at(MW(20)), 11, 2, false},
    {"DBW", T.at(DBW(4)), C.at(DBW(4)), 12, 2, false},
    {"DIW", T.at(DIW(6)), C.at(DIW(6)), 13, 2, false},
    {"LW", T.at(LW(2)), C.at(LW(2)), 14, 2, false},
    {"parameter", T.at(Par(1)), C.at(Par(1)), 15, 2, false},
};

TEST(TimerCounterStatus, EveryOperationAndFormReadsItsOwnNumber) {
    for (const Source& s : kSources) {
        for (const Operation& op : kOperations) {
            if (s.shortForm && !op.shortForm) continue;
            for (bool counter : {false, true}) {
                SCOPED_TRACE(::testing::Message() << op.name << (counter ? " C " : " T ") << s.name);
                StatusRig r;
                // Every number the fixture names reads 0; only the one under
                // test reads 1.
                for (uint16_t n = 11; n <= 17; ++n) {
                    const uint16_t word = n == s.number ? 0x8ABC : 0xC3FF;
                    counter ? SetCounterWord(r, n, word) : SetTimerWord(r, n, word);
                }
                Mc7Encoder code;
                (code.*op.contact)(counter ? s.counter : s.timer);
                r.Enter(code);
                r.cpu.status = Bits("RLO OR OS");
                r.Step();
                StatusBits after = Bits("FC STA OS");
                after[kRlo] = op.firstCheckOfOne;
                EXPECT_EQ(r.cpu.status, after);
                EXPECT_EQ(r.Advance(), s.length);
                ExpectNoError(r);
            }
        }
    }
}

TEST(TimerCounterStatus, BitFifteenXorBitFourteen) {
    struct Case {
        uint16_t word;
        uint8_t status;
    };
    const Case cases[] = {
        {0x8000, 1}, {0xBFFF, 1}, {0x8123, 1}, {0xC000, 0}, {0xFFFF, 0}, {0xC3E7, 0},
        {0x4000, 1}, {0x7FFF, 1}, {0x4001, 1}, {0x0000, 0}, {0x3FFF, 0}, {0x0001, 0},
    };
    for (const Case& c : cases) {
        for (bool counter : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (counter ? "counter word 0x" : "timer word 0x") << std::hex
                                              << c.word);
            StatusRig r;
            counter ? SetCounterWord(r, 5, c.word) : SetTimerWord(r, 5, c.word);
            r.Enter(counter ? Mc7Encoder().A(C(5)) : Mc7Encoder().A(T(5)));
            r.Step();
            EXPECT_EQ(r.cpu.status[kSta], c.status);
            EXPECT_EQ(r.cpu.status[kRlo], c.status);
            // The word is only read.
            EXPECT_EQ(counter ? load_be16(r.h.image.Area(ImageArea::CounterWords, 10, 2).data())
                              : TimerInterface(r.h.image).LoadWord(5),
                      c.word);
        }
    }
}

// Number 2048 and above: 16#2526 (timers, 16#7F, mask 0x40) or 16#2527
// (counters, 16#7D, mask 0x80); the combine step runs on the old STA.
struct NumberCase {
    const char* name;
    Mc7Encoder code;
    uint16_t parameter;  // parameter word 1
    uint32_t mask;
    bool withOb121;
    ReadError error;     // event 0: no error
    uint32_t registerBit;
};

TEST(TimerCounterStatus, NumbersFrom2048) {
    const NumberCase cases[] = {
        {"T 2047 is the last timer", Mc7Encoder().A(T(2047)), 15, 0, false, {}, 0},
        {"C 2047 is the last counter", Mc7Encoder().A(C(2047)), 15, 0, false, {}, 0},
        {"T 2048", Mc7Encoder().A(T(2048)), 15, 0, false, {0x2526, 0x7F, 2048, 0x4562}, 0},
        {"T 65535 with OB 121", Mc7Encoder().A(T(65535)), 15, 0, true, {0x2526, 0x7F, 65535, 0x4562}, 0},
        {"C 2048 with OB 121", Mc7Encoder().A(C(2048)), 15, 0, true, {0x2527, 0x7D, 2048, 0x4562}, 0},
        {"C 65535", Mc7Encoder().A(C(65535)), 15, 0, false, {0x2527, 0x7D, 65535, 0x4562}, 0},
        {"T 2048 masked", Mc7Encoder().A(T(2048)), 15, 0x40, false, {}, 0x40},
        {"C 2048 masked", Mc7Encoder().A(C(2048)), 15, 0x80, false, {}, 0x80},
        {"T 2048 under the counters' mask", Mc7Encoder().A(T(2048)), 15, 0xBF, true, {0x2526, 0x7F, 2048, 0x4562},
         0},
        {"C 2048 under the timers' mask", Mc7Encoder().A(C(2048)), 15, 0x7F, false, {0x2527, 0x7D, 2048, 0x4562},
         0},
        {"a parameter word of 2048", Mc7Encoder().A(T.at(Par(1))), 2048, 0, true, {0x2526, 0x7F, 2048, 0x4562}, 0},
        {"a parameter word of 2048, masked", Mc7Encoder().A(C.at(Par(1))), 2048, 0x80, false, {}, 0x80},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRig r;
        if (c.withOb121) r.WithOb121();
        SetTimerWord(r, 2047, 0x8000);
        SetCounterWord(r, 2047, 0x8000);
        r.Enter(c.code, ContactRig::kLocalSize, c.parameter);
        r.cpu.progErrorMask = c.mask;
        r.cpu.status = Bits("STA OR CC0");
        r.Step();
        // A first check: RLO := STA, the one read or the one kept.
        EXPECT_EQ(r.cpu.status, Bits("FC RLO STA CC0"));
        EXPECT_EQ(r.Advance(), 2u);
        if (c.registerBit != 0) ExpectMasked(r, c.registerBit);
        else if (c.error.eventId != 0) ExpectRecorded(r, c.error, ContactRig::kPrologueWords, c.withOb121);
        else ExpectNoError(r);
    }
}

TEST(TimerCounterStatus, AnErrorKeepsTheStaBeforeTheInstruction) {
    for (const char* before : {"STA", ""}) {
        SCOPED_TRACE(before);
        StatusRig r;
        r.Enter(Mc7Encoder().X(T(4096)));
        r.cpu.progErrorMask = 0x40;
        r.cpu.status = Bits(before);
        r.cpu.status[kFc] = 1;
        r.cpu.status[kRlo] = 1;
        r.Step();
        // RLO 1 XOR the old STA.
        EXPECT_EQ(r.cpu.status[kRlo], before[0] == 0 ? 1 : 0);
        EXPECT_EQ(r.cpu.status[kSta], before[0] == 0 ? 0 : 1);
    }
}

// The number word's two bytes inside M, the open DB or DI, or the local
// data; the parameter word inside the list. After these errors no status
// bit changes and the instruction only steps past itself.
struct LocationCase {
    const char* name;
    Mc7Encoder lead;  // runs first (OPN DB 0 closes the register)
    Mc7Encoder code;
    int dbLength, diLength;
    uint16_t localSize;
    uint32_t mask;
    bool withOb121;
    ReadError error;  // event and area/width 0 and stop 0: no error
    uint32_t registerBit;
};

TEST(TimerCounterStatus, NumberWordLocationAndParameterList) {
    const LocationCase cases[] = {
        {"MW 16382", {}, Mc7Encoder().A(C.at(MW(16382))), 8, 8, 16, 0, false, {}, 0},
        {"MW 16383", {}, Mc7Encoder().A(C.at(MW(16383))), 8, 8, 16, 0, false, {0x2522, 0x23, 16383, 0x4562}, 0},
        {"MW 65535 with OB 121", {}, Mc7Encoder().A(T.at(MW(65535))), 8, 8, 16, 0, true, {0x2522, 0x23, 65535, 0x4562},
         0},
        {"DBW d - 2", {}, Mc7Encoder().A(T.at(DBW(6))), 8, 8, 16, 0, false, {}, 0},
        {"DBW d - 1", {}, Mc7Encoder().A(T.at(DBW(7))), 8, 8, 16, 0, true, {0x2522, 0x24, 7, 0x4562}, 0},
        {"DBW 0 without a DB", Mc7Encoder().OPN_DB(0), Mc7Encoder().ON(C.at(DBW(0))), 8, 8, 16, 0, false, {0x2522, 0x24, 0, 0x4562}, 0},
        {"DBW 0 of a DB without data", {}, Mc7Encoder().A(T.at(DBW(0))), 0, 8, 16, 0, true, {0x2522, 0x24, 0, 0x4562},
         0},
        {"DIW d - 2", {}, Mc7Encoder().O(C.at(DIW(6))), 8, 8, 16, 0, false, {}, 0},
        {"DIW d - 1", {}, Mc7Encoder().A(C.at(DIW(7))), 8, 8, 16, 0, false, {0x2522, 0x25, 7, 0x4562}, 0},
        {"DIW 2 without a DI", Mc7Encoder().OPN_DI(0), Mc7Encoder().A(T.at(DIW(2))), 8, 8, 16, 0, true, {0x2522, 0x25, 2, 0x4562}, 0},
        // No mask hides a location error, not even all of them.
        {"DIW d - 1 under every mask", {}, Mc7Encoder().A(T.at(DIW(7))), 8, 8, 16, 0xFFFFFFFF, false,
         {0x2522, 0x25, 7, 0x4562}, 0},
        {"LW size - 2", {}, Mc7Encoder().A(T.at(LW(14))), 8, 8, 16, 0, false, {}, 0},
        {"LW size - 1", {}, Mc7Encoder().A(T.at(LW(15))), 8, 8, 16, 0, false, kLocalDataReadError, 0},
        {"LW 0 without local data", {}, Mc7Encoder().O(C.at(LW(0))), 8, 8, 0, 0, true, kLocalDataReadError, 0},
        // The list runs to the end of the code: words 0, 15 and the BE.
        {"parameter word 1", {}, Mc7Encoder().A(C.at(Par(1))), 8, 8, 16, 0, false, {}, 0},
        {"a parameter word past the code", {}, Mc7Encoder().A(C.at(Par(3))), 8, 8, 16, 0, false,
         {0x2524, 0x50, 3, 0x4562}, 0},
        {"parameter word 65535", {}, Mc7Encoder().AN(T.at(Par(65535))), 8, 8, 16, 0, true,
         {0x2524, 0x50, 65535, 0x4562}, 0},
        {"a parameter word beyond the list, masked", {}, Mc7Encoder().A(T.at(Par(3))), 8, 8, 16, 0x10, false, {}, 0x10},
    };
    for (const LocationCase& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRig r;
        if (c.withOb121) r.WithOb121();
        // Every number the words can hold names a timer and counter of status 1.
        for (uint16_t n : {0, 5, 11, 12, 13, 15}) SetTimerWord(r, n, 0x8000), SetCounterWord(r, n, 0x8000);
        r.h.SetMW(16382, 5);
        r.Blocks(c.dbLength, c.diLength);
        // The list after the instruction and a BE: word 1 holds 15.
        const std::vector<uint16_t> lead = ContactRig::Words(c.lead);
        const std::vector<uint16_t> words = ContactRig::Words(c.code);
        r.EnterAfterPrologue(Mc7Encoder().words(lead).words(words).BE().raw({0, 15}), c.localSize);
        const uint32_t at = ContactRig::kPrologueWords + static_cast<uint32_t>(lead.size());
        r.cpu.SetParamList(at + static_cast<uint32_t>(words.size()) + 1);
        while (r.cpu.ip < at) r.Step();
        r.Inputs()[1] = 0x81;
        r.cpu.progErrorMask = c.mask;
        r.cpu.status = Bits("OR BR");
        r.Step();
        EXPECT_EQ(r.cpu.ip - at, 2u);
        if (c.error.stopEventId == 0 && c.registerBit == 0) {
            EXPECT_EQ(r.cpu.status, Bits("FC RLO STA BR"));  // status 1, a first check
            ExpectNoError(r);
            continue;
        }
        EXPECT_EQ(r.cpu.status, Bits("OR BR"));
        if (c.registerBit != 0) ExpectMasked(r, c.registerBit);
        else ExpectRecorded(r, c.error, at, c.withOb121);
    }
}

TEST(TimerCounterStatus, AParameterFormInAnObHasNoList) {
    testing::LoadTransferRig r;
    r.Code(BLOCK_OB, 1, Mc7Encoder().A(T.at(Par(0))).BE());
    ASSERT_EQ(r.Run(), 0);
    EXPECT_TRUE(r.Stopped());
    testing::ExpectStoppedOn(r, 0x2524, {0, 0x50, 0}, 0x4562, 0);
}

}  // namespace
}  // namespace vanrix
