// The engine in process: dispatch and setup, the answer order, the state
// push, the buffers' circulation and every wait ending on Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "runtime/s7server/engine/engine.h"
#include "runtime/s7server/tests/engine_rig.h"
#include "testing/deadline.h"

namespace vanrix {
namespace {

using testing::AckDataPdu;
using testing::Bytes;
using testing::EngineRig;
using testing::Eventually;
using testing::JobPdu;
using testing::SetupPdu;
using testing::UserDataPdu;

// Answers with 4 bytes naming its own tag and the request's reference.
template <uint8_t kTag>
int TagService(S7ServiceCall& call) {
    // The answer's first byte is the tag, then a zero byte, then the request's reference in
    // big-endian order. For example, TagService<0x11> on reference 0x0102 answers {0x11, 0x00,
    // 0x01, 0x02}. The dispatch and order checks recognise which row served a request, and in what
    // order, by these four bytes.
    std::span<uint8_t> out = call.Answer();
    out[0] = kTag;
    out[1] = 0;
    store_be16(&out[2], call.Request().Reference());
    call.SetAnswerLength(4);
    return 0;
}

// Answers and builds two PDUs to follow the answer, as a download request
// does.
int FollowingService(S7ServiceCall& call) {
    // Both follow-ups are taken before the answer is written, yet the order check expects 0xA0 to
    // go out before 0xB1 and 0xB2. The engine therefore queues follow-ups behind their answer,
    // whatever order the service built them in. If a buffer cannot be had, the service gives up
    // with -1 and writes no answer.
    for (uint8_t tag : {0xB1, 0xB2}) {
        PduBuffer* next = call.FollowUp();
        if (next == nullptr) return -1;
        next->Pdu()[0] = tag;
        next->SetLength(1);
    }
    call.Answer()[0] = 0xA0;
    call.SetAnswerLength(1);
    return 0;
}

// A buffer is taken before the throw. The dispatch loop still counts every buffer back home
// afterwards, so a throwing service must not strand the follow-up it held. Serve then reports -1
// and sends nothing.
int ThrowingService(S7ServiceCall& call) {
    (void)call.FollowUp();
    throw std::runtime_error("fault inside a service");
}

// An answer is written and then refused with -7. The dispatch case expects Serve to return -7 and
// nothing to be sent, so a nonzero service result discards the answer it had written.
int RefusingService(S7ServiceCall& call) {
    call.Answer()[0] = 1;
    call.SetAnswerLength(1);
    return -7;
}

// Each row puts a service into one slot of one table. The job, ack-data and SZL rows are keyed by
// the function byte. The user-data row's index comes from UserDataIndex, so a different group and
// subfunction pair reaching the same number would collide.
const S7ServiceRow kStandInRows[] = {
    {S7Table::kJob, 0xF0, &SetupCommunication},
    {S7Table::kJob, 0x04, &TagService<0x11>},
    {S7Table::kJob, 0x1A, &FollowingService},
    {S7Table::kJob, 0x60, &ThrowingService},
    {S7Table::kJob, 0x61, &RefusingService},
    {S7Table::kAckData, 0x1B, &TagService<0x22>},
    {S7Table::kUserData, static_cast<uint16_t>(UserDataIndex(0x42, 0x01)), &TagService<0x33>},
    {S7Table::kSzl, 0x11, &TagService<0x44>},
};
// This counter is atomic because CountTick runs on the engine's job thread while the tests read it
// from their own thread. The tick-loop tests reset it before use because it outlives each rig.
std::atomic<int> gTicks{0};
// The pass's result is handed back unchanged, so the engine's own tick handling still runs after
// the count.
int32_t CountTick(S7TickCall& pass) {
    gTicks.fetch_add(1);
    return pass.TakeControl();
}
// Rigs built with &kStandIns serve these rows. Rigs built without an argument use the rig's
// default set, which the "Shipped" checks rely on.
const S7ServiceSet kStandIns{kStandInRows, &CountTick};

// --- Dispatch and setup --------------------------------------------------------------

struct DispatchCase {
    // This is passed to SCOPED_TRACE so a failure names its case.
    const char* name;
    Bytes pdu;
    // This is what Serve must return. For any nonzero value, Result() must also read -1, whatever
    // the service itself returned.
    int result;
    // This is compared with the whole sent PDU by EXPECT_EQ, not just its first bytes.
    Bytes answerHead;  // empty: no answer
};

// "Function not offered": ack data with error class 0x81, code 0x04 for a
// job; for user data the answer of the request's group and subfunction
// with error code 0x8104.
Bytes NotOffered(uint8_t typeAndGroup, uint8_t subfunction, uint8_t sequence) {
    // The reference in bytes 4 and 5 is fixed at 7, so callers must send reference 7. The
    // parameter length of 12 and the data length of 4 match the 12 and 4 bytes that follow the
    // 10-byte header.
    return {0x32, 0x07, 0x00, 0x00, 0x00, 0x07, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x12, 0x08, 0x12,
            typeAndGroup, subfunction, sequence, 0x00, 0x00, 0x81, 0x04, 0x0A, 0x00, 0x00, 0x00};
}

TEST(S7EngineDispatch, PicksTheServiceByKindAndFunctionOrAnswersNotOffered) {
    // There are three outcomes. Malformed lengths give -10 and no answer. Requests that are not
    // served (wrong protocol id, ROSCTR 2, a disconnect, a missing parameter byte, an ack-data
    // function without a row) give 0 and silence. A job without a row gets the 12-byte ack data
    // ending 0x81 0x04.
    const DispatchCase cases[] = {
        {"job 0x04", JobPdu(0x0102, {0x04, 0x01}), 0, {0x11, 0x00, 0x01, 0x02}},
        {"job 0x00 has no service", JobPdu(7, {0x00}), 0, {0x32, 0x03, 0, 0, 0, 7, 0, 0, 0, 0, 0x81, 0x04}},
        {"job without a parameter byte", JobPdu(7, {}), 0, {}},
        {"ack data 0x1B", AckDataPdu(0x0304, {0x1B, 0x00}), 0, {0x22, 0x00, 0x03, 0x04}},
        {"ack data without a parameter byte", AckDataPdu(7, {}), 0, {}},
        {"user data 0x42/0x01", UserDataPdu(0x0506, 0x42, 0x01, 0), 0, {0x33, 0x00, 0x05, 0x06}},
        // 0x41 x 20 + 0x15 is the index of 0x42/0x01: no alias.
        {"user data 0x41/0x15", UserDataPdu(7, 0x41, 0x15, 3), 0, NotOffered(0x81, 0x15, 3)},
        {"type-and-group 0xFF", UserDataPdu(7, 0xFF, 0x01, 0), 0, NotOffered(0x8F, 0x01, 0)},
        {"subfunction 0xFF has no slot", UserDataPdu(7, 0x44, 0xFF, 0), 0, NotOffered(0x84, 0xFF, 0)},
        {"ack data 0x1D has no service", AckDataPdu(7, {0x1D, 0x00}), 0, {}},
        {"user data with 7 parameter bytes",
         {0x32, 0x07, 0, 0, 0, 7, 0, 7, 0, 0, 0x00, 0x01, 0x12, 0x04, 0x11, 0x42, 0x01},
         0,
         {}},
        {"ROSCTR 2 is no request", {0x32, 0x02, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0}, 0, {}},
        {"protocol id 0x33", {0x33, 0x01, 0, 0, 0, 7, 0, 1, 0, 0, 0x04}, 0, {}},
        {"disconnect request's 4 bytes", {0x80, 0x00, 0x00, 0x01}, 0, {}},
        {"request shorter than its header", {0x32, 0x01, 0x00}, -10, {}},
        {"ack data shorter than 12", {0x32, 0x03, 0, 0, 0, 7, 0, 0, 0, 0, 0}, -10, {}},
        {"data length past what arrived", {0x32, 0x01, 0, 0, 0, 7, 0, 2, 0, 3, 0x04, 0x01, 0xAA}, -10, {}},
        {"parameter length past what arrived", {0x32, 0x01, 0, 0, 0, 7, 0, 9, 0, 0, 0x04}, -10, {}},
        {"service refuses", JobPdu(7, {0x61}), -7, {}},
        {"service throws", JobPdu(7, {0x60}), -1, {}},
    };
    // Each case gets a fresh rig so that buffers, results and setup state cannot carry over from
    // the case before.
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig(&kStandIns);
        // A nonzero value would mean the engine failed to start, and every expectation after it
        // would be meaningless.
        ASSERT_EQ(rig.started, 0);
        EXPECT_EQ(rig.Serve(c.pdu), c.result);
        const std::vector<Bytes> sent = rig.Sent();
        if (c.answerHead.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], c.answerHead);
        }
        if (c.result != 0) { EXPECT_EQ(rig.engine.Result(), -1); }
        // Every buffer is home again, whatever the service did.
        std::vector<std::unique_ptr<PduBuffer>> all;
        while (auto b = rig.engine.TakeBuffer(0)) all.push_back(std::move(b));
        EXPECT_EQ(all.size(), static_cast<size_t>(kPduBuffersPerEngine));
    }
}

