/*
 * Tests DiagWriter on a buffer laid out as the image, with the time stamp taken from a manual wall
 * clock so every entry ends in the same eight bytes. An entry is 20 bytes: a big-endian id, two
 * single bytes, four big-endian words and the DATE_AND_TIME stamp. The newest entry sits at index
 * 0, and the stored count stops at 120. Further tests cover the event templates looked up by id,
 * overflow, clamped reads, a corrupt stored count and a writer bound to no image, and the last
 * test covers the time source's encoding and century byte.
 */
#include "runtime/image/diag_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/image/conversions.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::ImageBuffer;
using Entry = std::array<uint8_t, 20>;

// Sunday 2026-12-13 10:20:30.456 as DATE_AND_TIME.
constexpr uint8_t kStamp[8] = {0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61};

// Builds the expected entry from its twelve field bytes followed by kStamp, the stamp that every
// fixture entry carries.
Entry WithStamp(std::array<uint8_t, 12> fields) {
    Entry e{};
    std::memcpy(e.data(), fields.data(), 12);
    std::memcpy(e.data() + 12, kStamp, 8);
    return e;
}

class DiagWriterTest : public ::testing::Test {
protected:
    // Copies entry index straight out of the image, index 0 being the newest, so the tests check
    // what is stored and not what ReadEntries returns.
    Entry EntryAt(uint32_t index) const {
        Entry e{};
        std::memcpy(e.data(), buffer.image().Bytes(layout::kDiagEntries).data() + index * 20, 20);
        return e;
    }
    uint32_t StoredCount() const { return buffer.image().Load(layout::kDiagCount); }

    ImageBuffer buffer;
    ManualWallClock wall{CivilTime{2026, 12, 13, 10, 20, 30, 456, 0}};
    WallClockPlcTime time{wall};
    DiagWriter writer{buffer.image(), time};
};

TEST_F(DiagWriterTest, AnEntryFromItsArguments) {
    // AddEntry returns 0 and lays its arguments out big-endian: 0xC358 becomes C3 58, and 100
    // becomes 00 64.
    EXPECT_EQ(writer.AddEntry(0x3501, 0x13, 0x50, 0xC358, 100, 0x0311, 0x0101), 0);
    EXPECT_EQ(EntryAt(0), WithStamp({0x35, 0x01, 0x13, 0x50, 0xC3, 0x58, 0x00, 0x64, 0x03, 0x11, 0x01, 0x01}));
    EXPECT_EQ(StoredCount(), 1u);
    EXPECT_EQ(writer.GetCount(), 1u);
}

