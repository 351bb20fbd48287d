// The PLC clock on a manual wall clock: encoding, setting through the
// offset, the command word and the data area, bindings by DB number, and
// the thread's mailbox.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "runtime/base/globals.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/config/sysparam.h"
#include "runtime/image/diag_writer.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/plc_clock.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using Bytes = std::vector<uint8_t>;

// 2026-12-13 10:20:30.456, a Sunday.
constexpr CivilTime kSunday{2026, 12, 13, 10, 20, 30, 456, 0};

// Copies only the eight DATE_AND_TIME bytes, so the checks compare and print them as a byte list
// while the century byte is checked on its own.
Bytes Dt(const PlcTimeStamp& t) { return Bytes(t.dateAndTime.begin(), t.dateAndTime.end()); }

// Zero-fills the whole array, then copies at most N - 1 characters, so the last byte always stays
// 0 as a terminator and longer text is cut to fit.
template <size_t N>
void CopyText(std::array<char, N>& field, const char* text) {
    field.fill(0);
    std::strncpy(field.data(), text, N - 1);
}

// Clock parameters one case sets. The texts stay empty, meaning no binding, unless given. STP
// defaults to 1, which ReadingInStop shows lets the clock write its data area in STOP without a
// command.
struct ClpValues {
    const char* clk = "";
    const char* stw = "";
    uint8_t stp = 1;
    uint8_t sav = 0;
    uint8_t ohe = 0;
};

// Fixture around one Clock. Members are built in declaration order: the image needs the buffer,
// the store needs the image, locks and ticks, and the relay and clock need everything before them.
// The wall clock is manual, so a case moves time only through wall.Set.
class ClockRig {
public:
    explicit ClockRig(CivilTime now = kSunday) : wall(now) {
        // The PLC offset belongs to the process, not to this object, as
        // TheOffsetFollowsTheHostAndOutlivesTheClockObject shows. So each rig clears it first to
        // start at host time, and the destructor clears it again for the next test.
        Clock::ForgetOffset();
        // RUN is stored because in STOP the command word's requests wait, as ReadingInStop shows.
        image.StoreStateWord(STATE_RUN);
    }
    ~ClockRig() { Clock::ForgetOffset(); }

    // Starts from the station defaults and overrides only the clock group; ParseConfig runs after
    // Publish so the clock reads the values just published.
    void Configure(const ClpValues& v) {
        StationConfig c = StationConfig::Defaults(2);
        CopyText(c.clp.CLK, v.clk);
        CopyText(c.clp.STW, v.stw);
        c.clp.STP = v.stp;
        c.clp.SAV = v.sav;
        c.clp.OHE = v.ohe;
        params.Publish(c);
        clock.ParseConfig();
    }
    // The data bytes are all zero, so any byte the clock writes shows up in the comparisons; a
    // refused install throws instead of letting the case run without its DB.
    void Db(uint16_t number, size_t size) {
        if (store.InstallBlock(BLOCK_DB, number, testing::DbBuilder(number).Data(Bytes(size, 0)).Build()) == nullptr)
            throw std::runtime_error("DB refused");
    }
    // Looks the DB up by number on every call. After a delete and a new download it returns the
    // new storage, and it returns an empty span while no DB is there.
    std::span<uint8_t> DbData(uint16_t number) {
        const auto db = image.WritableBlock(store.LookupBlock(BLOCK_DB, number));
        return db ? db->body : std::span<uint8_t>{};
    }
    // Size 0 in SetM asks Area only for the start address; the caller keeps offset plus the byte
    // count inside the 16384 bytes of bit memory.
    std::span<uint8_t> M(uint32_t offset, uint32_t size) { return image.Area(ImageArea::BitMemory, offset, size); }
    void SetM(uint32_t offset, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), M(offset, 0).data()); }
    // Words are big-endian, so a status such as kClkSetFailed in the low byte lands at offset + 1,
    // which is where CommandWordBindsOnlyWithBothBytes expects it.
    uint16_t MW(uint32_t offset) { return load_be16(M(offset, 2).data()); }
    void SetMW(uint32_t offset, uint16_t v) { store_be16(M(offset, 2).data(), v); }

    testing::ImageBuffer buffer;
    MemoryImage image{buffer.base(), BuiltinImages()};
    ManualTickSource ticks;
    ManualWallClock wall;
    // Binary semaphores used as locks. The store and the clock share tickLock, and the relay and
    // the clock share clockLock, so both sides of each pair take the same lock.
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1}, clockLock{1, 1};
    BlockStore store{image, BlockStoreOptions{{&directoryLock, &tickLock, &dataLock}, &ticks, nullptr, {}}};
    SysParam params{2};
    // The runtime's time source; the tests read it next to the clock to show that both carry the
    // same offset.
    PlcTimeRelay relay{wall, &clockLock};
    Clock clock{ClockSetup{image, wall, ticks, &params, &tickLock, &clockLock, nullptr, &relay}};
};

