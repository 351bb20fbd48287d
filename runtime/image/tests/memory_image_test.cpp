/*
 * Tests MemoryImage and its layout: the fixed offset and size of every region, where directory
 * entries lie and how they are encoded, how entries resolve into block views, bounded spans of
 * areas, and little-endian system words and flag bits. Block resolution is also tested against
 * entries written straight into the image. A header offset outside the code or heap region, a
 * length that does not fit, or a built-in tag past its table must each read as not loaded. Most
 * tests use a zeroed ImageBuffer; a few build a MemoryImage over its base with a built-in table or
 * with no buffer at all.
 */
#include "runtime/image/memory_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using layout::Region;
using testing::ImageBuffer;

// Copies the span so expectations compare by value; an out-of-range request gives an empty vector.
std::vector<uint8_t> BytesAt(const MemoryImage& image, uint32_t offset, uint32_t length) {
    std::span<uint8_t> s = image.Bytes(offset, length);
    return {s.begin(), s.end()};
}

// Writes an entry's two words as they would lie in a hostile image.
void PutRawEntry(const MemoryImage& image, EntryRef e, uint32_t header, uint32_t body) {
    // Writes through Bytes, past StoreEntry's checks, so entries that StoreEntry would refuse can
    // be planted; the words are little-endian like real entries.
    store_le32(image.Bytes(e.offset, 8).data(), header);
    store_le32(image.Bytes(e.offset + 4, 4).data(), body);
}

// Writes the length fields of a header, where the header fits into the image.
void PutHeader(const MemoryImage& image, uint32_t h, uint32_t total, uint16_t body) {
    std::span<uint8_t> header = image.Bytes(h, layout::kHeaderSize);
    // A header at or near the image end has no span, so cases such as 0xFFFFFFFF get an entry but
    // no lengths.
    if (header.empty()) return;
    // The total length is a big-endian word at byte 8, and the body length a big-endian halfword
    // at byte 34 of the 36-byte header.
    store_be32(header.data() + 8, total);
    store_be16(header.data() + 34, body);
}

// --- Layout ------------------------------------------------------------------

struct RegionCase {
    const char* name;
    Region region;
    uint32_t offset;
    uint32_t size;
};

// The top-level areas of the image, with the offsets and sizes of the file
// format written out literally.
const RegionCase kTopLevel[] = {
    {"code memory", layout::kCodeMemory, 0x000000, 0x400000},
    {"code next-free", layout::kCodeNextFree.region(), 0x400000, 4},
    {"SFC directory", layout::kSfcDirectory, 0x400004, 2048},
    {"SFB directory", layout::kSfbDirectory, 0x400804, 1024},
    {"P", layout::kPeripheral, 0x401000, 32768},
    {"I", layout::kInputs, 0x409000, 16384},
    {"Q", layout::kOutputs, 0x40D000, 16384},
    {"saved stack depth", layout::kSavedStackDepth.region(), 0x411000, 4},
    {"saved stack frames", layout::kSavedStackFrames, 0x411004, 6500},
    {"timer run-down", layout::kTimerRunDown, 0x412968, 8192},
    {"cycle times", layout::kCycleTimes, 0x414968, 10},
    {"interrupt disable mask", layout::kInterruptDisableMask.region(), 0x414974, 4},
    {"inhibit word", layout::kInhibitWord.region(), 0x414978, 4},
    {"interrupt delay counter", layout::kInterruptDelayCounter.region(), 0x41497C, 4},
    {"reserved", layout::kReservedTransient, 0x414980, 1536},
    {"restart start info", layout::kRestartStartInfo, 0x414FB0, 12},
    {"block heap", layout::kBlockHeap, 0x420000, 0x800000},
    {"M", layout::kBitMemory, 0xC20000, 16384},
    {"C", layout::kCounterWords, 0xC24000, 4096},
    {"T", layout::kTimerWords, 0xC25000, 4096},
    {"OB directory", layout::kObDirectory, 0xC26000, 1024},
    {"FC directory", layout::kFcDirectory, 0xC26400, 65536},
    {"FB directory", layout::kFbDirectory, 0xC36400, 65536},
    {"DB directory", layout::kDbDirectory, 0xC46400, 65536},
    {"SDB directory", layout::kSdbDirectory, 0xC56400, 32768},
    {"heap next-free", layout::kHeapNextFree.region(), 0xC5E400, 4},
    {"diagnostic count", layout::kDiagCount.region(), 0xC5E404, 4},
    {"diagnostic entries", layout::kDiagEntries, 0xC5E408, 2400},
    {"moved flag", layout::kMovedFlag.region(), 0xC5ED68, 1},
    {"snapshot marker", layout::kSnapshotMarker.region(), 0xC5ED69, 4},
    {"flag word", layout::kFlagWord.region(), 0xC5ED6D, 4},
    {"snapshot", layout::kSnapshot, 0xC5ED71, 38},
    {"fault record", layout::kFaultRecord, 0xC5ED97, 22},
    {"input enable map", layout::kInputEnableMap, 0xC5EDAD, 64},
    {"output enable map", layout::kOutputEnableMap, 0xC5EDED, 64},
    {"I/O flag word", layout::kIoFlagWord.region(), 0xC5EE30, 4},
    {"version text", layout::kIdentVersion, 0xC5EE34, 192},
    {"Altera", layout::kIdentAltera, 0xC5EEF4, 16},
    {"Quick", layout::kIdentQuick, 0xC5EF04, 16},
    {"Ident", layout::kIdentIdent, 0xC5EF14, 16},
    {"IpAdr", layout::kIdentIpAddr, 0xC5EF24, 16},
    {"MAC", layout::kIdentMac, 0xC5EF34, 16},
    {"validity mark", layout::kValidityMark.region(), 0xC5EF44, 4},
    {"stored base", layout::kStoredBase.region(), 0xC5EF48, 4},
    {"operating state", layout::kOperatingState.region(), 0xC5EF4C, 4},
    {"mode word", layout::kModeWord.region(), 0xC5EF50, 4},
    {"retentivity word", layout::kRetentivityWord.region(), 0xC5EF54, 4},
    {"indicators", layout::kIndicators, 0xC5EF58, 7},
};

