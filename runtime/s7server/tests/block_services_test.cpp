// Download, upload, block lists and information, program invocation and
// stop, through the engine. Validation rows are one-field corruptions of a
// data block laid out as the block store creates one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/image/diag_writer.h"
#include "runtime/s7server/tests/db_fixture.h"
#include "runtime/s7server/tests/service_rig.h"

namespace vanrix::testing {
namespace {

// Pads the decimal form of value with leading zeros to width characters. For example, Digits(200,
// 6) gives the text "000200", the fixed-width form that the download request uses for its lengths.
Bytes Digits(uint32_t value, int width) {
    std::string s = std::to_string(value);
    s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return Text(s);
}

// The parameter carries the name behind its length byte, then the load length and the MC7 length
// as six ASCII digits each. For kDb5Name that makes a parameter of 9 + 9 + 2 + 6 + 6 = 32 bytes,
// which the cut request further down shortens.
Bytes RequestDownloadJob(uint16_t reference, const Bytes& name, uint32_t loadLength, uint32_t mc7Length) {
    return Job(reference, Concat({{0x1A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   static_cast<uint8_t>(name.size())},
                                  name,
                                  {0x0D, 0x31},
                                  Digits(loadLength, 6),
                                  Digits(mc7Length, 6)}));
}
// The tool's answer to a 0x1B job: one piece, `more` set while more follow.
Bytes Piece(uint16_t reference, bool more, const Bytes& bytes) {
    // The data is the piece's length as a big-endian word, then 0x00 0xFB, then the bytes. After
    // the 12-byte ack-data header and the two parameter bytes, that length word sits at bytes 14
    // and 15.
    return AckData(reference, {0x1B, static_cast<uint8_t>(more ? 1 : 0)},
                   Concat({Be16(static_cast<uint16_t>(bytes.size())), {0x00, 0xFB}, bytes}));
}
// A 0x1B or 0x1C job of the engine for "_0A00005P", reference low byte first.
Bytes DownloadJob(uint8_t function, uint16_t error, uint8_t referenceLow = 0x01) {
    // The header declares an 18-byte parameter (0x12): function, a zero, the error word, four
    // zeros, name length 9 and the nine name bytes. Adding the 10-byte job header gives a 28-byte
    // job.
    return Concat({{0x32, 0x01, 0x00, 0x00, referenceLow, 0x00, 0x00, 0x12, 0x00, 0x00, function, 0x00},
                   Be16(error),
                   {0x00, 0x00, 0x00, 0x00, 0x09},
                   Text("_0A00005P")});
}
// A copy of the n bytes of b that start at from; from + n must not run past b's end.
Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// DB 5 in the download name form; the tests below vary its type pair, its five digits and its last
// letter.
const Bytes kDb5Name = Text("_0A00005P");

// Each test gets a fresh ServiceRig, so the counters, the transfer record and the store all start
// over.
class Blocks : public ::testing::Test {
protected:
    // True once DB 5's directory slot in the image holds a block, which a download reaches only
    // after its last piece passes.
    bool Db5Loaded() { return rig.image().IsLoaded(MemoryImage::Directory(BLOCK_DB, 5)); }
    // Requests DB 5 and sends `image` in pieces of `piece` bytes; the answer
    // to the last piece.
    Bytes DownloadDb5(const Bytes& image, uint32_t loadLength, size_t piece) {
        // The engine raises the counter before it uses it. Starting from 0, its 0x1B job therefore
        // carries reference 1, which matches DownloadJob's default low byte and the pieces'
        // reference 0x0001.
        rig.engine().Counters().jobReference = 0;
        const Bytes ack = rig.Ask(RequestDownloadJob(0x0100, kDb5Name, loadLength, 108));
        // A 13-byte acknowledgement: the echoed reference 0x0100, a one-byte parameter holding
        // 0x1A and an error word of zero.
        EXPECT_EQ(ack, (Bytes{0x32, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x1A}));
        EXPECT_EQ(rig.Next(), DownloadJob(0x1B, 0));
        Bytes last;
        // A 200-byte image sent in pieces of 80 goes out as 80, 80 and 40 bytes. The more flag is
        // set on the first two only, because only there is at + n below the image's size.
        for (size_t at = 0; at < image.size(); at += piece) {
            const size_t n = std::min(piece, image.size() - at);
            last = rig.Ask(Piece(0x0001, at + n < image.size(), Slice(image, at, n)));
        }
        return last;
    }
    ServiceRig rig;
};

// DB 5 with 108 data bytes is 200 bytes in all. The store then holds bytes 36 to 143, the data
// behind the 36-byte header.
TEST_F(Blocks, DownloadOfThreePiecesInstallsOnlyAtTheEnd) {
    const Bytes db = DbFixture(5, 108);
    ASSERT_EQ(db.size(), 200u);
    ASSERT_EQ(rig.Ask(RequestDownloadJob(0x0100, kDb5Name, 200, 108)).size(), 13u);
    // The 0x1B job leaves right behind the answer.
    EXPECT_EQ(rig.Next(), DownloadJob(0x1B, 0));
    // Each piece with more set is answered by the engine's next 0x1B job, so no piece before the
    // last installs anything.
    EXPECT_EQ(rig.Ask(Piece(1, true, Slice(db, 0, 80))), DownloadJob(0x1B, 0));
    EXPECT_EQ(rig.Ask(Piece(1, true, Slice(db, 80, 80))), DownloadJob(0x1B, 0));
    EXPECT_FALSE(Db5Loaded());
    // The last piece is answered by a 0x1C job whose error word of 0 reports the install.
    EXPECT_EQ(rig.Ask(Piece(1, false, Slice(db, 160, 40))), DownloadJob(0x1C, 0x0000));
    ASSERT_TRUE(Db5Loaded());
    EXPECT_EQ(Bytes(rig.DbData(5).begin(), rig.DbData(5).end()), Slice(db, 36, 108));
    // The tool's acknowledgement gets no answer; a later piece neither.
    EXPECT_TRUE(rig.Ask(AckData(1, {0x1C})).empty());
    EXPECT_TRUE(rig.Ask(Piece(1, false, Slice(db, 0, 10))).empty());
}

TEST_F(Blocks, RequestsRefusedBeforeTheRecordChanges) {
    // Every refusal is an ack-data answer echoing reference 7, with no parameter and error D2 10.
    const Bytes refused{0x32, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0xD2, 0x10};
    // Names of system blocks and blocks past their directory's end, texts that are no block name,
    // an eight-character name, a wrong last letter, a non-digit and a wrong first pair.
    const char* names[] = {"_0800128P", "_0D00001P", "_0F00000P", "_0A08192P", "_0B04096P", "_0G00001P",
                           "F_PROGRAM", "",          "_0A0005P",  "_0A00005A", "_0A0000XP", "_1A00005P"};
    for (const char* name : names)
        EXPECT_EQ(rig.Ask(RequestDownloadJob(7, Text(name), 200, 108)), refused) << name;
    // A refused request must neither open a transfer nor queue a 0x1B job.
    EXPECT_EQ(rig.engine().Transfer().mode, TransferMode::kIdle);
    EXPECT_EQ(rig.Queued(), 0);
    // OB 127, FC 8191 and SDB 4095 are inside their directories.
    for (const char* name : {"_0800127P", "_0C08191P", "_0B04095P", "_0E00000P"}) {
        // Each accepted name gets the 13-byte acknowledgement, and its queued 0x1B job is 10 + 18
        // = 28 bytes. This shows that the last number of each directory is accepted.
        EXPECT_EQ(rig.Ask(RequestDownloadJob(7, Text(name), 200, 108)).size(), 13u) << name;
        EXPECT_EQ(rig.Next().size(), 28u) << name;
    }
    // A parameter cut before the lengths.
    Bytes cut = RequestDownloadJob(7, kDb5Name, 200, 108);
    cut.resize(cut.size() - 6);
    // Dropping the six MC7-length digits shrinks the parameter from 32 to 26 bytes. Writing 26
    // into the parameter-length word at byte 6 keeps the frame consistent, so only the missing
    // field can cause the refusal.
    store_be16(&cut[6], 26);
    EXPECT_EQ(rig.Ask(cut), refused);
}

TEST_F(Blocks, TooLittleMemoryIsRefusedWith6D20) {
    // Two blocks whose headers claim nearly the whole heap leave 64 KiB of
    // data memory and no code memory.
    ASSERT_NE(rig.store().InstallBlock(BLOCK_FC, 1, BlockBuilder(BLOCK_FC, 1).Body({0x65, 0x00}).Build()), nullptr);
    rig.InstallDb(1, {0});
    for (uint8_t type : {BLOCK_FC, BLOCK_DB}) {
        const auto view = rig.image().WritableBlock(MemoryImage::Directory(type, 1));
        ASSERT_TRUE(view);
        store_be32(view->header.data() + layout::kHdrTotalLength, 0x7F0000);
    }
    // Both headers claim 0x7F0000 bytes, which leaves 0x10000 = 65536 bytes free.
    ASSERT_EQ(rig.store().FreeMemory(), 0x10000u);
    // A load length of 65537 is one byte over the free memory, so it is refused with 6D 20 and one
    // log line, while 65536 below passes.
    EXPECT_EQ(rig.Ask(RequestDownloadJob(7, kDb5Name, 65537, 100)),
              (Bytes{0x32, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x6D, 0x20}));
    EXPECT_EQ(rig.engine().Transfer().mode, TransferMode::kIdle);
    EXPECT_EQ(rig.TakeLog(), std::vector<std::string>{
                                 "S7 server: download DB 5 from an unknown peer: refused (not enough free memory)"});
    EXPECT_EQ(rig.Ask(RequestDownloadJob(7, kDb5Name, 65536, 100)).size(), 13u);
}

// The engine's job carries its reference low byte first. From 65534 the next job carries 0xFFFF,
// and the counter then skips 0 and goes on with 1 and 2.
TEST_F(Blocks, JobReferenceRunsFromOneAndWraps) {
    rig.engine().Counters().jobReference = 65534;
    rig.Ask(RequestDownloadJob(7, kDb5Name, 200, 108));
    EXPECT_EQ(Slice(rig.Next(), 4, 2), (Bytes{0xFF, 0xFF}));
    rig.Ask(RequestDownloadJob(7, kDb5Name, 200, 108));
    EXPECT_EQ(Slice(rig.Next(), 4, 2), (Bytes{0x01, 0x00}));
    rig.Ask(RequestDownloadJob(7, kDb5Name, 200, 108));
    EXPECT_EQ(Slice(rig.Next(), 4, 2), (Bytes{0x02, 0x00}));
}

TEST_F(Blocks, ImagesThatDoNotMatchTheRequestAreNotInstalled) {
    struct Row {
        const char* what;
        size_t at;  // byte of the DB fixture changed
        uint8_t value;
    };
    // Each row changes one byte of a good DB 5, such as byte 11, the low byte of the total length,
    // from 0xC8 (200) to 0xC9.
    const Row rows[] = {
        {"type byte of an FC", 5, 0x0C},
        {"number 6", 7, 0x06},
        {"total length 201", 11, 0xC9},
        {"signature", 0, 0x71},  // the store's own check refuses it
        {"body length past the block", 34, 0x01},
    };
    for (const Row& row : rows) {
        Bytes db = DbFixture(5, 108);
        db[row.at] = row.value;
        // Every image here ends its download with a 0x1C job carrying error 0x8301, installs
        // nothing and returns the transfer record to idle.
        EXPECT_EQ(DownloadDb5(db, 200, 80), DownloadJob(0x1C, 0x8301)) << row.what;
        EXPECT_FALSE(Db5Loaded()) << row.what;
        EXPECT_EQ(rig.engine().Transfer().mode, TransferMode::kIdle) << row.what;
    }
}

TEST_F(Blocks, RefusedBlocksLeaveTheOldOneOfTheirNumber) {
    const Bytes old = DbFixture(5, 108);
    // The first download must succeed, so that the old data bytes and the heap's next-free mark
    // exist to compare against.
    ASSERT_EQ(DownloadDb5(old, 200, 80), DownloadJob(0x1C, 0x0000));
    const uint32_t nextFree = rig.image().Load(layout::kHeapNextFree);
    struct Row {
        const char* what;
        size_t at;  // byte of the DB fixture changed
        uint8_t value;
    };
    // Each breaks one rule that the store's own install would let pass.
    const Row rows[] = {
        {"interface claims 109 data bytes", 36 + 108 + 15, 109},
        {"interface length 19, following part 1", 29, 19},
        {"interface length 18: two bytes beyond the parts", 29, 18},
    };
    for (const Row& row : rows) {
        Bytes db = old;
        db[row.at] = row.value;
        // The row for interface length 19 also sets byte 31 to 1, the following part's length that
        // the row's name gives.
        if (row.value == 19) db[31] = 1;
        EXPECT_EQ(DownloadDb5(db, 200, 80), DownloadJob(0x1C, 0x8301)) << row.what;
        EXPECT_EQ(Bytes(rig.DbData(5).begin(), rig.DbData(5).end()), Slice(old, 36, 108)) << row.what;
        // An unchanged next-free mark shows that the refused image got no heap space.
        EXPECT_EQ(rig.image().Load(layout::kHeapNextFree), nextFree) << row.what;
    }
    // DB 0 passes the request's name check and is refused at the end.
    rig.engine().Counters().jobReference = 0;
    const Bytes db0 = DbFixture(0, 108);
    ASSERT_EQ(rig.Ask(RequestDownloadJob(7, Text("_0A00000P"), 200, 108)).size(), 13u);
    rig.Next();
    // Bytes 10 to 13 of the engine's job are function 0x1C, a zero and the error word 0x8301.
    EXPECT_EQ(Slice(rig.Ask(Piece(1, false, db0)), 10, 4), (Bytes{0x1C, 0x00, 0x83, 0x01}));
    EXPECT_FALSE(rig.image().IsLoaded(MemoryImage::Directory(BLOCK_DB, 0)));
}

TEST_F(Blocks, PiecesPastWhatArrivedOrThePromisedLengthEndTheDownload) {
    const Bytes db = DbFixture(5, 108);
    // A last piece that leaves bytes missing.
    EXPECT_EQ(DownloadDb5(Slice(db, 0, 160), 200, 80), DownloadJob(0x1C, 0x8301));
    // A piece that would carry the download past its load length.
    EXPECT_EQ(DownloadDb5(Concat({db, {0x00}}), 200, 201), DownloadJob(0x1C, 0x8301));
    // A piece length above the bytes that came.
    rig.engine().Counters().jobReference = 0;
    ASSERT_EQ(rig.Ask(RequestDownloadJob(7, kDb5Name, 200, 108)).size(), 13u);
    rig.Next();
    Bytes lying = Piece(1, true, Slice(db, 0, 80));
    // The length word claims 81 bytes while only 80 follow.
    store_be16(&lying[14], 81);
    EXPECT_EQ(rig.Ask(lying), DownloadJob(0x1C, 0x8301));
    EXPECT_FALSE(Db5Loaded());
    // A cancel (a connection's end) returns the record to idle.
    ASSERT_EQ(rig.Ask(RequestDownloadJob(7, kDb5Name, 200, 108)).size(), 13u);
    rig.Next();
    // The test ends the connection's jobs; a later piece then gets no answer and installs nothing.
    rig.engine().CancelJobs(255, 0);
    EXPECT_TRUE(rig.Ask(Piece(1, false, db)).empty());
    EXPECT_FALSE(Db5Loaded());
}

TEST_F(Blocks, UploadHandsOutASnapshotInPieces) {
    // With Setup(240) each upload answer carries at most 240 - 18 = 222 block bytes. The 1234-byte
    // DB therefore takes five full pieces and a last one of 124 (5 × 222 + 124 = 1234).
    rig.Setup(240);
    const Bytes db = DbFixture(5, 1142);
    ASSERT_EQ(db.size(), 1234u);
    ASSERT_NE(rig.store().InstallBlock(BLOCK_DB, 5, db), nullptr);
    const Bytes start = Job(0x0300, Concat({{0x1D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x09}, Text("_0A00005A")}));
    // The start answer gives the block's length as seven digits, "0001234".
    EXPECT_EQ(rig.Ask(start), Concat({{0x32, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x1D,
                                       0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x07},
                                      Text("0001234")}));
    // Removed meanwhile: the snapshot is still uploaded whole.
    ASSERT_EQ(rig.store().RemoveBlock(BLOCK_DB, 5), 0);
    Bytes uploaded;
    for (int piece = 0; piece < 6; ++piece) {
        const Bytes a = rig.Ask(Job(0x0301, {0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}));
        const size_t n = piece < 5 ? 222 : 124;
        ASSERT_EQ(a.size(), 18 + n);
        // Bytes 6 to 13 are parameter length 2, data length n + 4, a zero error word, function
        // 0x1E and the more flag, which is 1 on all pieces but the last.
        EXPECT_EQ(Slice(a, 6, 8), Concat({{0x00, 0x02}, Be16(static_cast<uint16_t>(n + 4)), {0x00, 0x00, 0x1E,
                                                                                              piece < 5 ? uint8_t{1} : uint8_t{0}}}));
        // The data opens with the piece length and 0x00 0xFB.
        EXPECT_EQ(Slice(a, 14, 4), Concat({Be16(static_cast<uint16_t>(n)), {0x00, 0xFB}}));
        uploaded.insert(uploaded.end(), a.begin() + 18, a.end());
    }
    EXPECT_EQ(uploaded, db);
    EXPECT_EQ(rig.Ask(Job(0x0302, {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07})),
              (Bytes{0x32, 0x03, 0x00, 0x00, 0x03, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x1F}));
}

TEST_F(Blocks, UploadRefusals) {
    // An upload job with no started upload is answered with error D2 09 and the parameter 0x1E
    // 0x00.
    const Bytes noUpload{0x32, 0x03, 0x00, 0x00, 0x00, 0x09, 0x00, 0x02, 0x00, 0x00, 0xD2, 0x09, 0x1E, 0x00};
    EXPECT_EQ(rig.Ask(Job(9, {0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07})), noUpload);
    const Bytes refused{0x32, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0xD2, 0x09};
    auto start = [](const char* name) {
        return Job(9, Concat({{0x1D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x09}, Text(name)}));
    };
    EXPECT_EQ(rig.Ask(start("_0A00005A")), refused);
    // A header whose total length is below header plus trailer.
    rig.InstallDb(6, {});
    const auto view = rig.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, 6));
    ASSERT_TRUE(view);
    // 71 is one below the 36-byte header plus the 36-byte trailer that the block information
    // shows.
    store_be32(view->header.data() + layout::kHdrTotalLength, 71);
    EXPECT_EQ(rig.Ask(start("_0A00006A")), refused);
    // The refused start leaves no upload open.
    EXPECT_EQ(rig.Ask(Job(9, {0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07})), noUpload);
    // One whose total length runs past the heap.
    store_be32(view->header.data() + layout::kHdrTotalLength, 0x00800001);
    EXPECT_EQ(rig.Ask(start("_0A00006A")), refused);
    // Block information refuses the same oversized block, with 0xD2 at byte 20.
    EXPECT_EQ(rig.Ask(UserData(9, 0x03, 0x03, 0x00, Concat({{0x30, 0x41}, Text("00006")}))).at(20), 0xD2);
}

