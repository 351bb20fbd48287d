// The admission check of downloaded blocks: one row per rule, each a block
// that breaks exactly that rule, and the limits that still pass.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/blocks/block_admission.h"
#include "runtime/image/memory_layout.h"
#include "testing/block_builder.h"

namespace vanrix::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// An OB 1 of two instructions: L MW 10, BE.
BlockBuilder Ob1() { return BlockBuilder(BLOCK_OB, 1).Body({0x38, 0x0A, 0x65, 0x00}).LocalDataSize(20); }

// A DB with the interface the store writes for the DBs it creates, claiming
// `claimed` data bytes.
BlockBuilder Db(uint16_t number, Bytes data, uint16_t claimed) {
    // This copies the created-DB interface and patches bytes 1–2 with the number in little-endian
    // and bytes 14–15 with the claimed size in big-endian. For example, 60,000 (0xEA60) puts 0xEA
    // in byte 14 and 0x60 in byte 15.
    Bytes interface(kCreatedDbInterface.begin(), kCreatedDbInterface.end());
    interface[1] = static_cast<uint8_t>(number);
    interface[2] = static_cast<uint8_t>(number >> 8);
    interface[14] = static_cast<uint8_t>(claimed >> 8);
    interface[15] = static_cast<uint8_t>(claimed);
    BlockBuilder b(BLOCK_DB, number);
    // The attribute bytes are applied first. The data goes in as the body, and the patched
    // interface follows.
    b.Attributes(0x00, 0x01, 0x08).Body(std::move(data)).Interface(interface);
    return b;
}

// This truncates the block and rewrites bytes 8–11 as a big-endian length equal to the cut size.
// Only the shortness is then wrong, so the verdict is kTooShort rather than kTotalLength. For
// example, a cut to 50 writes 00 00 00 32.
Bytes Cut(Bytes b, size_t length) {
    b.resize(length);
    b[8] = 0;
    b[9] = 0;
    b[10] = static_cast<uint8_t>(length >> 8);
    b[11] = static_cast<uint8_t>(length);
    return b;
}

// The type and number are given as the download named them, so they can disagree with the block's
// own header bytes. Such disagreement is what the kTypeByte and kNumber rows rely on.
struct Row {
    const char* what;
    uint8_t type;  // as the download named it
    uint32_t number;
    Bytes bytes;
    BlockVerdict verdict;
};

