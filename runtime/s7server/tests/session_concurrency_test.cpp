// The server sessions on a loopback ephemeral port: data TPDUs joined and
// segmented, the connection limits, the next connection after one ends,
// the answer order of pipelined requests, and the session's stop.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <thread>

#include "runtime/s7server/tests/raw_s7_client.h"
#include "runtime/s7server/tests/server_rig.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::Eventually;
using testing::JobPdu;
using testing::AckDataPdu;
using testing::RawS7Client;
using testing::ServerRig;
using testing::ServerRigOptions;
using testing::ShrinkBuffers;
using namespace std::chrono_literals;

// Job 0x70 n: an ack-data answer of n bytes in all, its reference echoed.
int SizedAnswer(S7ServiceCall& call) {
    // The parameter is the function code followed by a big-endian byte count, so {0x70, 0x01,
    // 0xE0} asks for an answer of 480 bytes in all; a parameter shorter than three bytes gets -10
    // back.
    const auto p = call.Request().Parameter();
    if (p.size() < 3) return -10;
    const std::span<uint8_t> out = call.Answer();
    // The count is clamped to the answer buffer, so asking for more than the buffer holds yields a
    // buffer-sized answer instead of a write past its end.
    const size_t n = std::min<size_t>(load_be16(&p[1]), out.size());
    WriteAckDataHeader(out, call.Request().Reference(), 0, 0);
    // Each byte after the 12-byte ack-data header is set to its own offset, truncated to 8 bits.
    for (size_t k = 12; k < n; ++k) out[k] = static_cast<uint8_t>(k);
    call.SetAnswerLength(n);
    return 0;
}

// Job 0x71: one byte read through the memory access.
int MemoryJob(S7ServiceCall& call) {
    // When the rig runs with the gate, building the access is where the request waits; the stop
    // test counts that waiter before stopping, and a refused access ends the job with -1.
    S7MemoryAccess access(call.Memory());
    if (!access.Granted()) return -1;
    call.Answer()[0] = 0x71;
    call.SetAnswerLength(1);
    return 0;
}

// Job 0x72: leaves a subscription and a cyclic read behind.
int LeaveJobs(S7ServiceCall& call) {
    // The message-service flag and cyclic entry 5 are left set on purpose, so the connection test
    // can check that the engine drops both once the connection ends.
    call.SetMessageService(true);
    call.Cyclic().entries[5].jobId = 5;
    call.Cyclic().activeCount = 1;
    call.Answer()[0] = 0x72;
    call.SetAnswerLength(1);
    return 0;
}

// Job 0x1A: its answer, then a job of the engine's own behind it.
int AnswerThenJob(S7ServiceCall& call) {
    // The engine's own job goes into the follow-up buffer: a job header with reference 0x0100 and
    // a one-byte parameter, function 0x1B at offset 10, 11 bytes in all; the pipelining test
    // expects it only after the 12-byte answer.
    PduBuffer* job = call.FollowUp();
    if (job == nullptr) return -1;
    WriteJobHeader(job->Pdu(), 0x0100, 1, 0);
    job->Pdu()[10] = 0x1B;
    job->SetLength(11);
    WriteAckError(call.Answer(), call.Request().Reference(), 0, 0);
    call.SetAnswerLength(12);
    return 0;
}

// Each row maps a table and function code to its handler: the setup service plus the four test
// jobs above.
const S7ServiceRow kRows[] = {
    {S7Table::kJob, 0xF0, &SetupCommunication}, {S7Table::kJob, 0x70, &SizedAnswer},
    {S7Table::kJob, 0x71, &MemoryJob},          {S7Table::kJob, 0x72, &LeaveJobs},
    {S7Table::kJob, 0x1A, &AnswerThenJob},
};
const S7ServiceSet kServices{kRows, nullptr};

// Each test starts from these options, serving only kRows, with one session unless it asks for
// more.
ServerRigOptions Options(int sessions = 1) {
    ServerRigOptions o;
    o.sessions = sessions;
    o.services = &kServices;
    // Long enough that a loaded machine never trips them by accident; the
    // tests of the limits shorten their own.
    o.sessionLimits.setup = 2000ms;
    o.sessionLimits.stalledFrame = 1000ms;
    o.sessionLimits.stalledSend = 300ms;
    return o;
}

