// The communication blocks SFB 8, 9, 12 to 16 called from OB 1 (OPN DI 40,
// UC SFB n) against fake connections: STATUS, DONE or NDR, ERROR, the
// state byte and what is posted, one row per case.
#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/tests/job_rig.h"

namespace vanrix {
namespace {

using testing::Any;
using testing::Bytes;
using testing::FakeConnection;
using testing::JobRig;
using testing::Ptr;

// Instance DB used by RunCase, and by Read unless a DI is given.
constexpr uint16_t kDi = 40;

// An instance: REQ (EN_R), ID, and ANY records at their offsets.
Bytes Instance(size_t size, bool req, uint16_t id, std::vector<std::pair<size_t, Bytes>> records,
               uint16_t staticWord = 0, size_t staticAt = 0) {
    // Zero-filled, so every byte no argument sets, the flags and STATUS included, starts at 0.
    Bytes b(size);
    // REQ (EN_R for the receive blocks) is byte 0, 1 or 0.
    b[0] = req ? 1 : 0;
    // ID as a big-endian word at bytes 2 and 3; RunCase reads it back there to set the id's state.
    store_be16(&b[2], id);
    // Each ANY record is copied at its offset without a bounds check, so offset plus record length
    // must stay within size.
    for (const auto& [at, r] : records) std::copy(r.begin(), r.end(), b.begin() + static_cast<long>(at));
    // staticAt 0 means none: byte 0 holds REQ, so 0 never serves as the word's place.
    if (staticAt != 0) store_be16(&b[staticAt], staticWord);
    return b;
}

// What Read finds in an instance after a call.
struct Outcome {
    uint16_t status;
    bool doneOrNdr;
    bool error;
};

// One table row: the instance, the connection's kind and free messages, the state the id stands at
// before, and what the call must leave: outputs, number of posts and the id's state.
struct BlockCase {
    const char* name;
    uint16_t sfb;
    Bytes instance;
    int32_t code;  // the kind at ids 1 and 2; 0: none registered
    uint8_t state;  // of the instance's id
    // Free messages of the fake connection; 0 leaves nothing to post with.
    int pool;
    Outcome out;
    size_t posts;
    uint8_t stateAfter;
};

// Where the outputs lie: USEND, URCV, PRINT, BSEND, BRCV at 8 and 10;
// GET and PUT at 4 and 6.
Outcome Read(const JobRig& j, uint16_t sfb, uint16_t di = kDi) {
    // GET and PUT keep their flags byte at 4 and STATUS at 6, the others at 8 and 10; bit 0 of the
    // flags is DONE or NDR and bit 1 ERROR. Example: flags 16#02 and bytes 10-11 16#0001 read as
    // STATUS 1 with ERROR.
    const bool remote = sfb == 14 || sfb == 15;
    // 8 or 12 bytes reach just past the STATUS word.
    const Bytes db = j.rig.DbBytes(di, 0, remote ? 8 : 12);
    const size_t flags = remote ? 4 : 8;
    return {load_be16(&db[flags + 2]), (db[flags] & 1) != 0, (db[flags] & 2) != 0};
}

// Builds a fresh rig per case, so no state, post or pool count carries from one row to the next.
void RunCase(const BlockCase& c, std::vector<JobPost>* posts = nullptr) {
    SCOPED_TRACE(c.name);
    JobRig j;
    // DB 10 with 10 bytes is the local data for DB-addressed records, such as the 20 bytes one
    // USEND row asks of it.
    j.rig.r.Db(10, Bytes(10));
    j.rig.r.Db(kDi, c.instance);
    std::shared_ptr<FakeConnection> f;
    // No connection is registered when code is 0; the id's state is still set below.
    if (c.code != 0) f = j.Register(1, c.code, c.pool);
    const uint16_t id = load_be16(&c.instance[2]);
    // The state is set on the id the instance carries, which need not be one with a connection.
    j.states.SetState(id, c.state);
    // The call itself must succeed in every row; refusals show only in STATUS and ERROR.
    EXPECT_TRUE(j.CallSfb(c.sfb, kDi));
    const Outcome o = Read(j, c.sfb);
    EXPECT_EQ(o.status, c.out.status);
    EXPECT_EQ(o.doneOrNdr, c.out.doneOrNdr);
    EXPECT_EQ(o.error, c.out.error);
    EXPECT_EQ(f ? f->posts.size() : 0u, c.posts);
    // Example: pool 2 and one post leaves free at 1; a row with no post leaves it at 2.
    if (f) {
        EXPECT_EQ(f->free, c.pool - static_cast<int>(c.posts)) << "a refused job gives its message back";
    }
    EXPECT_EQ(j.states.State(id), c.stateAfter);
    // The caller gets a copy of the posts only when a connection was registered.
    if (posts != nullptr && f) *posts = f->posts;
}

// 4 bytes of M from byte 10, the source or target in most rows.
const Bytes kM10 = Any(kTypeByte, 4, 0, Ptr(kAreaM, 10));
// A nil record marks a parameter as unused.
const Bytes kNil = Any(kTypeNil, 0, 0, 0);

// 54-byte instance: ten-byte ANY records at 12, 22, 32 and 42, with sd1 at 12 and sd3, when given,
// at 32; the rest nil. The word at 52 is the one UsendPostsOneAreaPerCall reads as the pending
// area.
Bytes Usend(bool req, uint16_t id, const Bytes& sd1, const Bytes& sd3 = {}) {
    std::vector<std::pair<size_t, Bytes>> r{{12, sd1}, {22, kNil}, {42, kNil}};
    r.push_back({32, sd3.empty() ? kNil : sd3});
    return Instance(54, req, id, r);
}
// 26-byte instance with SD_1 at 12 and LEN as a word at 22.
Bytes Bsend(bool req, uint16_t id, const Bytes& sd1, uint16_t len) {
    Bytes b = Instance(26, req, id, {{12, sd1}});
    store_be16(&b[22], len);
    return b;
}
// 90-byte instance with eight ANY records from 8 to 78: addr2 at 18, local2 at 58, the rest nil; k
// goes as a word at 88, the pair number the rows vary (0 and 5 refused, 2 accepted). PUT rows use
// the same layout.
Bytes Get(bool req, uint16_t id, uint16_t k, const Bytes& addr2, const Bytes& local2) {
    return Instance(90, req, id, {{8, kNil}, {18, addr2}, {28, kNil}, {38, kNil}, {48, kNil}, {58, local2}, {68, kNil},
                                  {78, kNil}},
                    k, 88);
}
// Where an instance keeps what its own job left on the id: the fill byte
// behind DONE (NDR) and ERROR, 2 while the job is out, else the state byte
// it ended with (0: none).
size_t OwnJobAt(const Bytes& instance) { return instance.size() == 90 ? 5 : 9; }
// The instance with a job of its own out.
Bytes Own(Bytes instance) {
    // 2 at the fill byte after the flags, 5 for GET and PUT and 9 for the others, marks the
    // instance's job as out.
    instance[OwnJobAt(instance)] = 2;
    return instance;
}

// Each row runs alone. Example: "USEND posts" starts id 1 at state 8 with 2 free messages, posts
// once, answers STATUS 25 and leaves the id at 2 with 1 message free.
TEST(ConnectionBlocks, SendBlocks) {
    // The two BSEND rows with REQ 0 differ only by Own: with its own job out the block reports
    // DONE and STATUS 99 on state 4, without it nothing at all.
    const BlockCase cases[] = {
        {"USEND, link down (16#AA)", 8, Usend(true, 1, kM10), 13, 0xAA, 2, {1, false, true}, 0, 0xAA},
        {"USEND, link up, REQ 0", 8, Usend(false, 1, kM10), 13, 8, 2, {0, true, false}, 0, 8},
        {"USEND, no SD in use", 8, Usend(true, 1, kNil), 13, 0xAA, 2, {0, true, false}, 0, 0xAA},
        {"USEND posts", 8, Usend(true, 1, kM10), 13, 8, 2, {25, false, false}, 1, 2},
        {"USEND after a finished job", 8, Usend(true, 1, kM10), 15, 4, 2, {25, false, false}, 1, 2},
        {"USEND while another job is pending", 8, Usend(true, 1, kM10), 13, 2, 2, {11, false, false}, 0, 2},
        {"USEND, DB 10 holds 10 bytes, 20 asked", 8, Usend(true, 1, Any(kTypeByte, 20, 10, Ptr(kAreaDb, 0))), 13, 8,
         2, {4, false, true}, 0, 8},
        {"USEND, SD_1 in L", 8, Usend(true, 1, Any(kTypeByte, 4, 0, Ptr(kAreaL, 0))), 13, 8, 2, {4, false, true}, 0,
         8},
        {"USEND, SD_1 of counters", 8, Usend(true, 1, Any(kTypeCounter, 2, 0, 0x1C000000)), 13, 8, 2,
         {4, false, true}, 0, 8},
        {"USEND, ID 300", 8, Usend(true, 300, kM10), 13, 8, 2, {1, false, true}, 0, 8},
        {"USEND, no connection at the id", 8, Usend(true, 1, kM10), 0, 8, 2, {1, false, true}, 0, 8},
        {"USEND on a PUT/GET line", 8, Usend(true, 1, kM10), 17, 8, 2, {177, false, true}, 0, 8},
        {"USEND on a FETCH/WRITE line", 8, Usend(true, 1, kM10), 14, 8, 2, {177, false, true}, 0, 8},
        {"USEND, empty pool", 8, Usend(true, 1, kM10), 13, 8, 0, {20, false, true}, 0, 8},
        {"PRINT posts", 16, Usend(true, 1, kM10), 31, 8, 2, {25, false, false}, 1, 2},
        {"BSEND posts", 12, Bsend(true, 1, kM10, 4), 13, 8, 2, {25, false, false}, 1, 2},
        {"BSEND, LEN 0", 12, Bsend(true, 1, kM10, 0), 13, 8, 2, {4, false, true}, 0, 8},
        {"BSEND, REQ 0 after its send", 12, Own(Bsend(false, 1, kM10, 4)), 13, 4, 2, {99, true, false}, 0, 4},
        {"BSEND, REQ 0 after another's send", 12, Bsend(false, 1, kM10, 4), 13, 4, 2, {0, false, false}, 0, 4},
        {"BSEND, ID 300", 12, Bsend(true, 300, kM10, 4), 13, 8, 2, {1, false, true}, 0, 8},
    };
    for (const BlockCase& c : cases) RunCase(c);

    std::vector<JobPost> posts;
    // One more USEND run, keeping the post: 3 INT from DB 10 byte 4 posts as a block whose last
    // two words read 4 and 6, the start byte and 3 INT times 2 bytes.
    RunCase({"USEND P#DB10.DBX 4.0 INT 3", 8, Usend(true, 1, Any(kTypeInt, 3, 10, Ptr(kAreaDb, 4))), 13, 8, 2,
         {25, false, false}, 1, 2},
        &posts);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].command, 0x81);
    EXPECT_EQ(posts[0].id, 1);
    EXPECT_EQ(posts[0].addressBlock, (std::array<uint8_t, 8>{0x0C, 1, 10, 0, 0, 4, 0, 6}));
    EXPECT_EQ(posts[0].statusWord[0], 0xFF) << "no status word";
    // USEND's post carries no data bytes of its own, only the address block.
    EXPECT_EQ(posts[0].dataLength, 0);
}

