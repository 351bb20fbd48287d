#pragma once
// A maintenance service on a free loopback port with its own data
// directory, registry and registry lock, a recording connection seam and
// fake connections, and a raw test client. Used by the service's tests, its
// fuzz target and its benchmarks; free of GoogleTest.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/sync.h"
#include "runtime/endpoints/connection_status.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/maintenance/maintenance_server.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {

// "60 01 01 00" -> bytes; blanks are ignored.
inline std::string Bytes(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string Hex(std::string_view bytes) {
    std::string s;
    char b[4];
    for (char c : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", static_cast<uint8_t>(c));
        s += b;
    }
    return s;
}

// A request: the first three bytes, the result field, and the data, whose
// size becomes the length field.
inline std::string Request(std::string_view groupCommandFunction, const std::string& data = "", uint16_t result = 0) {
    std::string r = Bytes(groupCommandFunction);
    r.push_back(0);
    r.push_back(static_cast<char>(result & 0xFF));
    r.push_back(static_cast<char>(result >> 8));
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>(n >> (8 * i) & 0xFF));
    return r + data;
}

class TestClient {
public:
    TestClient() = default;
    explicit TestClient(uint16_t port) { Connect(port); }
    ~TestClient() { Close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Retries while the service is not listening yet.
    void Connect(uint16_t port) {
        Close();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
            Close();
            if (std::chrono::steady_clock::now() > until) throw std::runtime_error("cannot connect");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    bool Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Exactly n bytes, or nullopt when the connection ended or nothing came
    // within the time.
    std::optional<std::string> Read(size_t n, int timeoutMs = 5000) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) return std::nullopt;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    // A whole reply: header and its data, or "" when none came.
    std::string Reply(int timeoutMs = 5000) {
        const std::optional<std::string> header = Read(10, timeoutMs);
        if (!header) return "";
        const auto* h = reinterpret_cast<const uint8_t*>(header->data());
        const uint32_t length = h[6] | h[7] << 8 | h[8] << 16 | static_cast<uint32_t>(h[9]) << 24;
        const std::optional<std::string> data = Read(length, timeoutMs);
        return *header + data.value_or("");
    }
    // One request, its whole reply.
    std::string Transact(const std::string& request) {
        Send(request);
        return Reply();
    }
    // True when the service ended the connection within the time, with
    // nothing more sent.
    bool ClosedWithin(int timeoutMs, std::string* extra = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[256];
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r > 0 && extra) extra->assign(buf, static_cast<size_t>(r));
        return r == 0 || (r < 0 && errno == ECONNRESET);
    }
    // True when nothing arrives within the time.
    bool QuietFor(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Records the seam calls, the stop of the connections and the network
// refresh, in order. ReadTcpConnections can be held until released, and
// one call can throw.
class RecordingControl final : public ConnectionControl {
public:
    int32_t ReadTcpConnections() override {
        Note("ReadTcpConnections");
        if (holdTcpReader) release.Wait(kInfinite);
        return 0;
    }
    int32_t ReadSerialConnections() override {
        Note("ReadSerialConnections");
        return 0;
    }
    int32_t ConfigureMail() override {
        Note("ConfigureMail");
        return 0;
    }
    void StopConnections() override { Note("StopConnections"); }

    void Note(const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(call);
        }
        if (call == throwAt) throw std::runtime_error("planned failure in " + call);
    }
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    bool holdTcpReader = false;
    Event release{true, false};
    std::string throwAt;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A connection object as the registry holds it: stopping it frees its ids.
class FakeConnection final : public Endpoint, public ConnectionStatusSource {
public:
    FakeConnection(VcRegistry& registry, int32_t id, int32_t type, int32_t status, bool twin)
        : registry_(registry), id_(id), type_(type), twin_(twin), status_(status) {}
    int32_t TypeCode() const override { return type_; }
    void Stop() override {
        registry_.SetEntry(id_, VcEntry{});
        if (twin_) registry_.SetEntry(id_ + 1, VcEntry{});
    }
    ConnectionStatus& Status() override { return status_; }

private:
    VcRegistry& registry_;
    const int32_t id_;
    const int32_t type_;
    const bool twin_;
    ConnectionStatus status_;
};

// Registers a fake under `id` (and `id` + 1 with the same record when
// `twin`) and in the list of its kind.
inline std::shared_ptr<FakeConnection> RegisterFake(VcRegistry& registry, int32_t id, int32_t type,
                                                    int32_t status = -1, bool twin = true) {
    auto record = std::make_shared<VcRecord>();
    record->SetTypeCode(type);
    auto fake = std::make_shared<FakeConnection>(registry, id, type, status, twin);
    record->SetEndpoint(fake);
    registry.SetEntry(id, VcEntry{type, 0, record});
    if (twin) registry.SetEntry(id + 1, VcEntry{type, 0, record});
    if (type >= CONN_TYPE_SER_ASCII && type <= CONN_TYPE_SER_AS511) {
        registry.AddSerialVc(record);
    } else if (type == CONN_TYPE_EMAIL) {
        registry.AddMailVc(record);
    } else {
        registry.AddTcpVc(record);
    }
    return fake;
}

inline void WriteStationFile(const std::filesystem::path& dir, const std::string& bytes) {
    std::ofstream(dir / "STATION@ST.PRJ", std::ios::binary) << bytes;
}

// nullopt when the file is absent or no regular file.
inline std::optional<std::string> ReadStationFile(const std::filesystem::path& dir) {
    if (!std::filesystem::is_regular_file(dir / "STATION@ST.PRJ")) return std::nullopt;
    std::ifstream in(dir / "STATION@ST.PRJ", std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MaintenanceRig {
public:
    // `initialFile`: the station file before the service starts; nullopt
    // leaves it absent.
    explicit MaintenanceRig(std::optional<std::string> initialFile = std::nullopt) {
        if (initialFile) WriteStationFile(dir.path(), *initialFile);
        profile = std::make_unique<ProfileFile>(dir.path(), [this](const std::string& l) { Log(l); });
        adapter.mac[0] = 0x02;
        adapter.mac[1] = 0xFC;
        adapter.mac[5] = 0x01;
        adapter.address = htonl(0xC0000202);  // 192.0.2.2
        adapter.mask = htonl(0xFFFFFF00);
    }
    ~MaintenanceRig() { StopServer(); }

    MaintenanceServerOptions Options() {
        MaintenanceServerOptions o;
        o.profile = profile.get();
        o.registry = &registry;
        o.connections = &control;
        o.stopConnections = [this] {
            control.StopConnections();
            StopConnections(registry, registryLock);
        };
        o.refreshNetwork = [this] { control.Note("refresh"); };
        o.adapter = [this] { return adapter; };
        o.registryLock = &registryLock;
        o.log = [this](const std::string& l) { Log(l); };
        o.requestDeadline = deadline;
        o.silenceLimit = silence;
        return o;
    }
    // Creates the service; starts it on a free port unless told otherwise.
    TcpMaintenanceServer& Create() {
        server = std::make_unique<TcpMaintenanceServer>(Options());
        return *server;
    }
    uint16_t StartServer() {
        if (!server) Create();
        port = FreePort();
        if (server->Start(port) != 0) throw std::runtime_error("start");
        return port;
    }
    void StopServer() {
        if (server) server->Stop();
        server.reset();
    }

    void Log(const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        logLines.push_back(line);
    }
    std::vector<std::string> LogLines() {
        std::lock_guard<std::mutex> lock(logMutex);
        return logLines;
    }
    std::filesystem::path File() const { return dir.path() / "STATION@ST.PRJ"; }

    TempDir dir;
    std::unique_ptr<ProfileFile> profile;
    VcRegistry registry;
    Semaphore registryLock{1, 1};
    RecordingControl control;
    AdapterInfo adapter;
    std::chrono::milliseconds deadline{10000};
    std::chrono::milliseconds silence{10000};
    std::unique_ptr<TcpMaintenanceServer> server;
    uint16_t port = 0;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

}  // namespace vanrix::testing