// Every setup here asks for 480 bytes, which is why the tests expect Setup() to answer 480.
Bytes SetupPdu(uint16_t reference) { return testing::SetupPdu(reference, 480); }

Bytes Frames(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// --- Data TPDUs ---------------------------------------------------------------------------

TEST(S7SessionFrames, JoinsAndAnswersOrClosesAsTheTable) {
    // One setup PDU is reused across the cases; each answer to it is 20 bytes, which the answer
    // loop checks.
    const Bytes setup = SetupPdu(0x0101);
    const Bytes dt = RawS7Client::DataTpdu(setup);
    // A TPKT carrying a disconnect request, sent before a setup so the case can check that only
    // the setup is answered.
    const Bytes dr = RawS7Client::Tpkt({0x06, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00});
    Bytes halfFrame = dt;
    // Dropping the last four bytes leaves a frame that never completes; the silence afterwards
    // must end the link within ClosedByPeer's 5 s, well past the 1000 ms stalled-frame limit.
    halfFrame.resize(halfFrame.size() - 4);
    Bytes tooLongJoined;
    // Three 128-byte DTs without end of TSDU, then 97 bytes with it, join to 128*3 + 97 = 481
    // bytes, one more than 480, and the case expects the link to close.
    for (int k = 0; k < 3; ++k) tooLongJoined = Frames({tooLongJoined, RawS7Client::DataTpdu(Bytes(128, 1), false)});
    tooLongJoined = Frames({tooLongJoined, RawS7Client::DataTpdu(Bytes(97, 1), true)});
    Bytes version2 = dt;
    // Only the TPKT version byte changes, so the frame is well formed apart from that.
    version2[0] = 2;
    const struct {
        const char* name;
        // The TPDU size code passed to Handshake; by ISO 8073, code 7 is 128 bytes, 8 is 256, 9 is
        // 512 and 13 is 8192.
        uint8_t sizeCode;
        Bytes stream;
        bool bytewise;
        int answers;  // setup answers expected before the link ends or stays
        bool closes;
    } cases[] = {
        {"two TPKTs in one segment", 9, Frames({dt, RawS7Client::DataTpdu(SetupPdu(0x0202))}), false, 2, false},
        {"a PDU written byte by byte", 9, dt, true, 1, false},
        {"a PDU split over DTs",
         7,
         Frames({RawS7Client::DataTpdu(Bytes(setup.begin(), setup.begin() + 5), false),
                 RawS7Client::DataTpdu(Bytes(setup.begin() + 5, setup.end()), true)}),
         false,
         1,
         false},
        {"an empty DT ends a PDU", 9, Frames({RawS7Client::DataTpdu(setup, false), RawS7Client::DataTpdu({}, true)}),
         false, 1, false},
        {"a disconnect request gets nothing", 9, Frames({dr, dt}), false, 1, false},
        {"ack data without a service gets nothing", 9, Frames({RawS7Client::DataTpdu(AckDataPdu(1, {0x1D})), dt}), false, 1,
         false},
        {"a DT of 600 bytes at code 9", 9, RawS7Client::DataTpdu(Bytes(600, 0)), false, 0, true},
        {"a DT of 2000 bytes at code 13", 13, RawS7Client::DataTpdu(Bytes(2000, 0)), false, 0, true},
        {"a DT of 129 bytes at code 7", 7, RawS7Client::DataTpdu(Bytes(129, 0)), false, 0, true},
        {"a DT of 256 bytes at code 8", 8, RawS7Client::DataTpdu(JobPdu(5, {0x70, 0x00, 0x14}, Bytes(243, 0))), false,
         1, false},
        {"a joined PDU of 481 bytes", 7, tooLongJoined, false, 0, true},
        {"TPKT version 2", 9, version2, false, 0, true},
        {"a PDU shorter than its header says", 9, RawS7Client::DataTpdu({0x32, 0x01, 0, 0, 0, 1, 0, 8, 0, 0}), false,
         0, true},
        {"half a frame, then silence", 9, Frames({dt, halfFrame}), false, 1, true},
        {"a PDU without its end, then silence", 9, RawS7Client::DataTpdu(setup, false), false, 0, true},
    };
    // A single rig with one session serves every case in turn, so each case must leave the session
    // free before the next one connects.
    ServerRig rig(Options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawS7Client client;
        ASSERT_TRUE(client.Connect(rig.Port()) && client.Handshake(c.sizeCode));
        if (c.bytewise) {
            // Each byte goes out in its own send, so the session must join a PDU from one-byte
            // reads.
            for (uint8_t b : c.stream) ASSERT_TRUE(client.SendRaw({b}));
        } else {
            ASSERT_TRUE(client.SendRaw(c.stream));
        }
        // Every expected answer is 20 bytes: the setup answers, and the 0x70 job in the code-8
        // case, which asks for 0x14 = 20 bytes.
        for (int k = 0; k < c.answers; ++k) {
            const std::optional<Bytes> answer = client.ReceivePdu(2000);
            ASSERT_TRUE(answer.has_value()) << k;
            EXPECT_EQ(answer->size(), 20u);
        }
        if (c.closes) {
            EXPECT_TRUE(client.ClosedByPeer(5000));
        } else {
            // The link stays: one more setup is answered.
            EXPECT_EQ(client.Setup(), 480);
        }
        client.Close();
        // The next case needs the single session back, so the loop waits until it reports idle.
        ASSERT_TRUE(Eventually([&] { return rig.BusySessions() == 0; }));
    }
}

// With size code 7 the TPDU holds 128 bytes, so a 480-byte answer goes out as 128, 128, 128 and 96
// bytes, and an answer of exactly 128 bytes as one segment.
TEST(S7SessionFrames, AnswersAreSegmentedAtTheAnnouncedSizeWithoutATrailingEmptyDt) {
    const struct {
        uint16_t length;
        std::vector<size_t> segments;
    } cases[] = {{256, {128, 128}}, {200, {128, 72}}, {128, {128}}, {20, {20}}, {480, {128, 128, 128, 96}}};
    ServerRig rig(Options());
    RawS7Client client;
    ASSERT_TRUE(client.Connect(rig.Port()) && client.Handshake(7));
    ASSERT_EQ(client.Setup(), 480);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The 0x70 job carries the wanted answer length big-endian in parameter bytes 1 and 2.
        ASSERT_TRUE(client.SendPdu(JobPdu(9, {0x70, static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length)})));
        for (size_t k = 0; k < c.segments.size(); ++k) {
            const std::optional<Bytes> cotp = client.ReceiveTpkt(2000);
            ASSERT_TRUE(cotp.has_value());
            // Each TPKT payload is the 3-byte DT header plus one segment; byte 1 is the DT code
            // 0xF0 and byte 2 is 0x80 (end of TSDU) only on the last segment.
            ASSERT_EQ(cotp->size(), 3 + c.segments[k]);
            EXPECT_EQ((*cotp)[1], 0xF0);
            EXPECT_EQ((*cotp)[2], k + 1 == c.segments.size() ? 0x80 : 0x00);
        }
    }
    // Nothing follows the last segment.
    EXPECT_FALSE(client.ReceiveTpkt(50).has_value());
}

