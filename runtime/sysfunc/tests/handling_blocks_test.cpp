// The handling blocks SFC 244 to 249 called from OB 1 against fake
// connections: what each call posts, the result byte, the state byte and
// the caller's status record. Interface number at MW 0, job number at MW 2,
// job letter at MB 4, result at MB 5, the status record at MD 20; the ANY
// records lie in OB 1's local data (V) at 0, 10 and 20.
#include <gtest/gtest.h>

#include <thread>

#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/tests/job_rig.h"

namespace vanrix {
namespace {

using testing::Any;
using testing::Bytes;
using testing::FakeConnection;
using testing::JobRig;
using testing::Ptr;

// Pointers to the SFC inputs in M; the three V pointers address the 10-byte ANY records that
// RunCase lays out back to back in OB 1's local data.
constexpr uint32_t kInterface = Ptr(kAreaM, 0);
constexpr uint32_t kJob = Ptr(kAreaM, 2);
constexpr uint32_t kLetter = Ptr(kAreaM, 4);
constexpr uint32_t kResult = Ptr(kAreaM, 5);
constexpr uint32_t kFirstAny = Ptr(kAreaV, 0);
constexpr uint32_t kSecondAny = Ptr(kAreaV, 10);
constexpr uint32_t kStatusAny = Ptr(kAreaV, 20);
// RunCase passes kSr for SFC 244 and kRw for any other SFC; kRw carries a second ANY between the
// first ANY and the result byte.
const std::vector<uint32_t> kSr{kInterface, kJob, kLetter, kFirstAny, kResult, kStatusAny};
const std::vector<uint32_t> kRw{kInterface, kJob, kLetter, kFirstAny, kSecondAny, kResult, kStatusAny};

// Status ANY of 4 bytes at M 20, so each row's status field is compared with MD 20 after the call.
const Bytes kStatusMd20 = Any(kTypeByte, 4, 0, Ptr(kAreaM, 20));

// One call and what it should leave: the result byte, the job id's state, how many messages both
// connections posted between them, and MD 20.
struct JobCase {
    const char* name;
    uint16_t sfc;
    int16_t job;
    char letter;
    // With RLO 0 the rows expect result 0, no post and the state unchanged; only the status record
    // is refreshed.
    bool rlo;
    Bytes first;
    Bytes second;
    int32_t code;  // the kind registered at ids 1 and 3 (1, 2 and 3, 4)
    uint8_t state;  // of the job's id before the call
    uint8_t result;
    uint8_t stateAfter;
    size_t posts;
    Bytes status;  // MD 20 afterwards
};

// One call on a fresh rig: M 20 preset 16#EE, the id's transferred length
// 77 and flags 16#20 before the call, so that a refresh shows.
void RunCase(const JobCase& c, std::shared_ptr<FakeConnection>* out = nullptr, JobRig* given = nullptr) {
    SCOPED_TRACE(c.name);
    // A caller can pass its own rig to load DBs first, as the DB 5 case does; otherwise a fresh
    // one is used.
    JobRig own;
    JobRig& j = given != nullptr ? *given : own;
    // Gives the rows both a missing DB (9, result 16#21) and one too short (10, with 5 bytes
    // asked, result 16#31).
    j.rig.r.Db(9 + 1, Bytes(4));  // DB 10: 4 bytes; DB 9 is missing
    const std::shared_ptr<FakeConnection> a = j.Register(1, c.code);
    // Both lines have the same kind; ids 1 and 2 belong to a, 3 and 4 to b, which is how out is
    // picked below.
    const std::shared_ptr<FakeConnection> b = j.Register(3, c.code);
    const int32_t id = c.job;
    // Preset even for ids that no line owns, such as 7 or 257, so the call is what changes them.
    j.states.SetState(id, c.state);
    j.states.SetTransferredLength(id, 77);
    j.states.SetJobFlags(id, 0x20);
    // Local data: first ANY padded to 10 bytes at V 0, second ANY padded to 10 at V 10 (all zero
    // when a row has none), then the status ANY at V 20.
    j.rig.local = c.first;
    j.rig.local.resize(10);
    Bytes second = c.second;
    second.resize(10);
    j.rig.local.insert(j.rig.local.end(), second.begin(), second.end());
    j.rig.local.insert(j.rig.local.end(), kStatusMd20.begin(), kStatusMd20.end());
    // MW 0 holds interface 16#03E8 (1000), MW 2 the job number high byte first, MB 4 the letter,
    // and MB 5 the result byte preset to 16#EE.
    j.rig.SetM(0, {0x03, 0xE8, static_cast<uint8_t>(c.job >> 8), static_cast<uint8_t>(c.job),
                   static_cast<uint8_t>(c.letter), 0xEE});
    j.rig.SetM(20, {0xEE, 0xEE, 0xEE, 0xEE});
    EXPECT_TRUE(j.CallSfc(c.sfc, c.sfc == 244 ? kSr : kRw, c.rlo));
    EXPECT_EQ(j.rig.M(5, 1)[0], c.result);
    EXPECT_EQ(j.states.State(id), c.stateAfter);
    EXPECT_EQ(a->posts.size() + b->posts.size(), c.posts);
    // The two lines start with four free messages between them, and each post uses one.
    EXPECT_EQ(a->free + b->free, 4 - static_cast<int>(c.posts)) << "a refused job gives its message back";
    EXPECT_EQ(j.rig.MBytes(20, 4), c.status);
    // Hands back the line that owns the job's id: a for ids up to 2, b otherwise.
    if (out != nullptr) *out = id <= 2 ? a : b;
}

TEST(HandlingBlocks, SendAndReceiveJobs) {
    const Bytes m10 = Any(kTypeByte, 100, 0, Ptr(kAreaM, 10));
    // Rows show result 0 whether a job is posted or not. A post sets the state to 2, flags to
    // 16#10 and the length to 0 (status 00 12 00 00). Any other call that gets past the checks
    // only copies the state, flags and length into MD 20: state 8, flags 16#20 and length 77 give
    // {0x00, 0x28, 0, 77}. A bad ANY type or area (16#11), letter (16#F1) or job number (16#B1)
    // leaves MD 20 at 16#EE.
    const JobCase cases[] = {
        {"S, RLO 0: only the status record", 244, 1, 'S', false, m10, {}, 13, 8, 0, 8, 0, {0x00, 0x28, 0, 77}},
        {"S on an idle link (170): nothing posted", 244, 1, 'S', true, m10, {}, 13, 170, 0, 170, 0,
         {0x0A, 0x2A, 0, 77}},
        {"S while the id is busy (2)", 244, 1, 's', true, m10, {}, 13, 2, 0, 2, 0, {0x00, 0x22, 0, 77}},
        {"S posted", 244, 1, 'S', true, m10, {}, 13, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"S after a finished send (4)", 244, 1, 'S', true, m10, {}, 31, 4, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"S over RFC 1006", 244, 3, 'S', true, m10, {}, 15, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"R on the even id posted", 244, 2, 'R', true, m10, {}, 13, 9, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"R with nothing to receive (8)", 244, 2, 'r', true, m10, {}, 13, 8, 0, 8, 0, {0x00, 0x28, 0, 77}},
        {"DB 9 not loaded", 244, 1, 'S', true, Any(kTypeByte, 20, 9, Ptr(kAreaDb, 0)), {}, 13, 8, 0x21, 8, 0,
         {0x00, 0x08, 0, 0}},
        {"DB 10 holds 4 bytes, 5 asked", 244, 1, 'S', true, Any(kTypeByte, 5, 10, Ptr(kAreaDb, 0)), {}, 13, 8, 0x31,
         8, 0, {0x00, 0x08, 0, 0}},
        {"P#M 16380.0 BYTE 10", 244, 1, 'S', true, Any(kTypeByte, 10, 0, Ptr(kAreaM, 16380)), {}, 13, 8, 0x31, 8, 0,
         {0x00, 0x08, 0, 0}},
        {"M 16000 to the end", 244, 1, 'S', true, Any(kTypeByte, 0xFFFF, 0, Ptr(kAreaM, 16000)), {}, 13, 8, 0, 2, 1,
         {0x00, 0x12, 0, 0}},
        {"C 2040 length 8", 244, 1, 'S', true, Any(kTypeCounter, 8, 0, 0x1C000000 | 2040), {}, 13, 8, 0, 2, 1,
         {0x00, 0x12, 0, 0}},
        {"C 2041 length 8", 244, 1, 'S', true, Any(kTypeCounter, 8, 0, 0x1C000000 | 2041), {}, 13, 8, 0x31, 8, 0,
         {0x00, 0x08, 0, 0}},
        {"T 0 length 2048", 244, 1, 'S', true, Any(kTypeTimer, 2048, 0, 0x1D000000), {}, 13, 8, 0, 2, 1,
         {0x00, 0x12, 0, 0}},
        {"data ANY of type 0", 244, 1, 'S', true, Any(kTypeNil, 1, 0, Ptr(kAreaM, 0)), {}, 13, 8, 0x11, 8, 0,
         {0xEE, 0xEE, 0xEE, 0xEE}},
        {"data ANY in L", 244, 1, 'S', true, Any(kTypeByte, 1, 0, Ptr(kAreaL, 0)), {}, 13, 8, 0x11, 8, 0,
         {0xEE, 0xEE, 0xEE, 0xEE}},
        {"letter X", 244, 1, 'X', true, m10, {}, 13, 8, 0xF1, 8, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"letter F on the registry path", 244, 1, 'F', true, m10, {}, 13, 8, 0xF1, 8, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"job 257", 244, 257, 'S', true, m10, {}, 13, 8, 0xB1, 8, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"job 5000", 244, 5000, 'S', true, m10, {}, 13, 8, 0xB1, 250, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"job -1", 244, -1, 'S', true, m10, {}, 13, 8, 0xB1, 250, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"an id nobody registered", 244, 7, 'S', true, m10, {}, 13, 8, 0xB1, 8, 0, {0x00, 0x08, 0, 0}},
        {"SR on a FETCH/WRITE line", 244, 1, 'S', true, m10, {}, 14, 8, 0xB1, 8, 0, {0x00, 0x08, 0, 0}},
        {"R on an RFC 1006 FETCH/WRITE line", 244, 2, 'R', true, m10, {}, 16, 9, 0xB1, 9, 0, {0x00, 0x09, 0, 0}},
    };
    // Each row gets its own rig, so no state carries over between rows.
    for (const JobCase& c : cases) RunCase(c);
}

TEST(HandlingBlocks, FetchAndWriteJobs) {
    const Bytes db3 = Any(kTypeByte, 10, 3, Ptr(kAreaDb, 4));  // the partner's DB 3: never looked up here
    const Bytes m0 = Any(kTypeWord, 2, 0, Ptr(kAreaM, 0));
    // SFC 246 checks only the local side. For F the destination (second ANY) takes the source's 10
    // bytes, so M 16380 overflows with 16#31. For W the source is the first ANY, so DB 9 gives
    // 16#21. Kinds other than 14 and 16 and the even id give 16#B1.
    const JobCase cases[] = {
        {"F posted", 246, 1, 'F', true, db3, m0, 16, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"W posted", 246, 3, 'W', true, m0, db3, 14, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"F, RLO 0", 246, 1, 'f', false, db3, m0, 16, 8, 0, 8, 0, {0x00, 0x28, 0, 77}},
        {"F on a SEND/RECEIVE line", 246, 1, 'F', true, db3, m0, 13, 8, 0xB1, 8, 0, {0x00, 0x08, 0, 0}},
        {"F on the even id", 246, 2, 'F', true, db3, m0, 16, 9, 0xB1, 9, 0, {0x00, 0x09, 0, 0}},
        {"F: the destination takes the source's length", 246, 1, 'F', true,
         Any(kTypeByte, 10, 3, Ptr(kAreaDb, 0)), Any(kTypeByte, 1, 0, Ptr(kAreaM, 16380)), 16, 8, 0x31, 8, 0,
         {0x00, 0x08, 0, 0}},
        {"W: the source is checked", 246, 1, 'W', true, Any(kTypeByte, 20, 9, Ptr(kAreaDb, 0)), db3, 16, 8, 0x21, 8,
         0, {0x00, 0x08, 0, 0}},
        {"a destination of type 0", 246, 1, 'W', true, m0, Any(kTypeNil, 0, 0, 0), 16, 8, 0x11, 8, 0,
         {0xEE, 0xEE, 0xEE, 0xEE}},
        {"letter S", 246, 1, 'S', true, db3, m0, 16, 8, 0xF1, 8, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const JobCase& c : cases) RunCase(c);
}

// A line with an even Local ID (ids 2 and 3): its odd second id is no
// requester either, so a fetch there is refused instead of left pending.
TEST(HandlingBlocks, FetchOnTheSecondIdOfAnEvenLineIsRefused) {
    JobRig j;
    j.rig.r.Db(9 + 1, Bytes(4));
    // A line at id 2 owns ids 2 and 3. Id 3 starts in state 8, so only the refusal leaves it
    // there.
    const std::shared_ptr<FakeConnection> line = j.Register(2, 16);
    j.states.SetState(3, 8);
    j.rig.local = Any(kTypeByte, 10, 3, Ptr(kAreaDb, 4));
    j.rig.local.resize(10);
    Bytes second = Any(kTypeWord, 2, 0, Ptr(kAreaM, 0));
    second.resize(10);
    j.rig.local.insert(j.rig.local.end(), second.begin(), second.end());
    j.rig.local.insert(j.rig.local.end(), kStatusMd20.begin(), kStatusMd20.end());
    j.rig.SetM(0, {0x03, 0xE8, 0x00, 0x03, 'F', 0xEE});
    EXPECT_TRUE(j.CallSfc(246, kRw, true));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0xB1);
    EXPECT_EQ(j.states.State(3), 8);
    EXPECT_TRUE(line->posts.empty());
    // No post, so both of the line's messages stay free.
    EXPECT_EQ(line->free, 2);
}

// Serial lines by kind, and an e-mail line, which takes send and receive
// jobs (the receive to answer it with 200) and no fetch or write.
TEST(HandlingBlocks, SerialAndMailKinds) {
    const Bytes m10 = Any(kTypeByte, 100, 0, Ptr(kAreaM, 10));
    const Bytes db3 = Any(kTypeByte, 10, 3, Ptr(kAreaDb, 4));
    const Bytes m0 = Any(kTypeWord, 2, 0, Ptr(kAreaM, 0));
    // Kinds 40 to 42 send on the odd id and receive on the even one. 43 takes S, F and W on the
    // odd id only and refuses R. 44 refuses S, and 42 refuses F. Kind 50 posts S and R from states
    // 4, 8, 9 and 201, while state 170 blocks it like a shut line.
    const JobCase cases[] = {
        {"S on ASCII", 244, 1, 'S', true, m10, {}, 40, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"R on STX/ETX", 244, 2, 'R', true, m10, {}, 41, 9, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"S on 3964", 244, 3, 'S', true, m10, {}, 42, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"R on 3964", 244, 4, 'R', true, m10, {}, 42, 9, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"S on RK512", 244, 1, 'S', true, m10, {}, 43, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"S on RK512's even id: refused, nothing posted", 244, 2, 'S', true, m10, {}, 43, 8, 0xB1, 8, 0,
         {0x00, 0x08, 0, 0}},
        {"R on RK512", 244, 2, 'R', true, m10, {}, 43, 9, 0xB1, 9, 0, {0x00, 0x09, 0, 0}},
        {"S on 3964 while its line is shut (170)", 244, 1, 'S', true, m10, {}, 42, 170, 0, 170, 0,
         {0x0A, 0x2A, 0, 77}},
        {"S on AS511", 244, 1, 'S', true, m10, {}, 44, 8, 0xB1, 8, 0, {0x00, 0x08, 0, 0}},
        {"S on e-mail", 244, 1, 'S', true, m10, {}, 50, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"F on RK512", 246, 1, 'F', true, db3, m0, 43, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"W on RK512", 246, 3, 'W', true, m0, db3, 43, 8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"W on RK512's even id", 246, 2, 'W', true, m0, db3, 43, 8, 0xB1, 8, 0, {0x00, 0x08, 0, 0}},
        {"F on 3964", 246, 1, 'F', true, db3, m0, 42, 8, 0xB1, 8, 0, {0x00, 0x08, 0, 0}},
        {"S on e-mail posted", 244, 1, 'S', true, m10, {}, 50, 9, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"S on e-mail after a failed mail (201)", 244, 3, 'S', true, m10, {}, 50, 201, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"S on e-mail after a mail (4)", 244, 1, 'S', true, m10, {}, 50, 4, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"S on e-mail before the task runs (170)", 244, 1, 'S', true, m10, {}, 50, 170, 0, 170, 0, {0x0A, 0x2A, 0, 77}},
        {"R on e-mail posted", 244, 1, 'R', true, m10, {}, 50, 9, 0, 2, 1, {0x00, 0x12, 0, 0}},
        {"F on e-mail refused", 246, 1, 'F', true, db3, m0, 50, 9, 0xB1, 9, 0, {0x00, 0x09, 0, 0}},
        {"W on e-mail refused", 246, 1, 'W', true, m0, db3, 50, 9, 0xB1, 9, 0, {0x00, 0x09, 0, 0}},
    };
    for (const JobCase& c : cases) RunCase(c);
}

// RESET and SYNCHRON reach every serial kind through its odd id; an e-mail
// line is no kind of theirs.
TEST(HandlingBlocks, ResetAndSynchronOnSerialAndMailLines) {
    JobRig j;
    const std::shared_ptr<FakeConnection> ascii = j.Register(1, CONN_TYPE_SER_ASCII);
    const std::shared_ptr<FakeConnection> stxEtx = j.Register(3, CONN_TYPE_SER_STX_ETX);
    const std::shared_ptr<FakeConnection> p3964 = j.Register(5, CONN_TYPE_SER_3964);
    const std::shared_ptr<FakeConnection> rk512 = j.Register(7, CONN_TYPE_SER_RK512);
    const std::shared_ptr<FakeConnection> mail = j.Register(9, CONN_TYPE_EMAIL);
    // RESET and SYNCHRON take only the interface, the job number and the result byte.
    const std::vector<uint32_t> reset{kInterface, kJob, kResult};
    // Job 0 aborts each serial line once, through the line's odd id, and leaves the e-mail line
    // alone.
    j.rig.SetM(0, {0x03, 0xE8, 0, 0});
    EXPECT_TRUE(j.CallSfc(248, reset));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0);
    EXPECT_EQ(ascii->aborts, (std::vector<int32_t>{1}));
    EXPECT_EQ(stxEtx->aborts, (std::vector<int32_t>{3}));
    EXPECT_EQ(p3964->aborts, (std::vector<int32_t>{5}));
    EXPECT_EQ(rk512->aborts, (std::vector<int32_t>{7}));
    EXPECT_TRUE(mail->aborts.empty());

