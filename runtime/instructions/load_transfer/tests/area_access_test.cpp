// The area read rules of the loads and the checks of the transfers: the
// last valid and first invalid address per area and width, a closed DB,
// the accumulator effects, and each error run three ways: to STOP, through
// OB 121, and masked. Then the check order, the MCR gate and the error path.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// The areas a case is checked in; Fixture::Area maps each to its bytes.
enum class Tgt : uint8_t { I, Q, M, DB, L };

// Distinct accumulators: a push shows as kAccu1 moving into ACCU2, and an untouched pair stays
// kAccu1, kAccu2.
constexpr uint32_t kAccu1 = 0x11111111, kAccu2 = 0x22222222;
constexpr uint32_t kValue = 0xA1B2C3D4;  // ACCU1 of the transfers
// DB 1 holds 12 bytes: DBW 10 and DBD 8 are the last that fit, and DBD 9, DIW 11 and DIB 12 are
// the first that don't.
constexpr uint16_t kDbLength = 12;
// OB 1 gets 8 bytes of local data: LD 4 is the last double word that fits, and LB 8 is the first
// byte past the end.
constexpr uint16_t kLocalSize = 8;
// OPN DB n and OPN DI n (3 words) come first: the instruction is at byte 6.
constexpr uint16_t kCodeAddress = 6;

// Every byte tells where it is: I, Q and M byte a holds a & 0xFF, DB 1 byte
// a 0xD0 + a, L byte a 0x60 + a.
uint8_t Pattern(Tgt t, uint32_t a) {
    // I, Q and M share the low-byte pattern, so QD 16380 reads 0xFCFDFEFF and IB 16383 reads 0xFF.
    switch (t) {
    case Tgt::DB:
        return static_cast<uint8_t>(0xD0 + a);
    case Tgt::L:
        return static_cast<uint8_t>(0x60 + a);
    default:
        return static_cast<uint8_t>(a);
    }
}

enum class Db : uint8_t { kNone, kOpen, kProtected };

// A rig in which I, Q, M and DB 1 hold Pattern, with DB 1 absent, open or protected, and OB 121
// present or not.
struct Fixture {
    explicit Fixture(Db db, bool ob121) {
        // All 16384 bytes of I, Q and M are filled, so each address from 0 to 16383 holds its own
        // low byte.
        for (uint32_t a = 0; a < 16384; ++a) r.Inputs()[a] = r.Outputs()[a] = r.Bits()[a] = Pattern(Tgt::I, a);
        if (db != Db::kNone) {
            Bytes data(kDbLength);
            for (uint32_t a = 0; a < kDbLength; ++a) data[a] = Pattern(Tgt::DB, a);
            if (db == Db::kProtected) r.ProtectedDb(1, data);
            else r.Db(1, data);
        }
        if (ob121) r.WithOb121();
        // With no DB the instruction block opens DB 0 as DB and DI, which leaves both closed for
        // the closed-DB cases.
        dbNumber = db == Db::kNone ? 0 : 1;
    }
    // OPN DB, OPN DI (both DB 1, or 0 to close), the instruction, BE.
    void Run(const std::vector<uint16_t>& instruction, uint32_t accu1, uint32_t mask) {
        Mc7Encoder code;
        code.OPN_DB(dbNumber).OPN_DI(dbNumber).words(instruction).BE();
        // OB 1 gets kLocalSize bytes of local data.
        r.Code(BLOCK_OB, 1, code, kLocalSize);
        CpuPreset preset;
        preset.accu1 = accu1;
        preset.accu2 = kAccu2;
        preset.progErrorMask = mask;
        ASSERT_EQ(r.Run(preset,
                        [](CpuContext& c) {
                            // Fills OB 1's local data with 0x60 + a, so LD 4 reads 0x64656667.
                            for (uint32_t a = 0; a < c.LocalData().size(); ++a) c.LocalData()[a] = Pattern(Tgt::L, a);
                        }),
                  0);
    }
    std::span<uint8_t> Area(Tgt t) {
        switch (t) {
        case Tgt::I:
            return r.Inputs();
        case Tgt::Q:
            return r.Outputs();
        case Tgt::M:
            return r.Bits();
        case Tgt::DB:
            return r.DbData(1);
        case Tgt::L:
            // Read after Run, so only the first kLocalSize bytes of the stack stand for L.
            return r.cpu.LocalStack().subspan(0, kLocalSize);  // OB 1's local data, after its return
        }
        // Reached by no valid Tgt; it keeps every path returning.
        return {};
    }

