// The RFC 1006 transport of the configured connections: the send split on
// a socket pair, the receive loop's rules on scripted bytes, the active
// set-up against a scripted peer, and the passive hand-over through the
// port-102 listener on a loopback port.
#include "runtime/connections/tests/connection_rig.h"

#include <deque>
#include <sys/eventfd.h>

#include "platform/wsa_errors.h"
#include "runtime/connections/receive_loops.h"
#include "runtime/iso/iso_codec.h"
#include "runtime/s7server/transport/iso_listener.h"

namespace vanrix::testing {
namespace {

// One data TPDU as ReadDts sees it: its payload byte count and whether its end bit was set. The
// defaulted == lets a whole read-back vector be compared with a case's expected split in one step.
struct Dt {
    size_t payload;
    bool last;
    bool operator==(const Dt&) const = default;
};

// Reads DT headers of 7 bytes from fd and skips each payload. It stops when a header cannot be
// read in full, or when a DT with the end bit arrives after at least total payload bytes. For
// total 0, the first DT carrying the end bit ends the read.
std::vector<Dt> ReadDts(int fd, size_t total) {
    std::vector<Dt> out;
    size_t seen = 0;
    for (;;) {
        const Bytes h = ReadN(fd, 7);
        if (h.size() != 7) break;
        // The header length counts itself, so 7 is taken off. For example 0x02 0x07 is 519, which
        // leaves 512 payload bytes.
        const size_t n = (size_t{h[2]} << 8 | h[3]) - 7;
        ReadN(fd, n);
        // The end bit is 0x80 of header byte 6, the same bit DtBytes sets for the last DT.
        out.push_back({n, (h[6] & 0x80) != 0});
        seen += n;
        if (out.back().last && seen >= total) break;
    }
    return out;
}

// In the table the limit is 2 to the power of the code: code 9 gives 512, 8 gives 256 and 7 gives
// 128. Code 12 still splits at 512. For 1000 bytes at code 7, seven DTs of 128 take 896 bytes and
// the last carries 104 with the end bit. A message of length 0 still goes out as one empty DT with
// the end bit.
TEST(Rfc1006Send, SplitsAtTheSegmentLimitWithTheEndBitOnTheLastDt) {
    struct Case {
        uint8_t code;
        size_t length;
        std::vector<Dt> dts;
    };
    const Case cases[] = {
        {9, 0, {{0, true}}},
        {9, 1, {{1, true}}},
        {9, 512, {{512, true}}},
        {9, 513, {{512, false}, {1, true}}},
        {9, 1000, {{512, false}, {488, true}}},
        {8, 513, {{256, false}, {256, false}, {1, true}}},
        {7, 128, {{128, true}}},
        {7, 1000, {{128, false}, {128, false}, {128, false}, {128, false}, {128, false}, {128, false}, {128, false},
                   {104, true}}},
        {12, 1000, {{512, false}, {488, true}}},  // never above 512
    };
    for (const Case& c : cases) {
        int pair[2];
        // Link writes on pair[0] and the test reads its DTs back from pair[1]. The eventfd is the
        // stop handle that Link is given.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const int stop = ::eventfd(0, EFD_CLOEXEC);
        {
            // The inner block ends Link's lifetime before the test closes its own descriptors.
            Link link(pair[0], stop, c.code);
            const Bytes message(c.length, 0x5A);
            EXPECT_EQ(link.SendDtMessage(message), 0);
            // The code and length are streamed into the failure message, so a broken case can be
            // identified.
            EXPECT_EQ(ReadDts(pair[1], c.length), c.dts) << int(c.code) << " " << c.length;
        }
        ::close(pair[1]);
        ::close(stop);
    }
}

// The receive loop on scripted bytes and requests.
class ScriptIo final : public ReceiveIo {
public:
    // Serves one fixed byte stream and a queue of receive requests. Each request is a pair of
    // length and skip-to-end flag.
    ScriptIo(Bytes stream, std::deque<std::pair<int32_t, bool>> requests)
        : stream_(std::move(stream)), requests_(std::move(requests)) {}