TEST(S7EngineDispatch, ShippedTableAnswersFunctionsItLacksAtOnce) {
    EngineRig rig;
    // 0x41/0x06 is a debug function no service offers.
    for (auto [group, subfunction] :
         {std::pair<uint8_t, uint8_t>{0x44, 0x05}, {0x44, 0x14}, {0x41, 0x06}}) {
        SCOPED_TRACE(subfunction);
        EXPECT_EQ(rig.Serve(UserDataPdu(7, group, subfunction, 2)), 0);
        const std::vector<Bytes> sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        // The answer's type-and-group byte is 0x80 plus the request group's low nibble. For
        // example, 0x44 becomes 0x84 and 0x41 becomes 0x81.
        EXPECT_EQ(sent[0], NotOffered(static_cast<uint8_t>(0x80 | (group & 0x0F)), subfunction, 2));
        EXPECT_EQ(rig.engine.Result(), 0);
    }
    EXPECT_EQ(rig.Serve(JobPdu(7, {0x99, 0x00})), 0);
    EXPECT_EQ(rig.Sent(), (std::vector<Bytes>{{0x32, 0x03, 0, 0, 0, 7, 0, 0, 0, 0, 0x81, 0x04}}));
}

TEST(S7EngineDispatch, EveryShippedRowFillsASlotOfItsOwnInsideItsTable) {
    // A second row for a slot would silently replace the first one's service.
    const size_t sizes[] = {kJobTableSize, kAckDataTableSize, kUserDataTableSize, kSzlTableSize};
    std::set<std::pair<S7Table, uint16_t>> slots;
    for (const S7ServiceRow& row : ShippedS7Services().rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.table)) + "/" + std::to_string(row.index));
        EXPECT_NE(row.serve, nullptr);
        EXPECT_LT(row.index, sizes[static_cast<size_t>(row.table)]);
        // insert reports false for a table and index pair already seen, which is exactly a second
        // row for one slot.
        EXPECT_TRUE(slots.insert({row.table, row.index}).second);
    }
    EXPECT_NE(ShippedS7Services().cyclicTick, nullptr);
}