    LoadTransferRig r;
    uint8_t dbNumber = 0;
};

// --- Loads --------------------------------------------------------------------------------

struct LoadCase {
    const char* name;
    Operand operand;
    Db db;
    // ok splits the table: valid loads feed the first test, and failing ones feed the three error
    // runs.
    bool ok;
    uint32_t accu1, accu2;  // after the load, valid or not (masked or through OB 121)
    uint8_t areaWidth;      // the error's; 0 with the local-data error
    uint32_t address;
};

const std::vector<LoadCase>& LoadCases() {
    // The area-width byte holds the width in its high nibble (1 byte, 2 word, 3 double word) and
    // the area in its low one (1 I, 2 Q, 3 M, 4 DB, 5 DI), so IW gives 0x21 and DID 0x35. Failing
    // I, Q, M and L loads leave both accumulators, while failing DB and DI loads still push ACCU1
    // and load 0.
    static const std::vector<LoadCase> kCases = {
        {"L IB 16383", IB(16383), Db::kNone, true, 0xFF, kAccu1, 0, 0},
        {"L IW 16383", IW(16383), Db::kNone, false, kAccu1, kAccu2, 0x21, 16383},
        {"L QD 16380", QD(16380), Db::kNone, true, 0xFCFDFEFF, kAccu1, 0, 0},
        {"L QD 16381", QD(16381), Db::kNone, false, kAccu1, kAccu2, 0x32, 16381},
        {"L MD 16380", MD(16380), Db::kNone, true, 0xFCFDFEFF, kAccu1, 0, 0},
        {"L MD 16381", MD(16381), Db::kNone, false, kAccu1, kAccu2, 0x33, 16381},
        {"L MB 65535", MB(65535), Db::kNone, false, kAccu1, kAccu2, 0x13, 65535},
        {"L DBW 10 of 12 bytes", DBW(10), Db::kOpen, true, 0xDADB, kAccu1, 0, 0},
        {"L DBD 10 of 12 bytes", DBD(10), Db::kOpen, false, 0, kAccu1, 0x34, 10},
        {"L DBB 0 without a DB", DBB(0), Db::kNone, false, 0, kAccu1, 0x14, 0},
        {"L DIB 11 of 12 bytes", DIB(11), Db::kOpen, true, 0xDB, kAccu1, 0, 0},
        {"L DIW 11 of 12 bytes", DIW(11), Db::kOpen, false, 0, kAccu1, 0x25, 11},
        {"L DID 0 without a DI", DID(0), Db::kNone, false, 0, kAccu1, 0x35, 0},
        {"L LD 4 of 8 bytes", LD(4), Db::kNone, true, 0x64656667, kAccu1, 0, 0},
        {"L LB 8 of 8 bytes", LB(8), Db::kNone, false, kAccu1, kAccu2, 0, 0},
    };
    return kCases;
}

// A valid load pushes ACCU1 into ACCU2 and zero-extends: L DBW 10 reads bytes 0xDA and 0xDB as
// 0xDADB.
TEST(AreaReadRules, ValidLoadsReadBigEndianAndZeroExtended) {
    for (const LoadCase& c : LoadCases()) {
        if (!c.ok) continue;
        SCOPED_TRACE(c.name);
        Fixture f(c.db, false);
        f.Run(EncodeLoad(c.operand), kAccu1, 0);
        EXPECT_EQ(f.r.cpu.accu1, c.accu1);
        EXPECT_EQ(f.r.cpu.accu2, c.accu2);
        EXPECT_EQ(f.r.h.DiagCount(), 0u);
        EXPECT_FALSE(f.r.Stopped());
    }
}