// Checks each region against the literal table and checks that it ends inside the 0xC60000-byte
// image. After sorting by offset, each region must end at or before the next one begins; gaps are
// allowed. Directory sizes are 8 bytes per entry: 128 OBs, 8192 FCs, FBs and DBs, 4096 SDBs, 256
// SFCs and 128 SFBs. The diagnostic entries are 120 × 20 = 2400 bytes.
TEST(MemoryLayout, RegionsHaveTheirFixedPlacesInsideTheImageAndAreDisjoint) {
    EXPECT_EQ(layout::kImageSize, 0xC60000u);
    std::vector<const RegionCase*> sorted;
    for (const RegionCase& c : kTopLevel) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.region.offset, c.offset);
        EXPECT_EQ(c.region.size, c.size);
        EXPECT_LE(uint64_t{c.offset} + c.size, layout::kImageSize);
        sorted.push_back(&c);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const RegionCase* a, const RegionCase* b) { return a->offset < b->offset; });
    for (size_t i = 1; i < sorted.size(); ++i)
        EXPECT_LE(sorted[i - 1]->region.end(), sorted[i]->offset)
            << sorted[i - 1]->name << " overlaps " << sorted[i]->name;
}

struct Tiling {
    const char* name;
    Region whole;
    std::vector<Region> parts;
};

TEST(MemoryLayout, FieldsTileTheirRecords) {
    // Each record is split into fields with no gaps: the parts start at the record's offset,
    // follow one another, and end at its end.
    const Tiling tilings[] = {
        {"snapshot",
         layout::kSnapshot,
         {{0xC5ED71, 24}, {0xC5ED89, 2}, {0xC5ED8B, 8}, {0xC5ED93, 4}}},
        {"fault record",
         layout::kFaultRecord,
         {{0xC5ED97, 4}, {0xC5ED9B, 4}, {0xC5ED9F, 4}, {0xC5EDA3, 4}, {0xC5EDA7, 2}, {0xC5EDA9, 1},
          {0xC5EDAA, 1}, {0xC5EDAB, 2}}},
        {"cycle times", layout::kCycleTimes, {{0x414968, 2}, {0x41496A, 2}, {0x41496C, 2}, {0x41496E, 2}, {0x414970, 2}}},
    };
    // The named fields must sit where the literal tiling says.
    const Region named[] = {
        layout::kSnapshotRegisters,          layout::kSnapshotStatusWord,         layout::kSnapshotReserved,
        layout::kSnapshotInstructionPointer.region(), layout::kFaultBlockType.region(), layout::kFaultBlockNumber,
        layout::kFaultCodeAddress.region(),  layout::kFaultErrorAddress.region(), layout::kFaultEventId,
        layout::kFaultAreaWidth.region(),    layout::kFaultTaskOb.region(),       layout::kFaultStopEventId,
        layout::kCycleTimeMin.region(),      layout::kCycleTimeMax.region(),      layout::kCycleTimeLast.region(),
        layout::kCycleTimeLongest.region(),  layout::kCycleTimeShortest.region(),
    };
    // n walks named across all three tilings, so named must list the fields in the order of the
    // parts: four snapshot, eight fault and five cycle-time fields.
    size_t n = 0;
    for (const Tiling& t : tilings) {
        SCOPED_TRACE(t.name);
        uint32_t at = t.whole.offset;
        for (const Region& part : t.parts) {
            EXPECT_EQ(part.offset, at);
            EXPECT_EQ(named[n].offset, part.offset) << "field " << n;
            EXPECT_EQ(named[n].size, part.size) << "field " << n;
            at = part.end();
            ++n;
        }
        EXPECT_EQ(at, t.whole.end());
    }
}

