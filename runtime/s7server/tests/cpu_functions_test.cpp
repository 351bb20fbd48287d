// CPU functions and clock services in process: SZL reads in parts over the
// builder's lists, the message service, alarms, and the PLC clock read and
// set through the engine.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "runtime/image/diag_writer.h"
#include "runtime/s7server/tests/service_rig.h"
#include "runtime/tasks/plc_clock.h"

namespace vanrix {
namespace {

using testing::Be16;
using testing::Bytes;
using testing::Concat;
using testing::ServiceRig;
using testing::UserData;

// DT#2026-12-13-05:08:41.123, a Sunday.
const CivilTime kSunday{2026, 12, 13, 5, 8, 41, 123, 0};
const std::array<uint8_t, 6> kMac{0x00, 0x0C, 0x29, 0xAB, 0xCD, 0xEF};

// An engine over a clock without its thread: the PLC time is the manual
// wall clock plus the clock's offset, which SetTime moves.
struct ClockedRig {
    ClockedRig()
        : rig(0, [this](S7EngineSetup& s) {
              s.time = &relay;
              s.setClock = [this](std::span<const uint8_t, 8> dt) { return clock.SetTime(dt); };
              s.mac = kMac;
          }) {
        relay.Attach(&clock);
    }
    ~ClockedRig() {
        relay.Attach(nullptr);
        Clock::ForgetOffset();
    }
    ManualWallClock wall{kSunday};
    ManualTickSource ticks{0, ManualTickSource::Mode::kAutoAdvance};
    Semaphore tickLock{1, 1}, clockLock{1, 1};
    PlcTimeRelay relay{wall, &clockLock};
    Clock clock{ClockSetup{MemoryImage(), wall, ticks, nullptr, &tickLock, &clockLock, nullptr, &relay}};
    ServiceRig rig;
};

Bytes SzlRequest(uint16_t id, uint16_t index) { return UserData(1, 0x04, 0x01, 0, Concat({Be16(id), Be16(index)})); }
Bytes SzlFollowUp(uint8_t sequence) { return UserData(1, 0x04, 0x01, sequence, {}, 0x0A); }

// A user-data answer's fields.
struct Part {
    uint8_t sequence;
    uint8_t more;
    uint16_t error;
    Bytes payload;
};
Part Parse(const Bytes& pdu) {
    EXPECT_GE(pdu.size(), 26u);
    if (pdu.size() < 26) return {};
    return {pdu[17], pdu[19], static_cast<uint16_t>(pdu[20] << 8 | pdu[21]), Bytes(pdu.begin() + 26, pdu.end())};
}

// Reads a whole list: the parts in order.
std::vector<Part> ReadAll(ServiceRig& rig, uint16_t id, uint16_t index) {
    std::vector<Part> parts{Parse(rig.Ask(SzlRequest(id, index)))};
    while (parts.back().more == 1 && parts.size() < 300) parts.push_back(Parse(rig.Ask(SzlFollowUp(parts.back().sequence))));
    return parts;
}

void AddEntries(ServiceRig& rig, int n) {
    DiagWriter diag(rig.image());
    for (int k = 0; k < n; ++k) diag.AddEntry(static_cast<uint16_t>(0x1000 + k), 1, 1, 0, 0, 0, 0);
}

TEST(ReadSzlService, OneListInOneAnswerWithItsHeader) {
    ClockedRig c;
    const Part p = Parse(c.rig.Ask(SzlRequest(0x0011, 0)));
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(p.more, 0);
    EXPECT_EQ(p.sequence, 1);
    ASSERT_EQ(p.payload.size(), 8u + 3 * 28);
    EXPECT_EQ(Bytes(p.payload.begin(), p.payload.begin() + 8), (Bytes{0x00, 0x11, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x03}));
    EXPECT_EQ(Bytes(p.payload.end() - 4, p.payload.end()), (Bytes{'V', 0x01, 0x06, 0x01}));
    // Index 5 of the component identification is the adapter's MAC.
    const Part mac = Parse(c.rig.Ask(SzlRequest(0x011C, 5)));
    ASSERT_EQ(mac.payload.size(), 8u + 34);
    EXPECT_EQ(Bytes(mac.payload.begin() + 10, mac.payload.begin() + 22), testing::Text("000C29ABCDEF"));
    EXPECT_EQ(mac.payload[22], 0x00);
}

TEST(ReadSzlService, RefusalsCarryTheirErrorCodeAndNoData) {
    const struct {
        uint16_t id, index, error;
    } cases[] = {
        {0x1111, 0, 0xFFFF},  // module class above 0
        {0x0071, 0, 0xD401},  // reserved list
        {0x0222, 99, 0xD402}, {0x0222, 30, 0xD402},  // no such OB, no task
        {0x0131, 7, 0xD402},  {0x0232, 4, 0xFFFF},   // extract not served
        {0x0111, 2, 0xFFFF},  // index not served
        {0x0016, 0, 0xFFFF},  // no builder
        {0x0100, 0, 0xFFFF},
    };
    ClockedRig c;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id * 1000 + k.index);
        const Bytes answer = c.rig.Ask(SzlRequest(k.id, k.index));
        const Part p = Parse(answer);
        EXPECT_EQ(p.error, k.error);
        EXPECT_EQ(Bytes(answer.begin() + 22, answer.end()), (Bytes{0x0A, 0x00, 0x00, 0x00}));
    }
    // A request too short for id and index, and a follow-up with nothing pending.
    EXPECT_EQ(Parse(c.rig.Ask(UserData(1, 0x04, 0x01, 0, {0x00, 0x11}))).error, 0xFFFF);
    EXPECT_EQ(Parse(c.rig.Ask(SzlFollowUp(3))).error, 0xFFFF);
}