// Receive rows with EN_R 0: only an instance whose own job is out takes the id's end state as its
// result; 5 or 4 give NDR with STATUS 99, 16#98 or 201 ERROR with STATUS 2, 9 or 16#AA ERROR with
// STATUS 1, and 2 STATUS 11. Without Own, EN_R 0 shows STATUS 0 whatever the state.
TEST(ConnectionBlocks, ReceiveBlocksReadTheStateByte) {
    // EN_R 1 on id 2.
    const Bytes urcv1 = Usend(true, 2, kM10);
    const Bytes urcv0 = Own(Usend(false, 2, kM10));
    const BlockCase cases[] = {
        {"URCV posts", 9, urcv1, 13, 9, 2, {25, false, false}, 1, 2},
        {"URCV while pending", 9, urcv1, 13, 2, 2, {11, false, false}, 0, 2},
        {"URCV, EN_R 0 while pending", 9, urcv0, 13, 2, 2, {11, false, false}, 0, 2},
        {"URCV, EN_R 0 after a receive (5)", 9, urcv0, 13, 5, 2, {99, true, false}, 0, 5},
        {"URCV, EN_R 0 after 4", 9, urcv0, 31, 4, 2, {99, true, false}, 0, 4},
        {"URCV, EN_R 0 after a failure (16#98)", 9, urcv0, 13, 0x98, 2, {2, false, true}, 0, 0x98},
        {"URCV, EN_R 0 after a refusal (201)", 9, urcv0, 13, 201, 2, {2, false, true}, 0, 201},
        {"URCV, EN_R 0, ready (9)", 9, Usend(false, 2, kM10), 13, 9, 2, {0, false, false}, 0, 9},
        {"URCV, EN_R 0, its receive gone with a link (9)", 9, urcv0, 13, 9, 2, {1, false, true}, 0, 9},
        {"URCV, EN_R 0 after another's receive", 9, Usend(false, 2, kM10), 13, 5, 2, {0, false, false}, 0, 5},
        {"URCV, EN_R 0 while another's is pending", 9, Usend(false, 2, kM10), 13, 2, 2, {0, false, false}, 0, 2},
        {"URCV, EN_R 0, link lost (16#AA)", 9, urcv0, 13, 0xAA, 2, {1, false, true}, 0, 0xAA},
        {"URCV, EN_R 1, channel ended (16#FA)", 9, urcv1, 13, 0xFA, 2, {1, false, true}, 0, 0xFA},
        {"URCV, EN_R 1 after a receive posts the next", 9, urcv1, 15, 5, 2, {25, false, false}, 1, 2},
        {"URCV on a PUT/GET line", 9, urcv1, 18, 9, 2, {177, false, true}, 0, 9},
        {"URCV, RD_1 of type 0", 9, Usend(true, 2, kNil), 13, 9, 2, {4, false, true}, 0, 9},
        {"BRCV posts", 13, Bsend(true, 2, kM10, 4), 13, 9, 2, {25, false, false}, 1, 2},
    };
    for (const BlockCase& c : cases) RunCase(c);

    std::vector<JobPost> posts;
    // BRCV's post differs from a send's in command and in the first byte of the address block,
    // 16#0D against the 16#0C of a USEND post of M 10.
    RunCase({"BRCV", 13, Bsend(true, 2, kM10, 4), 13, 9, 2, {25, false, false}, 1, 2}, &posts);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].command, 0x82);
    EXPECT_EQ(posts[0].id, 2);
    EXPECT_EQ(posts[0].addressBlock, (std::array<uint8_t, 8>{0x0D, 2, 0, 0, 0, 10, 0, 4}));
}