    int32_t ReadExact(std::span<uint8_t> out) override {
        // A read past the end of the stream returns kWsaEnotconn, so every scripted stream ends as
        // if the peer had closed. That is the result most cases expect.
        if (out.size() > stream_.size() - at_) return kWsaEnotconn;
        std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(at_), out.size(), out.begin());
        at_ += out.size();
        return 0;
    }
    // Only ReadExact serves bytes. The other two read modes just report kWsaEinval.
    int32_t ReadSome(std::span<uint8_t>, size_t&) override { return kWsaEinval; }
    int32_t ReadDatagram(std::span<uint8_t>, size_t&) override { return kWsaEinval; }
    // Each call pops the front request into a new JobMessage, setting job.length and skipToEnd.
    // When the queue is empty it returns MSG_HALT, which stops a loop that asks for more requests
    // than the case scripted.
    int32_t NextRequest(std::unique_ptr<JobMessage>& out, size_t) override {
        if (requests_.empty()) return MSG_HALT;  // more DTs than the case expects
        out = JobMessage::Make(600, nullptr);
        out->job.length = requests_.front().first;
        out->skipToEnd = requests_.front().second;
        requests_.pop_front();
        return 0;
    }
    void Deliver(std::unique_ptr<JobMessage> r) override {
        // Records the length, the end flag and the first job.length bytes of the data for each
        // delivered request.
        delivered.push_back({r->job.length, r->endFlag, Bytes(r->Data().begin(), r->Data().begin() + r->job.length)});
    }
    // Counts the requests handed back through SendHome instead of Deliver.
    void SendHome(std::unique_ptr<JobMessage>) override { ++home; }

