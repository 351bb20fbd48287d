/*
 * Checks the built-in SFC and SFB block images, and their registration, against a table written
 * out by hand. The first test walks BuiltinImages() in step with kExpected and checks each image's
 * 38-byte header, its zero-filled following section and its 36-byte trailer of eight-byte text
 * fields. RegistrationTest builds a BlockStore over a test ImageBuffer, with the built-in images
 * and three one-count semaphores as its locks. Its tests register the header sets, then read the
 * result back through directory lookups and through the raw directory bytes. Registration must
 * fill exactly the 68 built-in slots, leave heap next-free at zero, and give the same bytes when
 * it is repeated.
 */
#include "runtime/blocks/builtin_blocks.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::ImageBuffer;

// One row per built-in, in the order BuiltinImages() returns them: block type and number, the
// trailer's family and name texts, header byte 2, the image's total length, the interface and
// following section lengths, and the trailer's version byte.
struct Expected {
    uint8_t type;
    uint16_t number;
    const char* family;
    const char* name;
    uint8_t attribute;
    uint16_t total;
    uint16_t interface;
    uint16_t following;
    uint8_t version;
};

// Short aliases keep each table row on one line; they also pick the SFC-only and SFB-only cases in
// the checks below.
constexpr uint8_t C = BLOCK_SFC;
constexpr uint8_t B = BLOCK_SFB;

