// SFB 14 GET and SFB 15 PUT called from OB 1 post into a real PUT/GET
// connection; a raw partner compares the frames with hand-written ones and
// answers, and the next call with REQ 0 shows the outcome in the instance.
#include "runtime/connections/tests/connection_rig.h"

#include "platform/byte_order.h"
#include "runtime/connections/put_get.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/tests/job_rig.h"

namespace vanrix::testing {
namespace {

constexpr uint16_t kDi = 40;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void SendBytes(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

// A GET or PUT instance using pair 1: ADDR_1 at 8, RD_1 or SD_1 at 48.
Bytes Instance(bool req, const Bytes& addr1, const Bytes& local1) {
    const Bytes nil = Any(kTypeNil, 0, 0, 0);
    Bytes b(90);
    b[0] = req ? 1 : 0;
    store_be16(&b[2], 1);
    for (size_t at : {8u, 18u, 28u, 38u, 48u, 58u, 68u, 78u}) std::copy(nil.begin(), nil.end(), b.begin() + at);
    std::copy(addr1.begin(), addr1.end(), b.begin() + 8);
    std::copy(local1.begin(), local1.end(), b.begin() + 48);
    store_be16(&b[88], 1);
    return b;
}

struct Outputs {
    uint16_t status;
    bool doneOrNdr;
    bool error;
    bool operator==(const Outputs&) const = default;
};

class PutGetBlocks : public ::testing::Test {
protected:
    PutGetBlocks() {
        j.rig.r.Db(12, Bytes(16));
        j.states.SetState(1, 0xAA);
        ImageUserOptions o;
        o.dataLock = &j.rig.r.h.dataLock;
        o.statusLock = &j.statusLock;
        o.states = &j.states;
        setup.registry = &j.registry;
        setup.states = &j.states;
        setup.statusLock = &j.statusLock;
        setup.image = std::make_shared<ImageUser>(j.rig.r.h.image, o);
        setup.dbOffset = 100;
        setup.log = [](const std::string&) {};
    }
    ~PutGetBlocks() override {
        if (c) c->Stop();
        if (fd >= 0) ::close(fd);
        if (peer >= 0) ::close(peer);
    }

    // An active line of `code` towards a raw partner, linked.
    void Start(int32_t code, uint32_t flags) {
        peer = Listen(0);
        auto record = std::make_shared<ConnectionRecord>();
        record->SetTypeCode(code);
        record->ap = 'A';
        record->remotePort = htons(PortOf(peer));
        record->remoteAddress = htonl(INADDR_LOOPBACK);
        record->flags = flags;
        record->socketType = 1;
        if (code == CONN_TYPE_RFC_PUT_GET) record->remoteTsap = Tsap::Text("PG");
        ASSERT_EQ(j.registry.SetEntry(1, VcEntry{code, 0, record}), 0);
        ASSERT_EQ(j.registry.SetEntry(2, VcEntry{code, 0, record}), 0);
        j.registry.AddTcpVc(record);
        c = MakeConnection(code, setup);
        ASSERT_EQ(c->Start(1), 0);
        fd = AcceptWithin(peer);
        ASSERT_GE(fd, 0);
        if (code == CONN_TYPE_RFC_PUT_GET) {
            const Bytes cr = ReadN(fd, 4);
            ASSERT_EQ(cr.size(), 4u);
            ReadN(fd, (cr[2] << 8 | cr[3]) - 4u);
            SendBytes(fd, {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00});
        }
        ASSERT_TRUE(WaitFor([&] { return j.states.State(1) == 8 && j.states.State(2) == 234; }));
    }

    // One OB 1 call of SFB `sfb` with the instance; its outputs.
    Outputs Call(uint16_t sfb, const Bytes& instance) {
        j.rig.r.Db(kDi, instance);
        EXPECT_TRUE(j.CallSfb(sfb, kDi));
        const Bytes db = j.rig.DbBytes(kDi, 4, 4);
        return {load_be16(&db[2]), (db[0] & 1) != 0, (db[0] & 2) != 0};
    }
    // The next call with the instance as the last one left it, REQ 0: the
    // instance knows the job it posted.
    Outputs ReqOff(uint16_t sfb) {
        Bytes instance = j.rig.DbBytes(kDi, 0, 90);
        instance[0] = 0;
        return Call(sfb, instance);
    }

    // REQ 1 posts; the partner sees `request`, answers `answer`; calls with
    // REQ 0 until the id's job ended, then the outputs of one more call.
    Outputs Pulse(uint16_t sfb, const Bytes& addr, const Bytes& local, const Bytes& request, const Bytes& answer,
                  bool rfc) {
        EXPECT_EQ(Call(sfb, Instance(true, addr, local)), (Outputs{25, false, false}));
        if (rfc) {
            const Bytes h = ReadN(fd, 7);
            EXPECT_EQ(h.size(), 7u);
            EXPECT_EQ(h.size() == 7 ? ReadN(fd, (h[2] << 8 | h[3]) - 7u) : Bytes{}, request);
            Bytes dt{0x03, 0x00, 0x00, static_cast<uint8_t>(answer.size() + 7), 0x02, 0xF0, 0x80};
            SendBytes(fd, Cat({dt, answer}));
        } else {
            EXPECT_EQ(ReadN(fd, request.size()), request);
            SendBytes(fd, answer);
        }
        EXPECT_TRUE(WaitFor([&] { return j.states.State(1) != 2; }));
        return ReqOff(sfb);
    }

    JobRig j;
    ConnectionSetup setup;
    std::shared_ptr<ConnectionTask> c;
    int peer = -1;
    int fd = -1;
};

const Bytes kM10 = Any(kTypeByte, 4, 0, Ptr(kAreaM, 10));
const Bytes kDb12 = Any(kTypeByte, 4, 12, Ptr(kAreaDb, 2));
const Bytes kDb99 = Any(kTypeByte, 4, 99, Ptr(kAreaDb, 6));
const Bytes kP256 = Any(kTypeByte, 4, 0, Ptr(kAreaP, 256));
const Bytes kNone(8, 0);

TEST_F(PutGetBlocks, SocketKindCarriesGetAndPutToTheWireAndBack) {
    Start(CONN_TYPE_SOCKET_PUT_GET, 0);
    j.rig.SetM(10, {0x11, 0x22, 0x33, 0x44});
    // PUT M 10 into the partner's DB 12 from byte 2.
    EXPECT_EQ(Pulse(15, kDb12, kM10,
                    {0x0F, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x02, 0x00, 0x04, 0x11,
                     0x22, 0x33, 0x44},
                    {0x00, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x02, 0x00, 0x04},
                    false),
              (Outputs{99, true, false}));
    // GET the partner's DB 12 into DB 12 here (its own receive area, never the partner's DB).
    const Bytes localDb12 = Any(kTypeByte, 4, 12, Ptr(kAreaDb, 8));
    EXPECT_EQ(Pulse(14, kDb12, localDb12, Cat({{0x0E, 0x01, 0x0C, 0x00, 0x00, 0x02, 0x00, 0x04}, kNone}),
                    Cat({{0x00, 0x01, 0x0C, 0x00, 0x00, 0x02, 0x00, 0x04}, kNone, {5, 6, 7, 8}}), false),
              (Outputs{99, true, false}));
    EXPECT_EQ(j.rig.DbBytes(12, 0, 16), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0}));
    // GET the partner's P 256 into M 10.
    EXPECT_EQ(Pulse(14, kP256, kM10, Cat({{0x0E, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04}, kNone}),
                    Cat({{0x00, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04}, kNone, {9, 8, 7, 6}}), false),
              (Outputs{99, true, false}));
    EXPECT_EQ(j.rig.MBytes(10, 4), (Bytes{9, 8, 7, 6}));
    // A partner DB this station lacks is posted; the partner refuses it (byte 8 = 6): ERROR.
    EXPECT_EQ(Pulse(14, kDb99, kM10, Cat({{0x0E, 0x01, 0x63, 0x00, 0x00, 0x06, 0x00, 0x04}, kNone}),
                    Cat({{0x00, 0x01, 0x63, 0x00, 0x00, 0x06, 0x00, 0x04}, {6, 0, 0, 0, 0, 0, 0, 0}}), false),
              (Outputs{2, false, true}));
    EXPECT_EQ(j.states.State(1), 0x68);
    EXPECT_EQ(j.rig.MBytes(10, 4), (Bytes{9, 8, 7, 6}));
}

TEST_F(PutGetBlocks, RfcKindCarriesGetAndPutInFetchWriteFrames) {
    Start(CONN_TYPE_RFC_PUT_GET, 0x0100);
    j.rig.SetM(10, {0x11, 0x22, 0x33, 0x44});
    // PUT M 10 into the partner's DB 12 from byte 2: a WRITE in bytes, no DB offset.
    EXPECT_EQ(Pulse(15, kDb12, kM10,
                    {0x53, 0x35, 0x10, 0x01, 0x03, 0x03, 0x03, 0x08, 0x01, 0x0C, 0x00, 0x02, 0x00, 0x04, 0xFF, 0x02,
                     0x11, 0x22, 0x33, 0x44},
                    {0x53, 0x35, 0x10, 0x01, 0x03, 0x04, 0x0F, 0x03, 0x00, 0xFF, 0x07, 0x02, 0x00, 0x04, 0xFF, 0x02},
                    true),
              (Outputs{99, true, false}));
    // GET the partner's P 256 into M 10.
    const Bytes fetchP{0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x05, 0x00, 0x01, 0x00, 0x00, 0x04, 0xFF, 0x02};
    EXPECT_EQ(Pulse(14, kP256, kM10, fetchP,
                    {0x53, 0x35, 0x10, 0x01, 0x03, 0x06, 0x0F, 0x03, 0x00, 0xFF, 0x07, 0x01, 0x00, 0x04, 0xFF, 0x02, 1,
                     2, 3, 4},
                    true),
              (Outputs{99, true, false}));
    EXPECT_EQ(j.rig.MBytes(10, 4), (Bytes{1, 2, 3, 4}));
    // The partner's DB 99 is missing there: error 6 in the acknowledgement.
    EXPECT_EQ(Pulse(14, kDb99, kM10,
                    {0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x01, 0x63, 0x00, 0x06, 0x00, 0x04, 0xFF, 0x02},
                    {0x53, 0x35, 0x10, 0x01, 0x03, 0x06, 0x0F, 0x03, 0x06, 0xFF, 0x07, 0x06, 0x00, 0x04, 0xFF, 0x02},
                    true),
              (Outputs{2, false, true}));
    EXPECT_EQ(j.rig.MBytes(10, 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(PutGetBlocks, RfcKindUnderFlagsZeroHalvesOrRefuses) {
    Start(CONN_TYPE_RFC_PUT_GET, 0);
    // DB 12 from byte 2, 2 bytes, leaves as word 1, 1 word.
    const Bytes db12 = Any(kTypeByte, 2, 12, Ptr(kAreaDb, 2));
    const Bytes m10 = Any(kTypeByte, 2, 0, Ptr(kAreaM, 10));
    EXPECT_EQ(Pulse(14, db12, m10,
                    {0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x01, 0x0C, 0x00, 0x01, 0x00, 0x01, 0xFF, 0x02},
                    {0x53, 0x35, 0x10, 0x01, 0x03, 0x06, 0x0F, 0x03, 0x00, 0xFF, 0x07, 0x01, 0x00, 0x01, 0xFF, 0x02,
                     0xAB, 0xCD},
                    true),
              (Outputs{99, true, false}));
    EXPECT_EQ(j.rig.MBytes(10, 2), (Bytes{0xAB, 0xCD}));
    // An odd start and DB 300 cannot be said in words or one byte: 0x68, nothing sent.
    for (const Bytes& addr : {Any(kTypeByte, 2, 12, Ptr(kAreaDb, 3)), Any(kTypeByte, 2, 300, Ptr(kAreaDb, 2))}) {
        EXPECT_EQ(Call(14, Instance(true, addr, m10)), (Outputs{25, false, false}));
        EXPECT_TRUE(WaitFor([&] { return j.states.State(1) == 0x68; }));
        EXPECT_EQ(ReqOff(14), (Outputs{2, false, true}));
    }
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0);
}

}  // namespace
}  // namespace vanrix::testing
