// Contacts on I, Q, M, DBX, DIX and L by form: the last valid and first
// invalid byte, closed blocks, empty data and local data, pointer bounds,
// ignored area bytes, and register sums that never wrap. Each row runs to
// STOP, and through OB 121 with every mask bit set (no bit-read error is
// masked); then the error sequence itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// How the instruction ended.
enum class End : uint8_t {
    kRead,          // STA := the bit (every area holds 0xFF: STA 1)
    kTargetError,   // the bit's error; the combine step on the old STA (0)
    kPointerError,  // the pointer's error; no status bit changes
};

struct Pointer {
    Tgt area;
    uint32_t at;
    uint32_t value;
};

struct ReadCase {
    const char* name;
    std::function<void(Mc7Encoder&)> emit;
    End end;
    uint16_t eventId = 0;    // 0 with the local-data error
    uint8_t areaWidth = 0;
    uint32_t errorAddress = 0;
    // Set-up: DB 1 and DB 2 (the DI register) lengths, -1 none; local data;
    // AR1, AR2; pointers placed after the areas are filled.
    int db = 16, di = 16;
    uint16_t local = 16;
    uint32_t ar1 = 0, ar2 = 0;
    std::vector<Pointer> pointers = {};
    bool protectedDb = false;
};

// Status before every row: /FC 0, RLO 0, STA 0, OR 1.
const StatusBits kBefore = Bits("OR");

// The status after an A (or XN) row, per end.
StatusBits After(End end, bool xn) {
    switch (end) {
    case End::kRead: return xn ? Bits("FC STA") : Bits("FC RLO STA");
    case End::kTargetError: return xn ? Bits("FC RLO") : Bits("FC");
    case End::kPointerError: return kBefore;
    }
    return {};
}

// Whether the instruction's operation is AN, ON or XN (the tables hold the
// long, memory-indirect and register-indirect forms).
bool Negates(const std::vector<uint8_t>& code) {
    return code[0] == 0x79 ? (code[1] & 1) != 0 : (code[1] & 0x80) != 0;
}

void RunCase(const ReadCase& c, bool withOb121) {
    ContactRig r;
    if (withOb121) r.WithOb121();
    if (c.protectedDb) r.ProtectedDb(1, Bytes(static_cast<size_t>(c.db)));
    else if (c.db >= 0) r.Db(1, Bytes(static_cast<size_t>(c.db)));
    if (c.di >= 0) r.Db(2, Bytes(static_cast<size_t>(c.di)));
    Mc7Encoder code;
    c.emit(code);
    const auto length = static_cast<uint32_t>(code.Code().size() / 2);
    r.EnterAfterPrologue(code, c.local);
    for (Tgt t : {Tgt::I, Tgt::Q, Tgt::M, Tgt::DB, Tgt::DI, Tgt::L})
        for (uint8_t& b : r.AreaOf(t)) b = 0xFF;
    r.Bits()[100] = 0;  // OB 121's mark
    for (const Pointer& p : c.pointers) store_be32(&r.AreaOf(p.area)[p.at], p.value);
    r.cpu.ar1 = c.ar1;
    r.cpu.ar2 = c.ar2;
    r.cpu.status = kBefore;
    if (withOb121) r.cpu.progErrorMask = 0xFFFFFFFF;
    const uint32_t ip = r.cpu.ip;
    r.Step();

    EXPECT_EQ(r.cpu.ip, ip + length);
    const bool xn = Negates(code.Code());
    EXPECT_EQ(r.cpu.status, After(c.end, xn));
    EXPECT_EQ(r.cpu.progErrorRegister, 0u);
    if (c.end == End::kRead) {
        EXPECT_EQ(r.Fault(), FaultBytes{});
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_FALSE(r.Stopped());
        return;
    }
    // The record: the event id went into the entry; the code address is
    // twice the instruction pointer of the instruction.
    const uint16_t stopEvent = c.eventId == 0 ? 0x4576 : 0x4562;
    EXPECT_EQ(r.Fault(), (FaultBytes{0, c.areaWidth, c.errorAddress, stopEvent, 2 * ip}));
    if (c.eventId == 0) {
        EXPECT_EQ(r.h.DiagCount(), 0u) << "a local-data error makes no entry";
    } else {
        ASSERT_EQ(r.h.DiagCount(), 1u);
        EXPECT_EQ(r.Entry(0), ErrorEntry(c.eventId, c.areaWidth, static_cast<uint16_t>(c.errorAddress), 1,
                                         static_cast<uint16_t>(2 * ip)));
    }
    EXPECT_EQ(r.Ob121Ran(), withOb121);
    EXPECT_EQ(r.Stopped(), !withOb121);
    EXPECT_EQ(r.cpu.FaultFlags(), withOb121 ? 0u : kFaultProgramming);
    if (!withOb121) { EXPECT_TRUE(r.ImagesCleared()); }
}