// The templates as the event table gives them, the cold-restart request
// being the warm-restart entry of OB102.
TEST_F(DiagWriterTest, EveryTemplateByteForByte) {
    struct Case {
        uint16_t id;
        std::array<uint8_t, 12> fields;
    };
    const Case cases[] = {
        {0x494E, {0x49, 0x4E, 0xFF, 0x8F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x4300, {0x43, 0x00, 0xFF, 0xF3, 0x00, 0xCE, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {0x530D, {0x53, 0x0D, 0xFF, 0x04, 0x77, 0xC7, 0x00, 0x00, 0x08, 0x10, 0x77, 0x10}},
        {0x4301, {0x43, 0x01, 0xFF, 0x46, 0x72, 0xC7, 0x49, 0x4E, 0x08, 0x10, 0x77, 0x10}},
        {0x1382, {0x13, 0x82, 0xFE, 0x64, 0x72, 0xC7, 0x49, 0x4E, 0x08, 0x10, 0x77, 0x10}},
        {0x4302, {0x43, 0x02, 0xFF, 0x68, 0x00, 0xC7, 0x00, 0x00, 0x08, 0x10, 0x77, 0x10}},
        {0x4304, {0x43, 0x04, 0xFF, 0x84, 0x00, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x4307, {0x43, 0x07, 0xFF, 0x42, 0x00, 0xCE, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
        {0x430E, {0x43, 0x0E, 0xFF, 0x23, 0x00, 0xCE, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
        {0x1381, {0x13, 0x81, 0xFE, 0x64, 0x72, 0xC7, 0x43, 0x07, 0x08, 0x04, 0x07, 0x04}},
        {0x1380, {0x13, 0x80, 0xFE, 0x66, 0x72, 0xC7, 0x43, 0x07, 0x08, 0x04, 0x07, 0x04}},
        {0x4303, {0x43, 0x03, 0xFF, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x4563, {0x45, 0x63, 0xFF, 0x84, 0x8C, 0x70, 0x01, 0x01, 0x02, 0x00, 0x06, 0x00}},
        {0x253A, {0x25, 0x3A, 0xFE, 0x79, 0x8C, 0x7A, 0x00, 0x81, 0x00, 0x0B, 0x00, 0x28}},
        {0x4562, {0x45, 0x62, 0xFF, 0x84, 0x8C, 0x70, 0x01, 0x01, 0x00, 0x0B, 0x00, 0x28}},
    };
    static_assert(std::size(cases) == 15);
    uint32_t count = 0;
    // Each template goes on top of the last, so the check reads index 0, and the count rises by
    // one for each id.
    for (const Case& c : cases) {
        EXPECT_EQ(writer.AddEventById(c.id), 0);
        EXPECT_EQ(StoredCount(), ++count);
        EXPECT_EQ(EntryAt(0), WithStamp(c.fields)) << std::hex << c.id;
    }
}

TEST_F(DiagWriterTest, AnUnknownIdEntersNothing) {
    writer.AddEventById(0x4300);
    // Copies the count word and all 120 entries, 4 + 2400 bytes from 0xC5E404, after one real
    // entry so that the area is not all zero.
    const std::vector<uint8_t> before(buffer.image().Bytes(0xC5E404, 2404).begin(),
                                      buffer.image().Bytes(0xC5E404, 2404).end());
    // Unknown ids still return 0; only the unchanged bytes show that nothing was written.
    for (uint16_t id : {0x0000, 0x2522, 0x4F00, 0xFFFF, 0x0043}) EXPECT_EQ(writer.AddEventById(id), 0);
    const std::span<uint8_t> after = buffer.image().Bytes(0xC5E404, 2404);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));
}

TEST_F(DiagWriterTest, TheOldestDropsOutAt121Entries) {
    // 121 adds into a 120-entry buffer leave ids 121 down to 2. The entries end at 0xC5E408 + 2400
    // = 0xC5ED68, where the moved flag lies.
    for (uint16_t i = 1; i <= 121; ++i) writer.AddEntry(i, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(StoredCount(), 120u);
    EXPECT_EQ(load_be16(EntryAt(0).data()), 121);    // newest first
    EXPECT_EQ(load_be16(EntryAt(119).data()), 2);    // entry 1 has dropped out
    // Nothing was written past the last entry (the moved flag follows it).
    EXPECT_EQ(buffer.image().Load(layout::kMovedFlag), 0);
}

TEST_F(DiagWriterTest, ReadEntriesClampsToWhatIsStored) {
    for (uint16_t i = 1; i <= 120; ++i) writer.AddEntry(i, 0, 0, 0, 0, 0, 0);
    std::vector<uint8_t> out(200 * 20, 0xEE);
    struct Case {
        uint32_t first, count, copied;
        uint16_t firstId;  // id of the first copied entry
    };
    // With ids 1 to 120 stored newest first, index i holds id 120 − i, so reading from 110 copies
    // the 10 entries left, starting at id 10. A first index past the end, 0xFFFFFFFF included,
    // copies nothing, and so does a count of 0.
    const Case cases[] = {
        {110, 50, 10, 10}, {0, 120, 120, 120}, {0, 500, 120, 120}, {119, 1, 1, 1},
        {120, 1, 0, 0},    {0xFFFFFFFF, 5, 0, 0}, {5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writer.ReadEntries(out, c.first, c.count), c.copied) << c.first << "+" << c.count;
        if (c.copied > 0) { EXPECT_EQ(load_be16(out.data()), c.firstId) << c.first << "+" << c.count; }
    }
    // The destination bounds the copy too: room for three entries and a half.
    std::vector<uint8_t> small(70, 0);
    // 70 bytes hold three whole 20-byte entries; the partial fourth is not counted.
    EXPECT_EQ(writer.ReadEntries(small, 0, 10), 3u);
}

TEST_F(DiagWriterTest, AStoredCountAboveTheBufferActsAs120) {
    for (uint16_t i = 1; i <= 120; ++i) writer.AddEntry(i, 0, 0, 0, 0, 0, 0);
    // A count larger than the buffer acts as 120 both for reads and for adds, and the next add
    // stores 120 again.
    buffer.image().Store(layout::kDiagCount, 0xFFFFFFFF);
    EXPECT_EQ(writer.GetCount(), 120u);
    std::vector<uint8_t> out(200 * 20);
    EXPECT_EQ(writer.ReadEntries(out, 0, 200), 120u);
    writer.AddEntry(0x0200, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(StoredCount(), 120u);
    EXPECT_EQ(load_be16(EntryAt(0).data()), 0x0200);
    EXPECT_EQ(load_be16(EntryAt(119).data()), 2);
}

TEST_F(DiagWriterTest, AnUnboundWriterChangesNothing) {
    DiagWriter unbound(time);
    EXPECT_EQ(unbound.AddEntry(1, 2, 3, 4, 5, 6, 7), 0);
    EXPECT_EQ(unbound.AddEventById(0x4300), 0);
    EXPECT_EQ(unbound.GetCount(), 0u);
    std::vector<uint8_t> out(40);
    EXPECT_EQ(unbound.ReadEntries(out, 0, 2), 0u);
}

// --- The time source ---------------------------------------------------------

TEST(PlcTime, DateAndTimeAndCenturyFromTheWallClock) {
    struct Case {
        CivilTime t;
        std::array<uint8_t, 8> bytes;
        uint8_t century;
    };
    // The weekday, the last CivilTime field, goes into the low nibble of byte 7 as weekday + 1, so
    // 999 ms on weekday 6 gives 0x97. The century byte is 0x20 for year 2069 but 0x19 for 2070.
    const Case cases[] = {
        {{2026, 12, 13, 10, 20, 30, 456, 0}, {0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61}, 0x20},
        {{1999, 1, 2, 23, 59, 59, 999, 6}, {0x99, 0x01, 0x02, 0x23, 0x59, 0x59, 0x99, 0x97}, 0x19},
        {{2069, 6, 30, 0, 0, 0, 5, 3}, {0x69, 0x06, 0x30, 0x00, 0x00, 0x00, 0x00, 0x54}, 0x20},
        {{2070, 1, 1, 0, 0, 0, 0, 4}, {0x70, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05}, 0x19},
    };
    for (const Case& c : cases) {
        ManualWallClock wall(c.t);
        WallClockPlcTime source(wall);
        const PlcTimeStamp s = source.ReadTime();
        EXPECT_EQ(s.dateAndTime, c.bytes) << c.t.year;
        EXPECT_EQ(s.century, c.century) << c.t.year;
        EXPECT_EQ(EncodeDateAndTime(c.t), c.bytes);
    }
    EXPECT_EQ(CenturyByte(0x26, 0xC0), 0xE0) << "upper two bits kept";
    // The upper two bits of the second argument pass through and the lower six are replaced: 0x5F
    // keeps 0x40, which gives 0x40 | 0x19 = 0x59 for year byte 0x85.
    EXPECT_EQ(CenturyByte(0x85, 0x5F), 0x59);
}

}  // namespace
}  // namespace vanrix