TEST(S7EngineSetup, NegotiatesBetween240And480AndAnswersTwentyBytes) {
    const struct {
        uint16_t requested;
        uint16_t negotiated;
    } cases[] = {{0, 240}, {1, 240}, {100, 240}, {240, 240}, {241, 241}, {480, 480}, {960, 480}, {0xFFFF, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EngineRig rig;
        // Before any setup the engine already reports the floor of 240.
        EXPECT_EQ(rig.engine.NegotiatedPdu(), 240u);
        ASSERT_EQ(rig.Serve(SetupPdu(0x0A0B, c.requested)), 0);
        const std::vector<Bytes> sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        Bytes expected = {0x32, 0x03, 0x00, 0x00, 0x0A, 0x0B, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                          0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
        // The negotiated size fills the last two bytes in big-endian order. For example, a request
        // of 960 becomes 480, which is written as 0x01, 0xE0.
        store_be16(&expected[18], c.negotiated);
        EXPECT_EQ(sent[0], expected);
        EXPECT_EQ(rig.engine.NegotiatedPdu(), c.negotiated);
        EXPECT_TRUE(rig.engine.SetupDone());
    }
}

TEST(S7EngineSetup, SecondSetupNegotiatesAgainAndCancelReturnsTo240) {
    EngineRig rig;
    ASSERT_EQ(rig.Serve(SetupPdu(1, 960)), 0);
    ASSERT_EQ(rig.Serve(SetupPdu(2, 300)), 0);
    EXPECT_EQ(rig.engine.NegotiatedPdu(), 300u);
    EXPECT_EQ(rig.Sent().size(), 2u);
    // CancelJobs with kind 255, the kind also used for a connection's end, resets the size to 240
    // and clears the setup flag.
    rig.engine.CancelJobs(255, 0);
    EXPECT_EQ(rig.engine.NegotiatedPdu(), 240u);
    EXPECT_FALSE(rig.engine.SetupDone());
    // A setup whose parameter lacks the size is no setup.
    EXPECT_EQ(rig.Serve(JobPdu(3, {0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01})), 0);
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_FALSE(rig.engine.SetupDone());
}

TEST(S7EngineSetup, KeepsTheJobsThePeerAskedForUntilTheConnectionEnds) {
    // The session's receive thread goes by it: a peer of one job sends one
    // request at a time.
    EngineRig rig;
    EXPECT_EQ(rig.engine.PeerJobs(), 0u);
    for (const uint16_t jobs : {1, 8, 0xFFFF}) {
        SCOPED_TRACE(jobs);
        // The peer's job count is taken big-endian from parameter bytes 2 and 3. The case 0xFFFF
        // shows it is stored without any limit.
        ASSERT_EQ(rig.Serve(JobPdu(1, {0xF0, 0x00, static_cast<uint8_t>(jobs >> 8), static_cast<uint8_t>(jobs), 0x00,
                                       0x01, 0x01, 0xE0})),
                  0);
        ASSERT_EQ(rig.Sent().size(), 1u);
        EXPECT_EQ(rig.engine.PeerJobs(), jobs);
    }
    rig.engine.CancelJobs(255, 0);
    EXPECT_EQ(rig.engine.PeerJobs(), 0u);
}

// --- Answer order -------------------------------------------------------------------------

TEST(S7EngineOrder, AnswersLeaveInRequestOrderAndFollowUpsBehindTheirAnswer) {
    EngineRig rig(&kStandIns);
    // The sender drains as a session's send thread would, so the 21
    // buffers suffice.
    std::vector<Bytes> sent;
    auto drain = [&] {
        for (Bytes& pdu : rig.Sent()) sent.push_back(std::move(pdu));
    };
    // Draining every ten requests keeps no more than ten answers queued at once.
    for (uint16_t ref = 1; ref <= 20; ++ref) {
        ASSERT_EQ(rig.Serve(JobPdu(ref, {0x04, 0x01})), 0);
        if (ref % 10 == 0) drain();
    }
    ASSERT_EQ(rig.Serve(JobPdu(21, {0x1A})), 0);
    ASSERT_EQ(rig.Serve(JobPdu(22, {0x04, 0x01})), 0);
    drain();
    // The total is 20 tagged answers, plus the 0x1A answer and its two follow-ups, plus the answer
    // to reference 22.
    ASSERT_EQ(sent.size(), 24u);
    // The request's reference sits at bytes 2 and 3 of each TagService answer, so it shows the
    // order in which answers left.
    for (uint16_t ref = 1; ref <= 20; ++ref) EXPECT_EQ(load_be16(&sent[ref - 1][2]), ref);
    EXPECT_EQ(sent[20], Bytes{0xA0});
    EXPECT_EQ(sent[21], Bytes{0xB1});
    EXPECT_EQ(sent[22], Bytes{0xB2});
    EXPECT_EQ(load_be16(&sent[23][2]), 22);
}

TEST(S7EngineOrder, PushesQueueBehindAnswersAlreadyQueued) {
    EngineRig rig(&kStandIns);
    rig.engine.SetMessageService(true);
    ASSERT_EQ(rig.Serve(JobPdu(1, {0x04, 0x01})), 0);
    rig.engine.NotifyStateChange(STATE_RUN);
    ASSERT_EQ(rig.Serve(JobPdu(2, {0x04, 0x01})), 0);
    const std::vector<Bytes> sent = rig.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0][0], 0x11);
    // The push starts with the protocol byte 0x32, which tells it apart from the 0x11 tagged
    // answers on either side of it.
    EXPECT_EQ(sent[1][0], 0x32);
    EXPECT_EQ(sent[2][0], 0x11);
}