    struct Case {
        uint8_t job;
        uint8_t result;
    };
    // Job 8 is the even id of the RK512 line at 7 and is aborted as 8; job 9 belongs to the e-mail
    // line and gives 16#B1.
    for (const Case c : {Case{8, 0}, Case{9, 0xB1}}) {
        j.rig.SetM(2, {0, c.job});
        EXPECT_TRUE(j.CallSfc(248, reset));
        EXPECT_EQ(j.rig.M(5, 1)[0], c.result) << int(c.job);
    }
    EXPECT_EQ(rk512->aborts, (std::vector<int32_t>{7, 8}));
    EXPECT_TRUE(mail->aborts.empty());

    // SYNCHRON aborts every serial line; the e-mail line makes it 16#B1.
    j.rig.SetM(2, {0, 64});
    // Each serial line gets one more abort, on its odd id, although the result is 16#B1.
    EXPECT_TRUE(j.CallSfc(249, reset));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0xB1);
    EXPECT_EQ(ascii->aborts, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(rk512->aborts, (std::vector<int32_t>{7, 8, 7}));
    EXPECT_TRUE(mail->aborts.empty());
}

TEST(HandlingBlocks, PostedJobsCarryTheirBlocks) {
    std::shared_ptr<FakeConnection> c;
    // A fresh rig has no DB 5, so this first call fails with 16#21. The second call uses j, where
    // DB 5 holds 10 bytes, and posts.
    RunCase({"S", 244, 1, 'S', true, Any(kTypeInt, 3, 5, Ptr(kAreaDb, 4)), {}, 13, 8, 0x21, 8, 0, {0x00, 0x08, 0, 0}});
    JobRig j;
    j.rig.r.Db(5, Bytes(10));
    RunCase({"S from DB 5", 244, 1, 'S', true, Any(kTypeInt, 3, 5, Ptr(kAreaDb, 4)), {}, 13, 8, 0, 2, 1,
         {0x00, 0x12, 0, 0}},
        &c, &j);
    ASSERT_EQ(c->posts.size(), 1u);
    EXPECT_EQ(c->posts[0].command, 0x81);
    EXPECT_EQ(c->posts[0].id, 1);
    // INT count 3 at DB 5 byte 4 becomes 6 bytes. As the expected bytes show, the record holds
    // area (1 here, 2 for M below), DB number, byte offset and byte length.
    EXPECT_EQ(c->posts[0].addressBlock, (std::array<uint8_t, 8>{0, 1, 5, 0, 0, 4, 0, 6}));
    EXPECT_EQ(c->posts[0].statusWord, (std::array<uint8_t, 5>{1, 0, 0, 20, 0}));
    EXPECT_EQ(c->posts[0].dataLength, 0);
    // The preset flags 16#20 become 16#10 once the job is posted.
    EXPECT_EQ(j.states.JobFlags(1), 0x10);

    RunCase({"F", 246, 3, 'F', true, Any(kTypeByte, 10, 3, Ptr(kAreaDb, 4)), Any(kTypeWord, 2, 0, Ptr(kAreaM, 7)), 16,
         8, 0, 2, 1, {0x00, 0x12, 0, 0}},
        &c);
    ASSERT_EQ(c->posts.size(), 1u);
    EXPECT_EQ(c->posts[0].command, 0x83);
    EXPECT_EQ(c->posts[0].addressBlock, (std::array<uint8_t, 8>{0, 2, 0, 0, 0, 7, 0, 10}));
    // Two 8-byte records: the partner's DB 3 block, then the local destination M 7 with the
    // source's 10 bytes.
    EXPECT_EQ(c->posts[0].dataLength, 16);
    EXPECT_EQ(c->posts[0].data,
              (std::array<uint8_t, 16>{0, 1, 3, 0, 0, 4, 0, 10, 0, 2, 0, 0, 0, 7, 0, 10}));

    // Bit 7 of the id's job flags: the area goes unchecked.
    JobRig k;
    k.states.SetJobFlags(1, 0x80);
    k.Register(1, 13);
    // DB 9 is not loaded, which gave 16#21 elsewhere. With bit 7 set the job posts and the state
    // goes to 2.
    k.rig.local = Any(kTypeByte, 20, 9, Ptr(kAreaDb, 0));
    k.rig.local.resize(20);
    k.rig.local.insert(k.rig.local.end(), kStatusMd20.begin(), kStatusMd20.end());
    k.rig.SetM(0, {0x03, 0xE8, 0, 1, 'S', 0xEE});
    k.states.SetState(1, 8);
    EXPECT_TRUE(k.CallSfc(244, kSr));
    EXPECT_EQ(k.rig.M(5, 1)[0], 0);
    EXPECT_EQ(k.states.State(1), 2);
}

TEST(HandlingBlocks, RefusalsBeforeTheJob) {
    // No free message: 16#B1, nothing posted.
    JobRig j;
    // The third argument gives the line no free message.
    j.Register(1, 13, 0);
    j.states.SetState(1, 8);
    j.rig.local = Any(kTypeByte, 4, 0, Ptr(kAreaM, 10));
    j.rig.local.resize(20);
    j.rig.local.insert(j.rig.local.end(), kStatusMd20.begin(), kStatusMd20.end());
    j.rig.SetM(0, {0x03, 0xE8, 0, 1, 'S', 0xEE});
    EXPECT_TRUE(j.CallSfc(244, kSr));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0xB1);
    EXPECT_EQ(j.states.State(1), 8);