TEST(MemoryLayout, MemoryResetRangeRunsFromMovedFlagToLastIndicator) {
    // The range starts at the moved flag and ends just past the last indicator, at 0xC5EF58 + 7 =
    // 0xC5EF5F, so the indicator at index 6 is its last byte.
    EXPECT_EQ(layout::kMemoryResetRange.offset, 0xC5ED68u);
    EXPECT_EQ(layout::kMemoryResetRange.end(), 0xC5EF5Fu);
    EXPECT_TRUE(layout::kMemoryResetRange.Contains(layout::kMovedFlag.offset, 1));
    EXPECT_TRUE(layout::kMemoryResetRange.Contains(0xC5EF5E, 1));  // BATF
    EXPECT_FALSE(layout::kMemoryResetRange.Contains(0xC5EF5F, 1));
    EXPECT_FALSE(layout::kMemoryResetRange.Contains(0xC5ED67, 1));
    EXPECT_EQ(layout::kIndicators.offset + layout::kIndicatorBATF, 0xC5EF5Eu);
}

TEST(MemoryLayout, ClearedAreasLieInsideTheImageAndDoNotOverlap) {
    // Transient and memory-reset areas are merged before sorting, so an area listed in both lists,
    // or overlapping across them, also fails.
    std::vector<Region> all(layout::kTransientAreas.begin(), layout::kTransientAreas.end());
    all.insert(all.end(), layout::kMemoryResetAreas.begin(), layout::kMemoryResetAreas.end());
    std::sort(all.begin(), all.end(), [](Region a, Region b) { return a.offset < b.offset; });
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_LE(all[i].end(), layout::kImageSize);
        if (i > 0) { EXPECT_LE(all[i - 1].end(), all[i].offset) << "at 0x" << std::hex << all[i].offset; }
    }
}

// --- Directories -------------------------------------------------------------

struct DirectoryCase {
    uint8_t type;
    uint32_t number;
    uint32_t offset;  // 0: no entry
};

TEST(MemoryImageDirectory, EntriesLieAtTheirFixedOffsets) {
    // Each directory holds 8-byte entries indexed by number from its base, so OB 80 lies at
    // 0xC26000 + 80 × 8 = 0xC26280. Numbers past a directory's end, and codes that are not
    // directory types, give offset 0. OB 0x10001 shows the number is not cut to 16 bits, which
    // would have named OB 1.
    const DirectoryCase cases[] = {
        {BLOCK_OB, 1, 0xC26008},     {BLOCK_OB, 80, 0xC26280},    {BLOCK_OB, 100, 0xC26320},
        {BLOCK_OB, 102, 0xC26330},   {BLOCK_OB, 121, 0xC263C8},   {BLOCK_OB, 0, 0xC26000},
        {BLOCK_OB, 127, 0xC263F8},   {BLOCK_OB, 128, 0},          {BLOCK_FC, 0, 0xC26400},
        {BLOCK_FC, 8191, 0xC363F8},  {BLOCK_FC, 8192, 0},         {BLOCK_FB, 1, 0xC36408},
        {BLOCK_DB, 1, 0xC46408},     {BLOCK_DB, 8191, 0xC563F8},  {BLOCK_DB, 8192, 0},
        {BLOCK_SDB, 4095, 0xC5E3F8}, {BLOCK_SDB, 4096, 0},        {BLOCK_SFC, 0, 0x400004},
        {BLOCK_SFC, 255, 0x4007FC},  {BLOCK_SFC, 256, 0},         {BLOCK_SFB, 0, 0x400804},
        {BLOCK_SFB, 127, 0x400BFC},  {BLOCK_SFB, 128, 0},         {0x08, 1, 0},  // header code, not a directory
        {0x40, 0, 0},                {BLOCK_DB, 0xFFFFFFFF, 0},   {BLOCK_OB, 0x10001, 0},
    };
    for (const DirectoryCase& c : cases) {
        const EntryRef e = MemoryImage::Directory(c.type, c.number);
        EXPECT_EQ(e.offset, c.offset) << "type 0x" << std::hex << int{c.type} << " number " << std::dec << c.number;
        // No directory starts at image offset 0, so offset 0 serves as the not-found value, and
        // the ref converts to false there.
        EXPECT_EQ(static_cast<bool>(e), c.offset != 0);
        if (e) {
            EXPECT_EQ(e.type, c.type);
            EXPECT_EQ(e.number, c.number);
        }
    }
}

TEST(MemoryImageDirectory, HeaderTypeCodes) {
    // Directory type codes map to header type codes; 0x08, 0x00 and 0x47 are none of the listed
    // types and give 0.
    const std::pair<uint8_t, uint8_t> cases[] = {
        {0x38, 0x08}, {0x41, 0x0A}, {0x42, 0x0B}, {0x43, 0x0C}, {0x44, 0x0D}, {0x45, 0x0E}, {0x46, 0x0F},
        {0x08, 0x00}, {0x00, 0x00}, {0x47, 0x00},
    };
    for (auto [type, header] : cases) EXPECT_EQ(layout::HeaderTypeFor(type), header) << int{type};
}

