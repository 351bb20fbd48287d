// The serial tasks' job rules: data block shifts per addressing mode, the
// length a job moves per area, and the RK512 headers and pieces.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/blocks/block_store.h"
#include "runtime/connections/serial_jobs.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

using Block = std::array<uint8_t, 8>;

// An address block: area, DB (host order), start and length (big-endian).
Block Address(uint8_t area, uint16_t db, uint16_t start, uint16_t length) {
    // DB 0x1234 gives bytes 0x34 then 0x12; start 0x0102 gives 0x01 then 0x02.
    return {0,
            area,
            static_cast<uint8_t>(db & 0xFF),
            static_cast<uint8_t>(db >> 8),
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start & 0xFF),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length & 0xFF)};
}

// Reads the DB back low byte first, as Address wrote it.
uint16_t DbOf(const Block& b) { return static_cast<uint16_t>(b[2] | b[3] << 8); }

TEST(SerialAddressShift, ModesForDbAndDx) {
    struct Case {
        const char* name;
        SerialAddressing addressing;
        uint8_t area;
        uint16_t db;
        uint16_t shifted;
    };
    // Here area 1 (DB) and 10 (DX) shift: mode 0 adds 10000 and 11000, mode 1 adds the two offsets
    // (5 + 30 = 35, 5 + 40 = 45), modes 2 and 15 leave the number, and 0xF2 acts like 2 for DX.
    // Area 2 never shifts. 60000 + 11000 = 71000 stops at 0xFFFF. Plain 0x10 and 0x00 shift like
    // mode 0; 0x01 does not.
    const Case cases[] = {
        {"mode 0 DB", Rk512Addressing(0x00, 30, 40), 1, 5, 10005},
        {"mode 0 DX", Rk512Addressing(0x00, 30, 40), 10, 5, 11005},
        {"mode 1 DB", Rk512Addressing(0x01, 30, 40), 1, 5, 35},
        {"mode 1 DX", Rk512Addressing(0x01, 30, 40), 10, 5, 45},
        {"mode 2 DB", Rk512Addressing(0x02, 30, 40), 1, 5, 5},
        {"mode 2 DX", Rk512Addressing(0xF2, 30, 40), 10, 5, 5},
        {"mode 15", Rk512Addressing(0x0F, 30, 40), 1, 7, 7},
        {"M is no block", Rk512Addressing(0x00, 30, 40), 2, 5, 5},
        {"past 0xFFFF", Rk512Addressing(0x00, 0, 0), 10, 60000, 0xFFFF},
        {"S5 DB", PlainAddressing(0x10), 1, 5, 10005},
        {"S5 DX", PlainAddressing(0x00), 10, 5, 11005},
        {"S7 DB", PlainAddressing(0x01), 1, 5, 5},
    };
    for (const Case& c : cases) {
        Block b = Address(c.area, c.db, 0, 1);
        ShiftSerialAddress(b, c.addressing);
        EXPECT_EQ(DbOf(b), c.shifted) << c.name;
    }
    // Only the first of each pair sets words.
    EXPECT_TRUE(Rk512Addressing(0x02, 0, 0).words);
    EXPECT_FALSE(Rk512Addressing(0x03, 0, 0).words);
    EXPECT_TRUE(PlainAddressing(0x10).words);
    EXPECT_FALSE(PlainAddressing(0x11).words);
}

class LengthFixture : public ::testing::Test {
protected:
    LengthFixture() : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        // Only DB 5, of 100 bytes, is loaded; DB 6 and DB 10005 are not.
        const std::vector<uint8_t> bytes = DbBuilder(5).Data(std::vector<uint8_t>(100)).Build();
        EXPECT_NE(store.InstallBlock(BLOCK_DB, 5, bytes), nullptr);
        message = JobMessage::Make(16, nullptr);
    }

    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    std::unique_ptr<JobMessage> message;
};