// --- State push -----------------------------------------------------------------------------

TEST(S7EngineStatePush, SendsTheStateCodeOnlyWhileSubscribed) {
    const struct {
        int32_t state;
        uint8_t code;
    } cases[] = {{1, 0}, {4, 0}, {5, 0}, {6, 1}, {7, 1}, {8, 2}, {9, 2}, {10, 4}, {11, 2}, {13, 2}};
    EngineRig rig;
    // No push is sent before SetMessageService(true).
    rig.engine.NotifyStateChange(STATE_RUN);
    EXPECT_TRUE(rig.Sent().empty());
    rig.engine.SetMessageService(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        rig.engine.NotifyStateChange(c.state);
        const std::vector<Bytes> sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        const Bytes expected = {0x32, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                0x00, 0x01, 0x00, 0x10, 0x10, 0x00, 0x00, c.code, 0x00};
        EXPECT_EQ(sent[0], expected);
    }
    // A connection's end cancels the subscription.
    rig.engine.CancelJobs(255, 0);
    rig.engine.NotifyStateChange(STATE_STOP);
    EXPECT_TRUE(rig.Sent().empty());
}

// With every buffer taken, NotifyStateChange must return without sending. If it waited for a
// buffer instead, this test would hang.
TEST(S7EngineStatePush, SkipsThePushWhenNoBufferIsFree) {
    EngineRig rig;
    rig.engine.SetMessageService(true);
    std::vector<std::unique_ptr<PduBuffer>> all;
    while (auto b = rig.engine.TakeBuffer(0)) all.push_back(std::move(b));
    rig.engine.NotifyStateChange(STATE_STOP);
    EXPECT_TRUE(rig.Sent().empty());
}