TEST(MemoryImageDirectory, StoredEntriesAreLittleEndianOffsets) {
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    const EntryRef db7 = MemoryImage::Directory(BLOCK_DB, 7);
    // StoreEntry writes the header offset and the body offset, header + 36, both little-endian:
    // 0x420010 + 0x24 = 0x420034.
    ASSERT_TRUE(image.StoreEntry(db7, 0x00420010));
    EXPECT_EQ(BytesAt(image, 0xC46438, 8), (std::vector<uint8_t>{0x10, 0x00, 0x42, 0x00, 0x34, 0x00, 0x42, 0x00}));
    EXPECT_EQ(image.LoadEntry(db7), (EntryWords{0x00420010, 0x00420034}));

    const EntryRef sfc46 = MemoryImage::Directory(BLOCK_SFC, 46);
    // A built-in entry holds a table index tagged with bit 31, so 3 becomes 0x80000003, and its
    // second word is zero. SFC 46 lies at 0x400004 + 46 × 8 = 0x400174.
    ASSERT_TRUE(image.StoreBuiltinEntry(sfc46, 3));
    EXPECT_EQ(BytesAt(image, 0x400174, 8), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x80, 0, 0, 0, 0}));
    EXPECT_EQ(image.LoadEntry(sfc46), (EntryWords{0x80000003, 0}));

    // ClearEntry zeroes both words of either kind of entry.
    image.ClearEntry(db7);
    image.ClearEntry(sfc46);
    EXPECT_EQ(BytesAt(image, 0xC46438, 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(BytesAt(image, 0x400174, 8), std::vector<uint8_t>(8, 0));
}

TEST(MemoryImageDirectory, StoresThatWouldWriteABadEntryAreRefused) {
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    const EntryRef fc1 = MemoryImage::Directory(BLOCK_FC, 1);
    const EntryRef sfb0 = MemoryImage::Directory(BLOCK_SFB, 0);
    // No refused store may touch its entry, which the zero bytes checked after the list confirm
    // for FC 1 at 0xC26408 and SFB 0 at 0x400804.
    EXPECT_FALSE(image.StoreEntry(fc1, 0x8));         // below the code region
    EXPECT_FALSE(image.StoreEntry(fc1, 0x400000));    // the next-free word
    EXPECT_FALSE(image.StoreEntry(fc1, 0xC20000));    // bit memory
    EXPECT_FALSE(image.StoreEntry(sfb0, 0x420000));   // built-ins hold tags
    EXPECT_FALSE(image.StoreBuiltinEntry(fc1, 0));    // code blocks hold offsets
    EXPECT_FALSE(image.StoreBuiltinEntry(sfb0, 0x80000000));
    EXPECT_FALSE(image.StoreEntry(EntryRef{}, 0x420000));
    // A ref that does not name a real entry (rebuilt from bad saved data).
    EXPECT_FALSE(image.StoreEntry(EntryRef{0xC46404, 0, BLOCK_DB}, 0x420000));
    // A ref 4 bytes into the DB directory matches no Directory result, so storing through it is
    // refused and loading through it gives zero words.
    EXPECT_EQ(image.LoadEntry(EntryRef{0xC46404, 0, BLOCK_DB}), EntryWords{});
    EXPECT_EQ(BytesAt(image, 0xC26408, 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(BytesAt(image, 0x400804, 8), std::vector<uint8_t>(8, 0));
    // Offset 0 is accepted for a code block, unlike the nonzero offsets above.
    EXPECT_TRUE(image.StoreEntry(fc1, 0));
}

// --- Blocks ------------------------------------------------------------------

// Two built-ins: a well-formed one and one whose total exceeds its image.
struct Builtins {
    // good is a minimal well-formed 72-byte block: total 72 at byte 8, body length 2 at byte 34,
    // and first body byte 0x65. bad differs only in claiming 200 bytes, more than its array holds.
    std::array<uint8_t, 72> good{};
    std::array<uint8_t, 72> bad{};
    std::array<std::span<const uint8_t>, 2> table;
    Builtins() {
        good[0] = good[1] = 0x70;
        good[5] = 0x0D;
        store_be16(&good[6], 46);
        store_be32(&good[8], 72);
        store_be16(&good[34], 2);
        good[36] = 0x65;
        bad = good;
        store_be32(&bad[8], 200);
        // Index 0 of the table is good and index 1 is bad, so the tag 0x80000001 names the
        // malformed one.
        table = {std::span<const uint8_t>(good), std::span<const uint8_t>(bad)};
    }
};

struct HostileCase {
    const char* name;
    uint8_t type;
    uint32_t header_word;
    uint32_t body_word;
    bool write_header;  // lengths below written at the header word's offset
    uint32_t total;
    uint16_t body;
};

TEST(MemoryImageBlock, HostileEntriesReadAsNotLoaded) {
    // Each case plants directory entry number 3 and, where write_header is set, lengths at the
    // header word's offset. 0xC1FF00 + 0x101 ends one byte past the heap end 0xC20000, and
    // 0x3FFFD0 + 72 ends 0x18 bytes past the code end 0x400000. A total of 35 is shorter than the
    // header, and 100 is one short of 36 + 65. In a built-in directory even a good image offset is
    // no tag.
    const HostileCase cases[] = {
        {"null header, body word set", BLOCK_DB, 0, 0x420024, false, 0, 0},
        {"below the code start", BLOCK_FC, 0x8, 0x2C, true, 72, 2},
        {"code next-free word", BLOCK_FC, 0x400000, 0x400024, true, 72, 2},
        {"SFC directory", BLOCK_FC, 0x400004, 0, true, 72, 2},
        {"peripheral area", BLOCK_DB, 0x401000, 0x401024, true, 72, 2},
        {"gap before the heap", BLOCK_DB, 0x41FFF0, 0, true, 72, 2},
        {"bit memory", BLOCK_DB, 0xC20000, 0xC20024, true, 72, 2},
        {"own directory", BLOCK_DB, 0xC46400, 0, true, 72, 2},
        {"system area, odd", BLOCK_OB, 0xC5ED6D, 0, true, 72, 2},
        {"image end", BLOCK_DB, 0xC60000, 0, true, 72, 2},
        {"bit 31", BLOCK_DB, 0x80420000, 0, true, 72, 2},
        {"all ones", BLOCK_SDB, 0xFFFFFFFF, 0xFFFFFFFF, true, 72, 2},
        {"total zero (removed)", BLOCK_DB, 0x420000, 0x420024, true, 0, 0},
        {"total 35", BLOCK_DB, 0x420000, 0x420024, true, 35, 0},
        {"total below 36 + body", BLOCK_DB, 0x420000, 0x420024, true, 100, 65},
        {"body 65535 in a short block", BLOCK_FB, 0x420000, 0x420024, true, 200, 0xFFFF},
        {"total 2^32 - 1", BLOCK_DB, 0x420000, 0x420024, true, 0xFFFFFFFF, 2},
        {"runs past the heap end", BLOCK_DB, 0xC1FF00, 0xC1FF24, true, 0x101, 2},
        {"header straddles the heap end", BLOCK_DB, 0xC1FFF0, 0, true, 72, 2},
        {"runs past the code end", BLOCK_FC, 0x3FFFD0, 0x3FFFF4, true, 72, 2},
        {"header straddles the code end", BLOCK_OB, 0x3FFFE8, 0, true, 72, 2},
        {"SFC: zero", BLOCK_SFC, 0x00000000, 0, false, 0, 0},
        {"SFC: index 0 untagged", BLOCK_SFC, 0x00000001, 0, false, 0, 0},
        {"SFC: tag beyond the table", BLOCK_SFC, 0x80000002, 0, false, 0, 0},
        {"SFC: all ones", BLOCK_SFC, 0xFFFFFFFF, 0, false, 0, 0},
        {"SFC: image offset of a good header", BLOCK_SFC, 0x420000, 0x420024, true, 72, 2},
        {"SFB: malformed built-in", BLOCK_SFB, 0x80000001, 0, false, 0, 0},
    };
    Builtins builtins;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer buffer;
        // Built with the two-entry table, so the SFC and SFB tag cases are resolved against real
        // built-in data.
        const MemoryImage image(buffer.base(), builtins.table);
        // A well-formed block where the body words point, so only the header word decides.
        PutHeader(image, 0x420000, 72, 2);
        const EntryRef e = MemoryImage::Directory(c.type, 3);
        PutRawEntry(image, e, c.header_word, c.body_word);
        if (c.write_header) PutHeader(image, c.header_word, c.total, c.body);
        // Block, WritableBlock and IsLoaded must agree; a check kept in only one of them would let
        // a bad entry through the others.
        EXPECT_FALSE(image.Block(e).has_value());
        EXPECT_FALSE(image.WritableBlock(e).has_value());
        EXPECT_FALSE(image.IsLoaded(e));
    }
}

struct LoadedCase {
    const char* name;
    uint8_t type;
    uint32_t header_word;
    uint32_t total;
    uint16_t body;
};

TEST(MemoryImageBlock, BlocksAtTheRegionLimitsAreLoaded) {
    // These are the edges on the accepting side: 0x10 as the first code offset, blocks ending
    // exactly at 0x400000 or 0xC20000, an odd heap offset, and a total exactly equal to 36 + body.
    const LoadedCase cases[] = {
        {"first code offset", BLOCK_OB, 0x10, 72, 2},
        {"ends at the code end", BLOCK_FC, 0x400000 - 80, 80, 8},
        {"heap start", BLOCK_DB, 0x420000, 92, 0},
        {"odd offset", BLOCK_DB, 0x420001, 100, 10},
        {"ends at the heap end", BLOCK_SDB, 0xC20000 - 72, 72, 36},
        {"total exactly 36 + body", BLOCK_FB, 0x500000, 38, 2},
    };
    for (const LoadedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer buffer;
        const MemoryImage& image = buffer.image();
        const EntryRef e = MemoryImage::Directory(c.type, 9);
        // The entry is stored before its header exists, so StoreEntry checks only the offset, not
        // the lengths found there.
        ASSERT_TRUE(image.StoreEntry(e, c.header_word));
        PutHeader(image, c.header_word, c.total, c.body);
        const std::optional<ConstBlockView> view = image.Block(e);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->offset, c.header_word);
        // The views point into the image buffer itself, with the header always 36 bytes and the
        // body right after it.
        EXPECT_EQ(view->header.data(), buffer.base() + c.header_word);
        EXPECT_EQ(view->header.size(), 36u);
        EXPECT_EQ(view->body.data(), buffer.base() + c.header_word + 36);
        EXPECT_EQ(view->body.size(), c.body);
        EXPECT_EQ(view->bytes.size(), c.total);
        const std::optional<BlockView> writable = image.WritableBlock(e);
        ASSERT_TRUE(writable.has_value());
        EXPECT_EQ(writable->bytes.data(), buffer.base() + c.header_word);
    }
}

TEST(MemoryImageBlock, HeaderFieldsAreReadBigEndianAtAnyAlignment) {
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    const uint8_t header[36] = {
        0x70, 0x70, 0x00, 0x01, 0x08, 0x0A, 0x12, 0x34,  // signature, attributes, type DB, number 0x1234
        0x00, 0x00, 0x00, 0x5C, 0x00, 0x00, 0x00, 0x00,  // total 92
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // time stamps
        0x00, 0x14, 0x00, 0x04, 0x01, 0x01, 0x00, 0x02,  // interface 20, following 4, local 0x0101 (protected), body 2
    };
    // The same header is copied to each of the four alignments and then zeroed, so no bytes of the
    // previous round remain beside it.
    for (uint32_t h : {0x420000u, 0x420001u, 0x420002u, 0x420003u}) {
        SCOPED_TRACE(h);
        std::copy(std::begin(header), std::end(header), image.Bytes(h, 36).begin());
        const EntryRef e = MemoryImage::Directory(BLOCK_DB, 0x1234);
        ASSERT_TRUE(image.StoreEntry(e, h));
        const std::optional<ConstBlockView> view = image.Block(e);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->Type(), 0x0A);
        EXPECT_EQ(view->Number(), 0x1234);
        EXPECT_EQ(view->bytes.size(), 92u);
        EXPECT_EQ(view->InterfaceLength(), 20);
        EXPECT_EQ(view->FollowingLength(), 4);
        EXPECT_EQ(view->LocalDataSize(), 0x0101);
        EXPECT_TRUE(view->WriteProtected());
        EXPECT_EQ(view->body.size(), 2u);
        std::fill_n(image.Bytes(h, 36).begin(), 36, 0);
    }
}

