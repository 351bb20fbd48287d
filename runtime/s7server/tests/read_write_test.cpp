// Read and write items through the engine: areas, transport sizes, BCD,
// bounds, fill bytes, refused item lists and aligned write items.
#include <gtest/gtest.h>

#include "runtime/image/timer_interface.h"
#include "runtime/s7server/tests/service_rig.h"

namespace vanrix::testing {
namespace {

// Area codes as they go into the area argument of Item; kC and kT equal the counter and timer
// transport sizes 0x1C and 0x1D that the rows pair with them.
constexpr uint8_t kM = 0x83, kI = 0x81, kQ = 0x82, kP = 0x80, kDB = 0x84, kDI = 0x85, kC = 0x1C, kT = 0x1D;

// The data part of a read answer (from byte 14), after checking the header.
Bytes ReadData(ServiceRig& rig, const std::vector<Bytes>& items) {
    // Reference 0x0102 goes into the job, and the header check below expects it echoed in bytes 4
    // and 5 of the answer.
    const Bytes a = rig.Ask(ReadJob(0x0102, items));
    EXPECT_GE(a.size(), 14u);
    // EXPECT_GE does not stop the test, so a short answer returns empty here instead of slicing
    // past its end; the caller's comparison then fails.
    if (a.size() < 14) return {};
    // The expected 14-byte header: type 0x03, the echoed reference, parameter length 2, data
    // length equal to whatever follows byte 14, error class and code 0, then function 0x04 and the
    // item count.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 14),
              Concat({{0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02}, Be16(static_cast<uint16_t>(a.size() - 14)),
                      {0x00, 0x00, 0x04, static_cast<uint8_t>(items.size())}}));
    return Bytes(a.begin() + 14, a.end());
}

class ReadItems : public ::testing::Test {
protected:
    void SetUp() override {
        auto m = rig.Area(ImageArea::BitMemory);
        m[0] = 0x10;
        m[10] = 0x12;
        m[11] = 0x34;
        // The last two bytes of bit memory: the rows read MB 16383 and MW 16382 but refuse MB
        // 16383 x2 and MW 16383, which reach byte 16384.
        m[16382] = 0xAB;
        m[16383] = 0xCD;
        rig.Area(ImageArea::Peripheral)[32767] = 0x5A;
        rig.Area(ImageArea::Inputs)[100] = 0x11;
        rig.Area(ImageArea::Outputs)[200] = 0x22;
        // Counter 2047 holds 123 in binary and reads back as BCD 0x01 0x23.
        store_be16(&rig.Area(ImageArea::CounterWords)[2 * 2047], 123);
        // Counter 7 has its upper six bits set over 999; the read answers 0x09 0x99, so only the
        // count goes out, in BCD.
        store_be16(&rig.Area(ImageArea::CounterWords)[2 * 7], 0xFC00 | 999);
        // Timer 9 has base bits 0x2000 and value 45, with 45000 in the run-down counter; the read
        // answers 0x20 0x45, the base kept and the value in BCD.
        TimerInterface(rig.image()).Store(9, 0x2000 | 45, 45000);
        // DB 7 holds 8 bytes, so DBW6 is its last word and DBB8 (bit address 64) lies past it.
        rig.InstallDb(7, {1, 2, 3, 4, 5, 6, 7, 8});
    }
    ServiceRig rig;
};

TEST_F(ReadItems, OneRowPerAreaAndTransportClass) {
    struct Row {
        const char* what;
        Bytes item;
        Bytes data;  // the data item as answered
    };
    // Item takes transport, count, DB number, area, bit address and an optional syntax id. A good
    // answer is FF, the answer transport, a length and the bytes: for transport 0x04 the length
    // counts bits (0x08 per byte), for 0x03 it is one bit, for 0x09 it counts bytes. Rows answered
    // 0x0A name an area, block or address that is not there; rows answered 0x05 use an item form
    // the engine refuses; both failures are 4 bytes long.
    const Row rows[] = {
        {"MB 16383", Item(0x02, 1, 0, kM, 16383 * 8), {0xFF, 0x04, 0x00, 0x08, 0xCD}},
        {"MB 16383 x2", Item(0x02, 2, 0, kM, 16383 * 8), {0x0A, 0x00, 0x00, 0x00}},
        {"MW 16382", Item(0x04, 1, 0, kM, 16382 * 8), {0xFF, 0x04, 0x00, 0x10, 0xAB, 0xCD}},
        {"MW 16383", Item(0x04, 1, 0, kM, 16383 * 8), {0x0A, 0x00, 0x00, 0x00}},
        {"M 0.4", Item(0x01, 1, 0, kM, 4), {0xFF, 0x03, 0x00, 0x01, 0x01}},
        {"M 0.3", Item(0x01, 1, 0, kM, 3), {0xFF, 0x03, 0x00, 0x01, 0x00}},
        {"INT MW10", Item(0x05, 1, 0, kM, 80), {0xFF, 0x04, 0x00, 0x10, 0x12, 0x34}},
        {"DINT MD10", Item(0x07, 1, 0, kM, 80), {0xFF, 0x04, 0x00, 0x20, 0x12, 0x34, 0x00, 0x00}},
        {"64 bits M10", Item(0x0E, 1, 0, kM, 80), {0xFF, 0x04, 0x00, 0x40, 0x12, 0x34, 0, 0, 0, 0, 0, 0}},
        {"PB 32767", Item(0x02, 1, 0, kP, 32767 * 8), {0xFF, 0x04, 0x00, 0x08, 0x5A}},
        {"PB 32768", Item(0x02, 1, 0, kP, 32768 * 8), {0x0A, 0x00, 0x00, 0x00}},
        {"IB 100", Item(0x02, 1, 0, kI, 800), {0xFF, 0x04, 0x00, 0x08, 0x11}},
        {"QB 200", Item(0x02, 1, 0, kQ, 1600), {0xFF, 0x04, 0x00, 0x08, 0x22}},
        {"DB7.DBW6", Item(0x04, 1, 7, kDB, 48), {0xFF, 0x04, 0x00, 0x10, 0x07, 0x08}},
        {"DI7.DIB0 x3", Item(0x02, 3, 7, kDI, 0), {0xFF, 0x04, 0x00, 0x18, 0x01, 0x02, 0x03}},
        {"DB7.DBB8 past the data", Item(0x02, 1, 7, kDB, 64), {0x0A, 0x00, 0x00, 0x00}},
        {"DB 8192", Item(0x02, 1, 8192, kDB, 0), {0x0A, 0x00, 0x00, 0x00}},
        {"missing DB 8", Item(0x02, 1, 8, kDB, 0), {0x0A, 0x00, 0x00, 0x00}},
        {"C 2047 = 123", Item(0x1C, 1, 0, kC, 2047), {0xFF, 0x09, 0x00, 0x02, 0x01, 0x23}},
        {"C 2048", Item(0x1C, 1, 0, kC, 2048), {0x0A, 0x00, 0x00, 0x00}},
        {"C 7 upper bits dropped", Item(0x1C, 1, 0, kC, 7), {0xFF, 0x09, 0x00, 0x02, 0x09, 0x99}},
        {"T 9 base 2 value 45", Item(0x1D, 1, 0, kT, 9), {0xFF, 0x09, 0x00, 0x02, 0x20, 0x45}},
        {"T 2047 x2", Item(0x1D, 2, 0, kT, 2047), {0x0A, 0x00, 0x00, 0x00}},
        {"syntax id 0x11", Item(0x02, 1, 0, kM, 0, 0x11), {0x05, 0x00, 0x00, 0x00}},
        {"transport 0x00", Item(0x00, 1, 0, kM, 0), {0x05, 0x00, 0x00, 0x00}},
        {"transport 0x1E", Item(0x1E, 1, 0, kM, 0), {0x05, 0x00, 0x00, 0x00}},
        {"counter transport on M", Item(0x1C, 1, 0, kM, 0), {0x05, 0x00, 0x00, 0x00}},
        {"byte transport on T", Item(0x02, 1, 0, kT, 0), {0x05, 0x00, 0x00, 0x00}},
        {"unknown area 0x86", Item(0x02, 1, 0, 0x86, 0), {0x0A, 0x00, 0x00, 0x00}},
        // The whole address counts: byte 0x1FFFFF does not wrap to 0xFFFF.
        {"M 0x1FFFFF.0", Item(0x02, 1, 0, kM, 0xFFFFF8), {0x0A, 0x00, 0x00, 0x00}},
        {"M 65535.0", Item(0x02, 1, 0, kM, 0x7FFF8), {0x0A, 0x00, 0x00, 0x00}},
    };
    // Each row goes in its own job, so one failing row cannot shift the data of another.
    for (const Row& row : rows) EXPECT_EQ(ReadData(rig, {row.item}), row.data) << row.what;
}

// An item with one byte changed.
Bytes With(Bytes item, size_t at, uint8_t value) {
    item[at] = value;
    return item;
}

TEST_F(ReadItems, OnlyTheAnyPointerFormIsRead) {
    struct Row {
        const char* what;
        Bytes item;
    };
    // MB 10, which SetUp set to 0x12; bytes 0, 1 and 2 of an item are its mark, length and syntax
    // id, the fields the first rows break.
    const Bytes mb10 = Item(0x02, 1, 0, kM, 80);
    const Row rows[] = {
        {"item mark 0", With(mb10, 0, 0x00)},
        {"item mark 0x11", With(mb10, 0, 0x11)},
        {"item length 0", With(mb10, 1, 0x00)},
        {"item length 0xFF", With(mb10, 1, 0xFF)},
        {"item length 0x0B", With(mb10, 1, 0x0B)},
        {"syntax id 0xB0", With(mb10, 2, 0xB0)},
        {"bit with count 2", Item(0x01, 2, 0, kM, 4)},
        {"bit with count 0", Item(0x01, 0, 0, kM, 4)},
        {"bytes with count 0", Item(0x02, 0, 0, kM, 80)},
        {"counter with count 0", Item(0x1C, 0, 0, kC, 7)},
    };
    for (const Row& row : rows) {
        // Alone, and before a good item that is still read.
        EXPECT_EQ(ReadData(rig, {row.item}), (Bytes{0x05, 0x00, 0x00, 0x00})) << row.what;
        // The bad item answers 4 bytes with no fill and MB 10 follows at once; the good item is
        // still found when the bad one's length byte says 0 or 0xFF, so items are taken 12 bytes
        // apart and not by that byte.
        EXPECT_EQ(ReadData(rig, {row.item, mb10}), (Bytes{0x05, 0x00, 0x00, 0x00, 0xFF, 0x04, 0x00, 0x08, 0x12}))
            << row.what;
    }
}

// Bit address 24 is DBB3, so the second item reads DB 7's bytes 3 and 4, holding 4 and 5.
TEST_F(ReadItems, FillBytesOnlyBetweenItems) {
    // 3 bytes, a fill byte, 2 bytes; a single odd item gets none.
    EXPECT_EQ(ReadData(rig, {Item(0x02, 3, 7, kDB, 0), Item(0x02, 2, 7, kDB, 24)}),
              (Bytes{0xFF, 0x04, 0x00, 0x18, 1, 2, 3, 0x00, 0xFF, 0x04, 0x00, 0x10, 4, 5}));
    // In the job after this one, M 0.4 answers one byte (1, from 0x10 in MB 0), so a fill byte
    // 0x00 follows it before the refused DB 8 item.
    EXPECT_EQ(ReadData(rig, {Item(0x02, 3, 7, kDB, 0)}), (Bytes{0xFF, 0x04, 0x00, 0x18, 1, 2, 3}));
    // A failed item is 4 bytes and needs no fill byte after it.
    EXPECT_EQ(ReadData(rig, {Item(0x01, 1, 0, kM, 4), Item(0x02, 1, 8, kDB, 0), Item(0x02, 1, 0, kM, 80)}),
              (Bytes{0xFF, 0x03, 0x00, 0x01, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0x04, 0x00, 0x08, 0x12}));
}

TEST_F(ReadItems, ItemListsThatCannotBeServedGetErrorClass85) {
    struct Row {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    // Every refusal answers only this 12-byte header (reference 5, parameter length 2, data length
    // 0, error class 0x85, code 0), then the function and the item count as announced, even 255 or
    // 2 when another number of items is present.
    const Bytes header{0x32, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x85, 0x00};
    const Row rows[] = {
        // 14 + 4 + 223 = 241 bytes do not fit 240.
        {"answer above the PDU", ReadJob(5, {Item(0x02, 223, 0, kM, 0)}), Concat({header, {0x04, 0x01}})},
        {"no item", ReadJob(5, {}), Concat({header, {0x04, 0x00}})},
        {"255 announced, 1 present", ReadJob(5, {Item(0x02, 1, 0, kM, 0)}, 255), Concat({header, {0x04, 0xFF}})},
        {"write of no item", WriteJob(5, {}, {}), Concat({header, {0x05, 0x00}})},
        {"2 announced, 3 present", ReadJob(5, {Item(0x02, 1, 0, kM, 0), Item(0x02, 1, 0, kM, 8), Item(0x02, 1, 0, kM, 16)}, 2),
         Concat({header, {0x04, 0x02}})},
        {"a byte after the last item",
         [] {
             Bytes pdu = ReadJob(5, {Item(0x02, 1, 0, kM, 0)});
             pdu.push_back(0x00);
             // Byte 7 is the low byte of the parameter length: 15 instead of 14 counts the
             // appended byte as parameter, so it trails the one 12-byte item.
             pdu[7] = 15;
             return pdu;
         }(),
         Concat({header, {0x04, 0x01}})},
        {"write: 1 announced, 2 present",
         [] {
             Bytes pdu = WriteJob(5, {Item(0x02, 1, 0, kM, 0), Item(0x02, 1, 0, kM, 8)}, DataItem(0x04, 8, {0x01}));
             // Byte 11 is the item count after function 0x05 in byte 10; 1 here leaves a second
             // item in the parameter.
             pdu[11] = 1;
             return pdu;
         }(),
         Concat({header, {0x05, 0x01}})},
    };
    for (const Row& row : rows) EXPECT_EQ(rig.Ask(row.request), row.answer) << row.what;
    // 222 bytes fit exactly.
    EXPECT_EQ(rig.Ask(ReadJob(5, {Item(0x02, 222, 0, kM, 0)})).size(), 240u);
    // After negotiating 480, a 462-byte read fits exactly.
    rig.Setup(480);
    // 14 header bytes, 4 item header bytes and 462 data bytes make 480; one more data byte in the
    // next read makes 481 and is refused with class 0x85.
    EXPECT_EQ(rig.Ask(ReadJob(5, {Item(0x02, 462, 0, kM, 0)})).size(), 480u);
    EXPECT_EQ(rig.Ask(ReadJob(5, {Item(0x02, 463, 0, kM, 0)})), Concat({header, {0x04, 0x01}}));
}

class WriteItems : public ::testing::Test {
protected:
    // The return codes of a write answer (from byte 14).
    Bytes Codes(const std::vector<Bytes>& items, const Bytes& data) {
        const Bytes a = rig.Ask(WriteJob(0x0203, items, data));
        EXPECT_GE(a.size(), 14u);
        if (a.size() < 14) return {};
        // The data length in bytes 8 and 9 equals the item count, since a write answers one return
        // code byte per item.
        EXPECT_EQ(Bytes(a.begin(), a.begin() + 14),
                  Concat({{0x32, 0x03, 0x00, 0x00, 0x02, 0x03, 0x00, 0x02}, Be16(static_cast<uint16_t>(items.size())),
                          {0x00, 0x00, 0x05, static_cast<uint8_t>(items.size())}}));
        return Bytes(a.begin() + 14, a.end());
    }
    Bytes M(size_t at, size_t n) {
        auto m = rig.Area(ImageArea::BitMemory);
        return Bytes(m.begin() + at, m.begin() + at + n);
    }
    ServiceRig rig;
};

TEST_F(WriteItems, TimerWordAndRunDownCounterTogether) {
    TimerInterface timers(rig.image());
    // Timer 5 runs (bit 15) with value 7 and 70 left to run down; bits 11-10 are set so the test
    // sees they survive the write.
    timers.Store(5, 0x8000 | 0x0C00 | 7, 70);
    EXPECT_EQ(Codes({Item(0x1D, 1, 0, kT, 5)}, DataItem(0x09, 2, {0x21, 0x00})), Bytes{0xFF});
    // Running bit and bits 11-10 stay; base 2, value 100; 100 s to run.
    EXPECT_EQ(timers.LoadWord(5), 0x8000 | 0x0C00 | 0x2000 | 100);
    // The word holds 100 in binary, not BCD; 100 counts at base 2, 1000 each, give 100000 in the
    // run-down counter.
    EXPECT_EQ(timers.LoadCounter(5), 100000u);
}

TEST_F(WriteItems, CounterKeepsItsUpperSixBits) {
    store_be16(&rig.Area(ImageArea::CounterWords)[2 * 3], 0xA800 | 5);
    EXPECT_EQ(Codes({Item(0x1C, 1, 0, kC, 3)}, DataItem(0x09, 2, {0x01, 0x23})), Bytes{0xFF});
    // BCD 0x0123 lands as binary 123 under the kept 0xA800; bit 15 stays set because the new count
    // is not zero.
    EXPECT_EQ(load_be16(&rig.Area(ImageArea::CounterWords)[2 * 3]), 0xA800 | 123);
}

// The status bit 15 follows the written count, so A C reads what the client
// wrote; the edge memories and other upper bits stay.
TEST_F(WriteItems, CounterStatusFollowsTheWrittenCount) {
    struct Row {
        uint16_t before;
        Bytes value;
        uint16_t after;
    };
    // Bit 15 becomes 1 for a count above zero and 0 for zero, while bits 14-10 stay: 0xFC00|17
    // written 0 gives 0x7C00, and 0x4000 written 999 gives 0xC000|999.
    const Row rows[] = {
        {0x0000, {0x00, 0x05}, 0x8005},
        {0x8005, {0x00, 0x00}, 0x0000},
        {0x4000, {0x09, 0x99}, 0xC000 | 999},
        {0xFC00 | 17, {0x00, 0x00}, 0x7C00},
    };
    for (const Row& row : rows) {
        // Counter 4 is set to the row's word before each write, so rows do not carry over.
        store_be16(&rig.Area(ImageArea::CounterWords)[2 * 4], row.before);
        EXPECT_EQ(Codes({Item(0x1C, 1, 0, kC, 4)}, DataItem(0x09, 2, row.value)), Bytes{0xFF});
        EXPECT_EQ(load_be16(&rig.Area(ImageArea::CounterWords)[2 * 4]), row.after) << std::hex << row.before;
    }
}

TEST_F(WriteItems, InvalidBcdWritesNothingOfTheItem) {
    store_be16(&rig.Area(ImageArea::CounterWords)[0], 11);
    store_be16(&rig.Area(ImageArea::CounterWords)[2], 22);
    TimerInterface(rig.image()).Store(0, 0x1000 | 3, 300);
    // 0x004A and 0x1A00 hold the digit A, which is not BCD: the counter item fails whole, its
    // valid first word 0x0042 is not written either, the timer item fails too, and the MB 0 item
    // after them is still written.
    EXPECT_EQ(Codes({Item(0x1C, 2, 0, kC, 0), Item(0x1D, 1, 0, kT, 0), Item(0x02, 1, 0, kM, 0)},
                    Concat({DataItem(0x09, 4, {0x00, 0x42, 0x00, 0x4A}), DataItem(0x09, 2, {0x1A, 0x00}),
                            DataItem(0x04, 8, {0x77})})),
              (Bytes{0x05, 0x05, 0xFF}));
    EXPECT_EQ(load_be16(&rig.Area(ImageArea::CounterWords)[0]), 11);
    EXPECT_EQ(load_be16(&rig.Area(ImageArea::CounterWords)[2]), 22);
    EXPECT_EQ(TimerInterface(rig.image()).LoadWord(0), 0x1000 | 3);
    EXPECT_EQ(M(0, 1), Bytes{0x77});
}

TEST_F(WriteItems, EveryItemTakesItsOwnValue) {
    struct Row {
        const char* what;
        std::vector<Bytes> items;
        Bytes data;
        Bytes codes;
        Bytes m10to13;  // MB 10..13 afterwards
    };
    // Return codes: 0x0A for the missing DB 9 and for every item whose value runs past the data
    // part, 0x07 for a value whose length does not fit its item, 0x05 for a bad syntax id. An
    // odd-length value is followed by a fill byte, and a refused item's value is still stepped
    // over, so later items keep their place.
    const Row rows[] = {
        {"missing DB, then MW10",
         {Item(0x04, 1, 9, kDB, 0), Item(0x04, 1, 0, kM, 80)},
         Concat({DataItem(0x04, 16, {0xDE, 0xAD}), DataItem(0x04, 16, {0x12, 0x34})}),
         {0x0A, 0xFF},
         {0x12, 0x34, 0x00, 0x00}},
        {"odd byte item padded, then MW12",
         {Item(0x02, 3, 0, kM, 80), Item(0x04, 1, 0, kM, 96)},
         Concat({DataItem(0x04, 24, {1, 2, 3}), {0x00}, DataItem(0x04, 16, {0x56, 0x78})}),
         {0xFF, 0xFF},
         {1, 2, 0x56, 0x78}},
        {"octet length in bytes, bit length in bits",
         {Item(0x04, 1, 0, kM, 80), Item(0x01, 1, 0, kM, 12 * 8 + 3)},
         Concat({DataItem(0x09, 2, {0xAA, 0xBB}), DataItem(0x03, 1, {0x01})}),
         {0xFF, 0xFF},
         {0xAA, 0xBB, 0x08, 0x00}},
        {"wrong length, the next item still right",
         {Item(0x04, 1, 0, kM, 80), Item(0x02, 1, 0, kM, 96)},
         Concat({DataItem(0x04, 8, {0x99}), {0x00}, DataItem(0x04, 8, {0x42})}),
         {0x07, 0xFF},
         {0x00, 0x00, 0x42, 0x00}},
        {"syntax 0x11 keeps the alignment",
         {Item(0x04, 1, 0, kM, 80, 0x11), Item(0x04, 1, 0, kM, 96)},
         Concat({DataItem(0x04, 16, {0x99, 0x99}), DataItem(0x04, 16, {0x43, 0x21})}),
         {0x05, 0xFF},
         {0x00, 0x00, 0x43, 0x21}},
        {"value past the data part: this and every later item",
         {Item(0x02, 1, 0, kM, 80), Item(0x04, 1, 0, kM, 96), Item(0x02, 1, 0, kM, 104)},
         Concat({DataItem(0x04, 8, {0x31}), {0x00}, {0x00, 0x04, 0x00, 0x10, 0x99}}),
         {0xFF, 0x0A, 0x0A},
         {0x31, 0x00, 0x00, 0x00}},
        {"header past the data part",
         {Item(0x02, 1, 0, kM, 80), Item(0x02, 1, 0, kM, 88)},
         Concat({DataItem(0x04, 8, {0x32}), {0x00, 0x00, 0x04}}),
         {0xFF, 0x0A},
         {0x32, 0x00, 0x00, 0x00}},
    };
    // In the third row the octet value counts 2 bytes and the bit value 1 bit; M 12.3 set gives MB
    // 12 = 0x08.
    for (const Row& row : rows) {
        auto m = rig.Area(ImageArea::BitMemory);
        // MB 10..13 are zeroed before each row, so its expected bytes show only its own writes.
        std::fill(m.begin() + 10, m.begin() + 14, 0);
        EXPECT_EQ(Codes(row.items, row.data), row.codes) << row.what;
        EXPECT_EQ(M(10, 4), row.m10to13) << row.what;
    }
}

TEST_F(WriteItems, AValueMustAgreeWithItsItem) {
    struct Row {
        const char* what;
        Bytes item;
        Bytes data;
        uint8_t code;
        Bytes m10to13;  // MB 10..13 afterwards, from 0xF0 0 0 0
    };
    // A bit item takes only transport 0x03 with length 1, a word only 16 bits; 0x07 marks a value
    // that disagrees with its item, 0x05 a malformed item. The INT, REAL and CHAR rows show other
    // accepted pairs: 0x05 with 16 bits, 0x07 with 4 and 0x09 with 2 bytes. The bit row writes bit
    // 0 of MB 10 and keeps 0xF0, giving 0xF1.
    const Row rows[] = {
        {"bit: one bit", Item(0x01, 1, 0, kM, 80), DataItem(0x03, 1, {0x01}), 0xFF, {0xF1, 0, 0, 0}},
        {"bit: length 7 bits", Item(0x01, 1, 0, kM, 80), DataItem(0x03, 7, {0x01}), 0x07, {0xF0, 0, 0, 0}},
        {"bit: length 8 bits", Item(0x01, 1, 0, kM, 80), DataItem(0x03, 8, {0x01}), 0x07, {0xF0, 0, 0, 0}},
        {"bit: length 0", Item(0x01, 1, 0, kM, 80), DataItem(0x03, 0, {}), 0x07, {0xF0, 0, 0, 0}},
        {"bit as a byte value", Item(0x01, 1, 0, kM, 80), DataItem(0x04, 8, {0x01}), 0x07, {0xF0, 0, 0, 0}},
        {"bit as an octet", Item(0x01, 1, 0, kM, 80), DataItem(0x09, 1, {0x01}), 0x07, {0xF0, 0, 0, 0}},
        {"byte as a bit value", Item(0x02, 1, 0, kM, 80), DataItem(0x03, 8, {0x55}), 0x07, {0xF0, 0, 0, 0}},
        {"word: 12 bits", Item(0x04, 1, 0, kM, 80), DataItem(0x04, 12, {0x12, 0x34}), 0x07, {0xF0, 0, 0, 0}},
        {"word: 24 bits", Item(0x04, 1, 0, kM, 80), DataItem(0x04, 24, {0x12, 0x34, 0x56}), 0x07, {0xF0, 0, 0, 0}},
        {"word: data transport 0x00", Item(0x04, 1, 0, kM, 80), DataItem(0x00, 2, {0x12, 0x34}), 0x07,
         {0xF0, 0, 0, 0}},
        {"word: data transport 0x0A", Item(0x04, 1, 0, kM, 80), DataItem(0x0A, 2, {0x12, 0x34}), 0x07,
         {0xF0, 0, 0, 0}},
        {"INT: 16 bits", Item(0x05, 1, 0, kM, 80), DataItem(0x05, 16, {0x12, 0x34}), 0xFF, {0x12, 0x34, 0, 0}},
        {"REAL: 4 bytes", Item(0x08, 1, 0, kM, 80), DataItem(0x07, 4, {0x3F, 0x80, 0, 0}), 0xFF,
         {0x3F, 0x80, 0, 0}},
        {"CHAR x2 as octets", Item(0x03, 2, 0, kM, 80), DataItem(0x09, 2, {'A', 'B'}), 0xFF, {'A', 'B', 0, 0}},
        {"item mark 0", With(Item(0x02, 1, 0, kM, 80), 0, 0x00), DataItem(0x04, 8, {0x55}), 0x05,
         {0xF0, 0, 0, 0}},
        {"item length 0xFF", With(Item(0x02, 1, 0, kM, 80), 1, 0xFF), DataItem(0x04, 8, {0x55}), 0x05,
         {0xF0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        auto m = rig.Area(ImageArea::BitMemory);
        std::fill(m.begin() + 10, m.begin() + 14, 0);
        // 0xF0 in MB 10 shows whether a refused bit write touched the byte; in the request a fill
        // byte follows an odd-length value so the MB 14 value stays aligned.
        m[10] = 0xF0;
        // A good item behind it still takes its own value.
        EXPECT_EQ(Codes({row.item, Item(0x02, 1, 0, kM, 14 * 8)},
                        Concat({row.data, Bytes(row.data.size() % 2, 0x00), DataItem(0x04, 8, {0x66})})),
                  (Bytes{row.code, 0xFF}))
            << row.what;
        EXPECT_EQ(M(10, 4), row.m10to13) << row.what;
        EXPECT_EQ(M(14, 1), Bytes{0x66}) << row.what;
        // MB 14 lies outside the range cleared above, so it is reset here for the next row's check
        // of 0x66.
        m[14] = 0;
    }
}

TEST_F(WriteItems, DataBlockAndBitWrites) {
    rig.InstallDb(3, Bytes(4, 0));
    // One 32-bit value fills DB 3; the first bit value is one byte, odd, so a fill byte comes
    // before the second.
    EXPECT_EQ(Codes({Item(0x06, 1, 3, kDB, 0), Item(0x01, 1, 0, kM, 5), Item(0x01, 1, 0, kM, 6)},
                    Concat({DataItem(0x04, 32, {1, 2, 3, 4}), DataItem(0x03, 1, {0x01}), {0x00},
                            DataItem(0x03, 1, {0x00})})),
              (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(rig.DbData(3).begin(), rig.DbData(3).end()), (Bytes{1, 2, 3, 4}));
    // MB 0 ends as 0x20: bit 5 stays from the write above, and bit 6, set here by hand, is cleared
    // by writing 0.
    rig.Area(ImageArea::BitMemory)[0] |= 0x40;
    EXPECT_EQ(Codes({Item(0x01, 1, 0, kM, 6)}, DataItem(0x03, 1, {0x00})), Bytes{0xFF});
    EXPECT_EQ(M(0, 1), Bytes{0x20});
    // Past the DB's 4 bytes.
    EXPECT_EQ(Codes({Item(0x04, 1, 3, kDB, 24)}, DataItem(0x04, 16, {1, 2})), Bytes{0x0A});
}

}  // namespace
}  // namespace vanrix::testing