TEST_F(LengthFixture, BytesPerAreaAndAddressing) {
    struct Case {
        const char* name;
        Block block;
        bool words;
        int32_t bytes;
        uint8_t partial;
    };
    // With words set, DB and DX lengths double and C doubles too (8 to 16), while M stays 4.
    // 0xFFFF means up to the area's end, sets partialFlag and is never doubled: DB 100 - 40 = 60,
    // M 16384 - 16000 = 384, P 32768 - 32000 = 768; from the end, or in a block not loaded, it is
    // 0. A fixed length past the block is kept: 90 + 20 > 100 still gives 20. Areas 8 and 0 give 0
    // with no flag.
    const Case cases[] = {
        {"DB bytes", Address(1, 5, 0, 40), false, 40, 0},
        {"DB words", Address(1, 5, 0, 40), true, 80, 0},
        {"DB to the end, bytes", Address(1, 5, 40, 0xFFFF), false, 60, 1},
        {"DB to the end, never doubled", Address(1, 5, 40, 0xFFFF), true, 60, 1},
        {"DB to the end from its end", Address(1, 5, 100, 0xFFFF), false, 0, 1},
        {"DB not loaded to the end", Address(1, 6, 0, 0xFFFF), false, 0, 1},
        {"DB 10005 to the end", Address(1, 10005, 0, 0xFFFF), true, 0, 1},
        {"DX words", Address(10, 5, 0, 3), true, 6, 0},
        {"DB length past the block stays", Address(1, 5, 90, 20), false, 20, 0},
        {"M", Address(2, 0, 10, 4), true, 4, 0},
        {"M to the end", Address(2, 0, 16000, 0xFFFF), true, 384, 1},
        {"I to the end past", Address(3, 0, 16384, 0xFFFF), true, 0, 1},
        {"Q to the end", Address(4, 0, 0, 0xFFFF), true, 16384, 1},
        {"P to the end", Address(5, 0, 32000, 0xFFFF), true, 768, 1},
        {"C", Address(6, 0, 0, 8), true, 16, 0},
        {"T to the end", Address(7, 0, 2000, 0xFFFF), false, 96, 1},
        {"B has no memory", Address(8, 0, 0, 8), true, 0, 0},
        {"area 0", Address(0, 0, 0, 8), true, 0, 0},
    };
    for (const Case& c : cases) {
        // One message serves every case, so partialFlag must be written on each call: a case
        // expecting 0 follows one that set 1.
        message->addressBlock = c.block;
        EXPECT_EQ(SerialJobLength(buffer.image(), *message, c.words), c.bytes) << c.name;
        EXPECT_EQ(message->partialFlag, c.partial) << c.name;
    }
}

TEST(Rk512Telegrams, LettersBothWays) {
    // Indexed by area 0 to 13; areas 0, 12 and 13 give a space.
    const uint8_t letters[] = {' ', 'D', 'M', 'E', 'A', 'P', 'Z', 'T', 'B', 'S', 'X', 'Q', ' ', ' '};
    for (uint8_t area = 0; area < sizeof letters; ++area) EXPECT_EQ(Rk512Letter(area), letters[area]) << int(area);
    // Rk512Area undoes the letter for 1 to 11 only; a lowercase letter or a space gives 0.
    for (uint8_t area = 1; area <= 11; ++area) EXPECT_EQ(Rk512Area(letters[area]), area) << int(area);
    EXPECT_EQ(Rk512Area('d'), 0);
    EXPECT_EQ(Rk512Area(' '), 0);
}