    // A status record that does not fit into M: 16#51.
    j.rig.local = Any(kTypeByte, 4, 0, Ptr(kAreaM, 10));
    j.rig.local.resize(20);
    // Four bytes from M 16382 run past M's last byte, 16383.
    const Bytes far = Any(kTypeByte, 4, 0, Ptr(kAreaM, 16382));
    j.rig.local.insert(j.rig.local.end(), far.begin(), far.end());
    EXPECT_TRUE(j.CallSfc(244, kSr));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0x51);

    // The result byte in a DB that is not open: BR 0, nothing written.
    j.rig.SetM(5, {0xEE});
    // The result pointer names a DB with none open, so the call returns BR 0.
    EXPECT_FALSE(j.CallSfc(244, {kInterface, kJob, kLetter, kFirstAny, Ptr(kAreaDb, 0), kStatusAny}));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0xEE);

    // The job number itself does not resolve: 16#F1, BR 1.
    EXPECT_TRUE(j.CallSfc(244, {kInterface, Ptr(kAreaM, 16383), kLetter, kFirstAny, kResult, kStatusAny}));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0xF1);
}

TEST(HandlingBlocks, ControlResetAndSynchron) {
    JobRig j;
    const std::shared_ptr<FakeConnection> a = j.Register(1, 13);
    const std::shared_ptr<FakeConnection> b = j.Register(3, 16);
    const std::shared_ptr<FakeConnection> session = j.Register(5, CONN_TYPE_S7_SESSION);
    const std::shared_ptr<FakeConnection> c = j.Register(7, 31);
    // State 16#98, flags 16#40 and length 16#1234 give the CONTROL record 09 48 12 34. The state's
    // high nibble goes into byte 0, its low nibble is ORed with the flags in byte 1, and the
    // length fills bytes 2 and 3.
    j.states.SetState(3, 0x98);
    j.states.SetJobFlags(3, 0x40);
    j.states.SetTransferredLength(3, 0x1234);
    j.rig.local = Bytes(20);
    j.rig.local.insert(j.rig.local.end(), kStatusMd20.begin(), kStatusMd20.end());

    // CONTROL: the record of id 3; job 300: 16#B1.
    j.rig.SetM(0, {0x03, 0xE8, 0, 3, 0, 0xEE});
    EXPECT_TRUE(j.CallSfc(247, {kInterface, kJob, kResult, kStatusAny}));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0);
    EXPECT_EQ(j.rig.MBytes(20, 4), (Bytes{0x09, 0x48, 0x12, 0x34}));
    // Job 16#012C (300) is beyond the job range, so the result is 16#B1.
    j.rig.SetM(2, {0x01, 0x2C});
    EXPECT_TRUE(j.CallSfc(247, {kInterface, kJob, kResult, kStatusAny}));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0xB1);

    const std::vector<uint32_t> reset{kInterface, kJob, kResult};
    // RESET with RLO 0: nothing.
    j.rig.SetM(2, {0, 0});
    EXPECT_TRUE(j.CallSfc(248, reset, false));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0);
    EXPECT_TRUE(a->aborts.empty());
    // Job 0: each line of the listed kinds once, through its odd id.
    EXPECT_TRUE(j.CallSfc(248, reset));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0);
    EXPECT_EQ(a->aborts, (std::vector<int32_t>{1}));
    EXPECT_EQ(b->aborts, (std::vector<int32_t>{3}));
    EXPECT_TRUE(session->aborts.empty());
    EXPECT_EQ(c->aborts, (std::vector<int32_t>{7}));
    // Job 4 (the even id of line 3); job 9 is not registered; job 5 is an S7 session.
    j.rig.SetM(2, {0, 4});
    // Job 4 is the even id of the line registered at 3; the abort goes to that line with id 4.
    EXPECT_TRUE(j.CallSfc(248, reset));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0);
    EXPECT_EQ(b->aborts, (std::vector<int32_t>{3, 4}));
    for (uint8_t job : {9, 5}) {
        j.rig.SetM(2, {0, job});
        EXPECT_TRUE(j.CallSfc(248, reset));
        EXPECT_EQ(j.rig.M(5, 1)[0], 0xB1);
    }

    // SYNCHRON: every listed line aborted; the session makes it 16#B1.
    j.rig.SetM(2, {0, 64});
    // Unlike RESET, SYNCHRON aborts even with RLO 0.
    EXPECT_TRUE(j.CallSfc(249, reset, false));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0xB1);
    EXPECT_EQ(a->aborts, (std::vector<int32_t>{1, 1}));
    // Clearing ids 5 and 6 removes the session, so the next SYNCHRON answers 0. Line c has then
    // been aborted once by job 0 and once by each SYNCHRON.
    j.registry.SetEntry(5, VcEntry{});
    j.registry.SetEntry(6, VcEntry{});
    EXPECT_TRUE(j.CallSfc(249, reset));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0);
    EXPECT_EQ(c->aborts, (std::vector<int32_t>{7, 7, 7}));
}

