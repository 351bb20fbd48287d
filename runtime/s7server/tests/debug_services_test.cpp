// Monitor, modify and debug (user data 0x41): variable tables run at once
// and at the cycle's trigger points, their limits and refusals, the job
// slots, activation and deletion, breakpoint entries and HOLD's exit.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/image/image_holder.h"
#include "runtime/s7server/tests/service_rig.h"

namespace vanrix {
namespace {

using testing::Be16;
using testing::Bytes;
using testing::Concat;
using testing::ServiceRig;

// One entry of a variable table. VariableJob writes its three fields as big-endian words in this
// order, six bytes per item, and the length word counts them that way.
struct VarItem {
    uint16_t code, db, address;
};

// A variable-table job: request bytes 28-29 length, 32-33 wait word, 34-35
// mode, 48 trigger, 50-51 count, items from 52, then the values.
Bytes VariableJob(uint8_t subfunction, uint16_t wait, uint16_t mode, uint8_t trigger,
                  const std::vector<VarItem>& items, const Bytes& values = {}, int count = -1) {
    // Offsets into p lie 22 below the request offsets named above, because UserData puts its own
    // bytes ahead. So p[6] lands at request byte 28, p[26] at 48, p[28] at 50, and the first item
    // at 52.
    Bytes p(30, 0);
    // The length covers the two-byte count word, six bytes per item and the values. One item
    // without values gives 2 + 6 = 8; one item with a six-byte value gives 14.
    store_be16(&p[6], static_cast<uint16_t>(2 + 6 * items.size() + values.size()));
    store_be16(&p[10], wait);
    store_be16(&p[12], mode);
    p[26] = trigger;
    // A negative count sends the real number of items. A test passes 3 with one item so that the
    // announced items run past the data.
    store_be16(&p[28], static_cast<uint16_t>(count >= 0 ? count : static_cast<int>(items.size())));
    for (const VarItem& i : items) p = Concat({p, Be16(i.code), Be16(i.db), Be16(i.address)});
    return testing::UserData(7, 0x01, subfunction, 0, Concat({p, values}));
}
// With the defaults (wait 0, mode 1, trigger 2) the job runs at once and only once. The waiting
// tests pass wait 1, so the job runs only after ReadDiagData activates it.
Bytes Monitor(const std::vector<VarItem>& items, uint16_t wait = 0, uint16_t mode = 1, uint8_t trigger = 2) {
    return VariableJob(0x02, wait, mode, trigger, items);
}
// Pairs (kind, number) from byte 50, their bytes' count at 28-29.
Bytes Pairs(uint8_t subfunction, const Bytes& pairs) {
    // Same shape as VariableJob's parameter: p[6] is request byte 28 and holds the pairs' byte
    // count, not their number, so one pair counts 2.
    Bytes p(28, 0);
    store_be16(&p[6], static_cast<uint16_t>(pairs.size()));
    return testing::UserData(7, 0x01, subfunction, 0, Concat({p, pairs}));
}
Bytes SetBreakpointAt(uint16_t type, uint16_t number, uint16_t address) {
    // The type, number and address follow these 28 zero bytes, at request bytes 50 to 55.
    Bytes p(28, 0);
    return testing::UserData(7, 0x01, 0x0A, 0, Concat({p, Be16(type), Be16(number), Be16(address)}));
}

// Answer parameter: type-and-group, subfunction, sequence, error code.
struct Head {
    uint8_t group, subfunction, sequence;
    uint16_t error;
    // The defaulted comparison checks all four fields, so each EXPECT_EQ on a Head checks group,
    // subfunction, slot and error together.
    bool operator==(const Head&) const = default;
};
Head HeadOf(const Bytes& pdu) {
    // A PDU shorter than 22 bytes, such as the empty Bytes that Next returns when nothing is
    // queued, yields an all-zero Head instead of reading past the end.
    if (pdu.size() < 22) return {};
    return {pdu[15], pdu[16], pdu[17], load_be16(&pdu[20])};
}
// The answer's data begins at byte 22, right after the error word at 20-21 that HeadOf reads.
Bytes DataOf(const Bytes& pdu) { return pdu.size() < 22 ? Bytes{} : Bytes(pdu.begin() + 22, pdu.end()); }
// A push's items (from byte 34).
Bytes PushItems(const Bytes& pdu) { return pdu.size() < 34 ? Bytes{} : Bytes(pdu.begin() + 34, pdu.end()); }

// The four data bytes that each answer without items carries. Both the acknowledgements and the
// refusals below compare against it.
const Bytes kNoData{0x0A, 0x00, 0x00, 0x00};

TEST(MonitorVariables, ModeOneAnswersWithTheSlotAndPushesOnceAtOnce) {
    ServiceRig rig;
    // MW 10 reads bytes 10 and 11 of bit memory in memory order, so the push should end in 0x12
    // 0x34.
    rig.Area(ImageArea::BitMemory)[10] = 0x12;
    rig.Area(ImageArea::BitMemory)[11] = 0x34;
    const Bytes answer = rig.Ask(Monitor({{0x0200, 0, 10}}));
    // The sequence byte names slot 1, the lowest free job slot. Answers carry group 0x81, while
    // the pushes in later tests carry 0x01.
    EXPECT_EQ(HeadOf(answer), (Head{0x81, 0x02, 1, 0}));
    EXPECT_EQ(DataOf(answer), kNoData);
    // Wait 0 runs the job while the request is handled, so the push is already queued without any
    // RunCycleJobs.
    const Bytes push = rig.Next();
    // 42 bytes: the 22-byte head compared next, then 20 bytes of data.
    ASSERT_EQ(push.size(), 42u);
    EXPECT_EQ(Bytes(push.begin(), push.begin() + 22),
              (Bytes{0x32, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x14, 0x00,
                     0x01, 0x12, 0x08, 0x12, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(DataOf(push), (Bytes{0xFF, 0x09, 0x00, 0x10, 0x00, 0x04, 0x00, 0x08, 0x01, 0x00, 0x00, 0x02, 0x00,
                                   0x01, 0xFF, 0x09, 0x00, 0x02, 0x12, 0x34}));
    // Mode 1 pushes once and then frees its slot, so nothing else is queued.
    EXPECT_EQ(rig.Next(), Bytes{});
    // The slot is free again.
    EXPECT_EQ(HeadOf(rig.Ask(Monitor({{0x0200, 0, 10}}))).sequence, 1);
}

TEST(MonitorVariables, EachAreaAndWidthAtItsLimitAndOnePast) {
    struct Row {
        VarItem item;
        Bytes expected;  // the push's data item
    };
    // Rows come in pairs: the last address where a width fits, then one past it. In bit memory a
    // double word fits at 16380 but not 16381, and a word at 16382 but not 16383. Timer and
    // counter words end at 2047, and DB 5's eight bytes end a word at 6. Refused items push 0x0A
    // 0x09 0x00 0x00.
    const Row rows[] = {
        {{0x0300, 0, 16380}, {0xFF, 0x09, 0x00, 0x04, 0xA1, 0xA2, 0xA3, 0xA4}},
        {{0x0300, 0, 16381}, {0x0A, 0x09, 0x00, 0x00}},
        {{0x0200, 0, 16382}, {0xFF, 0x09, 0x00, 0x02, 0xA3, 0xA4}},
        {{0x0200, 0, 16383}, {0x0A, 0x09, 0x00, 0x00}},
        {{0x0000, 0, 16383}, {0xFF, 0x09, 0x00, 0x02, 0xA4, 0x00}},
        {{0x0000, 0, 16384}, {0x0A, 0x09, 0x00, 0x00}},
        {{0x0103, 0, 16381}, {0xFF, 0x09, 0x00, 0x04, 0xA2, 0xA3, 0xA4, 0x00}},
        {{0x0103, 0, 16382}, {0x0A, 0x09, 0x00, 0x00}},
        {{0x1200, 0, 16382}, {0xFF, 0x09, 0x00, 0x02, 0xB3, 0xB4}},
        {{0x3200, 0, 16382}, {0xFF, 0x09, 0x00, 0x02, 0xB3, 0xB4}},  // I for reading
        {{0x2200, 0, 16383}, {0x0A, 0x09, 0x00, 0x00}},
        {{0x5200, 0, 2047}, {0xFF, 0x09, 0x00, 0x02, 0x21, 0x23}},
        {{0x5200, 0, 2048}, {0x0A, 0x09, 0x00, 0x00}},
        {{0x5402, 0, 2046}, {0xFF, 0x09, 0x00, 0x04, 0x00, 0x00, 0x21, 0x23}},
        {{0x5402, 0, 2047}, {0x0A, 0x09, 0x00, 0x00}},
        {{0x6200, 0, 2047}, {0xFF, 0x09, 0x00, 0x02, 0x00, 0x99}},
        {{0x6402, 0, 2047}, {0x0A, 0x09, 0x00, 0x00}},
        {{0x5300, 0, 0}, {0x0A, 0x09, 0x00, 0x00}},  // no double word of timers
        {{0x0402, 0, 0}, {0x0A, 0x09, 0x00, 0x00}},  // no word block of M
        {{0x7200, 5, 6}, {0xFF, 0x09, 0x00, 0x02, 0x07, 0x08}},
        {{0x7200, 5, 7}, {0x0A, 0x09, 0x00, 0x00}},
        {{0x7200, 6, 0}, {0x0A, 0x09, 0x00, 0x00}},     // not loaded
        {{0x7200, 8192, 0}, {0x0A, 0x09, 0x00, 0x00}},  // past the directory
        {{0x4200, 0, 0}, {0x0A, 0x09, 0x00, 0x00}},     // no area 4
    };
    ServiceRig rig;
    const std::span<uint8_t> m = rig.Area(ImageArea::BitMemory);
    // The last four bytes of bit memory, so the rows at 16380 to 16383 show which bytes each width
    // read.
    m[16380] = 0xA1, m[16381] = 0xA2, m[16382] = 0xA3, m[16383] = 0xA4;
    rig.Area(ImageArea::Inputs)[16382] = 0xB3, rig.Area(ImageArea::Inputs)[16383] = 0xB4;
    // Timer words sit two bytes apart, so word 2047 starts at byte 4094. The 0x5402 row at 2046
    // therefore reads 00 00 21 23: word 2046, still zero, then word 2047.
    store_be16(&rig.Area(ImageArea::TimerWords)[2 * 2047], 0x2123);
    store_be16(&rig.Area(ImageArea::CounterWords)[2 * 2047], 0x0099);
    // Eight data bytes, 1 to 8. The word at 6 reads 07 08; the one at 7 would need a ninth byte.
    rig.InstallDb(5, {1, 2, 3, 4, 5, 6, 7, 8});
    for (const Row& row : rows) {
        rig.Ask(Monitor({row.item}));
        const Bytes items = PushItems(rig.Next());
        // Every push puts two bytes ahead of the item, and skipping them leaves the item alone.
        // The min keeps the start inside a missing or short push, so such a row fails its
        // comparison instead of reading out of range.
        EXPECT_EQ(Bytes(items.begin() + static_cast<long>(std::min<size_t>(2, items.size())), items.end()),
                  row.expected)
            << std::hex << "code " << row.item.code << " address " << std::dec << row.item.address;
    }
}

TEST(ModifyVariables, ModeOneWritesEachWidthAndPushesTheResults) {
    ServiceRig rig;
    rig.InstallDb(5, {0, 0, 0, 0});
    // Each value is 00 09, a two-byte length, then its bytes. The bit item M 20.3 still sends two
    // bytes, and the first one, 0x01, is the bit.
    const Bytes values = Concat({{0x00, 0x09, 0x00, 0x02, 0x12, 0x34},                 // MW 10
                                 {0x00, 0x09, 0x00, 0x02, 0x01, 0x00},                 // M 20.3 := 1
                                 {0x00, 0x09, 0x00, 0x04, 0xDE, 0xAD, 0xBE, 0xEF},     // DBD 0 of DB 5
                                 {0x00, 0x09, 0x00, 0x02, 0x00, 0x00}});               // DBW 4: past the data
    const Bytes answer = rig.Ask(
        VariableJob(0x08, 0, 1, 2, {{0x0200, 0, 10}, {0x0003, 0, 20}, {0x7300, 5, 0}, {0x7200, 5, 4}}, values));
    EXPECT_EQ(HeadOf(answer), (Head{0x81, 0x08, 1, 0}));
    // After the two leading bytes comes one result byte per item, in order: 0xFF for the three
    // writes that fit, and 0x0A, the refusal byte of monitor pushes, for DBW 4.
    EXPECT_EQ(PushItems(rig.Next()), (Bytes{0x00, 0x04, 0xFF, 0xFF, 0xFF, 0x0A}));
    EXPECT_EQ(load_be16(&rig.Area(ImageArea::BitMemory)[10]), 0x1234);
    // Only bit 3 of M 20 is set, giving 0x08; the other bits stay 0.
    EXPECT_EQ(rig.Area(ImageArea::BitMemory)[20], 0x08);
    // DBD 0 filled all four data bytes, and the refused DBW 4 wrote nothing past them.
    EXPECT_EQ(Bytes(rig.DbData(5).begin(), rig.DbData(5).end()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(ModifyVariables, ModeTwoWritesAtEveryMatchingTriggerWithoutPushes) {
    // The second argument gives the engine cycle jobs, which mode 2 and the waiting jobs need.
    ServiceRig rig(0, true);
    const Bytes values{0x00, 0x09, 0x00, 0x02, 0x00, 0x2A};
    EXPECT_EQ(HeadOf(rig.Ask(VariableJob(0x08, 0, 2, 2, {{0x0200, 0, 10}}, values))), (Head{0x81, 0x08, 1, 0}));
    // Trigger 3 is not the job's trigger 2, so MW 10 is still untouched.
    rig.engine().RunCycleJobs(3);
    EXPECT_EQ(load_be16(&rig.Area(ImageArea::BitMemory)[10]), 0);
    for (int cycle = 0; cycle < 3; ++cycle) {
        // Clearing byte 11 before each trigger-2 pass shows that the job writes 0x002A again on
        // every pass, not only once.
        rig.Area(ImageArea::BitMemory)[11] = 0;
        rig.engine().RunCycleJobs(2);
        EXPECT_EQ(load_be16(&rig.Area(ImageArea::BitMemory)[10]), 42);
    }
    // A mode-2 modify writes without pushing anything.
    EXPECT_EQ(rig.Next(), Bytes{});
}

TEST(MonitorVariables, AWaitingJobRunsWhenActivatedAtItsTrigger) {
    ServiceRig rig(0, true);
    // Wait 1 makes the job wait for activation. It takes slot 1 but runs at no trigger until then.
    EXPECT_EQ(HeadOf(rig.Ask(Monitor({{0x0200, 0, 10}}, 1, 1, 6))).sequence, 1);
    rig.engine().RunCycleJobs(6);
    EXPECT_EQ(rig.Next(), Bytes{});  // not activated yet
    // ReadDiagData answers with the lowest free slot, then activates.
    EXPECT_EQ(HeadOf(rig.Ask(Pairs(0x0E, {0x02, 0x01}))), (Head{0x81, 0x0E, 2, 0}));
    // Trigger 2 is not the job's trigger 6, so even the activated job stays quiet.
    rig.engine().RunCycleJobs(2);
    EXPECT_EQ(rig.Next(), Bytes{});
    rig.engine().RunCycleJobs(6);
    // Activated, the job runs at trigger 6 and pushes with group 0x01 and its slot 1.
    EXPECT_EQ(HeadOf(rig.Next()), (Head{0x01, 0x02, 1, 0}));
    // Mode 1: run once, the slot is free.
    EXPECT_EQ(HeadOf(rig.Ask(Monitor({{0x0200, 0, 10}}, 1, 1, 6))).sequence, 1);
}

TEST(MonitorVariables, AModeTwoReadPushesAtEveryTriggerUntilDeleted) {
    ServiceRig rig(0, true);
    // A waiting mode-2 read at trigger 3 in slot 1, activated on the next line.
    rig.Ask(Monitor({{0x0200, 0, 10}}, 1, 2, 3));
    rig.Ask(Pairs(0x0E, {0x02, 0x01}));
    for (int cycle = 0; cycle < 3; ++cycle) {
        rig.engine().RunCycleJobs(3);
        // One push per trigger-3 pass for as long as the job stays active.
        EXPECT_EQ(HeadOf(rig.Next()), (Head{0x01, 0x02, 1, 0}));
    }
    // As with ReadDiagData, the answer names slot 2, the lowest slot free when it is built, even
    // though this request frees slot 1.
    EXPECT_EQ(HeadOf(rig.Ask(Pairs(0x0D, {0x02, 0x01}))), (Head{0x81, 0x0D, 2, 0}));
    rig.engine().RunCycleJobs(3);
    // After deletion, trigger 3 finds no job and nothing is pushed.
    EXPECT_EQ(rig.Next(), Bytes{});
}

TEST(VariableTables, RefusalsTakeNoSlot) {
    struct Row {
        const char* what;
        Bytes request;
        bool cycleJobs;
    };
    // Word items at address 0 each add to the push, so sixty of them carry it past 240 bytes.
    std::vector<VarItem> many(129, VarItem{0x0000, 0, 0});
    std::vector<VarItem> sixty(60, VarItem{0x0200, 0, 0});
    const Row rows[] = {
        {"129 items", Monitor(many), true},
        {"items past the data", VariableJob(0x02, 0, 1, 2, {{0x0200, 0, 10}}, {}, 3), true},
        {"a waiting job on an engine without cycle jobs", Monitor({{0x0200, 0, 10}}, 1), false},
        {"trigger 5", Monitor({{0x0200, 0, 10}}, 1, 1, 5), true},
        {"a push above 240", Monitor(sixty), true},
        {"values shorter than the items need",
         VariableJob(0x08, 0, 1, 2, {{0x0300, 0, 10}}, {0x00, 0x09, 0x00, 0x04, 0x01, 0x02}), true},
        {"values past the data", VariableJob(0x08, 0, 1, 2, {{0x0200, 0, 10}}, Bytes(1100, 0)), true},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh rig, so the slot check at the end sees only what this one refusal
        // left behind.
        ServiceRig rig(0, row.cycleJobs);
        const Bytes answer = rig.Ask(row.request);
        // Request byte 16 holds the subfunction, the same offset HeadOf reads from the answer. So
        // each refusal echoes its own subfunction, with slot 0 and error 0xD405.
        EXPECT_EQ(HeadOf(answer), (Head{0x81, row.request[16], 0, 0xD405})) << row.what;
        EXPECT_EQ(DataOf(answer), kNoData) << row.what;
        EXPECT_EQ(rig.Next(), Bytes{}) << row.what;
        // Slot 1 is still handed out, so the refusal took no slot.
        EXPECT_EQ(HeadOf(rig.Ask(Monitor({{0x0200, 0, 10}}))).sequence, 1) << row.what;
    }
}

TEST(VariableTables, ARunAtOnceJobInAModeNobodyServesClosesTheLink) {
    ServiceRig rig(0, true);
    // A run-at-once job (wait 0) in monitor mode 2 or modify mode 3 makes Send return -10 instead
    // of an answer.
    EXPECT_EQ(rig.Send(Monitor({{0x0200, 0, 10}}, 0, 2)), -10);
    EXPECT_EQ(rig.Send(VariableJob(0x08, 0, 3, 2, {{0x0200, 0, 10}}, {0x00, 0x09, 0x00, 0x02, 0, 0})), -10);
    // Neither refused request kept a slot: the next waiting job still gets slot 1.
    EXPECT_EQ(HeadOf(rig.Ask(Monitor({{0x0200, 0, 10}}, 1))).sequence, 1);
}

TEST(VariableTables, TheEleventhTableFindsNoRecord) {
    ServiceRig rig(0, true);
    // Ten waiting jobs fill slots 1 to 10 in order.
    for (uint8_t slot = 1; slot <= 10; ++slot) EXPECT_EQ(HeadOf(rig.Ask(Monitor({{0x0200, 0, 10}}, 1))).sequence, slot);
    // The eleventh gets slot 0 and error 0xD063.
    EXPECT_EQ(HeadOf(rig.Ask(Monitor({{0x0200, 0, 10}}, 1))), (Head{0x81, 0x02, 0, 0xD063}));
    // ReadDiagData names the lowest free slot.
    EXPECT_EQ(HeadOf(rig.Ask(Pairs(0x0E, {}))), (Head{0x81, 0x0E, 11, 0}));
    // RemoveDiagData (request bytes 52-53) frees slot 4; CancelJobs all.
    Bytes remove(32, 0);
    // remove[30] and remove[31] are request bytes 52 and 53: kind 0x02 and slot 4.
    remove[30] = 0x02, remove[31] = 4;
    // The answer still names 11, because all ten slots are in use when it is built; slot 4 is
    // freed after that.
    EXPECT_EQ(HeadOf(rig.Ask(testing::UserData(7, 0x01, 0x0F, 0, remove))), (Head{0x81, 0x0F, 11, 0}));
    EXPECT_EQ(HeadOf(rig.Ask(Monitor({{0x0200, 0, 10}}, 1))).sequence, 4);
    // After that, the lowest free slot is 1 again.
    rig.engine().CancelJobs(2, 0);
    EXPECT_EQ(HeadOf(rig.Ask(Monitor({{0x0200, 0, 10}}, 1))).sequence, 1);
}

TEST(VariableTables, PairsOutsideTheJobsInUseAreSkipped) {
    ServiceRig rig(0, true);
    // Slot 1: a waiting mode-2 read at trigger 2, which pushes only once activated.
    rig.Ask(Monitor({{0x0200, 0, 10}}, 1, 2, 2));
    // Kind 8 on a read job, slot 0 (all), slot 22, a free slot, 255 pairs
    // announced but 3 sent.
    Bytes p(28, 0);
    // 510 bytes announce 255 pairs, but only three follow, and none of them activates the job in
    // slot 1.
    store_be16(&p[6], 510);
    rig.Ask(testing::UserData(7, 0x01, 0x0E, 0, Concat({p, {0x08, 0x01, 0x02, 0x00, 0x02, 0x16}})));
    rig.engine().RunCycleJobs(2);
    // No push: the job stayed inactive.
    EXPECT_EQ(rig.Next(), Bytes{});
    // None of these pairs names the read job in slot 1: slot 0, breakpoint entry 1, which is free,
    // and slot 3, which is free. The job survives.
    rig.Ask(Pairs(0x0D, {0x02, 0x00, 0x0A, 0x01, 0x02, 0x03}));
    rig.Ask(Pairs(0x0E, {0x02, 0x01}));
    rig.engine().RunCycleJobs(2);
    // The push proves the deletion above left slot 1 in place.
    EXPECT_EQ(HeadOf(rig.Next()), (Head{0x01, 0x02, 1, 0}));
}

TEST(Breakpoints, EntriesAreHandedOutLowestFirstAndArmedByReadDiagData) {
    ServiceRig rig(0, true);
    // Entry numbers come back in the sequence byte, starting at 1.
    EXPECT_EQ(HeadOf(rig.Ask(SetBreakpointAt(0x0038, 1, 4))), (Head{0x81, 0x0A, 1, 0}));
    EXPECT_EQ(HeadOf(rig.Ask(SetBreakpointAt(0x3043, 5, 0))), (Head{0x81, 0x0A, 2, 0}));
    // A reference into the engine's table, so the later checks see what the following requests
    // change.
    const BreakpointEntry& first = rig.engine().Debug().breakpoints[1];
    // The stored place turns the request's type 0x0038 into 0x08 and keeps the number and address.
    EXPECT_EQ(first.place, (std::array<uint16_t, 3>{0x08, 1, 4}));
    // Type 0x3043 is stored as 0x0C.
    EXPECT_EQ(rig.engine().Debug().breakpoints[2].place[0], 0x0C);
    // Set but unarmed, the entry adds nothing to the debug activity.
    EXPECT_EQ(first.armed, 0);
    EXPECT_EQ(rig.DebugActivity(), 0u);
    rig.Ask(Pairs(0x0E, {0x0A, 0x01}));
    // ReadDiagData with the pair (0x0A, 1) arms entry 1 and raises the activity to 1.
    EXPECT_EQ(first.armed, 1);
    EXPECT_EQ(rig.DebugActivity(), 1u);
    rig.Ask(Pairs(0x0D, {0x0A, 0x01}));
    // Deleting clears the entry's number and its share of the activity, so entry 1 is handed out
    // again below.
    EXPECT_EQ(first.number, 0u);
    EXPECT_EQ(rig.DebugActivity(), 0u);
    EXPECT_EQ(HeadOf(rig.Ask(SetBreakpointAt(0x0045, 1, 4))).sequence, 1);
}

TEST(Breakpoints, RefusedTypesAndEnginesWithoutCycleJobs) {
    // Five types the engine refuses; each answer has slot 0 and error 0xD405.
    const uint16_t refused[] = {0x0041, 0x3838, 0x3800 | 0x45, 0x0000, 0x3041};
    ServiceRig rig(0, true);
    for (uint16_t type : refused)
        EXPECT_EQ(HeadOf(rig.Ask(SetBreakpointAt(type, 1, 4))), (Head{0x81, 0x0A, 0, 0xD405})) << std::hex << type;
    // A rig without cycle jobs refuses even type 0x0038, which the rig above accepts.
    ServiceRig plain;
    EXPECT_EQ(HeadOf(plain.Ask(SetBreakpointAt(0x0038, 1, 4))), (Head{0x81, 0x0A, 0, 0xD405}));
}

TEST(Breakpoints, TheHundredthFindsNoEntry) {
    ServiceRig rig(0, true);
    // Ninety-nine entries are handed out in order, 1 to 99.
    for (int i = 1; i <= 99; ++i) ASSERT_EQ(HeadOf(rig.Ask(SetBreakpointAt(0x0038, 1, 4))).sequence, i);
    // The hundredth request gets slot 0 and 0xD063.
    EXPECT_EQ(HeadOf(rig.Ask(SetBreakpointAt(0x0038, 1, 4))), (Head{0x81, 0x0A, 0, 0xD063}));
}

TEST(ContinueFromHold, OnlyHoldBecomesRun) {
    const int32_t rows[][2] = {{STATE_HOLD, STATE_RUN}, {STATE_RUN, STATE_RUN}, {STATE_STOP, STATE_STOP}};
    for (const auto& row : rows) {
        ServiceRig rig;
        StoreOperatingState(rig.image(), row[0]);
        // Subfunction 0x0B with nothing past the 28 parameter bytes.
        const Bytes answer = rig.Ask(testing::UserData(7, 0x01, 0x0B, 0, Bytes(28, 0)));
        // The answer is the same in every state, sequence 0x09 included; only the stored state
        // differs.
        EXPECT_EQ(HeadOf(answer), (Head{0x81, 0x0B, 0x09, 0}));
        EXPECT_EQ(DataOf(answer), kNoData);
        // HOLD becomes RUN, while RUN stays RUN and STOP stays STOP.
        EXPECT_EQ(static_cast<int32_t>(rig.image().LoadStateWord()), row[1]);
    }
}

TEST(ReadForces, NoForces) {
    ServiceRig rig;
    // Subfunction 0x10 answers with slot 0 and the fixed data below when no force is set.
    const Bytes answer = rig.Ask(testing::UserData(7, 0x01, 0x10, 0, Bytes(28, 0)));
    EXPECT_EQ(HeadOf(answer), (Head{0x81, 0x10, 0, 0}));
    EXPECT_EQ(DataOf(answer), (Bytes{0xFF, 0x09, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01}));
}

}  // namespace
}  // namespace vanrix

namespace vanrix {
namespace {

// Block status: request byte 49 the status type, 50-55 type, number and
// start, 56-57 the first form's list length, from 58 the selection and the
// lines.
Bytes StatusRequest(uint8_t subfunction, uint8_t statusType, uint16_t type, uint16_t start, uint16_t listBytes,
                    const Bytes& rest) {
    // As in VariableJob, p sits 22 bytes below the request: p[27] is byte 49, p[28] byte 50, p[34]
    // byte 56, and the rest starts at 58.
    Bytes p(36, 0);
    p[27] = statusType;
    store_be16(&p[28], type);
    // Every status job built here names block number 5.
    store_be16(&p[30], 5);
    store_be16(&p[32], start);
    store_be16(&p[34], listBytes);
    return testing::UserData(7, 0x01, subfunction, 0, Concat({p, rest}));
}

// What the kernel leaves after a whole pass: lines captured, active 0.
void CapturePass(BlockStatusRecord& job, uint32_t accu1, std::array<uint8_t, 9> status) {
    for (uint32_t i = 0; i < job.lineCount; ++i) {
        job.lines[i].captured = 1;
        job.lines[i].address = 8 + 2 * i;
        job.lines[i].registers.accu1 = accu1 + i;
        job.lines[i].registers.accu2 = 0xA2;
        job.lines[i].registers.status = status;
    }
    // filledLines covers every line, and active 0 ends the pass; after a push the test sees active
    // back at 1.
    job.filledLines = job.lineCount;
    job.active = 0;
}

TEST(BlockStatus, TheFirstFormSendsAddressStatusAndAccumulatorsPerLine) {
    ServiceRig rig(0, true);
    // No selection; line 0 word 0x0001, two listed lines with selection 1.
    const Bytes answer = rig.Ask(StatusRequest(0x01, 0, 0x0043, 8, 4, {0x00, 0x01, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(HeadOf(answer), (Head{0x81, 0x01, 1, 0}));
    BlockStatusRecord& job = rig.engine().Debug().status[0];
    // Type 0x0043 is stored as 0x0C, followed by number 5 and start 8.
    EXPECT_EQ(job.blockId, (std::array<uint32_t, 3>{0x0C, 5, 8}));
    EXPECT_EQ(job.lineCount, 3u);
    // A new job is active at once and adds 1 to the debug activity, even before ReadDiagData.
    EXPECT_EQ(job.active, 1);
    EXPECT_EQ(rig.DebugActivity(), 1u);
    CapturePass(job, 0x100, {0, 1, 1, 0, 0, 0, 0, 0, 1});
    job.lines[2].captured = 0;  // a line the pass did not reach
    rig.engine().RunCycleJobs(2);
    // CapturePass alone pushes nothing until ReadDiagData activates the job.
    EXPECT_EQ(rig.Next(), Bytes{});  // not activated
    rig.Ask(Pairs(0x0E, {0x01, 0x01}));
    rig.engine().RunCycleJobs(2);
    const Bytes push = rig.Next();
    EXPECT_EQ(HeadOf(push), (Head{0x01, 0x01, 1, 0}));
    // Two 12-byte records, all big-endian: the line address (8, then 10), two status bytes, ACCU1
    // (0x100, then 0x101) and ACCU2 0xA2.
    EXPECT_EQ(PushItems(push), (Bytes{0x00, 0x08, 0x01, 0x06, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xA2,
                                      0x00, 0x0A, 0x01, 0x06, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0xA2}));
    // One push per activation; the job records the next pass.
    EXPECT_EQ(job.active, 1);
    // After the push the job is set up again for a new pass: still active, same lines, captures
    // cleared.
    EXPECT_EQ(job.lineCount, 3u);
    EXPECT_EQ(job.lines[1].captured, 0);
    rig.engine().RunCycleJobs(2);
    // No new pass was captured, so nothing is pushed.
    EXPECT_EQ(rig.Next(), Bytes{});
}

TEST(BlockStatus, TheSecondFormSendsWhatEachSelectionBitAsks) {
    struct Row {
        uint16_t lineWord;
        Bytes record;  // line 1's record in the push
    };
    const Row rows[] = {
        {0x0001, {0x00, 0x0A, 0x01, 0x00}},  // address, status word: BR alone
        {0x0002, {0x00, 0x0A, 0x00, 0x00, 0x00, 0x02}},
        {0x0004, {0x00, 0x0A, 0x00, 0x00, 0x00, 0xA2}},
        {0x0020, {0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Row& row : rows) {
        ServiceRig rig(0, true);
        // Head: a byte not read, one listed line, line 0's word; the line at 10.
        const Bytes lines = Concat({{0x00, 0x01, 0x00, 0x00}, Be16(10), Be16(row.lineWord)});
        // The second form passes list length 0; its line count sits in the head inside the rest.
        ASSERT_EQ(HeadOf(rig.Ask(StatusRequest(0x13, 0, 0x000C, 8, 0, lines))), (Head{0x81, 0x13, 1, 0}));
        BlockStatusRecord& job = rig.engine().Debug().status[0];
        EXPECT_EQ(job.lines[1].lineAddress, 10u);
        CapturePass(job, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1});
        rig.Ask(Pairs(0x0E, {0x13, 0x01}));
        rig.engine().RunCycleJobs(3);
        const Bytes push = rig.Next();
        EXPECT_EQ(HeadOf(push), (Head{0x01, 0x13, 1, 0}));
        const Bytes records = PushItems(push);
        // Line 0 (word 0): its address alone.
        EXPECT_EQ(Bytes(records.begin(), records.begin() + 2), (Bytes{0x00, 0x08}));
        EXPECT_EQ(Bytes(records.begin() + 2, records.end()), row.record) << std::hex << row.lineWord;
    }
}

TEST(BlockStatus, ItemsOfALineAreReadAtPushTime) {
    ServiceRig rig(0, true);
    // First form, one line with selection 0 and one item MW 10.
    const Bytes rest = Concat({{0x00, 0x00, 0x01, 0x00}, Be16(0x0200), Be16(0), Be16(10)});
    ASSERT_EQ(HeadOf(rig.Ask(StatusRequest(0x01, 0, 0x0008, 0, 2, rest))).sequence, 1);
    BlockStatusRecord& job = rig.engine().Debug().status[0];
    CapturePass(job, 0, {});
    // Written after CapturePass and before the push. The push shows 0x4242, so items are read when
    // the push is built.
    store_be16(&rig.Area(ImageArea::BitMemory)[10], 0x4242);
    rig.Ask(Pairs(0x0E, {0x01, 0x01}));
    rig.engine().RunCycleJobs(2);
    const Bytes records = PushItems(rig.Next());
    EXPECT_EQ(Bytes(records.begin() + 4, records.end()),
              (Bytes{0x00, 0x0A, 0x00, 0x00, 0xFF, 0x09, 0x00, 0x02, 0x42, 0x42}));
}

TEST(BlockStatus, SelectionPartsAndRefusals) {
    struct Row {
        const char* what;
        uint8_t subfunction, statusType;
        uint16_t type;
        uint16_t listBytes;
        Bytes rest;
        uint16_t error;
    };
    // At 26 bytes per line, 31 lines make 31 × 26 = 806 bytes of records, more than the PDU holds.
    Bytes everyRegister;  // line 0 and 30 listed lines selecting all: 26 bytes each
    for (int i = 0; i < 31; ++i) everyRegister = Concat({everyRegister, Be16(0x000F)});
    const Row rows[] = {
        {"call path OB 1 return 4, then lines", 0x01, 1, 0x0038, 2,
         Concat({{0x00, 0x00, 0x01, 0x01}, Be16(0x0038), Be16(1), Be16(4), Be16(0), Be16(1)}), 0},
        {"four calling blocks", 0x01, 1, 0x0038, 0, {0x00, 0x00, 0x00, 0x04}, 0xD405},
        {"DB condition, its DI word line 0's", 0x01, 1, 0x0038, 0, {0x00, 0x02, 0x0A, 0x00, 0x00, 0x03, 0x00, 0x00},
         0},
        {"an odd line list", 0x01, 0, 0x0038, 3, {0x00, 0x00, 0x00, 0x01, 0x00}, 0xD405},
        {"255 listed lines", 0x01, 0, 0x0038, 510, Bytes(512, 0), 0xD405},
        {"lines past the data", 0x01, 0, 0x0038, 8, {0x00, 0x00, 0x00, 0x01}, 0xD405},
        {"high byte 200 in the first form: no items", 0x01, 0, 0x0038, 2, {0x00, 0x00, 0xC8, 0x00}, 0},
        {"high byte 200 in the second form: 128 items", 0x13, 0, 0x0038, 0,
         {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x00}, 0xD405},
        {"directory code in the high byte", 0x01, 0, 0x4300, 0, {0x00, 0x00}, 0},
        {"ASCII type", 0x01, 0, 0x3045, 0, {0x00, 0x00}, 0},
        {"a type of two codes", 0x01, 0, 0x4343, 0, {0x00, 0x00}, 0xD405},
        {"a push above the PDU", 0x01, 0, 0x0038, 60, everyRegister, 0xD405},
    };
    for (const Row& row : rows) {
        ServiceRig rig(0, true);
        const Bytes answer =
            rig.Ask(StatusRequest(row.subfunction, row.statusType, row.type, 0, row.listBytes, row.rest));
        EXPECT_EQ(HeadOf(answer).error, row.error) << row.what;
        // Accepted jobs take slot 1; refused ones get slot 0.
        EXPECT_EQ(HeadOf(answer).sequence, row.error == 0 ? 1 : 0) << row.what;
    }
    ServiceRig plain;
    // Without cycle jobs, even a plain status job is refused.
    EXPECT_EQ(HeadOf(plain.Ask(StatusRequest(0x01, 0, 0x0038, 0, 0, {0x00, 0x00}))).error, 0xD405);
}

TEST(BlockStatus, TheCallPathAndConditionsReachTheRecord) {
    ServiceRig rig(0, true);
    // A call path of two blocks with one return address, then a DB condition with DB 3 and DI 9,
    // then one line.
    const Bytes rest = Concat({{0x00, 0x00, 0x01, 0x02}, Be16(0x0038), Be16(1), Be16(0x0045), Be16(7), Be16(4),
                               {0x00, 0x02, 0x0A, 0x0A}, Be16(3), Be16(9), {0x00, 0x00, 0x00, 0x00}});
    ASSERT_EQ(HeadOf(rig.Ask(StatusRequest(0x13, 2, 0x0043, 0, 0, rest))).sequence, 1);
    const BlockStatusRecord& job = rig.engine().Debug().status[0];
    // The calling blocks' types 0x0038 and 0x0045 are stored as 0x08 and 0x0E, just as breakpoints
    // store 0x0038.
    EXPECT_EQ(job.returnAddressCount, 1u);
    EXPECT_EQ(job.callingBlockCount, 2u);
    EXPECT_EQ(job.callingBlocks[0], (std::array<uint16_t, 2>{0x08, 1}));
    EXPECT_EQ(job.callingBlocks[1], (std::array<uint16_t, 2>{0x0E, 7}));
    EXPECT_EQ(job.returnAddresses[0], 4);
    EXPECT_EQ(job.dbCondition, 0x0A);
    EXPECT_EQ(job.dbNumber, 3);
    EXPECT_EQ(job.diNumber, 9);
    EXPECT_EQ(job.lineCount, 1u);
    // Deleting the job frees its record and its share of the activity.
    rig.Ask(Pairs(0x0D, {0x13, 0x01}));
    // job refers to the engine's record, so after deletion its slot reads 0.
    EXPECT_EQ(job.slot, 0u);
    EXPECT_EQ(rig.DebugActivity(), 0u);
}

}  // namespace
}  // namespace vanrix

namespace vanrix {
namespace {

Bytes PiJob(const Bytes& block, const std::string& service) {
    // Job 3: a fixed head, the block's length in one byte ahead of the block, and the service
    // name's length in one byte ahead of its text.
    return testing::Job(3, Concat({{0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFD, 0x00,
                                    static_cast<uint8_t>(block.size())},
                                   block,
                                   {static_cast<uint8_t>(service.size())},
                                   testing::Text(service)}));
}

TEST(Hold, BlockChangesAreRefusedWhileHeld) {
    struct Row {
        Bytes request;
        uint8_t errorClass, errorCode;
    };
    const Row rows[] = {
        {PiJob({0x00, 0x01, 0x30, 0x41, '0', '0', '0', '0', '5', 'B'}, "_DELE"), 0xD2, 0x00},
        {PiJob({}, "_GARB"), 0xD4, 0x05},
        {PiJob({'E', 'P'}, "_MODU"), 0xD4, 0x05},
    };
    ServiceRig rig;
    rig.InstallDb(5, {1});
    StoreOperatingState(rig.image(), STATE_HOLD);
    for (const Row& row : rows) {
        const Bytes answer = rig.Ask(row.request);
        ASSERT_GE(answer.size(), 12u);
        // Bytes 10 and 11 of the answer hold the error class and code.
        EXPECT_EQ(answer[10], row.errorClass);
        EXPECT_EQ(answer[11], row.errorCode);
    }
    // The refused _DELE left DB 5 loaded.
    EXPECT_TRUE(rig.image().IsLoaded(rig.store().LookupBlock(BLOCK_DB, 5)));
}

}  // namespace
}  // namespace vanrix

namespace vanrix {
namespace {

// Saved frames 1 to `depth`: FC `level`, the calling instruction at word
// 10 x level, DB 7 open in frame 2.
void SaveFrames(ServiceRig& rig, uint32_t depth) {
    // With depth 0 the loop writes nothing, and only the depth changes.
    rig.image().Store(layout::kSavedStackDepth, depth);
    for (uint32_t level = 1; level <= depth; ++level) {
        // Frame level 1 lies at the start of the saved frames, and each next frame is
        // kSavedFrameSize further on.
        uint8_t* r = rig.base() + layout::kSavedStackFrames.offset + (level - 1) * layout::kSavedFrameSize;
        // Frame fields are stored little-endian, except the DB number at +16, which is big-endian.
        store_le32(r, 0x0C);
        store_le32(r + 4, level);
        store_le32(r + 8, 40);
        store_be16(r + 16, level == 2 ? 7 : 0);
        // The return word is 10 × level; answers give it doubled as 20 × level, so 40 for level 2.
        store_le32(r + 61, 10 * level);
        r[72] = 0x21, r[73] = 0x43;
    }
}
Bytes StackRequest(uint8_t subfunction, const Bytes& tail = {}) {
    return testing::UserData(7, 0x01, subfunction, 0, Concat({Bytes(28, 0), tail}));
}

TEST(SavedStack, TheBlockStackSendsTheTopmostFramesThatFit) {
    struct Row {
        uint32_t depth;
        uint16_t pdu;
        uint32_t frames;
    };
    // The frames sit between 26 + 8 + 12 = 46 other bytes. At 480 that leaves 434 bytes, room for
    // 27 frames of 16; at 240 it leaves 194, room for 12.
    const Row rows[] = {{3, 480, 3}, {64, 480, 27}, {64, 240, 12}, {0, 240, 0}};
    for (const Row& row : rows) {
        ServiceRig rig;
        rig.Setup(row.pdu);
        SaveFrames(rig, row.depth);
        const Bytes answer = rig.Ask(StackRequest(0x04));
        ASSERT_EQ(answer.size(), 26 + 8 + 16 * row.frames + 12) << row.depth << " at " << row.pdu;
        EXPECT_LE(answer.size(), row.pdu);
        if (row.frames == 0) continue;
        // The topmost first: FC depth, return address 2 x 10 x depth.
        const Bytes top(answer.begin() + 34, answer.begin() + 50);
        const auto ret = static_cast<uint16_t>(20 * row.depth);
        // For depths 3 and 64 the top frame has no DB, so the bytes where the next test shows
        // frame 2's DB 7 are zero.
        EXPECT_EQ(top, Concat({{0x00, 0x0C}, Be16(static_cast<uint16_t>(row.depth)), Be16(ret),
                               {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00}}));
    }
}

TEST(SavedStack, TheStackTopCarriesAllSixRegisters) {
    ServiceRig rig;
    SaveFrames(rig, 2);
    // Register bytes 1 to 24 in the snapshot, expected unchanged in the answer.
    for (uint8_t i = 0; i < 24; ++i) rig.base()[layout::kSnapshotRegisters.offset + i] = static_cast<uint8_t>(i + 1);
    store_be16(rig.base() + layout::kSnapshotStatusWord.offset, 0x0107);
    const Bytes answer = rig.Ask(StackRequest(0x03));
    // 112 bytes: a 22-byte head, 12 bytes of data header, the top frame's 16, 24 register bytes,
    // 12 more, and 26 left unchecked.
    ASSERT_EQ(answer.size(), 112u);
    EXPECT_EQ(Bytes(answer.begin() + 22, answer.begin() + 34),
              (Bytes{0xFF, 0x09, 0x00, 0x56, 0x00, 0x04, 0x00, 0x4E, 0x01, 0x00, 0x00, 0x01}));
    // FC 2 with return 0x28 (40 = 2 × 10 × 2), and DB 7 open in frame 2.
    EXPECT_EQ(Bytes(answer.begin() + 34, answer.begin() + 50),
              (Bytes{0x00, 0x0C, 0x00, 0x02, 0x00, 0x28, 0x0A, 0x00, 0x00, 0x07, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00}));
    Bytes registers;
    for (uint8_t i = 1; i <= 24; ++i) registers.push_back(i);
    EXPECT_EQ(Bytes(answer.begin() + 50, answer.begin() + 74), registers);
    // Starts with the status word 0x0107 and ends with the top frame's number 2 and return address
    // 0x28.
    EXPECT_EQ(Bytes(answer.begin() + 74, answer.begin() + 86),
              (Bytes{0x01, 0x07, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x28}));
    // Depth 0: zero frame fields.
    SaveFrames(rig, 0);
    // Only the depth changes; the frames written above stay in memory but no longer appear.
    const Bytes empty = rig.Ask(StackRequest(0x03));
    EXPECT_EQ(Bytes(empty.begin() + 34, empty.begin() + 50), Bytes(16, 0));
}

TEST(SavedStack, LocalDataLevelsOutsideTheStackAreRefused) {
    struct Row {
        Bytes tail;  // from request byte 50
        uint16_t error;
    };
    // Byte 31 + (bytes 26-27) holds the level: bytes 26-27 are 0 here.
    auto level = [](uint8_t l) {
        Bytes p(32, 0);
        // p[9] is request byte 31, so with bytes 26-27 at 0 it holds the level.
        p[9] = l;
        return testing::UserData(7, 0x01, 0x05, 0, p);
    };
    ServiceRig rig;
    SaveFrames(rig, 3);
    // With depth 3, levels 0 and 4 fall outside the stack.
    EXPECT_EQ(HeadOf(rig.Ask(level(0))).error, 0xD405);
    EXPECT_EQ(HeadOf(rig.Ask(level(4))).error, 0xD405);
    // Level 3 is the bottom frame, FC 1, since levels count down from the top.
    const Bytes bottom = rig.Ask(level(3));
    EXPECT_EQ(HeadOf(bottom).error, 0);
    // FC 1's frame, return address 20; no task: no local data.
    EXPECT_EQ(Bytes(bottom.begin() + 34, bottom.begin() + 46),
              (Bytes{0x00, 0x0C, 0x00, 0x01, 0x00, 0x14, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    Bytes far(32, 0);
    // far[5] is request byte 27, so the level would lie at 31 + 200 = 231, past the end of the
    // 54-byte request.
    far[5] = 200;  // the level would lie at byte 231
    EXPECT_EQ(HeadOf(rig.Ask(testing::UserData(7, 0x01, 0x05, 0, far))).error, 0xD405);
}

TEST(EraseMemory, WithoutTheTaskNothingIsErased) {
    ServiceRig rig;
    StoreOperatingState(rig.image(), STATE_STOP);
    rig.InstallDb(5, {1});
    // Subfunction 0x0C, sent in STOP.
    const Bytes answer = rig.Ask(StackRequest(0x0C));
    EXPECT_EQ(HeadOf(answer), (Head{0x81, 0x0C, 0, 0xD405}));
    // The refused erase left DB 5 loaded.
    EXPECT_TRUE(rig.image().IsLoaded(rig.store().LookupBlock(BLOCK_DB, 5)));
}

}  // namespace
}  // namespace vanrix

namespace vanrix {
namespace {

TEST(Breakpoints, TheReachedBreakpointsPushIsFortySixBytesOfPayload) {
    ServiceRig rig(0, true);
    rig.Ask(SetBreakpointAt(0x0038, 1, 4));
    BreakpointEntry& b = rig.engine().Debug().breakpoints[1];
    // The reached position 8,1,2 differs from the set place 8,1,4, so the push can be seen to
    // carry both.
    b.position = {0x08, 1, 2};
    b.registers.accu1 = 0x11223344;
    b.registers.accu2 = 0x55667788;
    b.registers.ar1 = 0x84000010;
    b.registers.ar2 = 0x00000020;
    b.registers.status = {0, 1, 1, 0, 0, 0, 0, 0, 1};
    b.registers.dbNumber = 5;
    // NotifyBreakpoint queues the push at once, without running a cycle.
    rig.engine().NotifyBreakpoint(1);
    const Bytes push = rig.Next();
    // 72 bytes: a 22-byte head, four data-header bytes, and 46 bytes of payload.
    ASSERT_EQ(push.size(), 72u);
    EXPECT_EQ(HeadOf(push), (Head{0x01, 0x0A, 1, 0}));
    // The place 8,1,4 comes first, then the position 8,1,2, then ACCU1, ACCU2, AR1 and AR2
    // big-endian in that order, with DB 5 among the last bytes.
    EXPECT_EQ(DataOf(push),
              (Bytes{0xFF, 0x09, 0x00, 0x2E, 0x00, 0x04, 0x00, 0x26, 0x01, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x01,
                     0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x06, 0x11, 0x22, 0x33, 0x44,
                     0x55, 0x66, 0x77, 0x88, 0x84, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x0A, 0x00, 0x00, 0x05,
                     0x00, 0x00}));
    // A freed entry pushes nothing.
    rig.Ask(Pairs(0x0D, {0x0A, 0x01}));
    // Deletion cleared the entry, so notifying it again pushes nothing.
    rig.engine().NotifyBreakpoint(1);
    EXPECT_EQ(rig.Next(), Bytes{});
}

}  // namespace
}  // namespace vanrix