TEST(MemoryImageBlock, BuiltinEntriesResolveThroughTheTable) {
    Builtins builtins;
    ImageBuffer buffer;
    const MemoryImage image(buffer.base(), builtins.table);
    const EntryRef sfc46 = MemoryImage::Directory(BLOCK_SFC, 46);
    EXPECT_FALSE(image.IsLoaded(sfc46));
    // Tag index 0 resolves to builtins.good: the view's bytes point at the table's own array, and
    // its offset is 0, not an image offset.
    ASSERT_TRUE(image.StoreBuiltinEntry(sfc46, 0));
    const std::optional<ConstBlockView> view = image.Block(sfc46);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->offset, 0u);
    EXPECT_EQ(view->bytes.data(), builtins.good.data());
    EXPECT_EQ(view->body.size(), 2u);
    EXPECT_EQ(view->body[0], 0x65);
    // Built-ins are constant data of the runtime: never writable.
    EXPECT_FALSE(image.WritableBlock(sfc46).has_value());
    // The same tag without a table is not loaded.
    EXPECT_FALSE(buffer.image().IsLoaded(sfc46));
}

TEST(MemoryImageBlock, OneImageMappedAtTwoAddressesShowsTheSameBlocks) {
    // The second ImageBuffer maps the same shared memory at another address; because entries hold
    // offsets, each MemoryImage resolves them against its own base.
    ImageBuffer first(ImageBuffer::Backing::Shared);
    ImageBuffer second = first.MapAgain();
    ASSERT_NE(first.base(), second.base());

    const MemoryImage& a = first.image();
    const EntryRef db5 = MemoryImage::Directory(BLOCK_DB, 5);
    const EntryRef fc1 = MemoryImage::Directory(BLOCK_FC, 1);
    // One odd heap offset and one code offset, so both regions are resolved through the second
    // mapping.
    PutHeader(a, 0x420001, 40, 4);
    store_be32(a.Bytes(0x420001 + 36, 4).data(), 0xDEADBEEF);
    ASSERT_TRUE(a.StoreEntry(db5, 0x420001));
    PutHeader(a, 0x10, 74, 2);
    ASSERT_TRUE(a.StoreEntry(fc1, 0x10));

    const MemoryImage& b = second.image();
    const std::optional<ConstBlockView> db = b.Block(db5);
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(db->offset, 0x420001u);
    // The body pointer is computed from the second mapping's base, yet it holds the word stored
    // through the first.
    EXPECT_EQ(db->body.data(), second.base() + 0x420001 + 36);
    EXPECT_EQ(load_be32(db->body.data()), 0xDEADBEEFu);
    const std::optional<ConstBlockView> fc = b.Block(fc1);
    ASSERT_TRUE(fc.has_value());
    EXPECT_EQ(fc->bytes.size(), 74u);

    // Writes through the second mapping are seen through the first.
    store_be16(b.WritableBlock(db5)->body.data(), 0x1234);
    // Clearing through one mapping must unload the block for the other, since both read the same
    // entry bytes.
    b.ClearEntry(fc1);
    EXPECT_EQ(load_be16(a.Block(db5)->body.data()), 0x1234);
    EXPECT_FALSE(a.IsLoaded(fc1));
}