TEST(AreaReadRules, WithoutOb121AnInvalidLoadStopsWithItsRecord) {
    for (const LoadCase& c : LoadCases()) {
        if (c.ok) continue;
        SCOPED_TRACE(c.name);
        Fixture f(c.db, false);
        f.Run(EncodeLoad(c.operand), kAccu1, 0);
        EXPECT_TRUE(f.r.Stopped());
        EXPECT_EQ(f.r.Snapshot(), kFaultProgramming);
        // Output byte 5 held 5 before the run, so zero shows the STOP cleared the outputs.
        EXPECT_EQ(f.r.Outputs()[5], 0) << "outputs off";
        EXPECT_EQ(f.r.cpu.accu1, c.accu1);
        EXPECT_EQ(f.r.cpu.accu2, c.accu2);
        // Three words of OPN plus the two-word load make the saved ip 5.
        EXPECT_EQ(f.r.h.image.Load(layout::kSnapshotInstructionPointer), 5u) << "past the load";
        const bool local = c.areaWidth == 0;
        // The STOP entry takes the STOP event out of the record.
        EXPECT_EQ(f.r.Record(), (Recorded{c.address, c.areaWidth, 0}));
        // Newest first: the STOP event, then the error's own entry.
        ASSERT_EQ(f.r.h.DiagCount(), local ? 1u : 2u);
        // The STOP entry begins with its event, 0x4576 for the local-data error and 0x4562
        // otherwise.
        EXPECT_EQ(f.r.Entry(0, 4), local ? (Bytes{0x45, 0x76, 0xFE, 0x84}) : (Bytes{0x45, 0x62, 0xFE, 0x84}));
        // The error entry keeps only the address's low 16 bits, and kCodeAddress is the byte where
        // the load starts.
        if (!local) { EXPECT_EQ(f.r.Entry(1), ErrorEntry(0x2522, c.areaWidth, c.address & 0xFFFF, 1, kCodeAddress)); }
    }
}

TEST(AreaReadRules, WithOb121AnInvalidLoadRunsItAndGoesOn) {
    for (const LoadCase& c : LoadCases()) {
        if (c.ok) continue;
        SCOPED_TRACE(c.name);
        Fixture f(c.db, true);
        f.Run(EncodeLoad(c.operand), kAccu1, 0);
        EXPECT_FALSE(f.r.Stopped());
        // OB 121 runs in place of the STOP, and the accumulators end as they would without it.
        EXPECT_TRUE(f.r.Ob121Ran());
        EXPECT_EQ(f.r.cpu.accu1, c.accu1);
        EXPECT_EQ(f.r.cpu.accu2, c.accu2);
        EXPECT_EQ(f.r.Record().areaWidth, c.areaWidth);
        // A local-data error has no entry until a STOP.
        EXPECT_EQ(f.r.h.DiagCount(), c.areaWidth == 0 ? 0u : 1u);
    }
}

// With mask 0x04, each failing load, the local-data one included, only sets that register bit: no
// OB 121, no STOP and no entry.
TEST(AreaReadRules, MaskBit4OnlySetsTheRegisterBit) {
    for (const LoadCase& c : LoadCases()) {
        if (c.ok) continue;
        SCOPED_TRACE(c.name);
        Fixture f(c.db, true);
        f.Run(EncodeLoad(c.operand), kAccu1, 0x04);
        EXPECT_EQ(f.r.cpu.progErrorRegister, 0x04u);
        EXPECT_FALSE(f.r.Ob121Ran());
        EXPECT_FALSE(f.r.Stopped());
        EXPECT_EQ(f.r.h.DiagCount(), 0u);
        EXPECT_EQ(f.r.cpu.accu1, c.accu1);
        EXPECT_EQ(f.r.cpu.accu2, c.accu2);
    }
}

// --- Transfers ----------------------------------------------------------------------------

struct TransferCase {
    const char* name;
    Operand operand;
    Db db;
    Tgt target;
    uint32_t at;  // where the bytes would go
    Bytes stored;  // empty: the transfer fails
    uint16_t eventId;
    uint8_t areaWidth;  // 0: the local-data error
    uint32_t address;
    // False only for write protection, which the mask can't hide.
    bool maskable;
};