TEST(HandlingBlocks, JobNumberZeroPulses) {
    JobRig j;
    // Zero ANY records: job 0 only pulses an event and uses no data area.
    j.rig.local = Bytes(30);
    j.rig.SetM(0, {0x03, 0xE8, 0, 0, 'S', 0xEE});
    // Starts a waiter and spins until it is registered before calling, so the pulse cannot fire
    // before anyone waits; Wait's argument bounds how long the test can hang.
    const auto pulsed = [&](Event& event) {
        bool seen = false;
        std::thread waiter([&] { seen = event.Wait(20000); });
        while (event.Waiters() == 0) std::this_thread::yield();
        EXPECT_TRUE(j.CallSfc(244, kSr));
        waiter.join();
        return seen;
    };
    EXPECT_TRUE(pulsed(j.sendPulse));
    EXPECT_EQ(j.rig.M(5, 1)[0], 0xEE) << "job 0 writes no result";
    // Letter R pulses the receive event instead of the send event.
    j.rig.SetM(4, {'R'});
    EXPECT_TRUE(pulsed(j.receivePulse));
}

TEST(HandlingBlocks, OtherInterfacesAnswerNoInterface) {
    struct Case {
        const char* name;
        uint16_t sfc;
        uint16_t interfaceNumber;
        int16_t job;
        char letter;
        bool rlo;
        bool fault;
    };
    // Any other interface answers 16#71, even with RLO 0, job 0 or a bad letter. MD 20 stays at
    // 16#EE, and id 1 then reads state 250. The fault rows raise an onboard fault first, and the
    // call clears it.
    const Case cases[] = {
        {"SR interface 0, S", 244, 0, 1, 'S', true, false},
        {"SR interface 0, F job 0, RLO 0", 244, 0, 0, 'F', false, false},
        {"SR interface 0, letter X", 244, 0, 3, 'X', true, false},
        {"RW interface 1001", 246, 1001, 1, 'W', true, false},
        {"CONTROL interface 5", 247, 5, 1, 0, true, false},
        {"RESET interface 1001", 248, 1001, 0, 0, true, true},
        {"SYNCHRON interface 5", 249, 5, 64, 0, true, true},
        {"SYNCHRON interface 5 again", 249, 5, 64, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRig j;
        j.Register(1, 13);
        j.rig.local = Bytes(20);
        j.rig.local.insert(j.rig.local.end(), kStatusMd20.begin(), kStatusMd20.end());
        j.rig.SetM(0, {static_cast<uint8_t>(c.interfaceNumber >> 8), static_cast<uint8_t>(c.interfaceNumber),
                       static_cast<uint8_t>(c.job >> 8), static_cast<uint8_t>(c.job), static_cast<uint8_t>(c.letter),
                       0xEE});
        j.rig.SetM(20, {0xEE, 0xEE, 0xEE, 0xEE});
        if (c.fault) j.rig.r.h.ioFaults.RaiseOnboard();
        std::vector<uint32_t> params;
        switch (c.sfc) {
            case 244: params = kSr; break;
            case 246: params = kRw; break;
            case 247: params = {kInterface, kJob, kResult, kStatusAny}; break;
            default: params = {kInterface, kJob, kResult}; break;
        }
        EXPECT_TRUE(j.CallSfc(c.sfc, params, c.rlo));
        EXPECT_EQ(j.rig.M(5, 1)[0], 0x71);
        EXPECT_EQ(j.rig.MBytes(20, 4), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
        EXPECT_FALSE(j.rig.r.h.ioFaults.OnboardPending()) << "the mailbox path clears the onboard fault";
        EXPECT_EQ(j.states.State(1), 250);
    }
}

}  // namespace
}  // namespace vanrix