// --- Areas and words ---------------------------------------------------------

constexpr uint32_t kEmpty = 0xFFFFFFFF;

struct AreaCase {
    ImageArea area;
    uint32_t offset;
    uint32_t length;
    uint32_t expected;  // image offset of the span, or kEmpty
};

TEST(MemoryImageArea, SpansAreCheckedAgainstTheirArea) {
    // Offsets and lengths count from the area's start, and a span crossing the area's end is empty
    // rather than cut short: 32767 + 2 passes the 32768-byte peripheral area by one. Huge values
    // must not wrap to a valid span; 2 + 0xFFFFFFFF would be 1 in 32 bits. Timer words are 2 bytes
    // and run-down entries 4, so 2 × 2047 and 4 × 2047 reach the last ones.
    const AreaCase cases[] = {
        {ImageArea::Peripheral, 0, 1, 0x401000},       {ImageArea::Peripheral, 32767, 1, 0x408FFF},
        {ImageArea::Peripheral, 32767, 2, kEmpty},     {ImageArea::Inputs, 0, 16384, 0x409000},
        {ImageArea::Inputs, 16383, 1, 0x40CFFF},       {ImageArea::Inputs, 16384, 1, kEmpty},
        {ImageArea::Outputs, 100, 4, 0x40D064},        {ImageArea::Outputs, 16381, 4, kEmpty},
        {ImageArea::BitMemory, 16382, 2, 0xC23FFE},    {ImageArea::BitMemory, 16383, 2, kEmpty},
        {ImageArea::BitMemory, 0xFFFFFFFF, 2, kEmpty}, {ImageArea::BitMemory, 2, 0xFFFFFFFF, kEmpty},
        {ImageArea::TimerWords, 2 * 2047, 2, 0xC25FFE}, {ImageArea::TimerWords, 2 * 2048, 2, kEmpty},
        {ImageArea::CounterWords, 0, 2, 0xC24000},     {ImageArea::CounterWords, 4095, 2, kEmpty},
        {ImageArea::TimerRunDown, 4 * 2047, 4, 0x414964}, {ImageArea::TimerRunDown, 4 * 2047 + 1, 4, kEmpty},
        {static_cast<ImageArea>(7), 0, 1, kEmpty},
    };
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "area " << int(c.area) << " offset " << c.offset << " length " << c.length);
        std::span<uint8_t> s = image.Area(c.area, c.offset, c.length);
        if (c.expected == kEmpty) {
            EXPECT_TRUE(s.empty());
        } else {
            EXPECT_EQ(s.data(), buffer.base() + c.expected);
            EXPECT_EQ(s.size(), c.length);
        }
    }
    // Without an offset and a length, Area returns the whole area.
    EXPECT_EQ(image.Area(ImageArea::BitMemory).size(), 16384u);
    EXPECT_EQ(image.Area(ImageArea::TimerRunDown).size(), 8192u);
    // Bytes takes image offsets: 0xC5FFFF is the last byte of the 0xC60000-byte image, so a 2-byte
    // span there is empty.
    EXPECT_TRUE(image.Bytes(0xC5FFFF, 1).size() == 1);
    EXPECT_TRUE(image.Bytes(0xC5FFFF, 2).empty());
    EXPECT_TRUE(image.Bytes(0xFFFFFFFF, 1).empty());
}