TEST_F(Blocks, ListsCountAndNameTheLoadedBlocks) {
    rig.InstallDb(1, {0});
    rig.InstallDb(2, {0});
    ASSERT_NE(rig.store().InstallBlock(BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body({0x65, 0x00}).Build()), nullptr);
    const Bytes a = rig.Ask(UserData(0x0444, 0x03, 0x01, 0x00, {}, 0x0A));
    // Type-and-count pairs: OB 1 and DB 2 follow the installs above, and the 0x46 count of 18
    // matches the SFB list returned further down.
    EXPECT_EQ(a, Concat({{0x32, 0x07, 0x00, 0x00, 0x04, 0x44, 0x00, 0x0C, 0x00, 0x20, 0x00, 0x01, 0x12, 0x08, 0x12,
                          0x83, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x09, 0x00, 0x1C},
                         {0x30, 0x38, 0x00, 0x01, 0x30, 0x45, 0x00, 0x00, 0x30, 0x43, 0x00, 0x00, 0x30, 0x41, 0x00,
                          0x02, 0x30, 0x42, 0x00, 0x00, 0x30, 0x44, 0x00, 0x32, 0x30, 0x46, 0x00, 0x12}}));
    // The sequence runs 1..255 and wraps to 1.
    rig.engine().Counters().blockList = 254;
    EXPECT_EQ(rig.Ask(UserData(1, 0x03, 0x01, 0x00, {}, 0x0A)).at(17), 255);
    EXPECT_EQ(rig.Ask(UserData(1, 0x03, 0x01, 0x00, {}, 0x0A)).at(17), 1);
}