    struct Got {
        int32_t length;
        uint8_t end;
        Bytes data;
    };
    std::vector<Got> delivered;
    int home = 0;

private:
    Bytes stream_;
    size_t at_ = 0;
    std::deque<std::pair<int32_t, bool>> requests_;
};

// The length in bytes 2-3 is payload plus 7, written big-endian. For 300 bytes that is 307, giving
// bytes 0x01 and 0x33. Byte 6 carries 0x80 only on the last DT.
Bytes DtBytes(const Bytes& payload, bool last) {
    Bytes out{0x03, 0x00, static_cast<uint8_t>((payload.size() + 7) >> 8), static_cast<uint8_t>(payload.size() + 7),
              0x02, 0xF0, static_cast<uint8_t>(last ? 0x80 : 0x00)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Joins the parts in the given order, which lets several DTs be placed back to back in one stream.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every case runs RfcReceiveLoop at size code 9 over a scripted stream. In "skip to the end",
// request 600 takes the first DT of 512 bytes. The request of 0 with skip set then discards the 88
// bytes up to the end bit and is delivered with length 0 and end 1, and the next message arrives
// whole. "513 bytes at code 9" exceeds the 512 limit and ends with kWsaEinval. In the truncated
// case the length 0x1B announces 20 payload bytes but only 3 follow, so the failed read sends the
// request home.
TEST(Rfc1006Receive, DecidesPerDtAndKeepsMessageBoundaries) {
    struct Case {
        const char* name;
        Bytes stream;
        std::deque<std::pair<int32_t, bool>> requests;  // length, skip to the end bit
        int32_t result;
        std::vector<std::pair<int32_t, uint8_t>> delivered;  // length, end flag
        int home;
    };
    const Bytes a300(300, 0xA1);
    const Case cases[] = {
        // Each stream ends with the peer's close (10057) after its DTs.
        {"300 bytes into a request of 16", DtBytes(a300, true), {{16, false}}, kWsaEnotconn, {{16, 1}}, 0},
        {"empty DT skipped without a request", Cat({DtBytes({}, false), DtBytes({1, 2}, true)}), {{16, false}},
         kWsaEnotconn, {{2, 1}}, 0},
        {"empty DT with the end bit completes", Cat({DtBytes({1, 2}, false), DtBytes({}, true)}),
         {{16, false}, {16, false}}, kWsaEnotconn, {{2, 0}, {0, 1}}, 0},
        {"skip to the end, next message intact",
         Cat({DtBytes(Bytes(512, 1), false), DtBytes(Bytes(88, 2), true), DtBytes({7, 8, 9}, true)}),
         {{600, false}, {0, true}, {16, false}}, kWsaEnotconn, {{512, 0}, {0, 1}, {3, 1}}, 0},
        {"513 bytes at code 9", DtBytes(Bytes(513, 0), true), {{600, false}}, kWsaEinval, {}, 0},
        {"bad version", {0x02, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x80, 0x00}, {{16, false}}, kWsaEinval, {}, 0},
        {"LI 3", {0x03, 0x00, 0x00, 0x08, 0x03, 0xF0, 0x80, 0x00}, {{16, false}}, kWsaEinval, {}, 0},
        {"TPKT length 6", {0x03, 0x00, 0x00, 0x06, 0x02, 0xF0, 0x80}, {{16, false}}, kWsaEinval, {}, 0},
        {"disconnect request",
         {0x03, 0x00, 0x00, 0x0B, 0x06, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00}, {{16, false}}, kWsaEnotconn, {}, 0},
        {"truncated payload goes home", {0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80, 1, 2, 3},
         {{16, false}}, kWsaEnotconn, {}, 1},
    };
    for (const Case& c : cases) {
        ScriptIo io(c.stream, c.requests);
        EXPECT_EQ(RfcReceiveLoop(io, 9), c.result) << c.name;
        // ASSERT rather than EXPECT, so the loop below never indexes past what was delivered.
        ASSERT_EQ(io.delivered.size(), c.delivered.size()) << c.name;
        for (size_t i = 0; i < c.delivered.size(); ++i) {
            EXPECT_EQ(io.delivered[i].length, c.delivered[i].first) << c.name << " #" << i;
            EXPECT_EQ(io.delivered[i].end, c.delivered[i].second) << c.name << " #" << i;
        }
        EXPECT_EQ(io.home, c.home) << c.name;
    }
}

// --- Active set-up against a scripted peer --------------------------------------

Bytes Confirm(size_t length, uint8_t code = 0xD0) {
    // Byte 3 holds the total length, so lengths stay below 256. Byte 4 is that length minus 5, and
    // byte 5 is the code, 0xD0 by default. Longer confirms get a 0xC6 parameter whose length byte
    // is length minus 13 and are then zero-padded. For example, 64 gives 59 in byte 4 and 51 as
    // the parameter length.
    Bytes cc{0x03, 0x00, 0x00, static_cast<uint8_t>(length), static_cast<uint8_t>(length - 5), code, 0x14,
             0x30, 0x00, 0x01, 0x00};
    if (length > 11) {
        cc.push_back(0xC6);
        cc.push_back(static_cast<uint8_t>(length - 13));
        cc.resize(length, 0);
    }
    return cc;
}

// The rule the cases show: confirms of 11 and 64 bytes link, while 65 and 10 bytes, codes 0x80 and
// 0xE0, a byte 4 other than length minus 5, and no answer at all are refused.
TEST(Rfc1006Active, SendsItsRequestAndLinksOnlyOnAGoodConfirm) {
    struct Case {
        const char* name;
        Bytes answer;  // empty: no answer at all
        bool linked;
    };
    const Case cases[] = {
        {"CC of 11", Confirm(11), true},
        {"CC of 64", Confirm(64), true},
        {"CC of 65", Confirm(65), false},
        {"CC of 10", {0x03, 0x00, 0x00, 0x0A, 0x05, 0xD0, 0x14, 0x30, 0x00, 0x01}, false},
        {"code 80", Confirm(11, 0x80), false},
        {"code E0", Confirm(11, 0xE0), false},
        {"bad LI", {0x03, 0x00, 0x00, 0x0B, 0x07, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00}, false},
        {"late", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        // The short confirm limit keeps the "late" case, which sends nothing, from waiting long.
        rig.setup.confirmLimit = std::chrono::milliseconds(300);
        // The scripted peer listens on an ephemeral port, and the connection is pointed at it
        // through remotePort.
        const int peer = Listen(0);
        LineValues v;
        v.code = CONN_TYPE_RFC_SEND_RECEIVE;
        v.remotePort = PortOf(peer);
        v.localTsap = Tsap::Text("M12");
        v.remoteTsap = Tsap::Bytes(std::vector<uint8_t>{0x01, 0x02});
        std::shared_ptr<ConnectionTask> c2 = rig.Start(1, v);
        const int fd = AcceptWithin(peer);
        ASSERT_GE(fd, 0);
        // The exact request sent: after C1 03 come the three text bytes of the local TSAP, and
        // after C2 02 the two remote TSAP bytes. The 0x09 after C0 01 sits where Request below
        // writes its size code.
        EXPECT_EQ(ReadN(fd, 23), (Bytes{0x03, 0x00, 0x00, 0x17, 0x12, 0xE0, 0x00, 0x00, 0x14, 0x30, 0x00, 0xC0, 0x01,
                                        0x09, 0xC1, 0x03, 0x4D, 0x31, 0x32, 0xC2, 0x02, 0x01, 0x02}));
        if (!c.answer.empty()) {
            ASSERT_EQ(::send(fd, c.answer.data(), c.answer.size(), 0), ssize_t(c.answer.size()));
        }
        if (c.linked) {
            EXPECT_TRUE(WaitFor([&] { return c2->Status().Read() == 0 && rig.states.State(1) == 8; }));
        } else {
            // Refused: the link ends with a reset and the next try follows the back-off.
            EXPECT_EQ(EndOf(fd), ECONNRESET);
            // The refused try is followed by a back-off of 100 ms.
            EXPECT_TRUE(WaitFor([&] { return c2->BackOffMs() == 100; }));
            EXPECT_EQ(c2->Status().Read(), -1);
        }
        c2->Stop();
        ::close(fd);
        ::close(peer);
    }
}

// --- Passive set-up through the listener ----------------------------------------

Bytes Request(const Bytes& calling, const Bytes& called, uint8_t sizeCode = 9) {
    // cotp[0] is filled in only after all parameters are added, as the size minus one, because
    // that byte does not count itself. With a 3-byte calling TSAP and a 2-byte called TSAP, cotp
    // has 19 bytes, giving 18 there and 23 in byte 3 of the TPKT header. These are the 0x12 and
    // 0x17 that the active request above carries.
    Bytes cotp{0x00, 0xE0, 0x00, 0x00, 0x00, 0x07, 0x00, 0xC0, 0x01, sizeCode, 0xC1,
               static_cast<uint8_t>(calling.size())};
    cotp.insert(cotp.end(), calling.begin(), calling.end());
    cotp.push_back(0xC2);
    cotp.push_back(static_cast<uint8_t>(called.size()));
    cotp.insert(cotp.end(), called.begin(), called.end());
    cotp[0] = static_cast<uint8_t>(cotp.size() - 1);
    // The four TPKT header bytes are added to the COTP size. Only byte 3 holds the length, so
    // requests stay below 256 bytes.
    Bytes out{0x03, 0x00, 0x00, static_cast<uint8_t>(cotp.size() + 4)};
    out.insert(out.end(), cotp.begin(), cotp.end());
    return out;
}

// Starts a loopback listener on the rig's registry, guarded by its own registry semaphore, and
// stops it after each test. SetUp fails the test if no port was bound.
class PassiveFixture : public ::testing::Test {
protected:
    void SetUp() override {
        listener = StartLoopbackListener(rig.registry, registryLock);
        ASSERT_NE(listener->BoundPort(), 0);
    }
    void TearDown() override { listener->Stop(); }

    // Connects, sends the request, and gives the socket and whether a CC came.
    std::pair<int, bool> Call(const Bytes& cr) {
        // Returns the socket even when no confirm came, so the caller always closes it. A confirm
        // is recognised by 0xD0 in byte 5, the place where Confirm puts its code.
        const int fd = ConnectTo(listener->BoundPort());
        ::send(fd, cr.data(), cr.size(), 0);
        const Bytes head = ReadN(fd, 6, std::chrono::seconds(5));
        return {fd, head.size() == 6 && head[5] == 0xD0};
    }

    ConnectionRig rig;
    Semaphore registryLock{1, 1};
    std::unique_ptr<IsoListener> listener;
};

// One passive line goes through several checks: a request with swapped TSAPs is refused, and a
// matching request links. A second request while linked is refused, an oversized DT closes the
// link, and the line can then be linked again.
TEST_F(PassiveFixture, MatchingRequestLinksASecondOneIsRefusedWhileBusy) {
    LineValues v;
    v.code = CONN_TYPE_RFC_SEND_RECEIVE;
    v.ap = 'P';
    v.localTsap = Tsap::Text("SR1");
    v.remoteTsap = Tsap::Bytes(std::vector<uint8_t>{0x01, 0x02});
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    // The line takes a request only while it waits for one (busy byte 0).
    const auto waiting = [&] {
        VcEntry entry;
        rig.registry.GetEntry(1, entry);
        // The line counts as waiting only once its record has a hand-over port and that port is
        // not busy.
        std::shared_ptr<IsoHandOver> port = std::static_pointer_cast<ConnectionRecord>(entry.record)->HandOver();
        return port != nullptr && !port->Busy();
    };
    ASSERT_TRUE(WaitFor(waiting));

    // The calling TSAP is matched against the remote one, the called against the local.
    auto [wrong, wrongConfirmed] = Call(Request({'S', 'R', '1'}, {0x01, 0x02}));
    EXPECT_FALSE(wrongConfirmed);
    ::close(wrong);

    auto [fd, confirmed] = Call(Request({0x01, 0x02}, {'S', 'R', '1'}, 7));
    EXPECT_TRUE(confirmed);
    // Reads and discards the rest of the confirm, with a short limit.
    ReadN(fd, 100, std::chrono::milliseconds(100));  // the rest of the CC
    ASSERT_TRUE(WaitFor([&] { return c->Status().Read() == 0 && rig.states.State(1) == 8; }));
    // The request's code 7 sets the segment size both ways.
    EXPECT_EQ(c->CurrentLink()->SizeCode(), 7);

    // The refusal while busy must leave the established link's status at 0.
    auto [busy, busyConfirmed] = Call(Request({0x01, 0x02}, {'S', 'R', '1'}));
    EXPECT_FALSE(busyConfirmed);
    ::close(busy);
    EXPECT_EQ(c->Status().Read(), 0);

    // A DT of 129 bytes breaks the code-7 limit: link closed, then free again.
    Mailbox received;
    PostReceive(*c, received);
    // 129 payload bytes are one more than the 128 that code 7 allows.
    const Bytes big = DtBytes(Bytes(129, 1), true);
    ::send(fd, big.data(), big.size(), 0);
    EXPECT_EQ(EndOf(fd), ECONNRESET);
    ::close(fd);
    ASSERT_TRUE(WaitFor([&] { return c->Status().Read() == -1; }));
    // After the reset the line must report waiting again before the next request, or that request
    // could meet a busy port.
    ASSERT_TRUE(WaitFor(waiting));
    auto [again, againConfirmed] = Call(Request({0x01, 0x02}, {'S', 'R', '1'}));
    EXPECT_TRUE(againConfirmed);
    ReadN(again, 100, std::chrono::milliseconds(100));
    ASSERT_TRUE(WaitFor([&] { return c->Status().Read() == 0; }));
    // Stopping the task resets the socket of its current link.
    c->Stop();
    EXPECT_EQ(EndOf(again), ECONNRESET);
    ::close(again);
}

}  // namespace
}  // namespace vanrix::testing
