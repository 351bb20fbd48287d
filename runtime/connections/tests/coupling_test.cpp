// Partner couplings: the role a partner record gives, the jobs of one
// exchange, an active coupling against a raw partner byte for byte, and a
// passive one behind the listener that serves only its named partner.
#include "runtime/connections/tests/coupling_rig.h"

namespace vanrix::testing {
namespace {

using Block16 = std::array<uint8_t, 16>;

TEST(CouplingRoles, FollowThePartnerAddressAndTheLocalWindows) {
    const struct {
        const char* name;
        XxcpuRecord record;
        CouplingMode mode;
        const char* partner;
        bool unusable;
    } cases[] = {
        {"no INET", Partner(nullptr, 0, {0, 512}, {0, 512}), CouplingMode::kClosed, nullptr, false},
        {"INET only: the default windows", Partner("10.0.0.2", 0, {0, 512}, {0, 512}), CouplingMode::kActive,
         "10.0.0.2", false},
        {"INET with only O", Partner("10.0.0.2", 1, {0, 0}, {32, 16}), CouplingMode::kActive, "10.0.0.2", false},
        {"INET with only I", Partner("10.0.0.2", 1, {8, 4}, {0, 0}), CouplingMode::kActive, "10.0.0.2", false},
        {"INET with both windows empty", Partner("10.0.0.2", 0, {0, 0}, {0, 0}), CouplingMode::kPassive, "10.0.0.2",
         false},
        {"windows empty after clipping", Partner("10.0.0.2", 0, {-4, 16}, {16384, 8}), CouplingMode::kPassive,
         "10.0.0.2", false},
        {"0.0.0.0", Partner("0.0.0.0", 0, {0, 512}, {0, 512}), CouplingMode::kClosed, nullptr, false},
        {"255.255.255.255", Partner("255.255.255.255", 0, {0, 512}, {0, 512}), CouplingMode::kClosed, nullptr, true},
        {"224.1.1.1", Partner("224.1.1.1", 0, {0, 0}, {0, 0}), CouplingMode::kClosed, nullptr, true},
        {"239.255.255.255", Partner("239.255.255.255", 0, {0, 512}, {0, 512}), CouplingMode::kClosed, nullptr, true},
        {"223.255.255.255 is a host", Partner("223.255.255.255", 0, {0, 512}, {0, 512}), CouplingMode::kActive,
         "223.255.255.255", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CouplingRole role = RoleOf(c.record);
        EXPECT_EQ(role.mode, c.mode);
        EXPECT_EQ(role.partner, c.partner ? Ip(c.partner) : 0u);
        EXPECT_EQ(role.unusableAddress, c.unusable);
    }
    // A set byte with address 0 is no address either.
    XxcpuRecord zero = Partner(nullptr, 0, {0, 512}, {0, 512});
    zero.INET_set = 1;
    EXPECT_EQ(RoleOf(zero).mode, CouplingMode::kClosed);
}

TEST(CouplingJobs, WindowsBecomeOneWriteAndOneFetch) {
    const struct {
        const char* name;
        XxcpuRecord record;
        Block16 write;
        Block16 fetch;
    } cases[] = {
        // MODE 1: Q 0-511 into the partner's I 0-511, its Q 0-127 into I 0-127.
        {"MODE 1, default windows",
         Partner("10.0.0.2", 1, {0, 512}, {0, 512}),
         {0, 4, 0, 0, 0, 0, 0x02, 0x00, 0, 3, 0, 0, 0, 0, 0x02, 0x00},
         {0, 4, 0, 0, 0, 0, 0, 128, 0, 3, 0, 0, 0, 0, 0, 128}},
        // Any other MODE: Q 0-511 into the partner's Q, its I 0-127 into I.
        {"MODE 0, default windows",
         Partner("10.0.0.2", 0, {0, 512}, {0, 512}),
         {0, 4, 0, 0, 0, 0, 0x02, 0x00, 0, 4, 0, 0, 0, 0, 0x02, 0x00},
         {0, 3, 0, 0, 0, 0, 0, 128, 0, 3, 0, 0, 0, 0, 0, 128}},
        {"MODE 2 counts as 0, remote starts kept",
         Partner("10.0.0.2", 2, {300, 16}, {40, 16}, {1000, 64}, {2000, 64}),
         {0, 4, 0, 0, 0, 40, 0, 16, 0, 4, 0, 0, 0x07, 0xD0, 0, 16},
         {0, 3, 0, 0, 0x03, 0xE8, 0, 16, 0, 3, 0, 0, 0x01, 0x2C, 0, 16}},
        // The FETCH asks for no more than the local input window holds.
        {"fetch bounded by the partner's window",
         Partner("10.0.0.2", 1, {100, 300}, {0, 8}, {0, 128}, {50, 30}),
         {0, 4, 0, 0, 0, 0, 0, 8, 0, 3, 0, 0, 0, 0, 0, 8},
         {0, 4, 0, 0, 0, 50, 0, 30, 0, 3, 0, 0, 0, 100, 0, 30}},
        {"clipped at the end of the image",
         Partner("10.0.0.2", 1, {16380, 16}, {16382, 100}, {16000, 500}, {16370, 100}),
         {0, 4, 0, 0, 0x3F, 0xFE, 0, 2, 0, 3, 0, 0, 0x3E, 0x80, 0, 2},
         {0, 4, 0, 0, 0x3F, 0xF2, 0, 4, 0, 3, 0, 0, 0x3F, 0xFC, 0, 4}},
        {"negative windows are empty",
         Partner("10.0.0.2", 0, {-1, 16}, {8, -16}, {-3, 10}, {0, 8}),
         {0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0},
         {0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}},
        {"a start above 16383 is empty",
         Partner("10.0.0.2", 0, {20000, 10}, {16384, 4}, {16400, 8}, {0, 8}),
         {0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0},
         {0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExchangeJobs jobs = ExchangeJobsOf(c.record);
        EXPECT_EQ(jobs.write, c.write);
        EXPECT_EQ(jobs.fetch, c.fetch);
    }
}

// --- An active coupling against a raw partner ----------------------------------------------

class ActiveCoupling : public ::testing::Test {
protected:
    ActiveCoupling() : peer(Listen(0)), station(PortOf(peer)) {}
    ~ActiveCoupling() override {
        station.couplings.clear();
        if (fd >= 0) ::close(fd);
        ::close(peer);
    }

    // Coupling 0 with `record` aimed at the raw partner; the link is up and
    // channel 10 serves once the first refresh queues a pair.
    CouplingTask& Up(const XxcpuRecord& record) {
        station.SetPartner(0, record);
        CouplingTask& c = station.Start(0);
        fd = AcceptWithin(peer);
        EXPECT_GE(fd, 0);
        request = ReadRequest(fd);
        SendAll(fd, kCouplingConfirm);
        return c;
    }

    // Refreshes until a frame comes; nothing more is queued meanwhile.
    bool RefreshUntilFrame(CouplingTask& c) {
        return WaitFor([&] {
            EXPECT_EQ(c.ExchangeOutputs(), -1);
            return Readable(fd, 1);
        });
    }

    int peer;
    CouplingStation station;
    int fd = -1;
    Bytes request;
};

TEST_F(ActiveCoupling, ConnectsWithPicTsapsAndExchangesOnePairPerCompletedFetch) {
    // MODE 1 with a 500-byte output window into the partner's I from 100,
    // its Q 50-79 fetched into I 10-29 (bounded by the local window of 20).
    CouplingTask& c = Up(Partner("127.0.0.1", 1, {10, 20}, {0, 500}, {100, 64}, {50, 30}));
    EXPECT_EQ(request, (Bytes{0x03, 0x00, 0x00, 0x18, 0x13, 0xE0, 0x00, 0x00, 0x14, 0x30, 0x00, 0xC0,
                              0x01, 0x09, 0xC1, 0x03, 'P',  'I',  'C',  0xC2, 0x03, 'P',  'I',  'C'}));
    for (size_t i = 0; i < 500; ++i) station.Outputs()[i] = static_cast<uint8_t>(i * 5 + 1);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(RefreshUntilFrame(c));
        const DtMessage write = ReadDts(fd);
        const Bytes header{0x53, 0x35, 0x10, 0x01, 0x03, 0x03, 0x03, 0x08, 0x03, 0x00, 0x00, 0x64, 0x01, 0xF4, 0xFF, 0x02};
        EXPECT_EQ(write.parts, (std::vector<size_t>{512, 4}));
        EXPECT_EQ(write.payload, Cat({header, Bytes(station.Outputs().begin(), station.Outputs().begin() + 500)}));
        // Refreshes while the pair is in flight queue nothing.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(c.ExchangeOutputs(), -1);
        SendAll(fd, Dt(FwAnswer(0x04, 0, header), true));
        const DtMessage fetch = ReadDts(fd);
        const Bytes fetchHeader{0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x04, 0x00, 0x00, 0x32, 0x00, 0x14, 0xFF, 0x02};
        EXPECT_EQ(fetch.payload, fetchHeader);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(c.ExchangeOutputs(), -1);
        EXPECT_FALSE(Readable(fd, 100));
        Bytes data(20);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i + round);
        SendAll(fd, Dt(Cat({FwAnswer(0x06, 0, fetchHeader), data}), true));
        ASSERT_TRUE(WaitFor([&] { return station.Inputs()[29] == data[19]; }));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), station.Inputs().begin() + 10));
        EXPECT_EQ(station.Inputs()[9], 0);
        EXPECT_EQ(station.Inputs()[30], 0);
    }
}