TEST(S7SessionLimits, ClosesAConnectionThatNeverSetsUp) {
    // Long enough for the second client to connect and set up in time on a
    // loaded machine.
    ServerRigOptions o = Options();
    // A set-up limit of 2 s; the check below allows 50 ms of timer slack, measuring at least 1950
    // ms.
    o.sessionLimits.setup = 2s;
    ServerRig rig(o);
    RawS7Client silent;
    ASSERT_TRUE(silent.Connect(rig.Port()) && silent.Handshake());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.ClosedByPeer(10000));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1950ms);
    ASSERT_TRUE(Eventually([&] { return rig.BusySessions() == 0; }));
    // Once set up, silence is allowed, also past the set-up limit.
    RawS7Client client;
    ASSERT_TRUE(client.Open(rig.Port()));
    // The client waits 2500 ms, longer than the 2 s set-up limit, and must not be closed.
    EXPECT_FALSE(client.ClosedByPeer(2500));
}

TEST(S7SessionLimits, ClosesAConnectionWhosePeerStopsReading) {
    ServerRig rig(Options());
    RawS7Client client;
    ASSERT_TRUE(client.Connect(rig.Port()));
    ASSERT_TRUE(client.Handshake() && client.Setup() == 480);
    // With small socket buffers the unread answers fill the path quickly, so the session's send
    // stalls well inside the loop's 10 s.
    ASSERT_TRUE(ShrinkBuffers(client));
    // Requests for 480-byte answers, never read.
    const Bytes request = RawS7Client::DataTpdu(JobPdu(3, {0x70, 0x01, 0xE0}));
    Bytes burst;
    for (int k = 0; k < 64; ++k) burst.insert(burst.end(), request.begin(), request.end());
    const auto before = std::chrono::steady_clock::now();
    bool sent = true;
    // A non-blocking send that fails with EAGAIN returns -1, which keeps sent true; the loop
    // therefore ends when the session is freed or after 10 s, with the 300 ms stalled-send limit
    // meant to end it first.
    while (sent && std::chrono::steady_clock::now() - before < 10s && rig.BusySessions() == 1) {
        pollfd p{client.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 20) == 1) sent = ::send(client.fd(), burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != 0;
    }
    // The connection ended while the peer still sent: what came after the
    // stalled send was not served.
    EXPECT_EQ(rig.BusySessions(), 0);
}

