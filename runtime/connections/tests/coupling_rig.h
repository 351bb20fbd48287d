/*
 * Test scaffolding for partner couplings: a station that wires one heap image, its locks and an
 * always-open gate into a connection rig, plus helpers that hand-build and read RFC 1006 frames on
 * raw sockets. The station publishes its parameter set copy-on-write, so each coupling that asks
 * for the config gets a snapshot that a later SetPartner or SetOffsets cannot change under it. Dt,
 * ReadDts, FwRequest, FwAnswer and CouplingRequest produce or parse the exact bytes that tests
 * compare against.
 */
#pragma once
// A station with its partner couplings on a heap image: the parameters the
// couplings read before each attempt, an open cycle gate, a block store for
// the DB offsets, and raw RFC 1006 partners on loopback.
#include <algorithm>
#include <mutex>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/connections/coupling_connection.h"
#include "runtime/connections/tests/connection_rig.h"
#include "runtime/s7server/transport/iso_listener.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {

// OB1's control point always open: the transfers of flag 0x10 go straight in.
class OpenGate final : public CycleGate {
public:
    // Fails only once cancel is set, so a coupling never waits on the gate.
    bool Enter(const std::atomic<bool>& cancel) override { return !cancel.load(); }
    void Leave() override {}
    void Interrupt() override {}
};

inline uint32_t Ip(const char* dotted) {
    // Zero-initialised so that text inet_pton rejects yields 0; the result stays in network byte
    // order.
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

inline XxcpuRecord Partner(const char* inet, int32_t mode, IoWindow i, IoWindow o, IoWindow pii = {0, 128},
                           IoWindow pio = {0, 128}) {
    XxcpuRecord r;
    r.present = 1;
    if (inet != nullptr && Ip(inet) != 0) {
        r.INET_set = 1;
        r.INET = Ip(inet);
    }
    r.MODE = mode;
    r.I = i;
    r.O = o;
    r.PII = pii;
    r.PIO = pio;
    return r;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void SendAll(int fd, const Bytes& b) {
    // MSG_NOSIGNAL turns a closed peer into a short count instead of SIGPIPE; the ASSERT returns
    // only from this helper.
    ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

inline Bytes Dt(const Bytes& payload, bool last) {
    // TPKT length counts the 4-byte TPKT and the 3-byte DT header: a 505-byte payload gives 512,
    // stored as 0x02 0x00. Byte 6 carries the end-of-message bit.
    Bytes out{0x03, 0x00, static_cast<uint8_t>((payload.size() + 7) >> 8), static_cast<uint8_t>(payload.size() + 7),
              0x02, 0xF0, static_cast<uint8_t>(last ? 0x80 : 0x00)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The payload sizes of the DTs of one message and its bytes, as they came.
struct DtMessage {
    std::vector<size_t> parts;
    Bytes payload;
};

inline DtMessage ReadDts(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    DtMessage m;
    for (;;) {
        const Bytes header = ReadN(fd, 7, limit);
        // A timeout or close before a full header returns the parts gathered so far.
        if (header.size() != 7) return m;
        const size_t length = (header[2] << 8 | header[3]) - 7u;
        const Bytes part = ReadN(fd, length, limit);
        // Records the size actually read, which can be less than announced if the read timed out.
        m.parts.push_back(part.size());
        m.payload.insert(m.payload.end(), part.begin(), part.end());
        // Stops at the DT carrying the end-of-message bit.
        if (header[6] & 0x80) return m;
    }
}

// Whether `fd` has anything to read within `ms`.
inline bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A hang-up also makes poll return 1, so a closed peer counts as readable.
    return ::poll(&p, 1, ms) == 1;
}

inline Bytes FwRequest(uint8_t op, uint8_t area, uint8_t db, uint16_t start, uint16_t length) {
    Bytes h{0x53, 0x35, 0x10, 0x01, 0x03, op, 0x03, 0x08, area, db, 0, 0, 0, 0, 0xFF, 0x02};
    // Start and length are big-endian at bytes 10 and 12: FwRequest(0x05, 1, 5, 2, 3) ends 00 02
    // 00 03 FF 02.
    store_be16(&h[10], start);
    store_be16(&h[12], length);
    return h;
}

inline Bytes FwAnswer(uint8_t op, uint8_t error, const Bytes& request) {
    Bytes h{0x53, 0x35, 0x10, 0x01, 0x03, op, 0x0F, 0x03, error, 0xFF, 0x07};
    // Echoes bytes 11-15 of the request, so the answer is 16 bytes and the request must hold at
    // least 16.
    h.insert(h.end(), request.begin() + 11, request.begin() + 16);
    return h;
}

// The confirm a partner sends to the coupling's request.
inline const Bytes kCouplingConfirm{0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00};

// Reads a whole connection request (TPKT included).
inline Bytes ReadRequest(int fd) {
    Bytes head = ReadN(fd, 4);
    if (head.size() != 4) return head;
    // The TPKT length includes the 4 bytes already read.
    const Bytes rest = ReadN(fd, (head[2] << 8 | head[3]) - 4u);
    return Cat({head, rest});
}

class CouplingStation {
public:
    explicit CouplingStation(uint16_t partnerPort = kCouplingPort)
        : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}),
          config_(std::make_shared<StationConfig>(StationConfig::Defaults(kRetentivityKeep))) {
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &rig.statusLock;
        o.states = &rig.states;
        o.gate = &gate;
        rig.setup.image = std::make_shared<ImageUser>(buffer.image(), o);
        setup.connection = rig.setup;
        // Copies the pointer under the mutex so a reader keeps its snapshot while a setter swaps
        // config_.
        setup.config = [this] {
            std::lock_guard<std::mutex> lock(configMutex_);
            return std::shared_ptr<const StationConfig>(config_);
        };
        setup.partnerPort = partnerPort;
    }
    // Needed because configMutex_ and config_ are declared after couplings and would be destroyed
    // before the tasks that still call setup.config.
    ~CouplingStation() { couplings.clear(); }

    // A new parameter set, as a download would publish it.
    void SetPartner(int index, const XxcpuRecord& record) {
        std::lock_guard<std::mutex> lock(configMutex_);
        auto next = std::make_shared<StationConfig>(*config_);
        // Partner index n lands in slot n + 1.
        next->xxcpu[static_cast<size_t>(index + 1)] = record;
        config_ = next;
    }
    void SetOffsets(int32_t db, int32_t dx) {
        std::lock_guard<std::mutex> lock(configMutex_);
        auto next = std::make_shared<StationConfig>(*config_);
        next->sdp.DB = db;
        next->sdp.DX = dx;
        config_ = next;
    }

    // Starts coupling `index` (id 235 + 2 index) and returns its task.
    CouplingTask& Start(int index) {
        couplings.push_back(std::make_unique<PartnerCoupling>(setup, partners));
        // Index 2 gives id 239; every coupling shares setup and one partners object.
        EXPECT_EQ(couplings.back()->Start(kFirstId + 2 * index, index), 0);
        return *couplings.back()->Task();
    }

    std::span<uint8_t> Inputs() { return buffer.image().Area(ImageArea::Inputs); }
    std::span<uint8_t> Outputs() { return buffer.image().Area(ImageArea::Outputs); }
    // Dereferences without a check, so the DB must be installed first.
    std::span<uint8_t> Db(uint16_t n) { return buffer.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, n))->body; }
    void InstallDb(uint16_t number, size_t length) {
        std::vector<uint8_t> data(length);
        // Byte i holds (number + i) mod 256, so DB 261 starts with 5.
        for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(number + i);
        EXPECT_NE(store.InstallBlock(BLOCK_DB, number, DbBuilder(number).Data(data).Build()), nullptr);
    }

    static constexpr int32_t kFirstId = 235;
    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    OpenGate gate;
    ConnectionRig rig;
    CouplingSetup setup;
    std::shared_ptr<CouplingPartners> partners = std::make_shared<CouplingPartners>();
    std::vector<std::unique_ptr<PartnerCoupling>> couplings;

private:
    std::mutex configMutex_;
    std::shared_ptr<StationConfig> config_;
};

