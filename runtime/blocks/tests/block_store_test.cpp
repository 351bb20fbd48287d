/*
 * Unit tests for BlockStore working on an ImageBuffer: directory lookup, checking and placing of
 * installed blocks, removal, creation and deletion of DBs, the interplay of the store's locks with
 * enrolled task locks, compression and reorganisation, memory totals and the invariant checker.
 * The fixture builds the store with a manual tick source and a fixed wall clock. This makes pause
 * lengths and the timestamps in created DB headers exact. Many tests finish by requiring
 * CheckInvariants to return an empty string. Block sizes in the comments follow from the builders:
 * a code block is 72 bytes plus its body, and a created DB is 36 header bytes, its data, and 56
 * trailing bytes.
 */
#include "runtime/blocks/block_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/blocks/builtin_blocks.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::BlockBuilder;
using testing::DbBuilder;
using testing::ImageBuffer;

// The heap bounds the tests rely on. The span is 0x800000 bytes, which is what FreeHeap reports
// for an empty heap.
constexpr uint32_t kHeapStart = 0x420000;
constexpr uint32_t kHeapEnd = 0xC20000;

// A code block whose body is `bodyLength` bytes of `fill`.
std::vector<uint8_t> CodeBlock(uint8_t type, uint16_t n, size_t bodyLength, uint8_t fill = 0x00) {
    // The result is 72 + bodyLength bytes. For example, bodyLength 28 gives the 100-byte block of
    // ABlockMustEndBeforeTheHeapEnd. The local data size of 20 stays well inside the 16384 limit.
    return BlockBuilder(type, n).Body(std::vector<uint8_t>(bodyLength, fill)).LocalDataSize(20).Build();
}

class BlockStoreTest : public ::testing::Test {
protected:
    // The manual ticks and the fixed wall clock let tests assert exact pause counts and exact DB
    // header timestamps.
    BlockStoreOptions Options() {
        BlockStoreOptions o;
        o.locks = {&directory, &tick, &data};
        o.ticks = &ticks;
        o.time = &time;
        return o;
    }

    // Copies the bytes, so a comparison is not affected by later writes to the image.
    std::vector<uint8_t> Bytes(uint32_t offset, uint32_t length) const {
        const std::span<uint8_t> s = buffer.image().Bytes(offset, length);
        return {s.begin(), s.end()};
    }
    // The block an entry names, as bytes; empty when not loaded.
    std::vector<uint8_t> BlockBytes(uint8_t type, uint32_t n) const {
        const auto b = store.Image().Block(MemoryImage::Directory(type, n));
        if (!b) return {};
        return {b->bytes.begin(), b->bytes.end()};
    }
    uint32_t HeaderOffset(uint8_t type, uint32_t n) const {
        // For a heap block this is the image offset of its header. For a built-in block the word
        // is tagged instead, as 0x80000000 or'ed with the table index.
        return store.Image().LoadEntry(MemoryImage::Directory(type, n)).header;
    }
    const uint8_t* Install(const std::vector<uint8_t>& bytes, uint8_t type, uint32_t n) {
        return store.InstallBlock(type, n, bytes);
    }
    // Writes the heap's next-free word directly. This lets tests make the heap nearly full or
    // point it outside the heap without allocating anything.
    void SetHeapNextFree(uint32_t v) { buffer.image().Store(layout::kHeapNextFree, v); }
    uint32_t HeapNextFree() const { return buffer.image().Load(layout::kHeapNextFree); }
    uint32_t CodeNextFree() const { return buffer.image().Load(layout::kCodeNextFree); }

    ImageBuffer buffer;
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1};
    ManualTickSource ticks{0};
    // Sunday 2026-12-13 10:20:30.456.
    ManualWallClock wall{CivilTime{2026, 12, 13, 10, 20, 30, 456, 0}};
    WallClockPlcTime time{wall};
    // Declared last so the buffer, the locks and the clocks it is built over already exist.
    BlockStore store{MemoryImage(buffer.base(), BuiltinImages()), Options()};
};

// --- Lookup ------------------------------------------------------------------

TEST_F(BlockStoreTest, LookupKnowsEveryDirectoryAndItsLimit) {
    struct Case {
        uint8_t type;
        uint32_t number;
        uint32_t entryOffset;  // 0: none
    };
    const Case cases[] = {
        {BLOCK_OB, 1, 0xC26008},     {BLOCK_OB, 121, 0xC263C8},   {BLOCK_OB, 127, 0xC263F8},
        {BLOCK_OB, 128, 0},          {BLOCK_DB, 8191, 0xC563F8},  {BLOCK_DB, 8192, 0},
        {BLOCK_SDB, 4095, 0xC5E3F8}, {BLOCK_SDB, 4096, 0},        {BLOCK_FC, 8191, 0xC363F8},
        {BLOCK_FC, 8192, 0},         {BLOCK_SFC, 255, 0x4007FC},  {BLOCK_SFC, 256, 0},
        {BLOCK_FB, 8191, 0xC463F8},  {BLOCK_FB, 8192, 0},         {BLOCK_SFB, 127, 0x400BFC},
        {BLOCK_SFB, 128, 0},         {0x40, 0, 0},                {0x47, 1, 0},
        {BLOCK_FC, 0xFFFFFFFF, 0},
    };
    // An offset of 0 means no entry. The table covers each directory's highest number and the one
    // just past it, two unknown type bytes, and the largest uint32.
    for (const Case& c : cases) {
        const EntryRef e = store.LookupBlock(c.type, c.number);
        EXPECT_EQ(e.offset, c.entryOffset) << std::hex << int(c.type) << " " << std::dec << c.number;
    }
}

// --- Install -----------------------------------------------------------------