struct WordCase {
    const char* name;
    layout::Word32 word;
    uint32_t value;
};

TEST(MemoryImageWords, SystemWordsAreLittleEndianAlignedOrNot) {
    // Several words sit at odd offsets; each value is checked byte for byte as little-endian and
    // must load back unchanged.
    const WordCase cases[] = {
        {"heap next-free", layout::kHeapNextFree, 0x00420000},
        {"diagnostic count", layout::kDiagCount, 120},
        {"snapshot marker (odd)", layout::kSnapshotMarker, 0x01020304},
        {"flag word (odd)", layout::kFlagWord, 0x00000432},
        {"code address (odd)", layout::kFaultCodeAddress, 0xA1B2C3D4},
        {"instruction pointer (odd)", layout::kSnapshotInstructionPointer, 0xFFFFFFFE},
        {"validity mark", layout::kValidityMark, IMAGE_VALID_MAGIC},
    };
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        image.Store(c.word, c.value);
        EXPECT_EQ(BytesAt(image, c.word.offset, 4),
                  (std::vector<uint8_t>{static_cast<uint8_t>(c.value), static_cast<uint8_t>(c.value >> 8),
                                        static_cast<uint8_t>(c.value >> 16), static_cast<uint8_t>(c.value >> 24)}));
        EXPECT_EQ(image.Load(c.word), c.value);
    }
    // Store writes only the region's width: two bytes for the 2-byte cycle time and one for the
    // 1-byte moved flag.
    image.Store(layout::kCycleTimeLast, 0x1234);
    EXPECT_EQ(BytesAt(image, 0x41496C, 2), (std::vector<uint8_t>{0x34, 0x12}));
    image.Store(layout::kMovedFlag, 1);
    EXPECT_EQ(BytesAt(image, 0xC5ED68, 1), std::vector<uint8_t>{1});
    EXPECT_EQ(image.Load(layout::kMovedFlag), 1);

    // StoreStateWord writes the operating-state word, so the plain Load of kOperatingState sees
    // the same value.
    image.StoreStateWord(8);
    EXPECT_EQ(BytesAt(image, 0xC5EF4C, 4), (std::vector<uint8_t>{8, 0, 0, 0}));
    EXPECT_EQ(image.LoadStateWord(), 8u);
    EXPECT_EQ(image.Load(layout::kOperatingState), 8u);
}