TEST(S7EngineCancel, KindsOfTheDebugJobsLeaveTheConnectionStateAlone) {
    EngineRig rig;
    // These kinds leave both the subscription and a running transfer in place.
    for (int kind : {1, 2, 7, 8, 10, 19}) {
        rig.engine.SetMessageService(true);
        rig.engine.Transfer().mode = TransferMode::kDownload;
        rig.engine.CancelJobs(kind, 0);
        EXPECT_TRUE(rig.engine.MessageService()) << kind;
        EXPECT_EQ(rig.engine.Transfer().mode, TransferMode::kDownload) << kind;
    }
    // These kinds clear the subscription, set the transfer back to idle, and empty the cyclic
    // entries and their count.
    for (int kind : {0, 3, 9, 20, 255}) {
        rig.engine.SetMessageService(true);
        rig.engine.Transfer().mode = TransferMode::kUpload;
        rig.engine.Cyclic().entries[3].jobId = 3;
        rig.engine.Cyclic().activeCount = 1;
        rig.engine.CancelJobs(kind, 0);
        EXPECT_FALSE(rig.engine.MessageService()) << kind;
        EXPECT_EQ(rig.engine.Transfer().mode, TransferMode::kIdle) << kind;
        EXPECT_EQ(rig.engine.Cyclic().entries[3].jobId, 0u) << kind;
        EXPECT_EQ(rig.engine.Cyclic().activeCount, 0u) << kind;
    }
}

// --- The job thread ----------------------------------------------------------------------------