TEST_F(ActiveCoupling, Mode0WritesOutputsAndFetchesInputsInWholeDts) {
    // The default windows: 512 bytes of Q into the partner's Q (528 bytes
    // with the header: DTs of 512 and 16), its I 0-127 fetched.
    CouplingTask& c = Up(Partner("127.0.0.1", 0, {0, 512}, {0, 512}));
    ASSERT_TRUE(RefreshUntilFrame(c));
    const DtMessage write = ReadDts(fd);
    const Bytes header{0x53, 0x35, 0x10, 0x01, 0x03, 0x03, 0x03, 0x08, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x02};
    EXPECT_EQ(write.parts, (std::vector<size_t>{512, 16}));
    EXPECT_EQ(Bytes(write.payload.begin(), write.payload.begin() + 16), header);
    // A failed WRITE is dropped; the FETCH still follows, and its error
    // leaves the inputs as they are.
    SendAll(fd, Dt(FwAnswer(0x04, 6, header), true));
    const Bytes fetchHeader{0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x03, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x02};
    EXPECT_EQ(ReadDts(fd).payload, fetchHeader);
    SendAll(fd, Dt(FwAnswer(0x06, 6, fetchHeader), true));
    ASSERT_TRUE(RefreshUntilFrame(c));
    const Bytes next = ReadDts(fd).payload;
    EXPECT_EQ(Bytes(next.begin(), next.begin() + 16), header);
    EXPECT_EQ(station.Inputs()[0], 0);
}