Bytes Span(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// With no offset, ReadTime gives the wall clock's local time in BCD. For kSunday that is 26 12 13
// 10 20 30, then 0x45 for the hundreds and tens of 456 ms and 0x61 for units 6 and weekday 1. In
// every row the weekday nibble is one more than CivilTime's last field (0 gives 1, 5 gives 6).
// Years 1970 to 1999 give century 0x19, while 2026 and 2069 give 0x20.
TEST(Clock, Encoding) {
    struct Case {
        CivilTime local;
        Bytes dateAndTime;
        uint8_t century;
    };
    const Case cases[] = {
        {kSunday, {0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61}, 0x20},
        {{1999, 12, 31, 23, 59, 59, 999, 5}, {0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0x99, 0x96}, 0x19},
        {{2069, 1, 1, 0, 0, 0, 0, 2}, {0x69, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03}, 0x20},
        {{1970, 1, 1, 0, 0, 0, 7, 4}, {0x70, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x75}, 0x19},
    };
    for (const Case& c : cases) {
        // Each row needs its own rig because the wall clock's time is fixed at construction.
        ClockRig rig(c.local);
        const PlcTimeStamp t = rig.clock.ReadTime();
        EXPECT_EQ(Dt(t), c.dateAndTime);
        EXPECT_EQ(t.century, c.century);
        // The runtime's time source gives the same through the clock.
        EXPECT_EQ(rig.relay.ReadTime(), t);
    }
}

// 0xFF in a field keeps that field of the current PLC time, and the checks run on the merged date.
// "31 November" keeps year 2026 and still fails, since November has 30 days; 29 February fails in
// 2027 but passes in 2028. A request weekday must be 1 to 7, yet an accepted time takes the
// weekday of its date: 2027-03-04 gives 5 whatever was asked. A 0x0F milliseconds byte keeps
// hundreds and tens, while the last byte's high nibble sets the units: 0x0F with 0x3F gives 0x45,
// 0x31.
TEST(Clock, SetTimeChecksAndKeeps) {
    struct Case {
        const char* what;
        Bytes request;
        int result;
        Bytes after;  // ReadTime's DATE_AND_TIME (the unchanged time when refused)
    };
    const Bytes unchanged{0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61};
    const Case cases[] = {
        {"year nibble", {0x1A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, kClockBadYear, unchanged},
        {"month 13", {0x26, 0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, kClockBadMonth, unchanged},
        {"month 0", {0x26, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, kClockBadMonth, unchanged},
        {"month nibble", {0x26, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, kClockBadMonth, unchanged},
        {"0x1A is no day", {0x26, 0x01, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x01}, kClockBadDay, unchanged},
        {"day 32", {0x26, 0x01, 0x32, 0x00, 0x00, 0x00, 0x00, 0x01}, kClockBadDay, unchanged},
        {"31 February", {0x26, 0x02, 0x31, 0x00, 0x00, 0x00, 0x00, 0x01}, kClockBadDay, unchanged},
        {"29 February 2027", {0x27, 0x02, 0x29, 0x00, 0x00, 0x00, 0x00, 0x01}, kClockBadDay, unchanged},
        {"31 November", {0xFF, 0x11, 0x31, 0x00, 0x00, 0x00, 0x00, 0x01}, kClockBadDay, unchanged},
        {"hour 24", {0x26, 0x01, 0x01, 0x24, 0x00, 0x00, 0x00, 0x01}, kClockBadHour, unchanged},
        {"minute 60", {0x26, 0x01, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01}, kClockBadMinute, unchanged},
        {"second 60", {0x26, 0x01, 0x01, 0x00, 0x00, 0x60, 0x00, 0x01}, kClockBadSecond, unchanged},
        {"milliseconds nibble", {0x26, 0x01, 0x01, 0x00, 0x00, 0x00, 0x9A, 0x01}, kClockBadMillis, unchanged},
        {"weekday 0", {0x26, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, kClockBadWeekday, unchanged},
        {"weekday 8", {0x26, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08}, kClockBadWeekday, unchanged},
        {"milliseconds units 10", {0x26, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xA1}, kClockBadMillisUnits, unchanged},
        {"everything kept but the milliseconds' units",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x0F},
         0,
         {0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x01}},
        {"a new time; the weekday follows the date",
         {0x27, 0x03, 0x04, 0x05, 0x06, 0x07, 0x89, 0x01},
         0,
         {0x27, 0x03, 0x04, 0x05, 0x06, 0x07, 0x89, 0x05}},
        {"29 February 2028", {0x28, 0x02, 0x29, 0x00, 0x00, 0x00, 0x00, 0x01}, 0, {0x28, 0x02, 0x29, 0, 0, 0, 0, 0x03}},
        {"only the year kept", {0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, 0, {0x26, 0x01, 0x01, 0, 0, 0, 0, 0x05}},
        {"hundreds and tens of the milliseconds kept",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x3F},
         0,
         {0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x31}},
        {"1999", {0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0x99, 0x96}, 0, {0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0x99, 0x96}},
    };
    // Each row starts from kSunday with no offset, so a refused request must read back as that
    // unchanged time, and 99 reads back as 1999.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClockRig rig;
        // SetTime takes a fixed array of eight bytes; each row's vector holds exactly eight.
        std::array<uint8_t, 8> request;
        std::copy(c.request.begin(), c.request.end(), request.begin());
        EXPECT_EQ(rig.clock.SetTime(request), c.result);
        EXPECT_EQ(Dt(rig.clock.ReadTime()), c.after);
        // The host's clock stays as it was.
        EXPECT_EQ(rig.wall.LocalNow(), kSunday);
    }
}

// PLC time is kept as an offset added to the host's local time, not as a separate clock. After
// setting 2027-01-01 00:00:00.000, one more host second reads 00:00:01, and an hour's jump reads
// 01:00:01.
TEST(Clock, TheOffsetFollowsTheHostAndOutlivesTheClockObject) {
    ClockRig rig;
    const std::array<uint8_t, 8> request{0x27, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06};
    // Weekday 6 matches 2027-01-01, though any value from 1 to 7 would be accepted and replaced by
    // the date's own.
    ASSERT_EQ(rig.clock.SetTime(request), 0);
    // A second of host time is a second of PLC time.
    rig.wall.Set({2026, 12, 13, 10, 20, 31, 456, 0});
    EXPECT_EQ(Dt(rig.clock.ReadTime()), (Bytes{0x27, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x06}));
    // Daylight saving time moves the local time by an hour: the PLC clock
    // moves with it.
    rig.wall.Set({2026, 12, 13, 11, 20, 31, 456, 0});
    EXPECT_EQ(Dt(rig.clock.ReadTime()), (Bytes{0x27, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x06}));
    // The offset is the process's: a clock made later (a restart of the
    // runtime in this process) and the runtime's time source keep it.
    PlcTimeRelay alone(rig.wall, &rig.clockLock);
    // Made without any Clock, yet it reads the offset the clock set earlier.
    EXPECT_EQ(Dt(alone.ReadTime()), (Bytes{0x27, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x06}));
}

TEST(Clock, ADiagnosticEntryAfterASetCarriesThePlcTime) {
    ClockRig rig;
    const std::array<uint8_t, 8> request{0x30, 0x06, 0x15, 0x12, 0x00, 0x00, 0x00, 0x07};
    ASSERT_EQ(rig.clock.SetTime(request), 0);
    // The diagnostic writer stamps entries through the relay, so an entry written after SetTime
    // carries PLC time rather than host time.
    DiagWriter diag(rig.image, rig.relay);
    diag.AddEventById(0x4302);
    // One entry is read into 20 bytes, and the expectation takes its last eight as the
    // DATE_AND_TIME stamp.
    Bytes entry(20);
    ASSERT_EQ(diag.ReadEntries(entry, 0, 1), 1u);
    // 2030-06-15 is a Saturday.
    EXPECT_EQ(Bytes(entry.begin() + 12, entry.end()), (Bytes{0x30, 0x06, 0x15, 0x12, 0x00, 0x00, 0x00, 0x07}));
}

// CLK names where the clock's data area starts: DBnDBWm at byte 2·m of DB n, DBn alone at byte 0,
// MBm at byte m. Tick writes the current time two bytes in, so DBW10 gives 22 and MB100 gives 102.
// The whole 44-byte area must fit. DBW10 therefore needs 64 data bytes rather than 44, and MB16340
// is the last start that fits in 16384 bytes of bit memory.
TEST(Clock, Bindings) {
    struct Case {
        const char* what;
        const char* clk;
        uint16_t dbSize;   // DB5's data bytes; 0: no DB5
        int written;       // offset of the time in DB5's data (-1: none)
        int writtenInM;    // offset in bit memory (-1: none)
    };
    // DB261 shares its low byte with DB5, so that row shows the number is not cut to eight bits.
    // The huge MB number must not wrap into a valid offset either.
    const Case cases[] = {
        {"DB5DBW10 with 64 data bytes", "DB5DBW10", 64, 22, -1},
        {"DB5DBW10 with 44 data bytes", "DB5DBW10", 44, -1, -1},
        {"DB5 alone: word 0", "DB5", 64, 2, -1},
        {"DB261 is not DB5", "DB261DBW10", 64, -1, -1},
        {"DB300 not loaded", "DB300DBW0", 64, -1, -1},
        {"DB8192", "DB8192DBW0", 64, -1, -1},
        {"MB100", "MB100", 0, -1, 102},
        {"MB16340: the area ends with bit memory", "MB16340", 0, -1, 16342},
        {"MB16380", "MB16380", 0, -1, -1},
        {"a huge number", "MB99999999999999", 0, -1, -1},
    };
    const Bytes now{0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClockRig rig;
        // A dbSize of 0 means no DB5 is installed at all.
        if (c.dbSize != 0) rig.Db(5, c.dbSize);
        rig.Configure({.clk = c.clk});
        rig.clock.Tick();
        if (c.dbSize != 0) {
            Bytes expected(c.dbSize, 0);
            if (c.written >= 0) std::copy(now.begin(), now.end(), expected.begin() + c.written);
            EXPECT_EQ(Span(rig.DbData(5)), expected);
        }
        // Bit memory is checked in every row, so a DB binding must not spill into it.
        const std::span<uint8_t> m = rig.M(0, 16384);
        Bytes expected(16384, 0);
        if (c.writtenInM >= 0) std::copy(now.begin(), now.end(), expected.begin() + c.writtenInM);
        // EXPECT_TRUE on == avoids printing 16384 bytes per side when the check fails.
        EXPECT_TRUE(Span(m) == expected);
    }
}

// The command word binds only if both its bytes lie in the area. DBW31 is bytes 62 and 63 of a
// 64-byte DB and binds; DBW32 would need bytes 64 and 65 and does not. Likewise MB16382 binds,
// while MB16383 would end past 16384.
TEST(Clock, CommandWordBindsOnlyWithBothBytes) {
    struct Case {
        const char* stw;
        int dbOffset;  // where the bound word lies in DB5's data, or -1
        int mOffset;   // in bit memory, or -1
    };
    const Case cases[] = {
        {"DB5DBW31", 62, -1}, {"DB5DBW32", -1, -1}, {"MB16382", -1, 16382}, {"MB16383", -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stw);
        ClockRig rig;
        rig.Db(5, 64);
        rig.Configure({.stw = c.stw});
        if (c.dbOffset >= 0) store_be16(rig.DbData(5).data() + c.dbOffset, kClkSet);
        if (c.mOffset >= 0) rig.SetMW(static_cast<uint32_t>(c.mOffset), kClkSet);
        rig.clock.Tick();
        // No set time was given yet: month 0 is refused with 0x0001 where
        // the word is bound; nothing else changes anywhere.
        Bytes db(64, 0);
        // The failure code goes into the low byte of the big-endian word, the byte after its
        // offset.
        if (c.dbOffset >= 0) db[static_cast<size_t>(c.dbOffset) + 1] = kClkSetFailed;
        EXPECT_EQ(Span(rig.DbData(5)), db);
        Bytes m(16384, 0);
        if (c.mOffset >= 0) m[static_cast<size_t>(c.mOffset) + 1] = kClkSetFailed;
        EXPECT_TRUE(Span(rig.M(0, 16384)) == m);
    }
}

// CLK text that does not parse leaves the MB100 binding in place: unknown letters, empty text, a
// leading digit or lower case. Each Tick therefore still writes the time at 102.
TEST(Clock, OtherTextKeepsTheBindingAndADeletedDbIsNeverWritten) {
    ClockRig rig;
    rig.Configure({.clk = "MB100"});
    for (const char* other : {"XY7", "", "7DB5", "db5dbw10"}) {
        SCOPED_TRACE(other);
        rig.Configure({.clk = other});
        // Zeroing the time bytes first makes the 0x26 check prove that this Tick wrote them.
        rig.SetM(102, Bytes(8, 0));
        rig.clock.Tick();
        EXPECT_EQ(rig.M(102, 1)[0], 0x26);
    }

    // Bound to DB5, which is deleted: its old bytes are not written again.
    rig.Db(5, 64);
    rig.Configure({.clk = "DB5DBW10"});
    rig.clock.Tick();
    // old keeps pointing at DB5's first storage even after the delete.
    const std::span<uint8_t> old = rig.DbData(5);
    ASSERT_EQ(old[22], 0x26);
    ASSERT_EQ(rig.store.RemoveBlock(BLOCK_DB, 5), 0);
    // Moving the wall clock means any write to the old bytes would change byte 22.
    rig.wall.Set({2027, 1, 2, 3, 4, 5, 0, 6});
    rig.clock.Tick();
    EXPECT_EQ(old[22], 0x26);
    // Downloaded again, elsewhere: the next second finds it by its number.
    rig.Db(5, 64);
    // The reinstalled DB lies elsewhere, so the final check can reach the new storage only through
    // the lookup by number.
    ASSERT_NE(rig.DbData(5).data(), old.data());
    rig.clock.Tick();
    // Weekday 7 for 2027-01-02 is CivilTime's 6 plus one.
    EXPECT_EQ(Span(rig.DbData(5).subspan(22, 8)), (Bytes{0x27, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x07}));
}

// In STOP the clock still writes its time into the data area when STP is 1, or when STP is 0 and
// the command word asks with kClkReadInStop. With STP 0 and no command, nothing is written.
TEST(Clock, ReadingInStop) {
    struct Case {
        uint8_t stp;
        uint16_t command;
        bool reads;
    };
    for (const Case& c : {Case{1, 0, true}, Case{0, kClkReadInStop, true}, Case{0, 0, false}}) {
        // Packs STP above the 16-bit command so that one number names the row.
        SCOPED_TRACE(c.stp * 0x10000 + c.command);
        ClockRig rig;
        rig.image.StoreStateWord(STATE_STOP);
        rig.Configure({.clk = "MB100", .stw = "MB200", .stp = c.stp});
        rig.SetMW(200, c.command);
        rig.clock.Tick();
        EXPECT_EQ(rig.M(102, 1)[0], c.reads ? 0x26 : 0x00);
        // In STOP the command word's requests wait.
        EXPECT_EQ(rig.MW(200), c.command);
    }
}

// SetTime remembers its request, and kClkSet in the command word applies that same request again.
// Two host seconds later, the PLC time is therefore back to exactly 05:06:07.000. A success clears
// the word to 0.
TEST(Clock, SetThroughTheCommandWord) {
    ClockRig rig;
    rig.Configure({.clk = "MB100", .stw = "MB200"});
    const std::array<uint8_t, 8> good{0x27, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x05};
    ASSERT_EQ(rig.clock.SetTime(good), 0);
    rig.wall.Set({2026, 12, 13, 10, 20, 32, 456, 0});
    // The command word sets the clock again from the last set time.
    rig.SetMW(200, kClkSet);
    rig.clock.Tick();
    EXPECT_EQ(rig.MW(200), 0);
    EXPECT_EQ(Span(rig.M(102, 8)), (Bytes{0x27, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x05}));
    // A refused set: 0x0001, and the time goes on unchanged.
    const std::array<uint8_t, 8> bad{0x27, 0x02, 0x30, 0x00, 0x00, 0x00, 0x00, 0x01};
    // The refused request becomes the one kClkSet retries next. The word reports kClkSetFailed,
    // and the time read is still that of the good set, since no host time has passed.
    EXPECT_EQ(rig.clock.SetTime(bad), kClockBadDay);
    rig.SetMW(200, kClkSet);
    rig.clock.Tick();
    EXPECT_EQ(rig.MW(200), kClkSetFailed);
    EXPECT_EQ(Span(rig.M(102, 8)), (Bytes{0x27, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x05}));
}

// The alarm preset takes eight bytes from area offset 18. kClkSetAlarm accepts it and clears the
// word, and the Tick at which PLC time reaches the preset second sets kClkAlarmReached. A refused
// preset adds kClkAlarmFailed while the reached bit stays. After an accepted preset the word shows
// only kClkAlarmReached, reached in the same Tick at 10:20:40.
TEST(Clock, Alarm) {
    ClockRig rig;
    rig.Configure({.clk = "MB100", .stw = "MB200"});
    // Preset at bytes 19-23 and the weekday in byte 25: 12-13 10:20:32, Sunday.
    rig.SetM(100 + 18, {0x00, 0x12, 0x13, 0x10, 0x20, 0x32, 0x00, 0x01});
    rig.SetMW(200, kClkSetAlarm);
    rig.clock.Tick();
    EXPECT_EQ(rig.MW(200), 0);
    // One second before the preset, so no alarm yet.
    rig.wall.Set({2026, 12, 13, 10, 20, 31, 0, 0});
    rig.clock.Tick();
    EXPECT_EQ(rig.MW(200), 0);
    rig.wall.Set({2026, 12, 13, 10, 20, 32, 0, 0});
    rig.clock.Tick();
    EXPECT_EQ(rig.MW(200), kClkAlarmReached);

    // A preset with month 13 is refused and the alarm stays.
    rig.SetM(100 + 19, {0x13});
    rig.SetMW(200, kClkSetAlarm);
    rig.clock.Tick();
    EXPECT_EQ(rig.MW(200), kClkAlarmFailed | kClkAlarmReached);
    // 0xFF keeps a field: only the second changes.
    rig.SetM(100 + 18, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x00, 0x01});
    rig.SetMW(200, kClkSetAlarm);
    rig.wall.Set({2026, 12, 13, 10, 20, 40, 0, 0});
    rig.clock.Tick();
    EXPECT_EQ(rig.MW(200), kClkAlarmReached);
}

// Area bytes 31 to 35 hold a BCD preset: seconds, minutes, then the hours with their lowest two
// digits first. kClkPresetHours loads it and clears its own bit, while kClkCountHours stays and
// counts one second per Tick. OperatingHours gives each byte in binary, but the data area shows
// BCD: a kept 10 minutes reads 10 there and 0x10 in bytes 26 to 30. 99:59:59 plus one second is
// hour 100, and 999999:59:59 wraps to zero. A refused preset leaves zero, so one second is
// counted.
TEST(Clock, OperatingHours) {
    struct Case {
        const char* what;
        Bytes preset;       // data area bytes 31-35
        uint16_t result;    // command word after the second
        Bytes counter;      // after the preset and one counted second
        Bytes dataHours;    // data area bytes 26-30
    };
    const Case cases[] = {
        {"99:59:59 rolls to one hundred", {0x59, 0x59, 0x99, 0x00, 0x00}, 0, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 0}},
        {"the ten-thousands roll over", {0x59, 0x59, 0x99, 0x99, 0x99}, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"0xFF keeps seconds and the hours", {0xFF, 0x10, 0xFF, 0xFF, 0xFF}, 0, {1, 10, 0, 0, 0}, {1, 0x10, 0, 0, 0}},
        {"seconds 60", {0x60, 0x00, 0x00, 0x00, 0x00}, kClkHoursFailed, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
        {"hours nibble", {0x00, 0x00, 0x0A, 0x00, 0x00}, kClkHoursFailed, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClockRig rig;
        rig.Configure({.clk = "MB100", .stw = "MB200"});
        rig.SetM(100 + 31, c.preset);
        rig.SetMW(200, kClkPresetHours | kClkCountHours);
        rig.clock.Tick();
        EXPECT_EQ(rig.MW(200), c.result | kClkCountHours);
        const std::array<uint8_t, 5> counter = rig.clock.OperatingHours();
        EXPECT_EQ(Bytes(counter.begin(), counter.end()), c.counter);
        EXPECT_EQ(Span(rig.M(100 + 26, 5)), c.dataHours);
    }
}

// kClkTimeStamp copies the current time into area bytes 36 to 43, MB136 here; without the command
// nothing is written there.
TEST(Clock, TimeStamp) {
    ClockRig rig;
    rig.Configure({.clk = "MB100", .stw = "MB200", .sav = 0});
    rig.clock.Tick();
    EXPECT_EQ(Span(rig.M(136, 8)), Bytes(8, 0));
    rig.SetMW(200, kClkTimeStamp);
    rig.clock.Tick();
    EXPECT_EQ(Span(rig.M(136, 8)), (Bytes{0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61}));
}

// --- The thread ---------------------------------------------------------------------

struct Request : Message {};

// This Clock uses real ticks and no relay. roundTrip posts a message with a reply mailbox and
// expects the same message back within 10 seconds. within runs a call on another thread and fails
// if it has not returned after 10 seconds.
TEST(Clock, ThreadAnswersRequestsAndStopsFromEveryState) {
    ClockRig rig;
    Clock clock(ClockSetup{rig.image, rig.wall, RealTicks(), &rig.params, &rig.tickLock, &rig.clockLock, nullptr, nullptr});
    auto roundTrip = [&] {
        Mailbox reply;
        auto request = std::make_unique<Request>();
        request->replyMailbox = &reply;
        Message* sent = request.get();
        clock.Post(std::move(request));
        MailItem back;
        EXPECT_EQ(reply.Receive(back, 10000), kMailOk);
        EXPECT_EQ(back.message.get(), sent);
    };
    auto within = [](auto&& f) {
        auto done = std::async(std::launch::async, f);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    };

    // Never started: Stop returns.
    {
        Clock idle(ClockSetup{rig.image, rig.wall, RealTicks(), &rig.params, &rig.tickLock, &rig.clockLock, nullptr,
                              nullptr});
        within([&] { idle.Stop(); });
    }
    clock.Start();
    // StartEvent is a process-wide global; it is set after Start and reset at the end so that
    // later tests see it unset.
    GetGlobals().StartEvent.Set();
    // Idle: requests come back.
    roundTrip();
    // Ticking: requests come back from the second's wait, then a halt.
    clock.Post(MSG_START);
    roundTrip();
    clock.Post(MSG_HALT);
    roundTrip();
    // Stop is checked after a halt, so the thread must end from that state too.
    within([&] { clock.Stop(); });
    GetGlobals().StartEvent.Reset();
}

}  // namespace
}  // namespace vanrix