// --- Connections one after the other --------------------------------------------------------

TEST(S7SessionConnections, TheNextConnectionStartsWithoutTheJobsOfTheLast) {
    ServerRig rig(Options());
    // With one session, every connection in this test runs on the same engine, so state left by
    // the first connection would be seen by the next.
    S7ServerEngine& engine = rig.sessions[0]->Engine();
    {
        RawS7Client client;
        ASSERT_TRUE(client.Open(rig.Port()));
        ASSERT_TRUE(client.Transact(JobPdu(1, {0x72})).has_value());
        EXPECT_TRUE(engine.MessageService());
        EXPECT_EQ(engine.NegotiatedPdu(), 480u);
    }
    // The client's destructor at the end of the block closes the link; the checks below run only
    // once the session is idle again.
    ASSERT_TRUE(Eventually([&] { return rig.BusySessions() == 0; }));
    EXPECT_FALSE(engine.MessageService());
    EXPECT_EQ(engine.Cyclic().activeCount, 0u);
    EXPECT_EQ(engine.Cyclic().entries[5].jobId, 0u);
    // After the connection ends, the negotiated size is back at 240 rather than the 480 the last
    // setup agreed.
    EXPECT_EQ(engine.NegotiatedPdu(), 240u);
    RawS7Client next;
    ASSERT_TRUE(next.Connect(rig.Port()) && next.Handshake());
    EXPECT_TRUE(rig.sessions[0]->Busy());
    // The new connection asks for 100 bytes and is answered 240.
    EXPECT_EQ(next.Setup(100), 240);
}

TEST(S7SessionOrder, PipelinedRequestsAreAnsweredInOrderAndAFollowingJobComesLast) {
    ServerRig rig(Options());
    RawS7Client client;
    ASSERT_TRUE(client.Open(rig.Port()));
    Bytes burst;
    for (uint16_t ref = 1; ref <= 20; ++ref) {
        // Twenty small jobs, each asking for a 16-byte answer, go out in one write, so the session
        // has them queued before it answers any.
        const Bytes dt = RawS7Client::DataTpdu(JobPdu(ref, {0x70, 0x00, 0x10}));
        burst.insert(burst.end(), dt.begin(), dt.end());
    }
    const Bytes download = RawS7Client::DataTpdu(JobPdu(21, {0x1A}));
    burst.insert(burst.end(), download.begin(), download.end());
    ASSERT_TRUE(client.SendRaw(burst));
    for (uint16_t ref = 1; ref <= 20; ++ref) {
        const std::optional<Bytes> answer = client.ReceivePdu(2000);
        ASSERT_TRUE(answer.has_value()) << ref;
        // Bytes 4 and 5 of an answer echo the request's reference, which shows answer order
        // matches request order.
        EXPECT_EQ(load_be16(&(*answer)[4]), ref);
    }
    const std::optional<Bytes> answer = client.ReceivePdu(2000);
    const std::optional<Bytes> job = client.ReceivePdu(2000);
    ASSERT_TRUE(answer && job);
    // The 0x1A answer is written by WriteAckError, so its ROSCTR is 2; the engine's own job
    // (ROSCTR 1, function 0x1B) must come only after it.
    EXPECT_EQ((*answer)[1], 0x02);
    EXPECT_EQ(load_be16(&(*answer)[4]), 21);
    EXPECT_EQ((*job)[1], 0x01);
    EXPECT_EQ((*job)[10], 0x1B);
}