// Every way a downloaded FC 5 can be malformed. The good one stays installed.
TEST_F(BlockStoreTest, MalformedBlocksAreRefusedAndTheOldOneStays) {
    const std::vector<uint8_t> good = CodeBlock(BLOCK_FC, 5, 8, 0xAA);
    ASSERT_NE(Install(good, BLOCK_FC, 5), nullptr);
    // Recorded so each refused install can be shown to have allocated nothing.
    const uint32_t nextFree = HeapNextFree();

    // A valid 82-byte FC 5 (72 + 10). Each case below spoils exactly one thing about it.
    auto fc5 = [] { return BlockBuilder(BLOCK_FC, 5).Body(std::vector<uint8_t>(10, 0x11)); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t type = BLOCK_FC;
        uint32_t number = 5;
    };
    std::vector<uint8_t> tooShort = fc5().Body({}).Build();
    // The block is cut to 71 bytes and its total-length field at offset 8 is rewritten to match.
    // The only fault left is being one byte under the 72-byte minimum.
    tooShort.resize(71);
    store_be32(&tooShort[8], 71);
    const Case cases[] = {
        {"71 bytes", tooShort},
        {"signature", fc5().Signature(0x70, 0x71).Build()},
        {"type byte of an OB", fc5().TypeByte(0x08).Build()},
        {"type byte of an SFC", fc5().TypeByte(0x0D).Build()},
        {"header number 6", fc5().Number(6).Build()},
        {"total one byte short", fc5().TotalLength(81).Build()},
        {"total one byte long", fc5().TotalLength(83).Build()},
        {"body past the block", fc5().BodyLength(60000).Build()},
        {"interface past the block", fc5().InterfaceLength(11).Build()},
        {"following part past the block", fc5().FollowingLength(11).Build()},
        {"odd code length", fc5().Body(std::vector<uint8_t>(9, 0)).Build()},
        {"local data 16385", fc5().LocalDataSize(16385).Build()},
        {"block of another directory", DbBuilder(5).Data({1, 2}).Build()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.InstallBlock(c.type, c.number, c.bytes), nullptr) << c.name;
        EXPECT_EQ(BlockBytes(BLOCK_FC, 5), good) << c.name;
        EXPECT_EQ(HeapNextFree(), nextFree) << c.name;
    }
    // Both an empty span and a null span of length 0 are refused, and FC 5 stays unchanged.
    EXPECT_EQ(store.InstallBlock(BLOCK_FC, 5, {}), nullptr);
    EXPECT_EQ(store.InstallBlock(BLOCK_FC, 5, std::span<const uint8_t>(static_cast<const uint8_t*>(nullptr), 0)),
              nullptr);
    EXPECT_EQ(BlockBytes(BLOCK_FC, 5), good);
    EXPECT_EQ(store.CheckInvariants(), "");
}

// These are the accepting partners of refused cases: 72 bytes against 71, local data 16384 against
// 16385, odd data in a DB against odd code in an FC, and SDB 0 against DB 0.
TEST_F(BlockStoreTest, LimitsThatStillInstall) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t type;
        uint32_t number;
    };
    const Case cases[] = {
        {"72 bytes, empty code", BlockBuilder(BLOCK_FC, 1).Build(), BLOCK_FC, 1},
        {"local data 16384", BlockBuilder(BLOCK_FB, 2).LocalDataSize(16384).Build(), BLOCK_FB, 2},
        {"odd data length", DbBuilder(3).Data({1, 2, 3}).Build(), BLOCK_DB, 3},
        {"padding after the trailer", BlockBuilder(BLOCK_OB, 1).Padding(5).Build(), BLOCK_OB, 1},
        {"SDB 0", BlockBuilder(BLOCK_SDB, 0).Body({9}).Build(), BLOCK_SDB, 0},
    };
    for (const Case& c : cases) {
        const uint8_t* h = store.InstallBlock(c.type, c.number, c.bytes);
        ASSERT_NE(h, nullptr) << c.name;
        // The returned pointer points into the image at the header the entry records, not at the
        // caller's vector.
        EXPECT_EQ(h, buffer.base() + HeaderOffset(c.type, c.number)) << c.name;
        // The stored block includes trailing padding byte for byte.
        EXPECT_EQ(BlockBytes(c.type, c.number), c.bytes) << c.name;
    }
    EXPECT_EQ(store.InstallBlock(BLOCK_DB, 0, DbBuilder(0).Data({1, 2}).Build()), nullptr) << "DB 0";
    EXPECT_EQ(store.CheckInvariants(), "");
}

TEST_F(BlockStoreTest, ReinstallUsesTheOldPlaceUnlessLonger) {
    ASSERT_NE(Install(CodeBlock(BLOCK_FC, 5, 20, 1), BLOCK_FC, 5), nullptr);
    EXPECT_EQ(HeaderOffset(BLOCK_FC, 5), kHeapStart);
    // FC 5 with a 20-byte body is 92 bytes.
    EXPECT_EQ(HeapNextFree(), kHeapStart + 92);

    // Same length and shorter: in place.
    ASSERT_NE(Install(CodeBlock(BLOCK_FC, 5, 20, 2), BLOCK_FC, 5), nullptr);
    EXPECT_EQ(HeaderOffset(BLOCK_FC, 5), kHeapStart);
    ASSERT_NE(Install(CodeBlock(BLOCK_FC, 5, 10, 3), BLOCK_FC, 5), nullptr);
    EXPECT_EQ(HeaderOffset(BLOCK_FC, 5), kHeapStart);
    // The in-place rewrites moved nothing and allocated nothing.
    EXPECT_EQ(HeapNextFree(), kHeapStart + 92);

    // Longer: new space; the old space stays until compression.
    const std::vector<uint8_t> longer = CodeBlock(BLOCK_FC, 5, 30, 4);
    ASSERT_NE(Install(longer, BLOCK_FC, 5), nullptr);
    EXPECT_EQ(HeaderOffset(BLOCK_FC, 5), kHeapStart + 92);
    // The 30-byte body gives 102 bytes, placed at the old next-free. The 92 bytes at kHeapStart
    // become a gap.
    EXPECT_EQ(HeapNextFree(), kHeapStart + 92 + 102);
    EXPECT_EQ(BlockBytes(BLOCK_FC, 5), longer);
    EXPECT_EQ(store.CheckInvariants(), "");
}

TEST_F(BlockStoreTest, AFullHeapKeepsTheOldBlock) {
    const std::vector<uint8_t> old = CodeBlock(BLOCK_OB, 1, 4);
    ASSERT_NE(Install(old, BLOCK_OB, 1), nullptr);
    SetHeapNextFree(kHeapEnd - 100);
    // Only 100 bytes remain below the end, but the new block is 72 + 40 = 112 bytes. The old OB1
    // is still loaded, so the install does not give up the old block before it has new space.
    EXPECT_EQ(Install(CodeBlock(BLOCK_OB, 1, 40), BLOCK_OB, 1), nullptr);
    EXPECT_EQ(BlockBytes(BLOCK_OB, 1), old);
    EXPECT_EQ(HeapNextFree(), kHeapEnd - 100);
}