// Records per part at each size; the joined payload is header + all records.
TEST(ReadSzlService, LongListsComeInWholeRecordsThatFitTheSize) {
    const struct {
        const char* name;
        uint16_t pdu, id, index;
        int entries;
        std::vector<size_t> records;  // per part
        size_t recordLength;
    } cases[] = {
        {"0000 at 240", 240, 0x0000, 0, 0, {103, 34}, 2},
        {"00A0 100 at 240", 240, 0x00A0, 0, 100, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 20},
        {"00A0 100 at 480", 480, 0x00A0, 0, 100, {22, 22, 22, 22, 12}, 20},
        {"01A0 120 at 240", 240, 0x01A0, 120, 120, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 20},
        {"0023 at 240", 240, 0x0023, 0, 0, {11, 11, 2}, 18},
        {"0F00 at 240", 240, 0x0F00, 0, 0, {0}, 2},
        {"0222 20", 240, 0x0222, 20, 0, {0}, 28},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ClockedRig c;
        c.rig.Setup(k.pdu);
        AddEntries(c.rig, k.entries);
        const std::vector<Part> parts = ReadAll(c.rig, k.id, k.index);
        ASSERT_EQ(parts.size(), k.records.size());
        size_t joined = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].error, 0);
            EXPECT_EQ(parts[i].more, i + 1 < parts.size() ? 1 : 0);
            EXPECT_EQ(parts[i].payload.size(), (i == 0 ? 8 : 0) + k.records[i] * k.recordLength) << "part " << i;
            EXPECT_LE(26 + parts[i].payload.size(), k.pdu);
            joined += parts[i].payload.size();
        }
        size_t records = 0;
        for (size_t n : k.records) records += n;
        EXPECT_EQ(joined, 8 + records * k.recordLength);
    }
}