TEST_F(Blocks, ListOfOneTypeOverSeveralAnswers) {
    rig.Setup(240);
    // Each answer holds 53 four-byte records, because 26 + 53 × 4 = 238 fits in 240 and 54 records
    // would need 242. Eighteen full answers carry 954 DBs, and the nineteenth carries the
    // remaining 46.
    for (uint16_t n = 1; n <= 1000; ++n) ASSERT_EQ(rig.store().CreateDb(n, 2), 0);
    std::vector<int> perAnswer;
    uint32_t expect = 1;
    // The first request carries sequence 0 and each follow-up carries 1, until byte 19 of an
    // answer is zero.
    for (uint8_t sequence = 0;; sequence = 1) {
        const Bytes a = rig.Ask(UserData(2, 0x03, 0x02, sequence, {0x30, 0x41}));
        ASSERT_GE(a.size(), 26u);
        EXPECT_EQ(Slice(a, 10, 9), (Bytes{0x00, 0x01, 0x12, 0x08, 0x12, 0x83, 0x02, 0x01, 0x01}));
        const size_t records = (a.size() - 26) / 4;
        for (size_t r = 0; r < records; ++r)
            EXPECT_EQ(Slice(a, 26 + 4 * r, 4), Concat({Be16(static_cast<uint16_t>(expect++)), {0x12, 0x07}}));
        perAnswer.push_back(static_cast<int>(records));
        if (a.at(19) == 0) break;
        ASSERT_LT(perAnswer.size(), 30u);
    }
    EXPECT_EQ(expect, 1001u);
    EXPECT_EQ(perAnswer.size(), 19u);
    EXPECT_EQ(perAnswer.front(), 53);
    EXPECT_EQ(perAnswer.back(), 1000 - 18 * 53);
    // SFB 'F' over the built-ins; an unknown type lists nothing.
    const Bytes sfb = rig.Ask(UserData(3, 0x03, 0x02, 0x00, {0x30, 0x46}));
    EXPECT_EQ(sfb.size(), 26u + 18 * 4);
    EXPECT_EQ(sfb.at(19), 0);
    // An unknown type letter gets a bare 26-byte answer with no records.
    EXPECT_EQ(rig.Ask(UserData(4, 0x03, 0x02, 0x00, {0x30, 0x5A})).size(), 26u);
}