TEST(Rk512Telegrams, CommandHeaders) {
    using Header = std::array<uint8_t, 10>;
    // Two zeros, a command letter, the area letter, the DB's low byte (0x1234 gives 0x34), the
    // start's low byte (0x0102 gives 0x02), the length big-endian (300 is 0x01 0x2C), then 0xFF
    // 0xFF. With false DB gives 'A' and DX 'O'; with true DX and M give 'E'.
    EXPECT_EQ(Rk512CommandHeader(Address(1, 0x1234, 0x0102, 300), false),
              (Header{0, 0, 'A', 'D', 0x34, 0x02, 0x01, 0x2C, 0xFF, 0xFF}));
    EXPECT_EQ(Rk512CommandHeader(Address(10, 7, 4, 2), false), (Header{0, 0, 'O', 'X', 7, 4, 0, 2, 0xFF, 0xFF}));
    EXPECT_EQ(Rk512CommandHeader(Address(10, 7, 4, 2), true), (Header{0, 0, 'E', 'X', 7, 4, 0, 2, 0xFF, 0xFF}));
    EXPECT_EQ(Rk512CommandHeader(Address(2, 0, 20, 1), true), (Header{0, 0, 'E', 'M', 0, 20, 0, 1, 0xFF, 0xFF}));
}

TEST(Rk512Telegrams, PartnerHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> telegram;
        bool read;
        bool continuation;
        uint8_t area;
        uint16_t length;
        int32_t header;
    };
    // A leading 0 reads a 10-byte command header, 0xFF a 4-byte continuation whose length is 0;
    // fewer bytes or another first byte read nothing. 'B' still gives its area 8 and the unknown
    // 'W' gives 0, yet both are read.
    const Case cases[] = {
        {"SEND into DB", {0, 0, 'A', 'D', 9, 2, 0, 3, 20, 3, 1, 2, 3}, true, false, 1, 3, 10},
        {"FETCH from M", {0, 0, 'E', 'M', 0, 2, 0, 4, 0xFF, 0xFF}, true, false, 2, 4, 10},
        {"continuation", {0xFF, 0, 'A', 'D', 7}, true, true, 1, 0, 4},
        {"letter without area", {0, 0, 'A', 'B', 0, 0, 0, 8, 0xFF, 0xFF}, true, false, 8, 8, 10},
        {"unknown letter", {0, 0, 'A', 'W', 0, 0, 0, 8, 0xFF, 0xFF}, true, false, 0, 8, 10},
        {"reaction", {0, 0, 0, 0}, false, false, 0, 0, 0},
        {"truncated command", {0, 0, 'A', 'D', 9, 2, 0}, false, false, 0, 0, 0},
        {"three bytes", {0xFF, 0, 'A'}, false, false, 0, 0, 0},
        {"wrong first byte", {0x01, 0, 'A', 'D', 9, 2, 0, 3, 0xFF, 0xFF}, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<Rk512Command> r = ReadRk512Command(c.telegram);
        ASSERT_EQ(r.has_value(), c.read) << c.name;
        if (!r) continue;
        EXPECT_EQ(r->continuation, c.continuation) << c.name;
        EXPECT_EQ(r->area, c.area) << c.name;
        EXPECT_EQ(r->length, c.length) << c.name;
        EXPECT_EQ(r->header, c.header) << c.name;
    }
    // Bytes 8 and 9 other than 0xFF 0xFF come back as the flag byte and bit.
    const std::optional<Rk512Command> flag = ReadRk512Command(std::vector<uint8_t>{0, 0, 'A', 'D', 9, 2, 0, 3, 20, 3});
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->db, 9);
    EXPECT_EQ(flag->start, 2);
    EXPECT_EQ(flag->flagByte, 20);
    EXPECT_EQ(flag->flagBit, 3);
}

TEST(Rk512Telegrams, PiecesOfASend) {
    // Pieces of 128 with the rest last; 0 still gives one piece of 0, and 10000 = 78 × 128 + 16
    // gives 79.
    EXPECT_EQ(Rk512Pieces(300), (std::vector<int32_t>{128, 128, 44}));
    EXPECT_EQ(Rk512Pieces(128), (std::vector<int32_t>{128}));
    EXPECT_EQ(Rk512Pieces(129), (std::vector<int32_t>{128, 1}));
    EXPECT_EQ(Rk512Pieces(0), (std::vector<int32_t>{0}));
    EXPECT_EQ(Rk512Pieces(10000).size(), 79u);
}

}  // namespace
}  // namespace vanrix::testing