// The registered blocks with their lengths and versions, written out.
const Expected kExpected[] = {
    {C, 0, "CLK_FUNC", "SET_CLK", 0x01, 90, 12, 4, 0x01},   {C, 1, "CLK_FUNC", "READ_CLK", 0x01, 90, 12, 4, 0x01},
    {C, 2, "CLK_FUNC", "SET_RTM", 0x01, 92, 14, 4, 0x01},   {C, 3, "CLK_FUNC", "CTRL_RTM", 0x01, 92, 14, 4, 0x01},
    {C, 4, "CLK_FUNC", "READ_RTM", 0x01, 94, 16, 4, 0x01},  {C, 5, "IO_FUNCT", "GADR_LGC", 0x01, 104, 24, 6, 0x01},
    {C, 6, "IO_FUNCT", "RD_SINFO", 0x01, 126, 48, 4, 0x01}, {C, 12, "DP", "D_ACT_DP", 0x01, 96, 18, 4, 0x00},
    {C, 14, "DP", "DPRD_DAT", 0x01, 92, 14, 4, 0x10},       {C, 15, "DP", "DPWR_DAT", 0x01, 94, 14, 6, 0x10},
    {C, 17, "PMC_FUNC", "ALARM_SQ", 0x01, 96, 18, 4, 0x01}, {C, 18, "PMC_FUNC", "ALARM_S", 0x01, 96, 18, 4, 0x01},
    {C, 20, "MOVE", "BLKMOVE", 0x01, 92, 14, 4, 0x01},      {C, 21, "MOVE", "FILL", 0x01, 92, 14, 4, 0x01},
    {C, 22, "DB_FUNCT", "CREAT_DB", 0x01, 96, 18, 4, 0x10}, {C, 23, "DB_FUNCT", "DEL_DB", 0x01, 92, 12, 6, 0x10},
    {C, 24, "DB_FUNCT", "TEST_DB", 0x01, 96, 16, 6, 0x10},  {C, 25, "PGM_CNTL", "COMPRESS", 0x01, 86, 8, 4, 0x10},
    {C, 26, "IO_FUNCT", "UPDAT_PI", 0x01, 94, 14, 6, 0x01}, {C, 27, "IO_FUNCT", "UPDAT_PO", 0x01, 94, 14, 6, 0x01},
    {C, 36, "DIAGNSTC", "MSK_FLT", 0x01, 96, 18, 4, 0x10},  {C, 37, "DIAGNSTC", "DMSK_FLT", 0x01, 96, 18, 4, 0x10},
    {C, 38, "DIAGNSTC", "READ_ERR", 0x01, 96, 18, 4, 0x10}, {C, 39, "IRT_FUNC", "DIS_IRT", 0x01, 92, 14, 4, 0x01},
    {C, 40, "IRT_FUNC", "EN_IRT", 0x01, 92, 14, 4, 0x01},   {C, 41, "IRT_FUNC", "DIS_AIRT", 0x01, 88, 10, 4, 0x01},
    {C, 42, "IRT_FUNC", "EN_AIRT", 0x01, 88, 10, 4, 0x01},  {C, 43, "PGM_CNTL", "RE_TRIGR", 0x01, 86, 8, 4, 0x10},
    {C, 46, "PGM_CNTL", "STP", 0x01, 86, 8, 4, 0x10},       {C, 47, "PGM_CNTL", "WAIT", 0x01, 88, 10, 4, 0x10},
    {C, 51, "DIAGNSTC", "RDSYSST", 0x01, 104, 26, 4, 0x00}, {C, 52, "DIAGNSTC", "WR_USMSG", 0x01, 96, 18, 4, 0x01},
    {C, 58, "IO_FUNCT", "WR_REC", 0x01, 100, 22, 4, 0x00},  {C, 59, "IO_FUNCT", "RD_REC", 0x01, 100, 22, 4, 0x01},
    {C, 64, "CLK_FUNC", "TIME_TCK", 0x01, 88, 10, 4, 0x00}, {C, 72, "COM_FUNC", "I_GET", 0x01, 106, 28, 4, 0x10},
    {C, 73, "COM_FUNC", "I_PUT", 0x01, 106, 28, 4, 0x10},   {C, 74, "COM_FUNC", "I_ABORT", 0x01, 106, 28, 4, 0x10},
    {C, 79, "BIT_LOGC", "SET", 0x01, 92, 14, 4, 0x10},      {C, 80, "BIT_LOGC", "RSET", 0x01, 92, 14, 4, 0x10},
    {C, 81, "MOVE", "UBLKMOV", 0x01, 92, 14, 4, 0x00},      {C, 200, "S5XS7", "KG2REAL", 0x00, 94, 14, 6, 0x10},
    {C, 201, "S5XS7", "REAL2KG", 0x00, 94, 14, 6, 0x10},    {C, 202, "MOVE", "BLKSWAP", 0x00, 94, 14, 6, 0x10},
    {C, 244, "HTB_FUNC", "SR", 0x01, 100, 20, 6, 0x11},     {C, 246, "HTB_FUNC", "RW", 0x01, 102, 22, 6, 0x11},
    {C, 247, "HTB_FUNC", "CONTROL", 0x01, 96, 16, 6, 0x10}, {C, 248, "HTB_FUNC", "RESET", 0x01, 94, 14, 6, 0x10},
    {C, 249, "HTB_FUNC", "SYNCHRON", 0x01, 94, 14, 6, 0x10}, {C, 252, "SYS_FUNC", "XCODE", 0x00, 92, 14, 4, 0x10},
    {B, 0, "IEC_TC", "CTU", 0x01, 98, 20, 4, 0x10},         {B, 1, "IEC_TC", "CTD", 0x01, 98, 20, 4, 0x10},
    {B, 2, "IEC_TC", "CTUD", 0x01, 106, 28, 4, 0x10},       {B, 3, "IEC_TC", "TP", 0x01, 100, 22, 4, 0x10},
    {B, 4, "IEC_TC", "TON", 0x01, 100, 22, 4, 0x10},        {B, 5, "IEC_TC", "TOF", 0x01, 100, 22, 4, 0x10},
    {B, 8, "COM_FUNC", "USEND", 0x00, 108, 30, 4, 0x10},    {B, 9, "COM_FUNC", "URCV", 0x00, 108, 30, 4, 0x10},
    {B, 12, "COM_FUNC", "BSEND", 0x00, 106, 28, 4, 0x10},   {B, 13, "COM_FUNC", "BRCV", 0x00, 104, 26, 4, 0x10},
    {B, 14, "COM_FUNC", "GET", 0x00, 114, 36, 4, 0x10},     {B, 15, "COM_FUNC", "PUT", 0x00, 114, 36, 4, 0x10},
    {B, 16, "COM_FUNC", "PRINT", 0x00, 110, 32, 4, 0x00},   {B, 19, "COM_FUNC", "START", 0x00, 104, 26, 4, 0x00},
    {B, 20, "COM_FUNC", "STOP", 0x00, 102, 24, 4, 0x00},    {B, 21, "COM_FUNC", "RESUME", 0x00, 104, 26, 4, 0x00},
    {B, 22, "COM_FUNC", "STATUS", 0x00, 104, 26, 4, 0x00},  {B, 33, "COM_FUNC", "ALARM", 0x00, 130, 52, 4, 0x00},
};

// Reads one eight-byte text field and drops trailing NULs only, so "STP" padded with five zeros
// compares equal to "STP". When all eight bytes are zero, find_last_not_of returns npos, and npos
// + 1 wraps to 0, so the whole string is erased and the result is empty.
std::string Text8(const uint8_t* p) {
    std::string s(reinterpret_cast<const char*>(p), 8);
    s.erase(s.find_last_not_of('\0') + 1);
    return s;
}