TEST_F(BlockStoreTest, ABlockMustEndBeforeTheHeapEnd) {
    const std::vector<uint8_t> block = CodeBlock(BLOCK_FC, 7, 28);  // 100 bytes
    ASSERT_EQ(block.size(), 100u);
    SetHeapNextFree(kHeapEnd - 100);
    // A 100-byte block starting at kHeapEnd - 100 would end exactly at the end and is refused. One
    // byte lower it fits. CreateDb follows the same rule with 192 against 193.
    EXPECT_EQ(Install(block, BLOCK_FC, 7), nullptr);
    SetHeapNextFree(kHeapEnd - 101);
    EXPECT_NE(Install(block, BLOCK_FC, 7), nullptr);
    EXPECT_EQ(HeaderOffset(BLOCK_FC, 7), kHeapEnd - 101);
}

TEST_F(BlockStoreTest, AHeapPointerFromOutsideTheHeapAllocatesNothing) {
    // 0x41FFFF is kHeapStart - 1. Installs and DB creation both refuse rather than allocate from a
    // pointer outside the heap.
    for (uint32_t bad : {0x41FFFFu, kHeapEnd + 1, 0xFFFFFFFFu}) {
        SetHeapNextFree(bad);
        EXPECT_EQ(Install(CodeBlock(BLOCK_FC, 1, 2), BLOCK_FC, 1), nullptr) << std::hex << bad;
        EXPECT_EQ(store.CreateDb(1, 10), BlockStore::kDbHeapFull) << std::hex << bad;
    }
}

TEST_F(BlockStoreTest, InstallPulsesTheChangeEventExceptForSdbs) {
    struct Case {
        uint8_t type;
        bool pulses;
    };
    for (const Case c : {Case{BLOCK_OB, true}, Case{BLOCK_FC, true}, Case{BLOCK_FB, true}, Case{BLOCK_DB, true},
                         Case{BLOCK_SDB, false}}) {
        std::atomic<bool> woke{false};
        std::thread waiter([&] { woke = store.ChangeEvent().Wait(2000); });
        while (store.ChangeEvent().Waiters() == 0) std::this_thread::yield();
        ASSERT_NE(Install(BlockBuilder(c.type, 3).Build(), c.type, 3), nullptr);
        if (!c.pulses) {
            // Gives a wrongly sent pulse 20 ms to show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(woke) << int(c.type);
            // Without this pulse the waiter would time out after 2 s with woke false, and the
            // check below would fail.
            store.ChangeEvent().Pulse();  // let the waiter go
        }
        waiter.join();
        EXPECT_TRUE(woke);
        // The pulse leaves the event unsignalled either way.
        EXPECT_FALSE(store.ChangeEvent().IsSet()) << int(c.type);
    }
}

// --- Built-in images -------------------------------------------------------------

TEST_F(BlockStoreTest, OnlyTheRuntimesOwnBuiltinImagesEnterTheSfcDirectory) {
    const BuiltinTable builtins = BuiltinImages();
    size_t sfc46 = 0;
    for (size_t i = 0; i < BuiltinSpecs().size(); ++i)
        if (BuiltinSpecs()[i].type == BLOCK_SFC && BuiltinSpecs()[i].number == 46) sfc46 = i;
    const std::span<const uint8_t> stp = builtins[sfc46];

    // The exact built-in span is accepted and installed where it is: the returned header pointer
    // is the span's own data.
    EXPECT_EQ(store.InstallBlock(BLOCK_SFC, 46, stp), stp.data());
    EXPECT_EQ(store.Image().LoadEntry(store.LookupBlock(BLOCK_SFC, 46)).header, 0x80000000u | sfc46);

    const std::vector<uint8_t> copy(stp.begin(), stp.end());
    // A built-in is recognised only as its own span with its own type and number. The same bytes
    // at another address, another number, another type, or a prefix are all refused.
    EXPECT_EQ(store.InstallBlock(BLOCK_SFC, 47, copy), nullptr) << "a copy at another address";
    EXPECT_EQ(store.InstallBlock(BLOCK_SFC, 45, stp), nullptr) << "SFC 46's image as SFC 45";
    EXPECT_EQ(store.InstallBlock(BLOCK_SFB, 46, stp), nullptr) << "an SFC image as an SFB";
    EXPECT_EQ(store.InstallBlock(BLOCK_SFC, 46, stp.first(40)), nullptr) << "part of the image";
    EXPECT_FALSE(store.Image().IsLoaded(store.LookupBlock(BLOCK_SFC, 45)));
    EXPECT_FALSE(store.Image().IsLoaded(store.LookupBlock(BLOCK_SFC, 47)));
    // A built-in cannot be removed, and it stays loaded.
    EXPECT_EQ(store.RemoveBlock(BLOCK_SFC, 46), -1);
    EXPECT_TRUE(store.Image().IsLoaded(store.LookupBlock(BLOCK_SFC, 46)));
}

// --- Remove -------------------------------------------------------------------

TEST_F(BlockStoreTest, RemoveResults) {
    ASSERT_NE(Install(CodeBlock(BLOCK_OB, 35, 4, 0x5A), BLOCK_OB, 35), nullptr);
    const uint32_t h = HeaderOffset(BLOCK_OB, 35);

    EXPECT_EQ(store.RemoveBlock(BLOCK_OB, 35), 0);
    EXPECT_FALSE(store.Image().IsLoaded(store.LookupBlock(BLOCK_OB, 35)));
    EXPECT_EQ(store.Image().LoadEntry(store.LookupBlock(BLOCK_OB, 35)), EntryWords{});
    // Signature up to the high half of the total cleared, the rest kept.
    EXPECT_EQ(Bytes(h, 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x4C}));
    // The body at header + 36 is not touched by removal.
    EXPECT_EQ(Bytes(h + 36, 4), (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0x5A}));

    struct Case {
        uint8_t type;
        uint32_t number;
        int32_t result;
    };
    // Removing OB 35 again, or FC 9 and SDB 4095 that were never loaded, answers 0. Built-ins,
    // unknown types and out-of-range numbers answer -1.
    const Case cases[] = {
        {BLOCK_OB, 35, 0},  {BLOCK_FC, 9, 0},    {BLOCK_SDB, 4095, 0}, {BLOCK_SFC, 46, -1},
        {BLOCK_SFB, 0, -1}, {0x40, 1, -1},       {BLOCK_OB, 128, -1},  {BLOCK_DB, 8192, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.RemoveBlock(c.type, c.number), c.result) << std::hex << int(c.type) << " " << c.number;
    EXPECT_EQ(store.CheckInvariants(), "");
}