// GET and PUT run only on kinds 17 and 18; kind 13 answers 177 with ERROR, as USEND does on 17.
TEST(ConnectionBlocks, GetAndPutTakeTheFetchWriteLayout) {
    const Bytes db99 = Any(kTypeByte, 4, 99, Ptr(kAreaDb, 6));  // no DB 99 here: the partner's
    // The rows on ADDR_2 and the local record refuse with STATUS 4 and no post: a nil or V-area
    // ADDR_2, one running 16#FFFF bytes into DB 1, 5 bytes against the local 4, pair 0 or 5, or a
    // local area past the end of M.
    const BlockCase cases[] = {
        {"GET on a SEND/RECEIVE line", 14, Get(true, 1, 2, db99, kM10), 13, 8, 2, {177, false, true}, 0, 8},
        {"GET, no connection", 14, Get(true, 1, 2, db99, kM10), 0, 8, 2, {1, false, true}, 0, 8},
        {"GET on a PUT/GET line", 14, Get(true, 1, 2, db99, kM10), 17, 8, 2, {25, false, false}, 1, 2},
        {"PUT on a PUT/GET line", 15, Get(true, 1, 2, db99, kM10), 18, 8, 2, {25, false, false}, 1, 2},
        {"GET, ADDR_2 of type 0", 14, Get(true, 1, 2, kNil, kM10), 17, 8, 2, {4, false, true}, 0, 8},
        {"GET, ADDR_2 malformed", 14, Get(true, 1, 2, Any(kTypeByte, 4, 0, Ptr(kAreaV, 0)), kM10), 17, 8, 2,
         {4, false, true}, 0, 8},
        {"GET, ADDR_2 to the end", 14, Get(true, 1, 2, Any(kTypeByte, 0xFFFF, 1, Ptr(kAreaDb, 0)), kM10), 17, 8, 2,
         {4, false, true}, 0, 8},
        {"GET, unequal lengths", 14, Get(true, 1, 2, Any(kTypeByte, 5, 1, Ptr(kAreaDb, 0)), kM10), 17, 8, 2,
         {4, false, true}, 0, 8},
        {"GET, pair 0", 14, Get(true, 1, 0, db99, kM10), 17, 8, 2, {4, false, true}, 0, 8},
        {"GET, pair 5", 14, Get(true, 1, 5, db99, kM10), 17, 8, 2, {4, false, true}, 0, 8},
        {"GET, REQ 0 after its job", 14, Own(Get(false, 1, 2, db99, kM10)), 17, 4, 2, {99, true, false}, 0, 4},
        {"GET, REQ 0 after its job failed", 14, Own(Get(false, 1, 2, db99, kM10)), 17, 0x68, 2, {2, false, true}, 0,
         0x68},
        {"PUT, SD_2 past M's end", 15, Get(true, 1, 2, db99, Any(kTypeByte, 4, 0, Ptr(kAreaM, 16382))), 17, 8, 2,
         {4, false, true}, 0, 8},
    };
    for (const BlockCase& c : cases) RunCase(c);

    std::vector<JobPost> posts;
    // GET's address block names the local M 10 area, and its 16 data bytes hold two 8-byte blocks,
    // the partner's DB 99 byte 6, 4 bytes first, then the local one.
    RunCase({"GET pair 2", 14, Get(true, 1, 2, db99, kM10), 17, 8, 2, {25, false, false}, 1, 2}, &posts);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].command, 0x83);
    EXPECT_EQ(posts[0].addressBlock, (std::array<uint8_t, 8>{0x0D, 2, 0, 0, 0, 10, 0, 4}));
    EXPECT_EQ(posts[0].dataLength, 16);
    EXPECT_EQ(posts[0].data, (std::array<uint8_t, 16>{0, 1, 99, 0, 0, 6, 0, 4, 0x0D, 2, 0, 0, 0, 10, 0, 4}));
    // PUT takes 16#0C in its address block and puts the local block first in the data; this run
    // overwrites posts.
    RunCase({"PUT pair 2", 15, Get(true, 1, 2, db99, kM10), 17, 8, 2, {25, false, false}, 1, 2}, &posts);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].command, 0x81);
    EXPECT_EQ(posts[0].addressBlock, (std::array<uint8_t, 8>{0x0C, 2, 0, 0, 0, 10, 0, 4}));
    EXPECT_EQ(posts[0].data, (std::array<uint8_t, 16>{0x0C, 2, 0, 0, 0, 10, 0, 4, 0, 1, 99, 0, 0, 6, 0, 4}));
}