// The port-102 listener of a station, on a loopback ephemeral port.
class StationListener {
public:
    explicit StationListener(VcRegistry& registry) {
        ListenerSetup l;
        l.registry = &registry;
        l.registryLock = &registryLock;
        // Reports the station as started at once, so connections are accepted immediately.
        l.waitForStart = [](const std::atomic<bool>&) { return true; };
        l.bindAddress = INADDR_LOOPBACK;
        l.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        };
        listener = std::make_unique<IsoListener>(std::move(l));
        listener->Start(0);
        // Start(0) binds an ephemeral port; BoundPort stays 0 until the bind is done.
        WaitFor([&] { return listener->BoundPort() != 0; });
    }
    uint16_t Port() const { return listener->BoundPort(); }
    size_t LogLines(const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex);
        return static_cast<size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }

    Semaphore registryLock{1, 1};
    std::mutex logMutex;
    std::vector<std::string> log;
    std::unique_ptr<IsoListener> listener;
};

// A raw partner's connection request with TSAPs `calling` and `called`.
inline Bytes CouplingRequest(const Bytes& calling = {'P', 'I', 'C'}, const Bytes& called = {'P', 'I', 'C'}) {
    // A COTP connection request with TPDU size code 0x09 and TSAP parameters C1 (calling) and C2
    // (called).
    Bytes cotp{0xE0, 0x00, 0x00, 0x00, 0x01, 0x00, 0xC0, 0x01, 0x09, 0xC1, static_cast<uint8_t>(calling.size())};
    cotp.insert(cotp.end(), calling.begin(), calling.end());
    cotp.push_back(0xC2);
    cotp.push_back(static_cast<uint8_t>(called.size()));
    cotp.insert(cotp.end(), called.begin(), called.end());
    // Byte 4 is the COTP length indicator; for PIC/PIC the COTP part is 19 bytes (0x13) and the
    // whole frame 24 (0x18).
    Bytes frame{0x03, 0x00, 0x00, 0x00, static_cast<uint8_t>(cotp.size())};
    frame.insert(frame.end(), cotp.begin(), cotp.end());
    store_be16(&frame[2], static_cast<uint16_t>(frame.size()));
    return frame;
}

}  // namespace vanrix::testing