TEST_F(ActiveCoupling, AMissingSendBufferQueuesNothingAndBlocksNothing) {
    CouplingTask& c = Up(Partner("127.0.0.1", 1, {0, 4}, {0, 4}));
    ASSERT_TRUE(RefreshUntilFrame(c));
    const DtMessage write = ReadDts(fd);
    SendAll(fd, Dt(FwAnswer(0x04, 0, Bytes(write.payload.begin(), write.payload.begin() + 16)), true));
    const Bytes fetch = ReadDts(fd).payload;
    SendAll(fd, Dt(Cat({FwAnswer(0x06, 0, fetch), {1, 2, 3, 4}}), true));
    ASSERT_TRUE(WaitFor([&] { return station.Inputs()[3] == 4 && c.SendBuffers().Count() == 2; }));

    MailItem held;
    ASSERT_EQ(c.SendBuffers().Receive(held, 0), kMailOk);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(c.ExchangeOutputs(), -1);
    EXPECT_FALSE(Readable(fd, 200));
    EXPECT_EQ(c.SendBuffers().Count(), 1);
    // The lock went back with the buffer: the next refresh exchanges.
    c.SendBuffers().Send(std::move(held.message));
    ASSERT_TRUE(RefreshUntilFrame(c));
    EXPECT_EQ(ReadDts(fd).payload.size(), 20u);
}