// Every id the list names, at index 0 and 1: what is served joins to
// LENTHDR x N_DR + 8 within the size, and every refusal is an error answer.
TEST(ReadSzlService, EveryNamedIdJoinsToItsHeader) {
    ClockedRig c;
    AddEntries(c.rig, 30);
    const std::vector<Part> ids = ReadAll(c.rig, 0x0000, 0);
    Bytes all;
    for (const Part& p : ids) all.insert(all.end(), p.payload.begin(), p.payload.end());
    ASSERT_EQ(all.size(), 8u + 137 * 2);
    for (size_t k = 0; k < 137; ++k) {
        const uint16_t id = static_cast<uint16_t>(all[8 + 2 * k] << 8 | all[9 + 2 * k]);
        for (uint16_t index : {0, 1}) {
            SCOPED_TRACE(id * 10 + index);
            const std::vector<Part> parts = ReadAll(c.rig, id, index);
            if (parts[0].error != 0) continue;
            size_t joined = 0;
            for (const Part& p : parts) joined += p.payload.size();
            const Bytes& head = parts[0].payload;
            ASSERT_GE(head.size(), 8u);
            const size_t lengthTimesCount =
                static_cast<size_t>(head[4] << 8 | head[5]) * static_cast<size_t>(head[6] << 8 | head[7]);
            EXPECT_EQ(joined, (id >> 8) == 0x0F ? 8 : lengthTimesCount + 8);
        }
    }
}

TEST(ReadSzlService, SequenceNumbersWrapPastZeroAndNewRequestsReplaceThePendingList) {
    ClockedRig c;
    c.rig.Setup(480);  // 30 entries: 22, then 8
    AddEntries(c.rig, 30);
    for (int k = 0; k < 300; ++k) {
        const Part first = Parse(c.rig.Ask(SzlRequest(0x00A0, 0)));
        ASSERT_NE(first.sequence, 0) << k;
        ASSERT_EQ(first.more, 1);
        const Part second = Parse(c.rig.Ask(SzlFollowUp(first.sequence)));
        ASSERT_EQ(second.sequence, first.sequence);
        ASSERT_EQ(second.more, 0);
    }
    // A new request while a list is pending starts afresh; the old list's
    // rest is gone.
    EXPECT_EQ(Parse(c.rig.Ask(SzlRequest(0x00A0, 0))).more, 1);
    EXPECT_EQ(Parse(c.rig.Ask(SzlRequest(0x0011, 0))).more, 0);
    EXPECT_EQ(Parse(c.rig.Ask(SzlFollowUp(1))).error, 0xFFFF);
    // Entries added between the parts leave the list as it was read.
    const Part first = Parse(c.rig.Ask(SzlRequest(0x00A0, 0)));
    AddEntries(c.rig, 5);
    const Part rest = Parse(c.rig.Ask(SzlFollowUp(first.sequence)));
    EXPECT_EQ(first.payload[7], 30);
    EXPECT_EQ(first.payload.size() + rest.payload.size(), 8u + 30 * 20);
    // The end of the connection drops a pending list.
    EXPECT_EQ(Parse(c.rig.Ask(SzlRequest(0x00A0, 0))).more, 1);
    c.rig.engine().CancelJobs(255, 0);
    EXPECT_EQ(Parse(c.rig.Ask(SzlFollowUp(1))).error, 0xFFFF);
}