// --- Data blocks of the running program -------------------------------------------

TEST_F(BlockStoreTest, CreateDbWritesItsHeaderAndTemplate) {
    ASSERT_EQ(store.CreateDb(300, 6), 0);
    // The DB is 36 + 6 + 56 = 98 bytes, the first block in an empty heap.
    const uint32_t h = HeaderOffset(BLOCK_DB, 300);
    EXPECT_EQ(h, kHeapStart);
    EXPECT_EQ(HeapNextFree(), kHeapStart + 98);
    const std::vector<uint8_t> header{
        0x70, 0x70, 0x00, 0x01, 0x08, 0x0A, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x62,  // number 300, total 98
        0x00, 0x00, 0x00, 0x00,                                                  //
        0x02, 0x38, 0x17, 0x78, 0x3D, 0x47,  // 10:20:30.456, day 15687 since 1984
        0x02, 0x38, 0x17, 0x78, 0x3D, 0x47,  //
        0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06,
    };
    EXPECT_EQ(Bytes(h, 36), header);
    const std::vector<uint8_t> tail{
        0x05, 0x2C, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x11, 0x04, 0x01, 0x10, 0x04, 0x01, 0x01,
        0x00, 0x06, 0x00, 0x02, 0x04, 0x61, 0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0x01, 0x00, 0x21, 0xBB, 0,    0,    0,    0,    0,    0,    0,    0,
    };
    // The 6 data bytes between header and tail are not compared, because CreateDb leaves them as
    // they were.
    EXPECT_EQ(Bytes(h + 36 + 6, 56), tail);
    EXPECT_EQ(store.CheckInvariants(), "");
}