void RunTable(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        for (const bool ob121 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ob121 ? ", OB 121 and every mask bit" : ", to STOP"));
            RunCase(c, ob121);
        }
    }
}

constexpr uint16_t kLength = 0x2522;

TEST(ContactReads, LongForm) {
    RunTable({
        {"A M 16383.7", [](Mc7Encoder& e) { e.A(M(16383, 7)); }, End::kRead},
        {"A M 16384.0", [](Mc7Encoder& e) { e.A(M(16384, 0)); }, End::kTargetError, kLength, 0x03, 16384},
        {"A I 65535.0", [](Mc7Encoder& e) { e.A(I(65535, 0)); }, End::kTargetError, kLength, 0x01, 65535},
        {"XN Q 16384.2", [](Mc7Encoder& e) { e.XN(Q(16384, 2)); }, End::kTargetError, kLength, 0x02, 16384},
        {"A DBX 9.7 of 10 bytes", [](Mc7Encoder& e) { e.A(DBX(9, 7)); }, End::kRead, 0, 0, 0, 10},
        {"A DBX 10.0 of 10 bytes", [](Mc7Encoder& e) { e.A(DBX(10, 0)); }, End::kTargetError, kLength, 0x04, 10, 10},
        {"A DBX 0.0 without a DB", [](Mc7Encoder& e) { e.A(DBX(0, 0)); }, End::kTargetError, kLength, 0x04, 0, -1},
        {"A DBX 0.0 of 0 bytes", [](Mc7Encoder& e) { e.A(DBX(0, 0)); }, End::kTargetError, kLength, 0x04, 0, 0},
        {"A DBX 3.1 of a write-protected DB", [](Mc7Encoder& e) { e.A(DBX(3, 1)); }, End::kRead, 0, 0, 0, 16, 16, 16,
         0, 0, {}, true},
        {"A DIX 9.0 of 10 bytes", [](Mc7Encoder& e) { e.A(DIX(9, 0)); }, End::kRead, 0, 0, 0, 16, 10},
        {"A DIX 10.0 of 10 bytes", [](Mc7Encoder& e) { e.A(DIX(10, 0)); }, End::kTargetError, kLength, 0x05, 10, 16,
         10},
        {"A DIX 0.0 without a DI", [](Mc7Encoder& e) { e.A(DIX(0, 0)); }, End::kTargetError, kLength, 0x05, 0, 16,
         -1},
        {"A L 15.7 of 16 bytes", [](Mc7Encoder& e) { e.A(L(15, 7)); }, End::kRead},
        {"A L 16.0 of 16 bytes", [](Mc7Encoder& e) { e.A(L(16, 0)); }, End::kTargetError},
        {"A L 0.0 without local data", [](Mc7Encoder& e) { e.A(L(0, 0)); }, End::kTargetError, 0, 0, 0, 16, 16, 0},
    });
}