const std::vector<TransferCase>& TransferCases() {
    // T QB keeps ACCU1's low byte, 0xD4, and a word stores 0xC3D4. DIB 12 is checked from byte 11
    // because byte 12 is outside DB 1. The closed-DB cases check M at the same address, since the
    // store must land nowhere. For protection the address field holds the DB number, 1.
    static const std::vector<TransferCase> kCases = {
        {"T QB 16383", QB(16383), Db::kNone, Tgt::Q, 16383, {0xD4}, 0, 0, 0, true},
        {"T QW 16383", QW(16383), Db::kNone, Tgt::Q, 16383, {}, 0x2523, 0x22, 16383, true},
        {"T ID 16380", ID(16380), Db::kNone, Tgt::I, 16380, {0xA1, 0xB2, 0xC3, 0xD4}, 0, 0, 0, true},
        {"T ID 16381", ID(16381), Db::kNone, Tgt::I, 16381, {}, 0x2523, 0x31, 16381, true},
        {"T MW 16383", MW(16383), Db::kNone, Tgt::M, 16383, {}, 0x2523, 0x23, 16383, true},
        {"T DBW 10 of 12 bytes", DBW(10), Db::kOpen, Tgt::DB, 10, {0xC3, 0xD4}, 0, 0, 0, true},
        {"T DBD 8 of 12 bytes", DBD(8), Db::kOpen, Tgt::DB, 8, {0xA1, 0xB2, 0xC3, 0xD4}, 0, 0, 0, true},
        {"T DBD 9 of 12 bytes", DBD(9), Db::kOpen, Tgt::DB, 9, {}, 0x2523, 0x34, 9, true},
        {"T DIB 12 of 12 bytes", DIB(12), Db::kOpen, Tgt::DB, 11, {}, 0x2523, 0x15, 12, true},
        {"T DBB 3 without a DB", DBB(3), Db::kNone, Tgt::M, 3, {}, 0x2523, 0x14, 3, true},
        {"T DIW 0 without a DI", DIW(0), Db::kNone, Tgt::M, 0, {}, 0x2523, 0x25, 0, true},
        {"T LW 6 of 8 bytes", LW(6), Db::kNone, Tgt::L, 6, {0xC3, 0xD4}, 0, 0, 0, true},
        {"T LW 7 of 8 bytes", LW(7), Db::kNone, Tgt::L, 7, {}, 0, 0, 0, true},
        {"T DBB 0 into a protected DB", DBB(0), Db::kProtected, Tgt::DB, 0, {}, 0x2530, 0x7A, 1, false},
        {"T DID 100 into a protected DI", DID(100), Db::kProtected, Tgt::DB, 0, {}, 0x2530, 0x7A, 1, false},
    };
    return kCases;
}

// Compares up to four bytes from c.at, stopping at the area's end, with the pattern they started
// with.
void ExpectUntouched(Fixture& f, const TransferCase& c) {
    const std::span<uint8_t> area = f.Area(c.target);
    for (uint32_t i = 0; i < 4 && c.at + i < area.size(); ++i)
        EXPECT_EQ(area[c.at + i], Pattern(c.target, c.at + i)) << "byte " << c.at + i;
}

TEST(TransferChecks, ValidTransfersStoreMostSignificantFirstAndChangeNoRegister) {
    for (const TransferCase& c : TransferCases()) {
        if (c.stored.empty()) continue;
        SCOPED_TRACE(c.name);
        Fixture f(c.db, false);
        f.Run(EncodeTransfer(c.operand), kValue, 0);
        const std::span<uint8_t> area = f.Area(c.target);
        EXPECT_EQ(At(area, c.at, static_cast<uint32_t>(c.stored.size())), c.stored);
        // The byte before the store keeps its pattern, so nothing spills below the target.
        if (c.at > 0) { EXPECT_EQ(area[c.at - 1], Pattern(c.target, c.at - 1)); }
        // A transfer changes neither accumulator.
        EXPECT_EQ(f.r.cpu.accu1, kValue);
        EXPECT_EQ(f.r.cpu.accu2, kAccu2);
        EXPECT_EQ(f.r.h.DiagCount(), 0u);
    }
}