TEST(BuiltinBlocks, EveryImageFieldByField) {
    // The table, the images and the specs must have the same count, because the loop indexes
    // BuiltinImages() with the table's index: 50 SFC rows followed by 18 SFB rows.
    ASSERT_EQ(std::size(kExpected), 68u);
    ASSERT_EQ(BuiltinImages().size(), 68u);
    ASSERT_EQ(BuiltinSpecs().size(), 68u);
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        const Expected& x = kExpected[i];
        const std::span<const uint8_t> b = BuiltinImages()[i];
        SCOPED_TRACE((x.type == C ? "SFC " : "SFB ") + std::to_string(x.number));
        ASSERT_EQ(b.size(), x.total);
        // Every image is a 74-byte frame (38 header bytes plus 36 trailer bytes) around its two
        // variable sections. For example, STP: 74 + 8 + 4 = 86.
        ASSERT_EQ(x.total, 74 + x.interface + x.following);
        const uint8_t* h = b.data();
        EXPECT_EQ(h[0], 0x70);
        EXPECT_EQ(h[1], 0x70);
        EXPECT_EQ(h[2], x.attribute);
        // Byte 3 is 0x09 for every image except SFC 249, which carries 0x01.
        EXPECT_EQ(h[3], (x.type == C && x.number == 249) ? 0x01 : 0x09);
        EXPECT_EQ(h[4], 0x01);
        EXPECT_EQ(h[5], x.type == C ? 0x0D : 0x0F);
        // The block number and total length are stored big-endian. Bytes 12 to 15 must be zero.
        EXPECT_EQ(load_be16(h + 6), x.number);
        EXPECT_EQ(load_be32(h + 8), x.total);
        EXPECT_EQ(load_be32(h + 12), 0u);
        // Compares bytes 16 to 21 with bytes 22 to 27, so the two six-byte stamps must match
        // exactly.
        EXPECT_TRUE(std::equal(h + 16, h + 22, h + 22)) << "code and interface stamps equal";
        EXPECT_NE(load_be16(h + 20), 0) << "a real date";
        // The header records both section lengths (the interface length at 28, the following
        // length at 30); these must agree with the table and with the total length checked above.
        EXPECT_EQ(load_be16(h + 28), x.interface);
        EXPECT_EQ(load_be16(h + 30), x.following);
        EXPECT_EQ(load_be16(h + 32), 0);
        EXPECT_EQ(load_be16(h + 34), 2);
        EXPECT_EQ(h[36], 0x65);
        EXPECT_EQ(h[37], 0x00);
        // The interface section starts right after the 38-byte header, and the following section
        // comes after it.
        const uint8_t* following = h + 38 + x.interface;
        // Only a six-byte following section starts with 0x01; a four-byte one is all zeros.
        EXPECT_EQ(following[0], x.following == 6 ? 0x01 : 0x00);
        for (int k = 1; k < x.following; ++k) EXPECT_EQ(following[k], 0);
        const uint8_t* trailer = following + x.following;
        // Asserted before any trailer read, so that the 36 bytes read below stay inside the span
        // even if the section lengths disagree.
        ASSERT_EQ(trailer + 36, h + x.total);
        EXPECT_EQ(Text8(trailer), "QOXIT");
        EXPECT_EQ(Text8(trailer + 8), x.family);
        EXPECT_EQ(Text8(trailer + 16), x.name);
        EXPECT_EQ(trailer[24], x.version);
        // Only SFC 24, 26 and 27 carry the two nonzero trailer bytes, 0xCA at 26 and 0x31 at 27.
        // In every other image, bytes 25 to 35 are zero.
        const bool marked = x.type == C && (x.number == 24 || x.number == 26 || x.number == 27);
        for (int k = 25; k < 36; ++k) {
            const uint8_t want = marked && k == 26 ? 0xCA : marked && k == 27 ? 0x31 : 0x00;
            EXPECT_EQ(trailer[k], want) << "trailer byte " << k;
        }
    }
}

// Fixture that gives each test a fresh store over its own image buffer. The three semaphores start
// at a count of one, so no lock is held when a test begins.
class RegistrationTest : public ::testing::Test {
protected:
    ImageBuffer buffer;
    // Members are built in declaration order, so buffer and the semaphores exist before store's
    // initializer takes buffer.base() and the semaphores' addresses through Options().
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1};
    BlockStore store{MemoryImage(buffer.base(), BuiltinImages()), Options()};

private:
    BlockStoreOptions Options() {
        BlockStoreOptions o;
        o.locks = {&directory, &tick, &data};
        return o;
    }
};