TEST(ContactReads, MemoryIndirectForm) {
    RunTable({
        // Pointer locations: the four bytes inside M, the block, L.
        {"A I [MD 16380]", [](Mc7Encoder& e) { e.A(I.at(MD(16380))); }, End::kRead, 0, 0, 0, 16, 16, 16, 0, 0,
         {{Tgt::M, 16380, 0x53}}},
        {"A I [MD 16381]", [](Mc7Encoder& e) { e.A(I.at(MD(16381))); }, End::kPointerError, kLength, 0x33, 16381},
        {"XN DBX [MD 16381]", [](Mc7Encoder& e) { e.XN(DBX.at(MD(16381))); }, End::kPointerError, kLength, 0x33,
         16381},
        {"A I [DBD 16] of 20 bytes", [](Mc7Encoder& e) { e.A(I.at(DBD(16))); }, End::kRead, 0, 0, 0, 20, 16, 16, 0,
         0, {{Tgt::DB, 16, 0x53}}},
        {"A I [DBD 17] of 20 bytes", [](Mc7Encoder& e) { e.A(I.at(DBD(17))); }, End::kPointerError, kLength, 0x34,
         17, 20},
        {"A I [DBD 0] without a DB", [](Mc7Encoder& e) { e.A(I.at(DBD(0))); }, End::kPointerError, kLength, 0x34, 0,
         -1},
        {"XN M [DID 17] of 20 bytes", [](Mc7Encoder& e) { e.XN(M.at(DID(17))); }, End::kPointerError, kLength, 0x35,
         17, 16, 20},
        {"A L [LD 12] of 16 bytes", [](Mc7Encoder& e) { e.A(L.at(LD(12))); }, End::kRead, 0, 0, 0, 16, 16, 16, 0, 0,
         {{Tgt::L, 12, 0x08}}},
        {"A L [LD 13] of 16 bytes", [](Mc7Encoder& e) { e.A(L.at(LD(13))); }, End::kPointerError},
        {"A I [LD 0] without local data", [](Mc7Encoder& e) { e.A(I.at(LD(0))); }, End::kPointerError, 0, 0, 0, 16,
         16, 0},
        // 51 45: the pointer bounded by the DB block, the bit by the DI block.
        {"A DIX [DBD 0] of 4 bytes", [](Mc7Encoder& e) { e.A(DIX.at(DBD(0))); }, End::kRead, 0, 0, 0, 4, 16, 16, 0,
         0, {{Tgt::DB, 0, 0x7F}}},
        {"A DIX [DBD 1] of 4 bytes", [](Mc7Encoder& e) { e.A(DIX.at(DBD(1))); }, End::kPointerError, kLength, 0x34, 1,
         4},
        {"A DIX [DBD 0] pointing past the DI", [](Mc7Encoder& e) { e.A(DIX.at(DBD(0))); }, End::kTargetError, kLength,
         0x05, 16, 4, 16, 16, 0, 0, {{Tgt::DB, 0, 0x80}}},
        // 51 44: pointer and bit in the same block.
        {"A DBX [DBD 0] at 9.7 of 10 bytes", [](Mc7Encoder& e) { e.A(DBX.at(DBD(0))); }, End::kRead, 0, 0, 0, 10, 16,
         16, 0, 0, {{Tgt::DB, 0, 0x4F}}},
        {"A DBX [DBD 0] at 10.0 of 10 bytes", [](Mc7Encoder& e) { e.A(DBX.at(DBD(0))); }, End::kTargetError, kLength,
         0x04, 10, 10, 16, 16, 0, 0, {{Tgt::DB, 0, 0x50}}},
        // Pointer bits: the area byte and bits 19-23 play no part.
        {"P#DBX 10.3 used on I", [](Mc7Encoder& e) { e.A(I.at(MD(20))); }, End::kRead, 0, 0, 0, 16, 16, 16, 0, 0,
         {{Tgt::M, 20, 0x84000053}}},
        {"bit 19 set, byte 5", [](Mc7Encoder& e) { e.A(I.at(MD(20))); }, End::kRead, 0, 0, 0, 16, 16, 16, 0, 0,
         {{Tgt::M, 20, 0x00080028}}},
        {"P#65535.0 on I", [](Mc7Encoder& e) { e.A(I.at(MD(20))); }, End::kTargetError, kLength, 0x01, 65535, 16, 16,
         16, 0, 0, {{Tgt::M, 20, 0x7FFF8}}},
        {"P#16384.0 on M", [](Mc7Encoder& e) { e.A(M.at(MD(20))); }, End::kTargetError, kLength, 0x03, 16384, 16, 16,
         16, 0, 0, {{Tgt::M, 20, 0x20000}}},
        {"P#16.0 on L of 16 bytes", [](Mc7Encoder& e) { e.A(L.at(MD(20))); }, End::kTargetError, 0, 0, 0, 16, 16, 16,
         0, 0, {{Tgt::M, 20, 0x80}}},
    });
}