TEST(TransferChecks, WithoutOb121AnInvalidTransferStopsWithItsRecord) {
    for (const TransferCase& c : TransferCases()) {
        if (!c.stored.empty()) continue;
        SCOPED_TRACE(c.name);
        Fixture f(c.db, false);
        f.Run(EncodeTransfer(c.operand), kValue, 0);
        EXPECT_TRUE(f.r.Stopped());
        EXPECT_EQ(f.r.h.image.Load(layout::kSnapshotInstructionPointer), 5u);
        // Outputs off clears both process images.
        if (c.target != Tgt::Q && c.target != Tgt::I) ExpectUntouched(f, c);
        // A local-data error has event 0 in the table and no error entry of its own, only the STOP
        // entry.
        const bool local = c.eventId == 0;
        EXPECT_EQ(f.r.Record(), (Recorded{c.address, c.areaWidth, 0}));
        ASSERT_EQ(f.r.h.DiagCount(), local ? 1u : 2u);
        EXPECT_EQ(f.r.Entry(0, 4), local ? (Bytes{0x45, 0x76, 0xFE, 0x84}) : (Bytes{0x45, 0x62, 0xFE, 0x84}));
        if (!local) {
            EXPECT_EQ(f.r.Entry(1), ErrorEntry(c.eventId, c.areaWidth, c.address & 0xFFFF, 1, kCodeAddress));
        }
    }
}

TEST(TransferChecks, WithOb121AnInvalidTransferRunsItAndStoresNothing) {
    for (const TransferCase& c : TransferCases()) {
        if (!c.stored.empty()) continue;
        SCOPED_TRACE(c.name);
        Fixture f(c.db, true);
        f.Run(EncodeTransfer(c.operand), kValue, 0);
        EXPECT_FALSE(f.r.Stopped());
        EXPECT_TRUE(f.r.Ob121Ran());
        // Even when OB 121 runs, the failing transfer stores none of its bytes.
        ExpectUntouched(f, c);
        EXPECT_EQ(f.r.Record().areaWidth, c.areaWidth);
        EXPECT_EQ(f.r.cpu.accu1, kValue);
    }
}

TEST(TransferChecks, MaskBit8HidesAllButWriteProtection) {
    for (const TransferCase& c : TransferCases()) {
        if (!c.stored.empty()) continue;
        SCOPED_TRACE(c.name);
        Fixture f(c.db, true);
        // With every mask bit set, maskable errors only set 0x08, while write protection still
        // runs OB 121 and writes its entry.
        f.Run(EncodeTransfer(c.operand), kValue, 0xFFFFFFFF);
        ExpectUntouched(f, c);
        EXPECT_EQ(f.r.Ob121Ran(), !c.maskable);
        EXPECT_EQ(f.r.cpu.progErrorRegister, c.maskable ? 0x08u : 0u);
        EXPECT_EQ(f.r.h.DiagCount(), c.maskable ? 0u : 1u);
    }
}

// The register block of DB 1 opened as DB and DI, protected, then `words`.
Mc7Encoder InProtectedDb(std::initializer_list<uint16_t> words) {
    // Raw words let the test place a hand-encoded instruction after the OPN pair.
    Mc7Encoder e;
    e.OPN_DB(1).OPN_DI(1).raw(words).BE();
    return e;
}

// OB 121 runs L 16#04 then T STW, which sets STA (bit 2) in its own status word; OB 1 started with
// STA set, yet after the return it has STA clear.
TEST(TransferChecks, WriteProtectionLeavesStaZeroAfterOb121Returns) {
    LoadTransferRig r;
    r.ProtectedDb(1, Bytes(4, 0));
    // OB 121 sets STA through a status-word transfer: the restore and the
    // handler's last step decide what OB 1 sees.
    r.Code(BLOCK_OB, 121, Mc7Encoder().raw(0x2804).raw(0x7007).BE());
    r.Enter(InProtectedDb({0x7E47, 0x0000}));
    // Runs the two OPN instructions before the status is set.
    r.Step(), r.Step();
    r.cpu.status = Bits("RLO STA BR");
    // One step takes the failing transfer through OB 121 and back, and ip ends at 5, past it.
    r.Step();
    EXPECT_EQ(r.cpu.status, Bits("RLO BR"));
    EXPECT_EQ(r.cpu.ip, 5u);
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2530, 0x7A, 1, 1, 6));
}