TEST_F(RegistrationTest, EveryBuiltinEntersItsDirectoryByTag) {
    RegisterAllHeaderSets(store);
    int sfcs = 0, sfbs = 0;
    // Scans every SFC slot (0 to 255) and every SFB slot (0 to 127). Each bool from IsLoaded adds
    // 0 or 1, so the counts must match the table exactly.
    for (uint32_t n = 0; n < 256; ++n) sfcs += store.Image().IsLoaded(store.LookupBlock(BLOCK_SFC, n));
    for (uint32_t n = 0; n < 128; ++n) sfbs += store.Image().IsLoaded(store.LookupBlock(BLOCK_SFB, n));
    EXPECT_EQ(sfcs, 50);
    EXPECT_EQ(sfbs, 18);

    const auto stp = store.Image().Block(store.LookupBlock(BLOCK_SFC, 46));
    ASSERT_TRUE(stp);
    EXPECT_EQ(stp->bytes.size(), 86u);
    EXPECT_EQ(stp->body.size(), 2u);
    // The trailer is the last 36 bytes: for STP it starts at 86 - 36 = 50.
    const uint8_t* trailer = stp->bytes.data() + 86 - 36;
    EXPECT_EQ(Text8(trailer + 8), "PGM_CNTL");
    EXPECT_EQ(Text8(trailer + 16), "STP");
    EXPECT_EQ(stp->offset, 0u) << "a built-in block lies outside the image";
    // SFC 45 has no table row, so its slot must stay empty. SFB 33 is the highest SFB number in
    // the table.
    EXPECT_FALSE(store.Image().IsLoaded(store.LookupBlock(BLOCK_SFC, 45)));
    EXPECT_TRUE(store.Image().IsLoaded(store.LookupBlock(BLOCK_SFC, 244)));
    EXPECT_TRUE(store.Image().IsLoaded(store.LookupBlock(BLOCK_SFB, 33)));
    EXPECT_EQ(store.CheckInvariants(), "");
    // Nothing of the image outside the two directories changed.
    const std::span<uint8_t> heapNext = buffer.image().Bytes(layout::kHeapNextFree.region());
    // Heap next-free is read as a little-endian word; it stays 0, so registration took nothing
    // from the heap.
    EXPECT_EQ(load_le32(heapNext.data()), 0u);
}

TEST_F(RegistrationTest, RegistrationIsIdempotentAndRepairsTheDirectories) {
    SfcHeaderSet sfc;
    SfbHeaderSet sfb;
    sfc.Register(store);
    sfb.Register(store);
    // The two directories together, starting at 0x400004: 256 SFC entries of 8 bytes (2048 bytes),
    // then 128 SFB entries of 8 bytes (1024 bytes), 3072 in all.
    const std::span<uint8_t> dirs = buffer.image().Bytes(0x400004, 3072);
    // A copy of the directories after the first registration, used both for the repeat check and
    // to tell which slots are built-ins.
    const std::vector<uint8_t> once(dirs.begin(), dirs.end());

    sfc.Register(store);
    sfb.Register(store);
    EXPECT_TRUE(std::equal(dirs.begin(), dirs.end(), once.begin()));

    // A damaged SFC directory and a cleared SFB directory (an image load)
    // come back; the slots of no built-in still read as not loaded.
    std::fill(dirs.begin(), dirs.begin() + 2048, 0xFF);
    std::fill(dirs.begin() + 2048, dirs.end(), 0x00);
    RegisterAllHeaderSets(store);
    int loaded = 0;
    for (uint8_t type : {BLOCK_SFC, BLOCK_SFB}) {
        for (uint32_t n = 0; n < (type == BLOCK_SFC ? 256u : 128u); ++n) {
            const EntryRef e = MemoryImage::Directory(type, n);
            // Turns the entry's image offset into an index into the snapshot. For example, SFB 0
            // lies at 0x400004 + 2048, so its index is 2048.
            const size_t at = e.offset - 0x400004;
            // A slot counts as built-in when its first little-endian word was nonzero after the
            // first registration.
            const bool builtin = load_le32(&once[at]) != 0;
            EXPECT_EQ(store.Image().IsLoaded(e), builtin) << int(type) << "/" << n;
            // Each built-in entry must come back with the same eight bytes it had before the
            // directories were damaged.
            if (builtin) { EXPECT_TRUE(std::equal(once.begin() + at, once.begin() + at + 8, dirs.begin() + at)); }
            loaded += builtin;
        }
    }
    // 50 SFC plus 18 SFB; no other slot may be loaded after the repair.
    EXPECT_EQ(loaded, 68);
}

}  // namespace
}  // namespace vanrix