TEST(ContactReads, RegisterIndirectFormNeverWraps) {
    RunTable({
        {"AR1 P#0.7 + P#0.1 carries into byte 1", [](Mc7Encoder& e) { e.A(I.at(AR1, P(0, 1))); }, End::kRead, 0, 0,
         0, 16, 16, 16, 0x07},
        {"AR1 with area byte 16#84 and bit 19", [](Mc7Encoder& e) { e.A(L.at(AR1, P(0, 0))); }, End::kRead, 0, 0, 0,
         16, 16, 16, 0x84080078},
        {"AR2 P#16383.7 + P#0.1", [](Mc7Encoder& e) { e.A(I.at(AR2, P(0, 1))); }, End::kTargetError, kLength, 0x01,
         16384, 16, 16, 16, 0, 0x1FFFF},
        {"AR1 P#65535.7 + P#0.1", [](Mc7Encoder& e) { e.A(I.at(AR1, P(0, 1))); }, End::kTargetError, kLength, 0x01,
         65536, 16, 16, 16, 0x7FFFF},
        {"AR1 P#65535.0 + P#2.0 on DBX", [](Mc7Encoder& e) { e.A(DBX.at(AR1, P(2, 0))); }, End::kTargetError, kLength,
         0x04, 65537, 16, 16, 16, 0x7FFF8},
        {"AR1 P#65535.7 + P#8191.7, the highest sum", [](Mc7Encoder& e) { e.XN(M.at(AR1, P(8191, 7))); },
         End::kTargetError, kLength, 0x03, 73727, 16, 16, 16, 0x7FFFF},
        {"AR1 P#65535.7 + P#0.1 on L", [](Mc7Encoder& e) { e.A(L.at(AR1, P(0, 1))); }, End::kTargetError, 0, 0, 0, 16,
         16, 16, 0x7FFFF},
        {"AR2 P#15.0 + P#0.7 on DIX of 16 bytes", [](Mc7Encoder& e) { e.A(DIX.at(AR2, P(0, 7))); }, End::kRead, 0, 0,
         0, 16, 16, 16, 0, 0x78},
        {"AR2 P#15.0 + P#1.0 on DIX of 16 bytes", [](Mc7Encoder& e) { e.A(DIX.at(AR2, P(1, 0))); },
         End::kTargetError, kLength, 0x05, 16, 16, 16, 16, 0, 0x78},
    });
}

// --- The error sequence -------------------------------------------------------------------

TEST(ContactErrorSequence, Ob121RunsOnceInsideAndTheRegistersComeBack) {
    ContactRig r;
    // OB 121: counts its runs in MB 100 and changes every register it can.
    r.Code(BLOCK_OB, 121,
           Mc7Encoder().L(MB(100)).INC(1).T(MB(100)).L32(0x07, 0x01020304).L32(0x07, 0x05060708).LAR1_P(0x11).
               LAR2_P(0x22).SET().BE());
    r.Blocks(16, 16);
    r.EnterAfterPrologue(Mc7Encoder().O(M(16384, 0)));
    r.Bits()[100] = 0;
    r.cpu.accu1 = 0xA1, r.cpu.accu2 = 0xA2, r.cpu.accu3 = 0xA3, r.cpu.accu4 = 0xA4;
    r.cpu.ar1 = 0xB1, r.cpu.ar2 = 0xB2;
    r.cpu.status = Bits("FC OR STA CC1 BR");
    r.Step();
    EXPECT_EQ(r.Bits()[100], 1) << "OB 121 ran once";
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ((std::vector<uint32_t>{r.cpu.accu1, r.cpu.accu2, r.cpu.accu3, r.cpu.accu4, r.cpu.ar1, r.cpu.ar2}),
              (std::vector<uint32_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2}));
    // O with /FC 1 and OR 1 on the old STA 1: RLO := 0 OR 1, OR := 0.
    EXPECT_EQ(r.cpu.status, Bits("FC RLO STA CC1 BR"));
}

TEST(ContactErrorSequence, TheWholeEntryOfAnAreaLengthError) {
    ContactRig r;
    r.Blocks(16, 16);
    r.EnterAfterPrologue(Mc7Encoder().AN(DBX(0x1234, 5)));
    r.Step();
    // 16#2522, priority 1, OB 121, 0x88, area/width 04, address 16#1234,
    // OB 1, code address 6, then 2024-05-17 12:34:56.789, a Friday.
    EXPECT_EQ(r.h.DiagEntry(0), (Bytes{0x25, 0x22, 0x01, 0x79, 0x88, 0x04, 0x12, 0x34, 0x00, 0x01, 0x00, 0x06,
                                       0x24, 0x05, 0x17, 0x12, 0x34, 0x56, 0x78, 0x96}));
}

TEST(ContactErrorSequence, TheEntryKeepsTheLowWordOfALargeAddress) {
    ContactRig r;
    r.Blocks(16, 16);
    r.EnterAfterPrologue(Mc7Encoder().A(Q.at(AR2, P(8191, 7))));
    r.cpu.ar2 = 0x7FFFF;
    r.Step();
    EXPECT_EQ(r.Fault().errorAddress, 73727u);
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2522, 0x02, 73727 & 0xFFFF, 1, 6));
}

}  // namespace
}  // namespace vanrix::testing