// DBD 500 lies past any 12-byte DB. A closed DB gives the location error and a protected one gives
// the protection error at any address, so only an open, unprotected DB reaches the length check.
TEST(TransferChecks, TheOrderIsOpenThenProtectionThenLength) {
    struct Case {
        const char* name;
        Db db;
        uint16_t address;
        uint16_t eventId;
        uint8_t areaWidth;
        uint16_t info;
    };
    const Case cases[] = {
        {"closed and out of range", Db::kNone, 500, 0x2523, 0x34, 500},
        {"protected and out of range", Db::kProtected, 500, 0x2530, 0x7A, 1},
        {"protected and in range", Db::kProtected, 0, 0x2530, 0x7A, 1},
        {"open and out of range", Db::kOpen, 500, 0x2523, 0x34, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.db, true);
        f.Run(EncodeTransfer(DBD(c.address)), kValue, 0);
        ASSERT_EQ(f.r.h.DiagCount(), 1u);
        EXPECT_EQ(f.r.Entry(0), ErrorEntry(c.eventId, c.areaWidth, c.info, 1, kCodeAddress));
    }
}

TEST(TransferChecks, TheMcrGateStoresZerosAndChangesNoStatusBit) {
    struct Case {
        const char* name;
        std::optional<McrPreset> mcr;
        Bytes stored;
    };
    const Case cases[] = {
        {"no MCRA", std::nullopt, {0xC3, 0xD4}},
        {"MCRA, entry 1", McrPreset{true, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}}, {0xC3, 0xD4}},
        {"MCRA, entry 0", kMcrGating, {0x00, 0x00}},
        {"MCRA, entry 0 at depth 8", McrPreset{true, 8, {1, 1, 1, 1, 1, 1, 1, 1, 0}}, {0x00, 0x00}},
        {"entry 0 without MCRA", McrPreset{false, 1, {1, 0, 1, 1, 1, 1, 1, 1, 1}}, {0xC3, 0xD4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        // The second transfer, QW 16383, runs past the end of Q and fails.
        r.Enter(Mc7Encoder().T(QW(4)).T(QW(16383)).BE());
        r.cpu.accu1 = kValue;
        // Every status bit is set, so any bit the transfer or the gate changed would show.
        r.cpu.status = Bits("FC RLO STA OR OS OV CC0 CC1 BR");
        // Mask 0x08 turns the second transfer's error into only a register bit.
        r.cpu.progErrorMask = 0x08;
        if (c.mcr) {
            r.cpu.Frame().mcrActive = c.mcr->active;
            r.cpu.mcrDepth = c.mcr->depth;
            // The gate reads the stack entry at mcrDepth: entry 8 being zero gates at depth 8, and
            // a zero entry gates nothing while mcrActive is false.
            r.cpu.mcrStack = c.mcr->stack;
        }
        r.Step();
        // 0xC3D4 is kValue's low word; a gated store writes zeros instead.
        EXPECT_EQ(At(r.Outputs(), 4, 2), c.stored);
        EXPECT_EQ(r.cpu.status, Bits("FC RLO STA OR OS OV CC0 CC1 BR"));
        // The gate never hides an error.
        r.Step();
        EXPECT_EQ(r.cpu.progErrorRegister, 0x08u);
    }
}

// --- Pointers and address registers -----------------------------------------------------

struct PointerCase {
    const char* name;
    Operand operand;
    uint32_t pointer;     // at the pointer location of the operand
    uint32_t ar1, ar2;
    uint32_t accu1;       // loaded; 0 when the operand fails
    Bytes entry;          // of the failure; empty: none or the local-data error
    Recorded record;      // of the failure
};

// M, DB 1 (20 bytes), L (20 bytes): byte a of each holds a & 0xFF, 0xD0 + a
// and 0x60 + a; the inputs byte a holds a & 0xFF.
const std::vector<PointerCase>& PointerCases() {
    // Pointers count bits: 0x50 is bit 80, byte 10, so IB at it reads input byte 10, 0x0A. The bit
    // number and bits 19 to 31, area byte included, don't change the byte. A register form adds
    // its offset to the register's low 19 bits without wrapping: 0x1FFF8 + P#1.0 is byte 16384,
    // and 0x8307FFFF + P#0.1 is byte 65536, whose entry keeps only 0.
    static const std::vector<PointerCase> kCases = {
        {"pointer in MD 16380", IB.at(MD(16380)), 0x0000'0050, 0, 0, 0x0A, {}, {}},
        {"pointer in MD 16381", IB.at(MD(16381)), 0x0000'0050, 0, 0, 0,
         ErrorEntry(0x2522, 0x33, 16381, 1, 6), {16381, 0x33, 0x4562}},
        {"pointer in DBD 16 of 20", IB.at(DBD(16)), 0x0000'0050, 0, 0, 0x0A, {}, {}},
        {"pointer in DBD 17 of 20", IB.at(DBD(17)), 0x0000'0050, 0, 0, 0,
         ErrorEntry(0x2522, 0x34, 17, 1, 6), {17, 0x34, 0x4562}},
        {"pointer in DID 17 of 20", IB.at(DID(17)), 0x0000'0050, 0, 0, 0,
         ErrorEntry(0x2522, 0x35, 17, 1, 6), {17, 0x35, 0x4562}},
        {"pointer in LD 16 of 20", IB.at(LD(16)), 0x0000'0050, 0, 0, 0x0A, {}, {}},
        {"pointer in LD 17 of 20", IB.at(LD(17)), 0x0000'0050, 0, 0, 0, {}, {0, 0, 0x4576}},
        {"bit number ignored: P#10.7", IB.at(MD(16380)), 0x0000'0057, 0, 0, 0x0A, {}, {}},
        {"bits 19-31 ignored", IB.at(MD(16380)), 0xFFF8'0050, 0, 0, 0x0A, {}, {}},
        {"an area byte ignored: P#DBX 10.0 read from M", MB.at(MD(16380)), 0x8400'0050, 0, 0, 0x0A, {}, {}},
        {"P#0.1 + P#0.7 is byte 1", IB.at(AR1, P(0, 7)), 0, 0x0000'0001, 0, 0x01, {}, {}},
        {"AR2 P#L 100.0 + P#2.0 reads IW 102", IW.at(AR2, P(2, 0)), 0, 0, 0x8600'0320, 0x6667, {}, {}},
        {"AR1 P#16383.0 + P#1.0 is byte 16384", IB.at(AR1, P(1, 0)), 0, 0x0001'FFF8, 0, 0,
         ErrorEntry(0x2522, 0x11, 16384, 1, 6), {16384, 0x11, 0x4562}},
        {"no wrap: 16#8307FFFF + P#0.1 is MB 65536", MB.at(AR1, P(0, 1)), 0, 0x8307'FFFF, 0, 0,
         ErrorEntry(0x2522, 0x13, 0, 1, 6), {65536, 0x13, 0x4562}},
    };
    return kCases;
}

TEST(PointerDecoding, LocationsBitsAndRegisters) {
    for (const PointerCase& c : PointerCases()) {
        for (uint32_t mask : {0u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::string(c.name) + (mask ? ", every mask bit set" : ""));
            LoadTransferRig r;
            // The same pointer is stored at DBD 16, MD 16380 and LD 16, so each location case
            // reads its own copy.
            Bytes db(20);
            for (uint32_t a = 0; a < db.size(); ++a) db[a] = static_cast<uint8_t>(0xD0 + a);
            for (uint32_t a = 0; a < 16384; ++a) r.Inputs()[a] = r.Bits()[a] = static_cast<uint8_t>(a);
            store_be32(db.data() + 16, c.pointer);
            store_be32(r.Bits().data() + 16380, c.pointer);
            r.Db(1, db);
            r.WithOb121();
            // DB 1 is opened as both DB and DI, and OB 1 gets 20 bytes of local data.
            r.Code(BLOCK_OB, 1, Mc7Encoder().OPN_DB(1).OPN_DI(1).L(c.operand).BE(), 20);
            CpuPreset preset;
            preset.ar1 = c.ar1;
            preset.ar2 = c.ar2;
            preset.progErrorMask = mask;
            ASSERT_EQ(r.Run(preset,
                            [&c](CpuContext& cpu) {
                                for (uint32_t a = 0; a < 20; ++a) cpu.LocalData()[a] = static_cast<uint8_t>(0x60 + a);
                                store_be32(cpu.LocalData().data() + 16, c.pointer);
                            }),
                      0);
            // A case fails when its record names a STOP event.
            const bool fails = c.record.stopEventId != 0;
            const bool locationError = fails && c.record.areaWidth != 0x11 && c.record.areaWidth != 0x13;
            // With the mask set, failures of the final access are hidden entirely, but location
            // failures below still run OB 121.
            if (!fails || (mask != 0 && !locationError)) {
                EXPECT_FALSE(r.Ob121Ran());
                EXPECT_EQ(r.h.DiagCount(), 0u);
                if (!fails) { EXPECT_EQ(r.cpu.accu1, c.accu1); }
                continue;
            }
            // Pointer locations are never masked.
            EXPECT_TRUE(r.Ob121Ran());
            EXPECT_EQ(r.Record(), c.record);
            EXPECT_EQ(r.cpu.accu1, 0u) << "a location error leaves the accumulators";
            // The LD 17 case is a local-data error, which leaves no entry while OB 121 handles it.
            if (c.entry.empty()) {
                EXPECT_EQ(r.h.DiagCount(), 0u);
            } else {
                ASSERT_EQ(r.h.DiagCount(), 1u);
                EXPECT_EQ(r.Entry(0), c.entry);
            }
        }
    }
}

// The transfer form of the 65536 case: byte 0 stays unwritten, and the entry's code address is 0
// because the transfer is OB 1's first instruction.
TEST(PointerDecoding, RegisterOffsetsNeverWrapForTransfersEither) {
    LoadTransferRig r;
    r.WithOb121();
    r.Code(BLOCK_OB, 1, Mc7Encoder().T(MB.at(AR1, P(0, 1))).BE());
    CpuPreset preset;
    preset.ar1 = 0x8307FFFF;
    preset.accu1 = 0x5A;
    ASSERT_EQ(r.Run(preset), 0);
    EXPECT_EQ(r.Bits()[0], 0) << "byte 0 is not byte 65536";
    EXPECT_EQ(r.Record(), (Recorded{65536, 0x13, 0x4562}));
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2523, 0x13, 0, 1, 0));
}

// --- The error path -----------------------------------------------------------------------

TEST(ErrorPath, Ob121KeepsTheInterruptedRegistersAndTheNextInstructionRuns) {
    LoadTransferRig r;
    // OB 121: L 16#55, LAR1 (28 55 FE 04 65 00).
    r.Code(BLOCK_OB, 121, Mc7Encoder().raw({0x2855, 0xFE04}).BE());
    r.Code(BLOCK_OB, 1, Mc7Encoder().L(MW(16383)).T(MW(20)).BE());
    CpuPreset preset;
    preset.accu1 = 0x12345678;
    preset.ar1 = 0x84000010;
    ASSERT_EQ(r.Run(preset), 0);
    EXPECT_EQ(r.cpu.accu1, 0x12345678u);
    EXPECT_EQ(r.cpu.ar1, 0x84000010u);
    // T MW 20 stores the low word of the restored ACCU1, 0x5678.
    EXPECT_EQ(At(r.Bits(), 20, 2), (Bytes{0x56, 0x78})) << "the instruction after the failed load ran";
}

TEST(ErrorPath, AfterAMaskedErrorTheNextInstructionRuns) {
    LoadTransferRig r;
    // T MW 16383 and L LB 0 both fail here; the register ends at 0x0C, the transfer's 0x08 and the
    // load's 0x04.
    r.Code(BLOCK_OB, 1, Mc7Encoder().T(MW(16383)).L(LB(0)).T(MW(20)).BE());
    CpuPreset preset;
    preset.accu1 = 0xBEEF;
    preset.progErrorMask = 0x0C;
    ASSERT_EQ(r.Run(preset), 0);
    EXPECT_EQ(r.cpu.progErrorRegister, 0x0Cu);
    // The masked failures left ACCU1 at 0xBEEF, which T MW 20 then stores.
    EXPECT_EQ(At(r.Bits(), 20, 2), (Bytes{0xBE, 0xEF}));
    EXPECT_FALSE(r.Stopped());
}

}  // namespace
}  // namespace vanrix::testing