TEST(MemoryImageWords, ByteOrderFunctionsWorkAtEveryAlignment) {
    // UBSan checks these: no access below may assume alignment.
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    // Offsets 1, 2, 3, 5 and 7 past 0xC20000 cover every misalignment for 2, 4 and 8 bytes, and
    // each byte order must read back what the other wrote, reversed.
    for (uint32_t at : {0xC20001u, 0xC20002u, 0xC20003u, 0xC20005u, 0xC20007u}) {
        SCOPED_TRACE(at);
        uint8_t* p = image.Bytes(at, 8).data();
        store_be16(p, 0x0102);
        EXPECT_EQ(BytesAt(image, at, 2), (std::vector<uint8_t>{0x01, 0x02}));
        EXPECT_EQ(load_be16(p), 0x0102);
        EXPECT_EQ(load_le16(p), 0x0201);
        store_be32(p, 0x01020304);
        EXPECT_EQ(BytesAt(image, at, 4), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
        EXPECT_EQ(load_le32(p), 0x04030201u);
        store_le64(p, 0x0807060504030201ull);
        EXPECT_EQ(BytesAt(image, at, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(load_be64(p), 0x0102030405060708ull);
        store_le16(p, 0xBEEF);
        EXPECT_EQ(load_be16(p), 0xEFBE);
    }
}

TEST(MemoryImageWords, FlagBitsChangeOnTheirOwnBytes) {
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    // The flag word is little-endian at the odd offset 0xC5ED6D; kFlagStarted | kFlagSyncError is
    // 0x0202, one bit in each of its first two bytes.
    image.SetFlags(layout::kFlagStarted | layout::kFlagSyncError);
    EXPECT_EQ(BytesAt(image, 0xC5ED6D, 4), (std::vector<uint8_t>{0x02, 0x02, 0x00, 0x00}));
    image.SetFlags(layout::kFlagIoError | layout::kFlagImageUnusable);
    // kFlagIoError and kFlagImageUnusable together add 0x410, so the word becomes 0x202 | 0x410 =
    // 0x612.
    EXPECT_EQ(image.Flags(), 0x612u);
    EXPECT_TRUE(image.AnyFlag(layout::kFlagImageUnusable));
    image.ClearFlags(layout::kFlagSyncError | layout::kFlagStarted);
    EXPECT_EQ(BytesAt(image, 0xC5ED6D, 4), (std::vector<uint8_t>{0x10, 0x04, 0x00, 0x00}));
    EXPECT_FALSE(image.AnyFlag(layout::kFlagSyncError | layout::kFlagStarted));
    // StoreFlags replaces the whole word, while SetFlags and ClearFlags change only the named
    // bits.
    image.StoreFlags(0);
    EXPECT_EQ(image.Flags(), 0u);
    // Neighbours stay untouched: snapshot marker and snapshot.
    EXPECT_EQ(BytesAt(image, 0xC5ED69, 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(BytesAt(image, 0xC5ED71, 1), std::vector<uint8_t>(1, 0));
}

TEST(MemoryImage, UnboundOrMisalignedImageGivesNothing) {
    ImageBuffer buffer;
    // A default MemoryImage has no buffer, and one based 4 bytes into the buffer counts as unbound
    // too; every call on either does nothing or reads zero.
    const MemoryImage images[] = {MemoryImage(), MemoryImage(buffer.base() + 4)};
    const EntryRef db1 = MemoryImage::Directory(BLOCK_DB, 1);
    for (const MemoryImage& image : images) {
        EXPECT_FALSE(image.IsBound());
        EXPECT_TRUE(image.Bytes(0, 1).empty());
        EXPECT_TRUE(image.Area(ImageArea::BitMemory).empty());
        EXPECT_EQ(image.Load(layout::kHeapNextFree), 0u);
        image.Store(layout::kHeapNextFree, 1);
        image.SetFlags(1);
        EXPECT_EQ(image.LoadStateWord(), 0u);
        EXPECT_FALSE(image.StoreEntry(db1, 0x420000));
        EXPECT_FALSE(image.Block(db1).has_value());
    }
    // Nothing written through the offset image reached the buffer: its first bytes and its heap
    // next-free word are still zero.
    EXPECT_EQ(BytesAt(buffer.image(), 0, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(buffer.image().Load(layout::kHeapNextFree), 0u);
}

}  // namespace
}  // namespace vanrix