TEST(S7SessionOrder, TwentyReadsBackToBackAreAnsweredInOrderAtTheCycleGate) {
    ServerRigOptions o;
    o.sessions = 1;
    o.gate = true;  // the shipped services, each read waiting for an opening
    ServerRig rig(o);
    const std::span<uint8_t> m = rig.image.image().Area(ImageArea::BitMemory);
    // Each M byte k holds k*7 + 1, so every word read below has its own value; for example bytes 2
    // and 3 hold 15 and 22.
    for (size_t k = 0; k < 40; ++k) m[k] = static_cast<uint8_t>(k * 7 + 1);
    // OB1's control points, one per millisecond.
    std::atomic<bool> done{false};
    // This thread keeps opening the access gate until done is set, so the gated reads can pass; it
    // must be joined before the rig goes away.
    std::thread ob1([&] {
        while (!done.load()) rig.hub.AccessGateRef().Open(RealTicks(), 1);
    });
    RawS7Client client;
    ASSERT_TRUE(client.Open(rig.Port()));
    Bytes burst;
    for (uint16_t ref = 1; ref <= 20; ++ref) {
        // Word n is read at byte (n-1)*2, whose bit address is (n-1)*16; reference 3 reads bytes 4
        // and 5 at bit address 32.
        const uint32_t bit = (ref - 1u) * 16u;
        // A read of one item: word transport 0x04, count 1, DB 0, area 0x83 (bit memory), then the
        // three address bytes.
        const Bytes mw = {0x04, 0x01, 0x12, 0x0A, 0x10, 0x04, 0x00, 0x01, 0x00, 0x00, 0x83,
                          static_cast<uint8_t>(bit >> 16), static_cast<uint8_t>(bit >> 8), static_cast<uint8_t>(bit)};
        const Bytes dt = RawS7Client::DataTpdu(JobPdu(ref, mw));
        burst.insert(burst.end(), dt.begin(), dt.end());
    }
    ASSERT_TRUE(client.SendRaw(burst));
    for (uint16_t ref = 1; ref <= 20; ++ref) {
        SCOPED_TRACE(ref);
        const std::optional<Bytes> answer = client.ReceivePdu(5000);
        ASSERT_TRUE(answer.has_value());
        const size_t at = (ref - 1u) * 2u;
        // The answer carries a 2-byte parameter (read, 1 item) and 6 data bytes: return code 0xFF,
        // transport 0x04, a bit length of 16, then the two memory bytes.
        const Bytes expected = {0x32, 0x03, 0x00, 0x00, static_cast<uint8_t>(ref >> 8), static_cast<uint8_t>(ref),
                                0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 0x04, 0x01, 0xFF, 0x04, 0x00, 0x10, m[at],
                                m[at + 1]};
        EXPECT_EQ(*answer, expected);
    }
    // Stops the gate thread only after all twenty answers have been checked.
    done = true;
    ob1.join();
}

// --- What the OB cycle reaches -----------------------------------------------------------------