// GET and PUT started on one id in one cycle: the GET is posted, the PUT
// refused as pending. The GET's end shows at the GET only, as long as the
// id shows it; the PUT, whose job never left, shows neither DONE nor ERROR
// until it posts one itself.
TEST(ConnectionBlocks, OnlyTheBlockThatPostedAJobSeesItEnd) {
    // GET in DI 40 and PUT in DI 41 share id 1 and one connection of kind 17; the id starts at
    // state 8.
    JobRig j;
    const std::shared_ptr<FakeConnection> f = j.Register(1, 17);
    const Bytes db99 = Any(kTypeByte, 4, 99, Ptr(kAreaDb, 6));
    constexpr uint16_t kGetDi = 40;
    constexpr uint16_t kPutDi = 41;
    j.rig.r.Db(10, Bytes(10));
    j.rig.r.Db(kGetDi, Get(true, 1, 2, db99, kM10));
    j.rig.r.Db(kPutDi, Get(true, 1, 2, db99, kM10));
    j.states.SetState(1, 8);
    struct Step {
        uint16_t di;
        bool req;
        uint8_t stateBefore;  // 0: as the last call left it
        Outcome out;
        size_t posts;
        uint8_t ownJob;  // what the call leaves in the instance
    };
    // Trace: the GET posts (state 2), the PUT meets 2 and is refused with 11; state 4 makes the
    // GET DONE while the PUT, holding 0 at byte 5, shows nothing; the PUT's own post then moves
    // the id to 2 and the GET loses sight of its end.
    const Step steps[] = {
        {kGetDi, true, 0, {25, false, false}, 1, 2},
        {kPutDi, true, 0, {11, false, false}, 1, 0},   // refused: the GET's job is pending
        {kPutDi, false, 0, {0, false, false}, 1, 0},
        {kGetDi, false, 4, {99, true, false}, 1, 4},   // the GET is done
        {kPutDi, false, 0, {0, false, false}, 1, 0},   // was: DONE, STATUS 99
        {kGetDi, false, 0, {99, true, false}, 1, 4},   // while the id shows it
        {kPutDi, true, 0, {25, false, false}, 2, 2},   // the PUT's own job
        {kGetDi, false, 0, {0, false, false}, 2, 0},   // the id shows the PUT's now
        {kPutDi, false, 0x68, {2, false, true}, 2, 0x68},
        {kPutDi, true, 4, {25, false, false}, 3, 2},
        {kPutDi, false, 0xAA, {1, false, true}, 3, 0xAA},  // gone with the link
        {kPutDi, false, 8, {0, false, false}, 3, 0},       // a new link
        {kGetDi, true, 0xAA, {1, false, true}, 3, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        // 0 keeps the state the previous call left.
        if (s.stateBefore != 0) j.states.SetState(1, s.stateBefore);
        // REQ is written straight into the stored instance, so the own-job byte from the previous
        // call stays as it was.
        j.rig.r.h.image.WritableBlock(j.rig.r.DbEntry(s.di))->body[0] = s.req ? 1 : 0;
        const uint16_t sfb = s.di == kGetDi ? 14 : 15;
        EXPECT_TRUE(j.CallSfb(sfb, s.di));
        const Outcome o = Read(j, sfb, s.di);
        EXPECT_EQ(o.status, s.out.status);
        EXPECT_EQ(o.doneOrNdr, s.out.doneOrNdr);
        EXPECT_EQ(o.error, s.out.error);
        EXPECT_EQ(f->posts.size(), s.posts);
        // Byte 5 is the own-job byte of a 90-byte instance: 2 while its job is out, the end state
        // after, 0 when none.
        EXPECT_EQ(j.rig.DbBytes(s.di, 5, 1)[0], s.ownJob);
        // Refills the pool each step so a refusal can only come from the id's state.
        f->free = 2;
    }
    // The GET's post comes first, then the PUT's.
    EXPECT_EQ(f->posts[0].command, 0x83);
    EXPECT_EQ(f->posts[1].command, 0x81);
}

// SD_1 is M 10, 4 bytes, SD_3 is M 40, WORD 3, and SD_2 is nil; each call posts at most one area.
TEST(ConnectionBlocks, UsendPostsOneAreaPerCall) {
    JobRig j;
    const std::shared_ptr<FakeConnection> f = j.Register(1, 13);
    j.rig.r.Db(kDi, Usend(true, 1, kM10, Any(kTypeWord, 3, 0, Ptr(kAreaM, 40))));
    j.states.SetState(1, 8);
    struct Step {
        uint8_t stateBefore;  // 0: as the last call left it
        uint16_t status;
        bool done;
        uint16_t pendingArea;
        size_t posts;
    };
    // After state 4 the next non-nil area posts; after the last, DONE; with REQ still 1 the next
    // call starts again at SD_1; states 16#98 and 16#AA end the round with STATUS 2 and 1 and area
    // 0.
    const Step steps[] = {
        {0, 25, false, 1, 1},  // SD_1 posted
        {0, 11, false, 1, 1},  // still 2
        {4, 25, false, 3, 2},  // SD_1 done: SD_3 posted, SD_2 skipped
        {0, 11, false, 3, 2},
        {4, 0, true, 0, 2},    // SD_3 done: DONE
        {0, 25, false, 1, 3},  // REQ still 1: the next round
        {0x98, 2, false, 0, 3},
        {0xAA, 1, false, 0, 3},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        if (s.stateBefore != 0) j.states.SetState(1, s.stateBefore);
        EXPECT_TRUE(j.CallSfb(8, kDi));
        const Outcome o = Read(j, 8);
        EXPECT_EQ(o.status, s.status);
        EXPECT_EQ(o.doneOrNdr, s.done);
        // Word at 52: number of the SD area whose job is out, 0 when none.
        EXPECT_EQ(load_be16(j.rig.DbBytes(kDi, 52, 2).data()), s.pendingArea);
        EXPECT_EQ(f->posts.size(), s.posts);
        if (s.stateBefore == 4) f->free = 2;  // the connection sent the message home
    }
    // SD_3 posts as M 40 with length 6: 3 WORDs times 2 bytes.
    ASSERT_GE(f->posts.size(), 2u);
    EXPECT_EQ(f->posts[0].addressBlock, (std::array<uint8_t, 8>{0x0C, 2, 0, 0, 0, 10, 0, 4}));
    EXPECT_EQ(f->posts[1].addressBlock, (std::array<uint8_t, 8>{0x0C, 2, 0, 0, 0, 40, 0, 6}));
}

// With DI 0 no instance is open, and each of the seven blocks makes CallSfb return false.
TEST(ConnectionBlocks, NoInstanceNoOutput) {
    JobRig j;
    j.Register(1, 13);
    for (uint16_t sfb : {8, 9, 12, 13, 14, 15, 16}) {
        SCOPED_TRACE(sfb);
        EXPECT_FALSE(j.CallSfb(sfb, 0));
    }
}

}  // namespace
}  // namespace vanrix