TEST_F(Blocks, BlockInformationIsHeaderAndTrailer) {
    const Bytes db = DbFixture(5, 108);
    ASSERT_NE(rig.store().InstallBlock(BLOCK_DB, 5, db), nullptr);
    const Bytes a = rig.Ask(UserData(0x55, 0x03, 0x03, 0x00, Concat({{0x30, 0x41}, Text("00005")})));
    // 104 = 32 + 36 + 36: the block's 36-byte header, then its 36-byte trailer, which is bytes 164
    // to 199 of the 200-byte image.
    ASSERT_EQ(a.size(), 104u);
    EXPECT_EQ(Slice(a, 6, 4), (Bytes{0x00, 0x0C, 0x00, 0x52}));
    EXPECT_EQ(Slice(a, 15, 7), (Bytes{0x83, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Slice(a, 22, 10), (Bytes{0xFF, 0x09, 0x00, 0x4E, 0x01, 0x00, 0x00, 0x4A, 0x12, 0x00}));
    EXPECT_EQ(Slice(a, 32, 36), Slice(db, 0, 36));
    EXPECT_EQ(Slice(a, 68, 36), Slice(db, 164, 36));
    // SFB 0 comes from the built-in table.
    const Bytes sfb = rig.Ask(UserData(0x56, 0x03, 0x03, 0x00, Concat({{0x30, 0x46}, Text("00000")})));
    ASSERT_EQ(sfb.size(), 104u);
    EXPECT_EQ(sfb.at(32 + 5), 0x0F);
    // Missing, a name that is no name, and a lying total length.
    const Bytes missing{0x32, 0x07, 0x00, 0x00, 0x00, 0x57, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x12,
                        0x08, 0x12, 0x83, 0x03, 0x03, 0x00, 0x00, 0xD2, 0x09, 0x0A, 0x00, 0x00, 0x00};
    EXPECT_EQ(rig.Ask(UserData(0x57, 0x03, 0x03, 0x00, Concat({{0x30, 0x41}, Text("00006")}))), missing);
    Bytes bad = missing;
    bad[5] = 0x58;
    bad[17] = 0x04;
    // A number with four digits gets the same answer, apart from the reference and byte 17.
    EXPECT_EQ(rig.Ask(UserData(0x58, 0x03, 0x03, 0x00, Concat({{0x30, 0x41}, Text("0000")}))), bad);
    const auto view = rig.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, 5));
    // A total length below header plus trailer is refused here too.
    store_be32(view->header.data() + layout::kHdrTotalLength, 71);
    EXPECT_EQ(rig.Ask(UserData(0x59, 0x03, 0x03, 0x00, Concat({{0x30, 0x41}, Text("00005")}))).at(20), 0xD2);
}