TEST(S7SessionHub, TheStatePushReachesTheSubscribedConnectionOnly) {
    // Two sessions, so a subscribed client and an unsubscribed one can be connected at once.
    ServerRig rig(Options(2));
    RawS7Client subscribed;
    RawS7Client other;
    ASSERT_TRUE(subscribed.Open(rig.Port()));
    ASSERT_TRUE(other.Open(rig.Port()));
    // Job 0x72 turns on the message service for this connection only.
    ASSERT_TRUE(subscribed.Transact(JobPdu(1, {0x72})).has_value());
    // As the kernel calls it after a change to STOP.
    rig.hub.NotifyStateChange(STATE_STOP);
    const std::optional<Bytes> push = subscribed.ReceivePdu(5000);
    ASSERT_TRUE(push.has_value());
    const Bytes expected = {0x32, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                            0x00, 0x01, 0x00, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(*push, expected);
    // The unsubscribed client must get nothing within 100 ms.
    EXPECT_FALSE(other.ReceivePdu(100).has_value());
    // Once the subscriber has left, a push goes nowhere and changes nothing.
    subscribed.Close();
    ASSERT_TRUE(Eventually([&] { return rig.BusySessions() == 1; }));
    rig.hub.NotifyStateChange(STATE_RUN);
    // With no subscriber left, a state change and a cycle-job pass must neither send anything nor
    // disturb the other connection, which still answers a setup.
    rig.hub.RunCycleJobs(kJobsEndOfCycle);
    EXPECT_FALSE(other.ReceivePdu(100).has_value());
    EXPECT_EQ(other.Setup(), 480);
}

// --- Stop -------------------------------------------------------------------------------------

TEST(S7SessionStop, EndsWithin2sMidFrameBlockedInSendAndAtTheGate) {
    enum class Where { kMidFrame, kBlockedInSend, kAtTheGate };
    for (Where where : {Where::kMidFrame, Where::kBlockedInSend, Where::kAtTheGate}) {
        SCOPED_TRACE(static_cast<int>(where));
        ServerRigOptions o = Options();
        o.gate = where == Where::kAtTheGate;
        // Both stall limits are set to 60 s, so only StopAll can end the session within the 2 s
        // check.
        o.sessionLimits.stalledFrame = 60s;
        o.sessionLimits.stalledSend = 60s;
        ServerRig rig(o);
        RawS7Client client;
        ASSERT_TRUE(client.Connect(rig.Port()));
        ASSERT_TRUE(client.Handshake() && client.Setup() == 480);
        ASSERT_TRUE(ShrinkBuffers(client));
        switch (where) {
            case Where::kMidFrame:
                // A TPKT header announcing 0x20 = 32 bytes, followed by just one byte, leaves the
                // session holding part of a frame.
                ASSERT_TRUE(client.SendRaw({0x03, 0x00, 0x00, 0x20, 0x02}));
                std::this_thread::sleep_for(20ms);
                break;
            case Where::kBlockedInSend: {
                const Bytes request = RawS7Client::DataTpdu(JobPdu(3, {0x70, 0x01, 0xE0}));
                // Enough answers to fill both socket buffers; the session's
                // buffers run out and the receive side waits too.
                for (int k = 0; k < 400; ++k) {
                    pollfd p{client.fd(), POLLOUT, 0};
                    if (::poll(&p, 1, 20) != 1) break;
                    if (::send(client.fd(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) break;
                }
                std::this_thread::sleep_for(20ms);
                break;
            }
            case Where::kAtTheGate:
                ASSERT_TRUE(client.SendPdu(JobPdu(4, {0x71})));
                // Job 0x71 waits at the gate, which never opens in this case; the stop must begin
                // only once it is waiting there.
                ASSERT_TRUE(Eventually([&] { return rig.hub.AccessGateRef().Waiting() == 1; }));
                break;
        }
        const auto before = std::chrono::steady_clock::now();
        rig.StopAll();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
        // After the stop, no request is left waiting at the gate, and connection id 225 is free
        // again in the registry.
        EXPECT_EQ(rig.hub.AccessGateRef().Waiting(), 0);
        VcEntry entry;
        rig.registry.GetEntry(225, entry);
        EXPECT_TRUE(entry.IsFree());
    }
}

TEST(S7SessionStart, RegistersUnderBothIdsAndRefusesATakenId) {
    ServerRig rig(Options(2));
    for (int32_t id : {225, 226, 227, 228}) {
        VcEntry entry;
        rig.registry.GetEntry(id, entry);
        EXPECT_EQ(entry.typeCode, CONN_TYPE_S7_SESSION) << id;
        // Each session takes a pair of ids and records the first of the pair as second: 225 and
        // 226 give 225, 227 and 228 give 227.
        EXPECT_EQ(entry.second, id - (id - 225) % 2) << id;
    }
    // A session built outside the rig on the same registry must be refused 227, which the rig's
    // second session already holds.
    S7SessionSetup setup;
    setup.registry = &rig.registry;
    setup.registryLock = &rig.registryLock;
    setup.engine.base = rig.image.base();
    S7Session again(std::move(setup));
    EXPECT_EQ(again.Start(227), -10);
    EXPECT_EQ(again.Start(229), -10);  // one start per session
    again.Stop();
    VcEntry entry;
    rig.registry.GetEntry(227, entry);
    // The refused start leaves the existing session's entry as it was.
    EXPECT_EQ(entry.typeCode, CONN_TYPE_S7_SESSION);
}

}  // namespace
}  // namespace vanrix