TEST_F(ActiveCoupling, PartnerRequestsGetTheDbAndDxOffsets) {
    station.InstallDb(105, 8);
    station.InstallDb(261, 8);
    station.SetOffsets(100, 256);
    Up(Partner("127.0.0.1", 1, {0, 4}, {0, 4}));
    const Bytes db = FwRequest(0x05, 1, 5, 2, 3);
    SendAll(fd, Dt(db, true));
    EXPECT_EQ(ReadDts(fd).payload, Cat({FwAnswer(0x06, 0, db), {107, 108, 109}}));
    const Bytes dx = FwRequest(0x05, 10, 5, 0, 2);
    SendAll(fd, Dt(dx, true));
    EXPECT_EQ(ReadDts(fd).payload, Cat({FwAnswer(0x06, 0, dx), {5, 6}}));  // DB 261 holds 261 + i, as bytes
    const Bytes write = FwRequest(0x03, 1, 5, 6, 2);
    SendAll(fd, Dt(Cat({write, {0xEE, 0xEF}}), true));
    EXPECT_EQ(ReadDts(fd).payload, FwAnswer(0x04, 0, write));
    EXPECT_EQ(station.Db(105)[6], 0xEE);
    EXPECT_EQ(station.Db(105)[7], 0xEF);
}

// --- A passive coupling behind the listener --------------------------------------------------

TEST(PassiveCoupling, ServesOnlyTheNamedPartnerAndCouplesWithAnActiveStation) {
    // B names A (127.0.0.1) with empty windows: passive for A only.
    CouplingStation b;
    StationListener listener(b.rig.registry);
    b.SetPartner(0, Partner("127.0.0.1", 0, {0, 0}, {0, 0}));
    b.SetPartner(1, Partner("127.0.0.2", 0, {0, 0}, {0, 0}));
    b.Start(1);
    CouplingTask& served = b.Start(0);
    ASSERT_TRUE(WaitFor([&] { return served.Role().mode == CouplingMode::kPassive; }));
    for (size_t i = 0; i < 64; ++i) b.Outputs()[i] = static_cast<uint8_t>(0x40 + i);

    // A names B with windows (MODE 0): A's Q 0-15 into B's Q 32-47, B's I
    // 0-7 into A's I 100-107.
    CouplingStation a(listener.Port());
    a.SetPartner(2, Partner("127.0.0.1", 0, {100, 8}, {0, 16}, {0, 8}, {32, 64}));
    CouplingTask& active = a.Start(2);
    for (size_t i = 0; i < 16; ++i) a.Outputs()[i] = static_cast<uint8_t>(0x10 + i);
    for (size_t i = 0; i < 8; ++i) b.Inputs()[i] = static_cast<uint8_t>(0xB0 + i);
    ASSERT_TRUE(WaitFor([&] {
        active.ExchangeOutputs();
        return b.Outputs()[47] == 0x1F && a.Inputs()[107] == 0xB7;
    }));
    EXPECT_TRUE(std::equal(a.Outputs().begin(), a.Outputs().begin() + 16, b.Outputs().begin() + 32));
    EXPECT_TRUE(std::equal(b.Inputs().begin(), b.Inputs().begin() + 8, a.Inputs().begin() + 100));
    EXPECT_EQ(b.Outputs()[31], 0x40 + 31);

    // A second request from A meanwhile, another TSAP pair, and a coupling
    // naming someone else: each closed without a confirm.
    for (const Bytes& cr : {CouplingRequest(), CouplingRequest({'P', 'I', 'D'})}) {
        const int raw = ConnectTo(listener.Port());
        ASSERT_GE(raw, 0);
        SendAll(raw, cr);
        EXPECT_EQ(ReadN(raw, 4, std::chrono::milliseconds(3000)).size(), 0u);
        ::close(raw);
    }
    // The refusal of a coupling request is logged, once for the address.
    EXPECT_EQ(listener.LogLines("coupling request"), 1u);
    // The link between A and B stayed up.
    for (size_t i = 0; i < 16; ++i) a.Outputs()[i] = static_cast<uint8_t>(0x60 + i);
    ASSERT_TRUE(WaitFor([&] {
        active.ExchangeOutputs();
        return b.Outputs()[47] == 0x6F;
    }));
    listener.listener->Stop();
}

}  // namespace
}  // namespace vanrix::testing