// A PI job: parameter block and service name.
Bytes Pi(uint16_t reference, const Bytes& block, const std::string& service, uint8_t blockHigh = 0) {
    // The block length is a big-endian word of blockHigh and the size, so blockHigh 1 claims more
    // than 255 bytes.
    return Job(reference, Concat({{0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFD, blockHigh,
                                   static_cast<uint8_t>(block.size())},
                                  block,
                                  {static_cast<uint8_t>(service.size())},
                                  Text(service)}));
}
Bytes PiAnswer(uint16_t reference, uint8_t errorClass, uint8_t errorCode) {
    // An ack-data answer with a one-byte parameter 0x28 and the given error class and code.
    return Concat({{0x32, 0x03, 0x00, 0x00}, Be16(reference), {0x00, 0x01, 0x00, 0x00, errorClass, errorCode, 0x28}});
}
// A count word of 1, the type pair 0x30 0x41, five digits and a last letter.
const Bytes kDeleteDb5{0x00, 0x01, 0x30, 0x41, '0', '0', '0', '0', '5', 'B'};

TEST_F(Blocks, ProgramInvocation) {
    rig.InstallDb(5, {1});
    rig.image().StoreStateWord(STATE_RUN);
    struct Row {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    const Row rows[] = {
        {"delete DB 5", Pi(1, kDeleteDb5, "_DELE"), PiAnswer(1, 0, 0)},
        {"delete DB 5 again", Pi(2, kDeleteDb5, "_DELE"), PiAnswer(2, 0, 0)},
        {"delete SFC 1", Pi(3, {0x00, 0x01, 0x30, 0x44, '0', '0', '0', '0', '1', 'B'}, "_DELE"), PiAnswer(3, 0xD2, 0x00)},
        {"delete OB 128", Pi(4, {0x00, 0x01, 0x30, 0x38, '0', '0', '1', '2', '8', 'B'}, "_DELE"),
         PiAnswer(4, 0xD2, 0x00)},
        {"delete, block too short", Pi(5, {0x00, 0x01, 0x30, 0x41, '0'}, "_DELE"), PiAnswer(5, 0xD2, 0x00)},
        {"insert of the deleted DB 5", Pi(6, {0x00, 0x01, 0x30, 0x41, '0', '0', '0', '0', '5', 'B'}, "_INSE"),
         PiAnswer(6, 0xD2, 0x09)},
        {"compress", Pi(7, {}, "_GARB"), PiAnswer(7, 0, 0)},
        {"compress with a block", Pi(8, {'X'}, "_GARB"), PiAnswer(8, 0xD4, 0x05)},
        {"unknown service", Pi(9, {}, "_ABCD"), PiAnswer(9, 0xD4, 0x05)},
        {"block length above 255", Pi(10, {}, "_ABCD", 1), PiAnswer(10, 0xD4, 0x05)},
        {"warm restart, block length above 255", Pi(16, {}, "P_PROGRAM", 1), PiAnswer(16, 0xD4, 0x05)},
        {"save with another block", Pi(11, {'E', 'X'}, "_MODU"), PiAnswer(11, 0xD4, 0x05)},
    };
    // Deleting a DB that is not loaded still succeeds. System blocks, OB 128 and a short block are
    // refused with D2 00. Malformed or unknown services are refused with D4 05.
    for (const Row& row : rows) EXPECT_EQ(rig.Ask(row.request), row.answer) << row.what;
    EXPECT_FALSE(rig.image().IsLoaded(MemoryImage::Directory(BLOCK_DB, 5)));
    // No row changed the CPU state.
    EXPECT_EQ(rig.image().LoadStateWord(), uint32_t{STATE_RUN});

    // A name running past the parameter.
    Bytes cut = Pi(12, {}, "P_PROGRAM");
    // The parameter length drops by 3 and three bytes go, so the name's length byte still claims 9
    // bytes while only 6 remain.
    store_be16(&cut[6], static_cast<uint16_t>(load_be16(&cut[6]) - 3));
    cut.resize(cut.size() - 3);
    EXPECT_EQ(rig.Ask(cut), PiAnswer(12, 0xD4, 0x05));
    EXPECT_EQ(rig.image().LoadStateWord(), uint32_t{STATE_RUN});

    // A "C " block requests a cold start, an empty block a warm start, and an "X " block is
    // refused.
    EXPECT_EQ(rig.Ask(Pi(13, Text("C "), "P_PROGRAM")), PiAnswer(13, 0, 0));
    EXPECT_EQ(rig.image().LoadStateWord(), uint32_t{STATE_STARTUP_COLD});
    EXPECT_EQ(rig.Ask(Pi(14, {}, "P_PROGRAM")), PiAnswer(14, 0, 0));
    EXPECT_EQ(rig.image().LoadStateWord(), uint32_t{STATE_STARTUP_WARM});
    EXPECT_EQ(rig.Ask(Pi(15, Text("X "), "P_PROGRAM")), PiAnswer(15, 0xD4, 0x05));
}

TEST_F(Blocks, InsertConfirmsOnlyWhatTheStoreHolds) {
    // The insert form puts the count bytes 0x01 0x00 before the names.
    auto insert = [](uint16_t reference, const Bytes& names) { return Pi(reference, Concat({{0x01, 0x00}, names}), "_INSE"); };
    const Bytes db5 = Text("0A00005P"), db6 = Text("0A00006P");
    const Bytes good = DbFixture(5, 108);
    Bytes bad = good;
    // Bytes 36 + 108 + 15 on hold the interface's data-byte count, raised here to 109.
    bad[36 + 108 + 15] = 109;  // the interface claims one byte more

    ASSERT_EQ(DownloadDb5(good, 200, 80), DownloadJob(0x1C, 0x0000));
    EXPECT_EQ(rig.Ask(insert(1, db5)), PiAnswer(1, 0, 0));
    EXPECT_EQ(rig.Ask(insert(2, db6)), PiAnswer(2, 0xD2, 0x09)) << "never downloaded";
    EXPECT_EQ(rig.Ask(insert(3, Concat({db5, db6}))), PiAnswer(3, 0xD2, 0x09)) << "one of two missing";
    // A refused replacement: the old DB 5 stays loaded, yet the insert of
    // what this connection downloaded is refused.
    ASSERT_EQ(DownloadDb5(bad, 200, 80), DownloadJob(0x1C, 0x8301));
    ASSERT_TRUE(Db5Loaded());
    // The refused replacement leaves the old DB 5 loaded, yet the insert is refused, and refused
    // again when asked a second time.
    EXPECT_EQ(rig.Ask(insert(4, db5)), PiAnswer(4, 0xD2, 0x09));
    EXPECT_EQ(rig.Ask(insert(5, db5)), PiAnswer(5, 0xD2, 0x09)) << "asked again";
    ASSERT_EQ(DownloadDb5(good, 200, 80), DownloadJob(0x1C, 0x0000));
    // A good download makes the insert succeed again.
    EXPECT_EQ(rig.Ask(insert(6, db5)), PiAnswer(6, 0, 0));
    // Parameter blocks that name no block in the insert's form.
    struct Row {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    const Row rows[] = {
        {"no count bytes", Pi(7, db5, "_INSE"), PiAnswer(7, 0xD4, 0x05)},
        {"empty", Pi(8, {}, "_INSE"), PiAnswer(8, 0xD4, 0x05)},
        {"name cut short", insert(9, Text("0A0000")), PiAnswer(9, 0xD4, 0x05)},
        {"not a digit", insert(10, Text("0A0000XP")), PiAnswer(10, 0xD4, 0x05)},
        {"unknown type", insert(11, Text("0Z00005P")), PiAnswer(11, 0xD4, 0x05)},
    };
    for (const Row& row : rows) EXPECT_EQ(rig.Ask(row.request), row.answer) << row.what;
}

TEST_F(Blocks, EveryChangeOfAPeerIsOneLogLine) {
    rig.engine().SetPeer("127.0.0.1:51234");
    rig.image().StoreStateWord(STATE_RUN);
    const Bytes db = DbFixture(5, 108);
    Bytes bad = db;
    // Clearing byte 0 removes the block header mark.
    bad[0] = 0x00;
    DownloadDb5(db, 200, 80);
    DownloadDb5(bad, 200, 80);
    rig.Ask(RequestDownloadJob(7, Text("_0D00001P"), 200, 108));
    rig.Ask(Pi(1, kDeleteDb5, "_DELE"));
    rig.Ask(Pi(2, kDeleteDb5, "_DELE"));
    rig.Ask(Pi(3, {}, "_GARB"));
    rig.Ask(Pi(4, Text("EP"), "_MODU"));
    rig.Ask(Job(5, Concat({{0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09}, Text("P_PROGRAM")})));
    rig.Ask(Pi(6, {}, "P_PROGRAM"));
    rig.Ask(Pi(7, Text("C "), "P_PROGRAM"));
    rig.Ask(Pi(8, {0x01, 0x00, 0x30, 0x41, '0', '0', '0', '0', '5', 'P'}, "_INSE"));  // a question, no change
    // One line per change, in the order the requests came; the insert adds none.
    EXPECT_EQ(rig.TakeLog(), (std::vector<std::string>{
                                 "S7 server: download DB 5 from 127.0.0.1:51234: stored",
                                 "S7 server: download DB 5 from 127.0.0.1:51234: refused (no block header mark)",
                                 "S7 server: download SFC 1 from 127.0.0.1:51234: refused (not a block a tool may download)",
                                 "S7 server: delete DB 5 from 127.0.0.1:51234: deleted",
                                 "S7 server: delete DB 5 from 127.0.0.1:51234: was not loaded",
                                 "S7 server: compression from 127.0.0.1:51234: done",
                                 "S7 server: image save from 127.0.0.1:51234: saved",
                                 "S7 server: stop from 127.0.0.1:51234: requested",
                                 "S7 server: warm restart from 127.0.0.1:51234: requested",
                                 "S7 server: cold restart from 127.0.0.1:51234: requested",
                             }));
}

TEST_F(Blocks, ACompressionThatCannotMoveABlockIsRefused) {
    rig.InstallDb(5, {1, 2});
    rig.InstallDb(6, {3, 4});
    // DB 5 loses its header mark: its length cannot be trusted, so nothing moves.
    rig.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, 5))->header[0] = 0x00;
    EXPECT_EQ(rig.Ask(Pi(1, {}, "_GARB")), PiAnswer(1, 0xD4, 0x05));
    EXPECT_EQ(rig.TakeLog(), (std::vector<std::string>{
                                 "S7 server: compression from an unknown peer: failed, a block could not be moved"}));
}