TEST_F(BlockStoreTest, CreateDbDoesNotClearTheData) {
    // Puts a marker exactly where the first heap block's data will lie.
    std::memset(buffer.base() + kHeapStart + 36, 0xEE, 4);
    ASSERT_EQ(store.CreateDb(1, 4), 0);
    EXPECT_EQ(Bytes(kHeapStart + 36, 4), (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(BlockStoreTest, CreateDbResults) {
    ASSERT_EQ(store.CreateDb(10, 100), 0);
    const std::vector<uint8_t> db10 = BlockBytes(BLOCK_DB, 10);
    // The DB is 36 + 100 + 56 = 192 bytes.
    ASSERT_EQ(db10.size(), 192u);
    struct Case {
        const char* name;
        uint32_t number;
        uint32_t length;
        int32_t result;
    };
    // A length of 0 and a length of 65536 get the same -20. DB 0 and DB 8192 get -10.
    const Case cases[] = {
        {"length 0", 11, 0, -20},          {"already loaded", 10, 50, 10}, {"DB 0", 0, 10, -10},
        {"DB 8192", 8192, 10, -10},        {"DB 8191", 8191, 1, 0},        {"length 65535", 12, 65535, 0},
        {"length 65536", 13, 65536, -20},
    };
    for (const Case& c : cases) EXPECT_EQ(store.CreateDb(c.number, c.length), c.result) << c.name;
    // The failed second creation of DB 10 left its bytes unchanged.
    EXPECT_EQ(BlockBytes(BLOCK_DB, 10), db10);

    // With 192 bytes left, the 192-byte DB would reach the heap end exactly, so it needs one spare
    // byte, as at kHeapEnd - 193.
    SetHeapNextFree(kHeapEnd - 192);
    EXPECT_EQ(store.CreateDb(20, 100), BlockStore::kDbHeapFull);
    EXPECT_FALSE(store.Image().IsLoaded(store.LookupBlock(BLOCK_DB, 20)));
    SetHeapNextFree(kHeapEnd - 193);
    EXPECT_EQ(store.CreateDb(20, 100), 0);
}

// DBs 10 and 11 loaded, 13 loaded, 12 free; each row on a fresh store.
TEST_F(BlockStoreTest, CreateFirstFreeDbTakesTheFirstNumberNotLoaded) {
    struct Case {
        const char* name;
        uint32_t low, high, length;
        int32_t result;
        uint32_t number;
    };
    const Case cases[] = {
        {"12 between loaded ones", 10, 13, 100, 0, 12},
        {"the range's only number", 12, 12, 4, 0, 12},
        {"the first of the range", 1, 20, 4, 0, 1},
        {"the highest number", 8191, 8191, 2, 0, 8191},
        {"every number loaded", 10, 11, 4, BlockStore::kNoFreeDb, 0},
        {"low 0", 0, 20, 4, BlockStore::kDbBadNumber, 0},
        {"high 8192", 12, 8192, 4, BlockStore::kDbBadNumber, 0},
        {"low above high", 13, 12, 4, BlockStore::kDbBadNumber, 0},
        {"length 0", 10, 13, 0, BlockStore::kDbZeroLength, 0},
        {"length 65536", 10, 13, 65536, BlockStore::kDbZeroLength, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer fresh;
        // Each row gets a fresh image and store, so a DB created by one row cannot change the next
        // row's answer.
        BlockStore s(MemoryImage(fresh.base(), BuiltinImages()), Options());
        for (uint32_t n : {10u, 11u, 13u}) ASSERT_EQ(s.CreateDb(n, 8), 0);
        const uint32_t nextFree = fresh.image().Load(layout::kHeapNextFree);
        const BlockStore::CreatedDb created = s.CreateFirstFreeDb(c.low, c.high, c.length);
        EXPECT_EQ(created.result, c.result);
        EXPECT_EQ(created.number, c.number);
        if (c.result == 0) {
            const auto b = s.Image().Block(s.LookupBlock(BLOCK_DB, c.number));
            ASSERT_TRUE(b.has_value());
            EXPECT_EQ(b->body.size(), c.length);
        } else {
            // Every refusal leaves next-free where it was.
            EXPECT_EQ(fresh.image().Load(layout::kHeapNextFree), nextFree) << "nothing allocated";
        }
        EXPECT_EQ(s.CheckInvariants(), "");
    }
}

TEST_F(BlockStoreTest, DeleteDbResults) {
    ASSERT_EQ(store.CreateDb(10, 4), 0);
    EXPECT_EQ(store.DeleteDb(10), 0);
    EXPECT_FALSE(store.Image().IsLoaded(store.LookupBlock(BLOCK_DB, 10)));
    // Deletion zeroes the start of the DB's header in the image, as block removal does.
    EXPECT_EQ(Bytes(kHeapStart, 10), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(store.DeleteDb(10), BlockStore::kDbNotLoaded);
    EXPECT_EQ(store.DeleteDb(0), BlockStore::kDbBadNumber);
    EXPECT_EQ(store.DeleteDb(8192), BlockStore::kDbBadNumber);
}

// --- Locks --------------------------------------------------------------------

// Compression is held inside TakeAll by an OB's task lock: meanwhile the
// store is busy and the OB-side operations answer at once.
TEST_F(BlockStoreTest, CreateAndDeleteAnswerBusyDuringLockedCompression) {
    ASSERT_EQ(store.CreateDb(4, 4), 0);
    Semaphore ob1{1, 1};
    ASSERT_TRUE(store.EnrolTaskLock(1, ob1));
    // The test thread now plays a running OB1. A locked compression must wait for this lock before
    // it can move anything.
    ob1.Wait(kInfinite);  // OB1 is running

    std::thread compressor([&] { EXPECT_EQ(store.CompressMemory(true), 0); });
    while (!store.Busy()) std::this_thread::yield();
    // These answer busy at once instead of waiting. Waiting here would deadlock, since this thread
    // holds the lock the compressor waits for.
    EXPECT_EQ(store.CreateDb(5, 4), BlockStore::kBlockStoreBusy);
    EXPECT_EQ(store.CreateFirstFreeDb(5, 9, 4).result, BlockStore::kBlockStoreBusy);
    EXPECT_EQ(store.DeleteDb(4), BlockStore::kBlockStoreBusy);
    // While it waits for OB1, the compressor holds no task lock.
    EXPECT_FALSE(store.HoldsTaskLocks());
    // Once OB1 ends, the compressor can finish.
    ob1.Release();
    compressor.join();

    EXPECT_FALSE(store.Busy());
    EXPECT_FALSE(store.HoldsTaskLocks());
    EXPECT_TRUE(store.Image().IsLoaded(store.LookupBlock(BLOCK_DB, 4)));
    EXPECT_FALSE(store.Image().IsLoaded(store.LookupBlock(BLOCK_DB, 5)));
    EXPECT_EQ(store.CreateDb(5, 4), 0);
    store.WithdrawTaskLock(1);
}

TEST_F(BlockStoreTest, InstallWaitsForARunningOb) {
    Semaphore ob35{1, 1};
    ASSERT_TRUE(store.EnrolTaskLock(35, ob35));
    ob35.Wait(kInfinite);

    std::atomic<bool> done{false};
    std::thread installer([&] {
        EXPECT_NE(Install(CodeBlock(BLOCK_FC, 1, 2), BLOCK_FC, 1), nullptr);
        done = true;
    });
    // 20 ms lets the installer reach its wait for OB35's lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    EXPECT_FALSE(store.Image().IsLoaded(store.LookupBlock(BLOCK_FC, 1)));
    ob35.Release();
    installer.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(store.Image().IsLoaded(store.LookupBlock(BLOCK_FC, 1)));
    // Every lock is free again.
    EXPECT_EQ(ob35.Count(), 1);
    EXPECT_EQ(directory.Count(), 1);
    EXPECT_EQ(tick.Count(), 1);
    EXPECT_EQ(data.Count(), 1);
    store.WithdrawTaskLock(35);
}

TEST_F(BlockStoreTest, UnlockAllFreesWhateverHoldsTheLocks) {
    Semaphore ob1{1, 1}, ob80{1, 1};
    ASSERT_TRUE(store.EnrolTaskLock(1, ob1));
    ASSERT_TRUE(store.EnrolTaskLock(80, ob80));
    // Held by threads that will never release them.
    directory.Wait(kInfinite);
    ob80.Wait(kInfinite);

    std::atomic<bool> done{false};
    std::thread installer([&] {
        EXPECT_NE(Install(CodeBlock(BLOCK_FC, 1, 2), BLOCK_FC, 1), nullptr);
        done = true;
    });
    // First DirectoryLock, then OB80's task lock is what the installer
    // waits for; each UnlockAll lets it past whichever it waits on.
    while (!done) {
        // UnlockAll is called every millisecond until the install completes. Each call frees
        // whichever lock the installer is stuck on.
        store.UnlockAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    installer.join();
    EXPECT_TRUE(store.Image().IsLoaded(store.LookupBlock(BLOCK_FC, 1)));
    // Afterwards every semaphore is back to a count of 1.
    for (Semaphore* s : {&directory, &tick, &data, &ob1, &ob80}) EXPECT_EQ(s->Count(), 1);
    store.WithdrawTaskLock(1);
    store.WithdrawTaskLock(80);
}

TEST_F(BlockStoreTest, TaskLockRegistry) {
    Semaphore a{1, 1}, b{1, 1};
    // The valid numbers are 0 to 127, and a number taken once is refused until it is withdrawn.
    EXPECT_TRUE(store.EnrolTaskLock(0, a));
    EXPECT_FALSE(store.EnrolTaskLock(0, b)) << "number taken";
    EXPECT_FALSE(store.EnrolTaskLock(-1, b));
    EXPECT_FALSE(store.EnrolTaskLock(128, b));
    EXPECT_TRUE(store.EnrolTaskLock(127, b));
    store.WithdrawTaskLock(0);
    EXPECT_TRUE(store.EnrolTaskLock(0, a));
    store.WithdrawTaskLock(0);
    store.WithdrawTaskLock(127);
    store.WithdrawTaskLock(500);  // ignored
}

// --- Compression and reorganisation ----------------------------------------------

class CompressionTest : public BlockStoreTest {
protected:
    // Records each block a test expects to find loaded, with its exact bytes.
    struct Placed {
        uint8_t type;
        uint32_t number;
        std::vector<uint8_t> bytes;
    };
    void Place(uint8_t type, uint32_t n, std::vector<uint8_t> bytes) {
        ASSERT_NE(store.InstallBlock(type, n, bytes), nullptr);
        placed.push_back({type, n, std::move(bytes)});
    }
    // Drops the record of a block that was removed or replaced, so ExpectAllIntact no longer
    // requires its old bytes.
    void Forget(uint8_t type, uint32_t n) {
        std::erase_if(placed, [&](const Placed& p) { return p.type == type && p.number == n; });
    }
    void ExpectAllIntact() {
        for (const Placed& p : placed) EXPECT_EQ(BlockBytes(p.type, p.number), p.bytes) << int(p.type) << "/" << p.number;
        EXPECT_EQ(store.CheckInvariants(), "");
    }
    std::vector<Placed> placed;
};

TEST_F(CompressionTest, CompressionPacksTheHeapAndKeepsEveryBlock) {
    Place(BLOCK_OB, 1, CodeBlock(BLOCK_OB, 1, 10, 0x01));   // 82
    Place(BLOCK_FC, 1, CodeBlock(BLOCK_FC, 1, 30, 0x02));   // 102
    Place(BLOCK_DB, 1, DbBuilder(1).Data(std::vector<uint8_t>(33, 0x03)).Build());  // 105
    Place(BLOCK_SDB, 2, BlockBuilder(BLOCK_SDB, 2).Body({4, 4}).Build());  // 74
    Place(BLOCK_FB, 3, CodeBlock(BLOCK_FB, 3, 6, 0x05));   // 78
    ASSERT_EQ(store.RemoveBlock(BLOCK_FC, 1), 0);
    Forget(BLOCK_FC, 1);
    ASSERT_EQ(store.CreateDb(9, 8), 0);  // 100
    // Recorded from the image because CreateDb leaves the data bytes as they were.
    placed.push_back({BLOCK_DB, 9, BlockBytes(BLOCK_DB, 9)});
    Forget(BLOCK_OB, 1);
    Place(BLOCK_OB, 1, CodeBlock(BLOCK_OB, 1, 12, 0x06));  // longer: moves to the end

    EXPECT_EQ(store.CompressMemory(false), 0);
    // Packed in heap order: DB 1 105, SDB 2 74, FB 3 78, DB 9 100, then the new OB 1 84, for 441
    // bytes. The removed FC 1 and the 82-byte old OB 1 leave no gap.
    EXPECT_EQ(HeapNextFree(), kHeapStart + 105 + 74 + 78 + 100 + 84);
    EXPECT_EQ(HeaderOffset(BLOCK_DB, 1), kHeapStart);
    EXPECT_EQ(HeaderOffset(BLOCK_OB, 1), kHeapStart + 105 + 74 + 78 + 100);
    // Compression leaves code memory empty at 0x10, unlike Reorganise.
    EXPECT_EQ(CodeNextFree(), 0x10u);
    EXPECT_EQ(buffer.image().Load(layout::kMovedFlag), 0) << "no code block moved within code memory";
    EXPECT_FALSE(store.Image().AnyFlag(layout::kFlagImageUnusable));
    ExpectAllIntact();
}

TEST_F(CompressionTest, ReorganisationMovesCodeBlocksIntoCodeMemory) {
    Place(BLOCK_DB, 1, DbBuilder(1).Data(std::vector<uint8_t>(20, 0x03)).Build());  // 92
    Place(BLOCK_OB, 1, CodeBlock(BLOCK_OB, 1, 10, 0x01));  // 82
    Place(BLOCK_FC, 7, CodeBlock(BLOCK_FC, 7, 30, 0x02));  // 102
    Place(BLOCK_SDB, 0, BlockBuilder(BLOCK_SDB, 0).Body({4, 4}).Build());  // 74

    EXPECT_EQ(store.Reorganise(false), 0);
    // The code blocks go to code memory from 0x10 in heap order: OB 1 (82 bytes), then FC 7.
    EXPECT_EQ(HeaderOffset(BLOCK_OB, 1), 0x10u);
    EXPECT_EQ(HeaderOffset(BLOCK_FC, 7), 0x10u + 82);
    EXPECT_EQ(CodeNextFree(), 0x10u + 82 + 102);
    EXPECT_EQ(HeaderOffset(BLOCK_DB, 1), kHeapStart);
    EXPECT_EQ(HeaderOffset(BLOCK_SDB, 0), kHeapStart + 92);
    // The blocks left in the heap are packed: DB 1 (92 bytes), then SDB 0 (74).
    EXPECT_EQ(HeapNextFree(), kHeapStart + 92 + 74);
    EXPECT_EQ(buffer.image().Load(layout::kMovedFlag), 1);
    ExpectAllIntact();

    // A code block replaced from code memory goes to the heap; compression
    // then closes the gap it left in code memory.
    buffer.image().Store(layout::kMovedFlag, 0);
    ASSERT_EQ(store.RemoveBlock(BLOCK_OB, 1), 0);
    Forget(BLOCK_OB, 1);
    Forget(BLOCK_FC, 7);
    // The new 76-byte FC 7 goes to the heap even though it is shorter than its 102-byte copy in
    // code memory.
    Place(BLOCK_FC, 7, CodeBlock(BLOCK_FC, 7, 4, 0x09));
    EXPECT_EQ(Bytes(0x10 + 82, 10), std::vector<uint8_t>(10, 0)) << "old FC 7 given up";
    Place(BLOCK_FB, 2, CodeBlock(BLOCK_FB, 2, 2));
    ASSERT_EQ(store.Reorganise(false), 0);
    // With OB 1 removed and the old FC 7 given up, the new FC 7 is packed to the start of code
    // memory.
    EXPECT_EQ(HeaderOffset(BLOCK_FC, 7), 0x10u);
    EXPECT_EQ(buffer.image().Load(layout::kMovedFlag), 1);
    ExpectAllIntact();
}

TEST_F(CompressionTest, ACodeBlockThatDoesNotFitIntoCodeMemoryStaysInTheHeap) {
    // 4 MB - 0x100 of padding: it alone nearly fills code memory.
    Place(BLOCK_FC, 2, CodeBlock(BLOCK_FC, 2, 4, 0x22));
    // Its total is 72 + 2 + (0x3FFF00 - 74) = 0x3FFF00 bytes.
    Place(BLOCK_FC, 1, BlockBuilder(BLOCK_FC, 1).Body({0x65, 0x00}).Padding(0x3FFF00 - 74).Build());
    Place(BLOCK_DB, 3, DbBuilder(3).Data({1, 2, 3}).Build());
    Place(BLOCK_FB, 4, CodeBlock(BLOCK_FB, 4, 0x100, 0x44));
    ASSERT_EQ(store.RemoveBlock(BLOCK_FC, 2), 0);
    Forget(BLOCK_FC, 2);

    EXPECT_EQ(store.Reorganise(false), 0);
    EXPECT_EQ(HeaderOffset(BLOCK_FC, 1), 0x10u);
    // FB 4 is 72 + 256 = 328 bytes and does not fit into the code memory left.
    EXPECT_EQ(CodeNextFree(), 0x10u + 0x3FFF00);
    // FB 4 did not fit and was packed within the heap after DB 3.
    EXPECT_EQ(HeaderOffset(BLOCK_DB, 3), kHeapStart);
    // DB 3 is 75 bytes (72 + 3), so FB 4 follows it directly.
    EXPECT_EQ(HeaderOffset(BLOCK_FB, 4), kHeapStart + 75);
    ExpectAllIntact();
}

// A header that cannot be a block stops compression before that block
// moves; next-free then lies above every block left.
TEST_F(CompressionTest, ABrokenHeaderStopsCompressionWithMinusThree) {
    struct Case {
        const char* name;
        uint32_t offset;  // into the broken block's header
        std::vector<uint8_t> bytes;
        bool heapFull;  // its length unknown, the block counts as reaching the heap's end
    };
    const Case cases[] = {
        {"signature", 0, {0x70, 0x00}, false},
        {"total 71", 8, {0x00, 0x00, 0x00, 0x47}, false},
        {"total past the heap", 8, {0x7F, 0xFF, 0xFF, 0xFF}, true},
        {"type byte of a DB", 5, {0x0A}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer fresh;
        BlockStore s(MemoryImage(fresh.base(), BuiltinImages()), Options());
        auto place = [&](uint8_t type, uint32_t n, const std::vector<uint8_t>& b) {
            ASSERT_NE(s.InstallBlock(type, n, b), nullptr);
        };
        place(BLOCK_FC, 1, CodeBlock(BLOCK_FC, 1, 6));                       // 78, removed below
        place(BLOCK_DB, 2, DbBuilder(2).Data(std::vector<uint8_t>(8, 2)).Build());  // 80
        place(BLOCK_FC, 3, CodeBlock(BLOCK_FC, 3, 10));                      // 82, broken
        place(BLOCK_DB, 4, DbBuilder(4).Data(std::vector<uint8_t>(4, 4)).Build());  // 76
        ASSERT_EQ(s.RemoveBlock(BLOCK_FC, 1), 0);
        // The broken block is FC 3, after the 78-byte gap left by FC 1 and the 80-byte DB 2.
        const uint32_t broken = kHeapStart + 78 + 80;
        // Corrupts the installed FC 3 in the image, after the store has accepted it.
        std::memcpy(fresh.base() + broken + c.offset, c.bytes.data(), c.bytes.size());

        EXPECT_EQ(s.CompressMemory(false), BlockStore::kCompressBadBlock);
        EXPECT_TRUE(s.Image().AnyFlag(layout::kFlagImageUnusable));
        // DB 2 moved down before the broken block; the rest stayed.
        EXPECT_EQ(s.Image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 2)).header, kHeapStart);
        EXPECT_EQ(s.Image().LoadEntry(MemoryImage::Directory(BLOCK_FC, 3)).header, broken);
        EXPECT_EQ(s.Image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 4)).header, broken + 82);
        const uint32_t next = fresh.image().Load(layout::kHeapNextFree);
        if (c.heapFull) {
            // The total that reaches past the heap is treated as reaching kHeapEnd, so no space is
            // left even for a 4-byte DB.
            EXPECT_EQ(next, kHeapEnd);
            EXPECT_EQ(s.CreateDb(5, 4), BlockStore::kDbHeapFull);
            continue;
        }
        // Next-free is the end of DB 4: broken + 82 + 76.
        EXPECT_EQ(next, broken + 82 + 76);
        // A new block goes above everything left.
        ASSERT_EQ(s.CreateDb(5, 4), 0);
        EXPECT_EQ(s.Image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 5)).header, broken + 82 + 76);
    }
}

TEST_F(CompressionTest, LockedCompressionPausesBetweenBlocks) {
    Semaphore ob1{1, 1}, ob35{1, 1};
    Place(BLOCK_FC, 1, CodeBlock(BLOCK_FC, 1, 2));
    Place(BLOCK_FC, 2, CodeBlock(BLOCK_FC, 2, 2));
    Place(BLOCK_FC, 3, CodeBlock(BLOCK_FC, 3, 2));
    // The gap left by FC 1 means both FC 2 and FC 3 have to move down.
    ASSERT_EQ(store.RemoveBlock(BLOCK_FC, 1), 0);
    Forget(BLOCK_FC, 1);
    const uint32_t before = ticks.NowMs();

    int halts = 0, parses = 0, resumes = 0;
    BlockStoreOptions o = Options();
    o.hooks.haltClock = [&] { ++halts; };
    o.hooks.parseParameters = [&] { ++parses; };
    o.hooks.resumeClock = [&] { ++resumes; };
    // A second store over the same image, carrying counting hooks. The fixture's store is not used
    // in this test.
    BlockStore hooked(MemoryImage(buffer.base(), BuiltinImages()), o);
    ASSERT_TRUE(hooked.EnrolTaskLock(1, ob1));
    ASSERT_TRUE(hooked.EnrolTaskLock(35, ob35));
    EXPECT_EQ(hooked.CompressMemory(true), 0);
    // One pause of 1 ms between the two blocks of the heap pass.
    EXPECT_EQ(ticks.NowMs() - before, 1u);
    EXPECT_EQ(halts, 1);
    EXPECT_EQ(parses, 1);
    EXPECT_EQ(resumes, 1);
    // Both task locks are free again after the locked compression.
    EXPECT_EQ(ob1.Count(), 1);
    EXPECT_EQ(ob35.Count(), 1);
    ExpectAllIntact();
    hooked.WithdrawTaskLock(1);
    hooked.WithdrawTaskLock(35);
}

// --- Totals ---------------------------------------------------------------------

TEST_F(BlockStoreTest, MemoryTotals) {
    ASSERT_NE(Install(CodeBlock(BLOCK_OB, 1, 28), BLOCK_OB, 1), nullptr);     // 100
    ASSERT_NE(Install(CodeBlock(BLOCK_FC, 1, 128), BLOCK_FC, 1), nullptr);    // 200
    ASSERT_NE(Install(DbBuilder(1).Data(std::vector<uint8_t>(228)).Build(), BLOCK_DB, 1), nullptr);  // 300
    ASSERT_NE(Install(BlockBuilder(BLOCK_SDB, 0).Body(std::vector<uint8_t>(8)).Build(), BLOCK_SDB, 0), nullptr);  // 80
    // The shorter FC 1 is rewritten in place, so the heap keeps its 200-byte slot.
    ASSERT_NE(Install(CodeBlock(BLOCK_FC, 1, 100), BLOCK_FC, 1), nullptr);    // 172, in place

    const uint32_t t0 = ticks.NowMs();
    // The code blocks in use are OB 1 (100) and FC 1 (172), 272 bytes in all.
    EXPECT_EQ(store.FreeCodeMemory(), 4194032u);  // 0x400000 - 272
    EXPECT_EQ(ticks.NowMs() - t0, 3u) << "1 ms before each of three directories";
    // The data blocks in use are DB 1 (300) and SDB 0 (80), 380 bytes in all. Two more 1 ms pauses
    // were taken.
    EXPECT_EQ(store.FreeDataMemory(), 8388228u);  // 0x800000 - 380
    EXPECT_EQ(ticks.NowMs() - t0, 5u);
    EXPECT_EQ(store.FreeMemory(), 12582260u);
    // 272 + 380 bytes in use.
    EXPECT_EQ(store.UsedMemory(), 652u);
    // FreeHeap goes by next-free, 100 + 200 + 300 + 80 = 680, so it still counts the 28 bytes FC 1
    // no longer uses.
    EXPECT_EQ(store.FreeHeap(), 8387928u);  // 0x800000 - 680

    struct Case {
        uint32_t nextFree;
        uint32_t freeHeap;
    };
    // A next-free of 0 counts as an empty heap. Any value outside kHeapStart to kHeapEnd, and
    // kHeapEnd itself, count as no space.
    for (const Case c : {Case{0, 0x800000}, Case{kHeapStart, 0x800000}, Case{kHeapEnd, 0}, Case{kHeapEnd + 1, 0},
                         Case{kHeapStart - 1, 0}}) {
        SetHeapNextFree(c.nextFree);
        EXPECT_EQ(store.FreeHeap(), c.freeHeap) << std::hex << c.nextFree;
    }
}

TEST_F(BlockStoreTest, RelocateHasNothingToDo) {
    ASSERT_NE(Install(CodeBlock(BLOCK_OB, 1, 2), BLOCK_OB, 1), nullptr);
    // This region holds the OB, FC, FB and DB entries looked up in the first test.
    const std::vector<uint8_t> before = Bytes(0xC26000, 0x38000);
    EXPECT_EQ(store.Relocate(), 0);
    EXPECT_EQ(Bytes(0xC26000, 0x38000), before);
}

// --- Invariant checker -------------------------------------------------------------

TEST_F(BlockStoreTest, TheInvariantCheckerNamesBreaches) {
    ASSERT_NE(Install(CodeBlock(BLOCK_FC, 1, 2), BLOCK_FC, 1), nullptr);
    // FC 1 is 74 bytes at kHeapStart, and FC 2 follows at kHeapStart + 74.
    ASSERT_NE(Install(CodeBlock(BLOCK_FC, 2, 2), BLOCK_FC, 2), nullptr);
    ASSERT_EQ(store.CheckInvariants(), "");
    const MemoryImage& image = buffer.image();
    struct Case {
        const char* name;
        std::function<void()> breach;
        const char* expected;
    };
    // Each case breaks one rule. A total of 75 makes FC 1 run one byte into FC 2, and a next-free
    // of kHeapStart + 74 lies below FC 2's end.
    const Case cases[] = {
        {"two entries, one block", [&] { image.StoreEntry(MemoryImage::Directory(BLOCK_FC, 3), kHeapStart); },
         "entry 67/3: number"},
        {"overlap", [&] { store_be32(buffer.base() + kHeapStart + 8, 75); }, "entry 67/1 overlaps entry 67/2"},
        {"next-free below a block", [&] { image.Store(layout::kHeapNextFree, kHeapStart + 74); },
         "next-free below the end of entry 67/2"},
        {"signature", [&] { buffer.base()[kHeapStart + 1] = 0; }, "entry 67/1: signature"},
        {"entry into the directories", [&] { store_le32(buffer.base() + 0xC26400 + 8, 0xC26000); },
         "entry 67/1: names no block"},
        {"foreign tag", [&] { store_le32(buffer.base() + 0x400004, 0x80000000u | 5000); },
         "entry 68/0: built-in tag"},
    };
    for (const Case& c : cases) {
        ImageBuffer copy;
        // The whole image is saved before each breach and restored after, so each check sees
        // exactly one breach.
        std::memcpy(copy.base(), buffer.base(), layout::kImageSize);
        c.breach();
        // The checker returns the text of the breach it finds, naming the entry concerned.
        EXPECT_EQ(store.CheckInvariants(), c.expected) << c.name;
        std::memcpy(buffer.base(), copy.base(), layout::kImageSize);
    }
    // The restored image passes again.
    EXPECT_EQ(store.CheckInvariants(), "");
}

}  // namespace
}  // namespace vanrix
