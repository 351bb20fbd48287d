// Job messages: the length rule per area with its boundaries, and a grown
// message keeping its header and home.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/blocks/block_store.h"
#include "runtime/connections/job_message.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

// Checks ClampLength, which reads a job's eight-byte address block, returns how many bytes that
// area allows and sets the message's partial flag, against a table of areas and edge offsets. It
// also checks that JobMessage::Grown carries the header, address block and mailboxes into a
// larger, zeroed buffer. The fixture installs DB 5 with 100 data bytes and DB 8191 with 10, so the
// DB rows have known ends. The boundary rows pin down the fixed sizes of the other areas.
class ClampFixture : public ::testing::Test {
protected:
    ClampFixture() : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        for (auto [number, length] : {std::pair<uint16_t, size_t>{5, 100}, {8191, 10}}) {
            const std::vector<uint8_t> bytes = DbBuilder(number).Data(std::vector<uint8_t>(length)).Build();
            // A null result would leave that DB absent and turn the DB rows below into
            // missing-block cases, so it is checked here.
            EXPECT_NE(store.InstallBlock(BLOCK_DB, number, bytes), nullptr);
        }
    }

    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
};

TEST_F(ClampFixture, LengthRulePerArea) {
    struct Case {
        const char* name;
        uint8_t area;
        uint16_t db;
        uint16_t start;
        uint16_t length;
        int32_t bytes;
        uint8_t partial;
    };
    // Length 0xFFFF asks for everything from start to the area's end, and it is the only length
    // that sets partial to 1; e.g. DB 5 from 40 gives 100 - 40 = 60. Counter and timer rows count
    // two bytes per element: C from 2040 with 8 elements gives 16 bytes, T from 2000 to the end
    // gives 96, so both areas end at element 2048.
    const Case cases[] = {
        {"DB 5 whole", 1, 5, 0, 100, 100, 0},
        {"DB 5 one past", 1, 5, 1, 100, 0, 0},
        {"DB 5 to the end", 1, 5, 40, 0xFFFF, 60, 1},
        {"DB 5 to the end from its end", 1, 5, 100, 0xFFFF, 0, 1},
        {"DB 5 length 0", 1, 5, 100, 0, 0, 0},
        {"DX 5 as DB 5", 10, 5, 0, 50, 50, 0},
        {"missing DB 6", 1, 6, 0, 1, 0, 0},
        {"DB 8191", 1, 8191, 0, 10, 10, 0},
        {"DB 8192", 1, 8192, 0, 1, 0, 0},
        {"M last byte", 2, 0, 16383, 1, 1, 0},
        {"M past", 2, 0, 16383, 2, 0, 0},
        {"M to the end", 2, 0, 16000, 0xFFFF, 384, 1},
        {"I start 16384 to the end", 3, 0, 16384, 0xFFFF, 0, 1},
        {"Q whole", 4, 0, 0, 16384, 16384, 0},
        {"P whole", 5, 0, 0, 32768, 32768, 0},
        {"P past", 5, 0, 32767, 2, 0, 0},
        {"C 2040 length 8", 6, 0, 2040, 8, 16, 0},
        {"C 2040 length 9", 6, 0, 2040, 9, 0, 0},
        {"T to the end", 7, 0, 2000, 0xFFFF, 96, 1},
        {"T start 2048", 7, 0, 2048, 0xFFFF, 0, 1},
        {"area 0", 0, 0, 0, 1, 0, 0},
        {"area 8", 8, 0, 0, 1, 0, 0},
        {"start 65535, length 1", 2, 0, 65535, 1, 0, 0},
    };
    std::unique_ptr<JobMessage> m = JobMessage::Make(16, nullptr);
    for (const Case& c : cases) {
        // Byte 0 is zero, byte 1 the area, bytes 2-3 the DB number low byte first, bytes 4-5 the
        // start and 6-7 the length high byte first; e.g. DB 8191 goes in as FF 1F.
        m->addressBlock = {0,
                           c.area,
                           static_cast<uint8_t>(c.db),
                           static_cast<uint8_t>(c.db >> 8),
                           static_cast<uint8_t>(c.start >> 8),
                           static_cast<uint8_t>(c.start),
                           static_cast<uint8_t>(c.length >> 8),
                           static_cast<uint8_t>(c.length)};
        // Preset to a value ClampLength never produces, so each row proves the flag was written
        // rather than left over from the row before.
        m->partialFlag = 7;
        EXPECT_EQ(ClampLength(buffer.image(), *m), c.bytes) << c.name;
        EXPECT_EQ(m->partialFlag, c.partial) << c.name;
    }
}

TEST(JobMessageTest, GrownKeepsHeaderAndHomeButNotTheData) {
    Mailbox pool;
    Mailbox target;
    std::unique_ptr<JobMessage> m = JobMessage::Make(256, &pool);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->home, &pool);
    EXPECT_EQ(m->replyMailbox, &pool);
    m->job.kind = 0x81;
    m->job.id = 3;
    m->job.length = 300;
    m->replyMailbox = &target;
    m->addressBlock = {0, 2, 0, 0, 0, 10, 1, 44};
    m->Data()[0] = 0x55;
    // Grown makes a new message and leaves m intact, so m's address block can be compared below;
    // the 0x55 written into m's data does not carry over.
    std::unique_ptr<JobMessage> g = m->Grown(316);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Capacity(), 316);
    EXPECT_EQ(g->home, &pool);
    EXPECT_EQ(g->replyMailbox, &target);
    EXPECT_EQ(g->job.kind, 0x81);
    EXPECT_EQ(g->job.id, 3);
    EXPECT_EQ(g->job.length, 300);
    EXPECT_EQ(g->addressBlock, m->addressBlock);
    EXPECT_EQ(g->Data()[0], 0);
    // job.data must point into the grown message's own buffer, not the old one.
    EXPECT_EQ(g->job.data, g->Data().data());
    // 64 KiB + 16 at most.
    EXPECT_NE(JobMessage::Make(kMaxJobData, &pool), nullptr);
    EXPECT_EQ(JobMessage::Make(kMaxJobData + 1, &pool), nullptr);
    // A negative capacity is refused like an oversized one.
    EXPECT_EQ(JobMessage::Make(-1, &pool), nullptr);
}

}  // namespace
}  // namespace vanrix::testing