TEST(MessageService, SubscribesOnlyToWhatAValidRequestAsks) {
    const struct {
        const char* name;
        Bytes payload;
        uint8_t returnCode;
        uint16_t error;
        Bytes answer;
        bool subscribed;
    } cases[] = {
        {"state changes", {0x01, 0x00}, 0xFF, 0, {0x02, 0x00}, true},
        {"state changes, 0x02", {0x01, 0x02}, 0xFF, 0, {0x02, 0x00}, true},
        {"alarms", {0x80, 0x06}, 0xFF, 0, {0x02, 0x00, 0x05, 0x01, 0x00}, false},
        {"alarms and state", {0x81, 0x00}, 0xFF, 0, {0x02, 0x00, 0x05, 0x01, 0x00}, true},
        {"second byte 0x03", {0x01, 0x03}, 0xFF, 0xD405, {}, false},
        {"return code 0x0A", {0x01, 0x00}, 0x0A, 0xD405, {}, false},
        {"one byte", {0x01}, 0xFF, 0xD405, {}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ServiceRig rig;
        const Part p = Parse(rig.Ask(UserData(1, 0x04, 0x02, 0, k.payload, k.returnCode)));
        EXPECT_EQ(p.sequence, 0xFF);
        EXPECT_EQ(p.error, k.error);
        EXPECT_EQ(p.payload, k.answer);
        EXPECT_EQ(rig.engine().MessageService(), k.subscribed);
    }
    // A refused request leaves a subscription as it was.
    ServiceRig rig;
    rig.Ask(UserData(1, 0x04, 0x02, 0, {0x01, 0x00}));
    rig.Ask(UserData(1, 0x04, 0x02, 0, {0x00, 0x07}));
    EXPECT_TRUE(rig.engine().MessageService());
}

TEST(Alarms, QueryAnswersTheFixedTableAndAcknowledgeContinuesOnlyFromHold) {
    ServiceRig rig;
    // Below 248 bytes the table does not fit.
    EXPECT_EQ(Parse(rig.Ask(UserData(1, 0x04, 0x13, 0, {}))).error, 0xD405);
    rig.Setup(480);
    const Bytes answer = rig.Ask(UserData(1, 0x04, 0x13, 0, {}));
    ASSERT_EQ(answer.size(), 248u);
    const Part p = Parse(answer);
    EXPECT_EQ(p.sequence, 0xFF);
    EXPECT_EQ(Bytes(p.payload.begin(), p.payload.begin() + 6), (Bytes{0x00, 0x01, 0xFF, 0x09, 0x00, 0xD8}));
    EXPECT_EQ(Bytes(p.payload.begin() + 6, p.payload.begin() + 18),
              (Bytes{0x0A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(p.payload.begin() + 42, p.payload.begin() + 54),
              (Bytes{0x0A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x27, 0x00, 0x0C, 0xFF, 0xF3}));
    EXPECT_EQ(Bytes(p.payload.end() - 12, p.payload.end()),
              (Bytes{0x0A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0xFF, 0xFF}));

    const Bytes ack{0x32, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x12,
                    0x08, 0x12, 0x81, 0x0B, 0x09, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00};
    for (const auto& [before, after] : {std::pair{STATE_HOLD, STATE_RUN}, std::pair{STATE_STOP, STATE_STOP}}) {
        SCOPED_TRACE(before);
        rig.image().StoreStateWord(static_cast<uint32_t>(before));
        EXPECT_EQ(rig.Ask(UserData(1, 0x04, 0x0B, 0, {})), ack);
        EXPECT_EQ(rig.image().LoadStateWord(), static_cast<uint32_t>(after));
    }
}

TEST(ClockServices, ReadTheClockPlainAndExtended) {
    ClockedRig c;
    const Bytes head{0x32, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x0E, 0x00, 0x01, 0x12,
                     0x08, 0x12, 0x87, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x09, 0x00, 0x0A};
    EXPECT_EQ(c.rig.Ask(UserData(1, 0x07, 0x01, 0, {})),
              Concat({head, {0x00, 0x00, 0x26, 0x12, 0x13, 0x05, 0x08, 0x41, 0x12, 0x31}}));
    Bytes extended = head;
    extended[16] = 0x03;
    EXPECT_EQ(c.rig.Ask(UserData(1, 0x07, 0x03, 0, {})),
              Concat({extended, {0x00, 0x20, 0x26, 0x12, 0x13, 0x05, 0x08, 0x41, 0x12, 0x31}}));
}

// A set moves the PLC clock only (the wall clock stays), reads back, and a
// refused set changes nothing; the clock's codes appear as error codes.
TEST(ClockServices, SetMovesThePlcClockAndRefusalsCarryTheClocksCode) {
    const Bytes ok{0xFF, 0x09, 0x00, 0x00};
    const struct {
        const char* name;
        uint8_t subfunction;
        Bytes payload;  // reserved, century, DATE_AND_TIME
        uint16_t error;
        Bytes readBack;  // the clock's DATE_AND_TIME afterwards
    } cases[] = {
        {"plus one day one hour", 0x02, {0x00, 0x20, 0x26, 0x12, 0x14, 0x06, 0x08, 0x41, 0x12, 0x32}, 0,
         {0x26, 0x12, 0x14, 0x06, 0x08, 0x41, 0x12, 0x32}},
        {"extended keeps milliseconds and weekday", 0x04, {0x00, 0x20, 0x27, 0x01, 0x02, 0x03, 0x04, 0x05, 0x99, 0x94},
         0, {0x27, 0x01, 0x02, 0x03, 0x04, 0x05, 0x12, 0x36}},
        {"31 February", 0x02, {0x00, 0x20, 0x26, 0x02, 0x31, 0x06, 0x08, 0x41, 0x12, 0x32}, 0xFFF4,
         {0x26, 0x12, 0x13, 0x05, 0x08, 0x41, 0x12, 0x31}},
        {"month 0x1A", 0x02, {0x00, 0x20, 0x26, 0x1A, 0x01, 0x06, 0x08, 0x41, 0x12, 0x32}, 0xFFF5,
         {0x26, 0x12, 0x13, 0x05, 0x08, 0x41, 0x12, 0x31}},
        {"year 0xFF keeps, hour 0x24", 0x02, {0x00, 0x20, 0xFF, 0x12, 0x13, 0x24, 0x08, 0x41, 0x12, 0x31}, 0xFFF3,
         {0x26, 0x12, 0x13, 0x05, 0x08, 0x41, 0x12, 0x31}},
        {"truncated", 0x02, {0x00, 0x20, 0x26, 0x12}, 0xD405, {0x26, 0x12, 0x13, 0x05, 0x08, 0x41, 0x12, 0x31}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ClockedRig c;
        const Bytes answer = c.rig.Ask(UserData(1, 0x07, k.subfunction, 0, k.payload));
        const Part p = Parse(answer);
        EXPECT_EQ(p.error, k.error);
        EXPECT_EQ(p.sequence, 1);
        const Bytes refused{0x0A, 0x00, 0x00, 0x00};
        EXPECT_EQ(Bytes(answer.begin() + 22, answer.end()), k.error == 0 ? ok : refused);
        const Part read = Parse(c.rig.Ask(UserData(1, 0x07, 0x01, 0, {})));
        // Date and time to the second; the clock keeps its milliseconds.
        EXPECT_EQ(Bytes(read.payload.begin() + 2, read.payload.begin() + 8), Bytes(k.readBack.begin(), k.readBack.begin() + 6));
        EXPECT_EQ(c.wall.LocalNow(), kSunday);
    }
}

}  // namespace
}  // namespace vanrix

namespace vanrix {
namespace {

uint32_t Field(const Bytes& records, size_t record, size_t field) {
    const size_t at = 8 + record * 20 + 4 + field * 4;
    return static_cast<uint32_t>(records[at] << 24 | records[at + 1] << 16 | records[at + 2] << 8 | records[at + 3]);
}

// The memory figures come from the store: a DB installed shows in the DB
// totals (one of the two DB kinds) and in the free data memory.
TEST(ReadSzlService, MemoryFiguresFollowTheStore) {
    ClockedRig c;
    c.rig.Setup(480);
    auto read = [&] {
        const Part p = Parse(c.rig.Ask(SzlRequest(0x001B, 0)));
        EXPECT_EQ(p.more, 0);
        EXPECT_EQ(p.payload.size(), 8u + 16 * 20);
        return p.payload;
    };
    const Bytes before = read();
    c.rig.InstallDb(7, Bytes(100, 0x11));
    const Bytes after = read();
    EXPECT_EQ(Field(after, 1, 3) + Field(after, 3, 3), Field(before, 1, 3) + Field(before, 3, 3) + 1);
    const uint32_t dbLength = Field(after, 1, 2) + Field(after, 3, 2) - Field(before, 1, 2) - Field(before, 3, 2);
    EXPECT_GE(dbLength, 100u + 72);
    EXPECT_EQ(Field(before, 11, 2) - Field(after, 11, 2), dbLength);  // free data memory
    EXPECT_EQ(Field(after, 0, 3), Field(before, 0, 3));                 // no code block came
}

}  // namespace
}  // namespace vanrix