TEST_F(Blocks, SaveTheImage) {
    rig.InstallDb(5, {0x42});
    EXPECT_EQ(rig.Ask(Pi(1, Text("EP"), "_MODU")), PiAnswer(1, 0, 0));
    // The saved image file is 12976128 bytes.
    EXPECT_EQ(std::filesystem::file_size(rig.dir() / "IMAGE@ST.S7D"), 12976128u);
    // A save that cannot replace the file fails and keeps what was there.
    std::filesystem::remove(rig.dir() / "IMAGE@ST.S7D");
    // A directory under the file's name keeps the save from replacing it; the answer is D4 05 and
    // the directory still stands.
    std::filesystem::create_directory(rig.dir() / "IMAGE@ST.S7D");
    EXPECT_EQ(rig.Ask(Pi(2, Text("EP"), "_MODU")), PiAnswer(2, 0xD4, 0x05));
    EXPECT_TRUE(std::filesystem::is_directory(rig.dir() / "IMAGE@ST.S7D"));
}

TEST_F(Blocks, StopOnPrefixesOfProgram) {
    auto stop = [](uint16_t reference, const Bytes& name) {
        return Job(reference,
                   Concat({{0x29, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(name.size())}, name}));
    };
    const Bytes answer{0x32, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x29};
    // Counts and reads the diagnostic entries in the rig's image.
    DiagWriter diag(rig.image());
    struct Row {
        const char* what;
        Bytes name;
        bool stops;
    };
    const Row rows[] = {
        {"P_PROGRAM", Text("P_PROGRAM"), true}, {"P_PRO", Text("P_PRO"), true},
        {"empty", {}, true},                    {"X", Text("X"), false},
        {"P_PROGRAMX", Text("P_PROGRAMX"), false},
    };
    for (const Row& row : rows) {
        rig.image().StoreStateWord(STATE_RUN);
        const uint32_t before = diag.GetCount();
        // The answer is the same whether or not the name stops the CPU.
        EXPECT_EQ(rig.Ask(stop(1, row.name)), answer) << row.what;
        EXPECT_EQ(rig.image().LoadStateWord(), uint32_t(row.stops ? STATE_STOP : STATE_RUN)) << row.what;
        EXPECT_EQ(diag.GetCount(), before + (row.stops ? 1 : 0)) << row.what;
        if (row.stops) {
            Bytes entry(20);
            ASSERT_EQ(diag.ReadEntries(entry, 0, 1), 1u);
            // The stop's entry opens with 0x43 0x04.
            EXPECT_EQ(Slice(entry, 0, 2), (Bytes{0x43, 0x04})) << row.what;
        }
    }
    // A name running past the parameter changes nothing.
    rig.image().StoreStateWord(STATE_RUN);
    Bytes cut = stop(2, Text("P_PROGRAM"));
    store_be16(&cut[6], 10);
    // The 10-byte header plus 7 parameter bytes plus 3 name bytes is 20 bytes, while the name's
    // length byte still says 9. The answer still carries 0x29, and the CPU keeps running.
    cut.resize(20);
    EXPECT_EQ(rig.Ask(cut).at(12), 0x29);
    EXPECT_EQ(rig.image().LoadStateWord(), uint32_t{STATE_RUN});
}

}  // namespace
}  // namespace vanrix::testing