TEST(S7EngineJobThread, TicksOncePerSecondOfItsClockBetweenStartAndHalt) {
    // The counter is shared by all rigs in the process, so it is reset before counting.
    gTicks = 0;
    EngineRig rig(&kStandIns);
    // Advancing the clock before MSG_START must not tick, because the loop has not begun.
    rig.ticks.Advance(5000);
    EXPECT_EQ(gTicks.load(), 0);  // idle until started
    rig.engine.PostJob(MSG_START);
    // The loop's first deadline lies 1 s after it took MSG_START.
    ASSERT_TRUE(Eventually([&] { return rig.engine.QueuedJobMessages() == 0; }));
    // Wall time passes here but the manual clock does not, so no tick may appear before the first
    // full second of rig.ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(gTicks.load(), 0);
    for (int k = 1; k <= 3; ++k) {
        // Each 1000 ms step of the manual clock must produce exactly one more tick.
        rig.ticks.Advance(1000);
        ASSERT_TRUE(Eventually([&] { return gTicks.load() == k; })) << k;
    }
    rig.engine.PostJob(MSG_HALT);
    ASSERT_TRUE(Eventually([&] { return rig.engine.QueuedJobMessages() == 0; }));
    // After MSG_HALT has been taken, five more clock seconds add no ticks.
    rig.ticks.Advance(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(gTicks.load(), 3);
}

// --- Every wait ends on Stop ------------------------------------------------------------------

TEST(S7EngineStop, ReleasesARequestWaitingForABuffer) {
    EngineRig rig(&kStandIns);
    std::vector<std::unique_ptr<PduBuffer>> all;
    while (auto b = rig.engine.TakeBuffer(0)) all.push_back(std::move(b));
    // The value 1 is a marker that Serve never returns, because its results are 0 or negative. It
    // shows the receiver is still blocked.
    std::atomic<int> result{1};
    std::thread receiver([&] { result = rig.Serve(JobPdu(1, {0x04, 0x01})); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 1);
    rig.engine.Stop();
    receiver.join();
    // Stop wakes the Serve that was waiting for a buffer and makes it fail.
    EXPECT_LT(result.load(), 0);
    // Buffers that come home after the stop are freed, not queued.
    for (auto& b : all) PduBuffer::ReturnHome(std::move(b));
    EXPECT_EQ(rig.engine.TakeBuffer(0), nullptr);
}

TEST(S7EngineStop, ReleasesAnAccessWaitingAtTheGate) {
    AccessGate gate;
    // This rig routes memory accesses through kWaitCycleGate to the given gate, and the gate is
    // never opened here.
    EngineRig rig(&kStandIns, kWaitCycleGate, &gate);
    std::atomic<int> granted{-1};
    std::thread job([&] {
        S7MemoryAccess access(rig.engine);
        // After Stop, the constructor returns without being granted.
        granted = access.Granted() ? 1 : 0;
    });
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
    rig.engine.Stop();
    job.join();
    EXPECT_EQ(granted.load(), 0);
    EXPECT_EQ(gate.Waiting(), 0);
}

TEST(S7EngineStop, EndsTheJobThreadInItsTickLoop) {
    gTicks = 0;
    EngineRig rig(&kStandIns);
    rig.engine.PostJob(MSG_START);
    // A tick shows the thread inside its tick loop, waiting for the next second.
    ASSERT_TRUE(Eventually([&] {
        rig.ticks.Advance(1000);
        return gTicks.load() >= 1;
    }));
    EXPECT_EQ(rig.engine.JobThreadExitCode(), Thread::kStillActive);
    // The Stop call is bounded by a ten-second limit.
    testing::WithinSeconds(10, [&] { rig.engine.Stop(); });
    // This exit code is read once Stop has returned, which shows Stop waited for the thread's body
    // to finish.
    EXPECT_EQ(rig.engine.JobThreadExitCode(), 1u) << "Stop returns once the thread's body has";
    rig.engine.Stop();  // idempotent
    EXPECT_EQ(rig.engine.JobThreadExitCode(), 1u);
}

}  // namespace
}  // namespace vanrix