TEST(BlockAdmission, EachRuleRefusesItsBlock) {
    // An Ob1 build is 76 bytes: the 72-byte minimum plus the 4 body bytes. That is why 75 and 77
    // are the two total-length rows and 71 is the short one.
    const Row rows[] = {
        {"50 bytes, the trailer cut off", BLOCK_OB, 1, Cut(Ob1().Build(), 50), BlockVerdict::kTooShort},
        {"71 bytes", BLOCK_OB, 1, Cut(Ob1().Build(), 71), BlockVerdict::kTooShort},
        {"no bytes", BLOCK_OB, 1, {}, BlockVerdict::kTooShort},
        {"header mark 00 00", BLOCK_OB, 1, Ob1().Signature(0x00, 0x00).Build(), BlockVerdict::kHeaderMark},
        {"header mark 70 71", BLOCK_OB, 1, Ob1().Signature(0x70, 0x71).Build(), BlockVerdict::kHeaderMark},
        {"an FC's type byte for OB 1", BLOCK_OB, 1, Ob1().TypeByte(0x0C).Build(), BlockVerdict::kTypeByte},
        {"an SFC asked for", BLOCK_SFC, 1, BlockBuilder(BLOCK_SFC, 1).Body({0x65, 0x00}).Build(),
         BlockVerdict::kTypeByte},
        {"header number 2 for OB 1", BLOCK_OB, 1, Ob1().Number(2).Build(), BlockVerdict::kNumber},
        {"OB 0", BLOCK_OB, 0, Ob1().Number(0).Build(), BlockVerdict::kNumber},
        {"DB 0", BLOCK_DB, 0, Db(0, {1, 2}, 2).Build(), BlockVerdict::kNumber},
        {"OB 128", BLOCK_OB, 128, Ob1().Number(128).Build(), BlockVerdict::kNumber},
        {"total one above the bytes", BLOCK_OB, 1, Ob1().TotalLength(77).Build(), BlockVerdict::kTotalLength},
        {"total one below the bytes", BLOCK_OB, 1, Ob1().TotalLength(75).Build(), BlockVerdict::kTotalLength},
        {"two bytes after the trailer", BLOCK_OB, 1, Ob1().Padding(2).Build(), BlockVerdict::kPartLengths},
        {"interface length 0xFFFF", BLOCK_OB, 1, Ob1().InterfaceLength(0xFFFF).Build(), BlockVerdict::kPartLengths},
        {"code length past the block", BLOCK_OB, 1, Ob1().BodyLength(6).Build(), BlockVerdict::kPartLengths},
        {"following part past the block", BLOCK_OB, 1, Ob1().FollowingLength(2).Build(),
         BlockVerdict::kPartLengths},
        {"code length 3", BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body({0x65, 0x00, 0x00}).Build(),
         BlockVerdict::kOddCode},
        {"interface length 3", BLOCK_FC, 4, BlockBuilder(BLOCK_FC, 4).Interface({1, 2, 3}).Build(),
         BlockVerdict::kOddInterface},
        {"DB interface claims 60,000 bytes, carries 10", BLOCK_DB, 7, Db(7, Bytes(10, 0xAA), 60000).Build(),
         BlockVerdict::kDbInterfaceClaim},
        {"DB interface claims 9 bytes, carries 10", BLOCK_DB, 7, Db(7, Bytes(10, 0xAA), 9).Build(),
         BlockVerdict::kDbInterfaceClaim},
        {"OB 1 asks for 65,535 bytes of local data", BLOCK_OB, 1, Ob1().LocalDataSize(65535).Build(),
         BlockVerdict::kLocalData},
        {"FB 2 asks for 16,385 bytes of local data", BLOCK_FB, 2, BlockBuilder(BLOCK_FB, 2).LocalDataSize(16385).Build(),
         BlockVerdict::kLocalData},
    };
    // Streaming row.what names the failing row in the test output.
    for (const Row& row : rows)
        EXPECT_EQ(AdmitDownloadedBlock(row.type, row.number, row.bytes), row.verdict) << row.what;
}

// Each row sits at the passing side of a limit that a refusing row above crosses. OB 127 passes
// where 128 fails, local data of 16,384 passes where 16,385 fails, and an odd DB data length
// passes where an odd code length does not.
TEST(BlockAdmission, LimitsThatPass) {
    const Row rows[] = {
        {"OB 1", BLOCK_OB, 1, Ob1().Build(), BlockVerdict::kAdmitted},
        {"72 bytes, no code", BLOCK_FC, 0, BlockBuilder(BLOCK_FC, 0).Build(), BlockVerdict::kAdmitted},
        {"OB 127", BLOCK_OB, 127, Ob1().Number(127).Build(), BlockVerdict::kAdmitted},
        {"local data 16,384", BLOCK_FB, 2, BlockBuilder(BLOCK_FB, 2).LocalDataSize(16384).Build(),
         BlockVerdict::kAdmitted},
        {"a DB's odd data length", BLOCK_DB, 3, Db(3, {1, 2, 3}, 3).Build(), BlockVerdict::kAdmitted},
        {"a DB without interface", BLOCK_DB, 3, DbBuilder(3).Data({1, 2, 3, 4}).Build(), BlockVerdict::kAdmitted},
        {"a DB with an interface of another form", BLOCK_DB, 3,
         DbBuilder(3).Data({1, 2}).Interface({0x05, 0x03, 0x00, 0x02}).Build(), BlockVerdict::kAdmitted},
        {"a DB's write protection in byte 33", BLOCK_DB, 4, Db(4, {9, 9}, 2).WriteProtected(true).Build(),
         BlockVerdict::kAdmitted},
        {"SDB 0", BLOCK_SDB, 0, BlockBuilder(BLOCK_SDB, 0).Body({9}).Build(), BlockVerdict::kAdmitted},
        {"every part present", BLOCK_FB, 9,
         BlockBuilder(BLOCK_FB, 9).Body({0x65, 0x00}).Interface({1, 2, 3, 4}).Following({5, 6, 7}).Build(),
         BlockVerdict::kAdmitted},
    };
    // This uses the same check as the refusing rows, so each row here must be admitted.
    for (const Row& row : rows)
        EXPECT_EQ(AdmitDownloadedBlock(row.type, row.number, row.bytes), row.verdict) << row.what;
}

}  // namespace
}  // namespace vanrix::testing
