/*
 * Reads the station profile's TCP lines and turns each usable one into a registered, running
 * connection in two phases. First it parses lines and looks up partner addresses without any lock.
 * Then, under the registry lock, it stops the previous TCP connections, rebinds the image and
 * registers each line's two ids. Connections it starts are kept in own_ under ownMutex_;
 * StopTcpLocked empties that list before stopping them, then drains the registry's TCP records.
 * ResolveHostName runs getaddrinfo on a detached thread so a slow lookup is cut off after its
 * limit.
 */
#include "runtime/connections/station_connections.h"

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <thread>

#include "runtime/base/globals.h"
#include "runtime/config/config_values.h"
#include "runtime/connections/connection_line.h"
#include "runtime/connections/tcp_line.h"

namespace vanrix {
namespace {

constexpr int32_t kValueSize = 256;
constexpr std::chrono::milliseconds kLookupLimit{5000};

// Reads through a zeroed fixed-size buffer; the returned string ends at the first NUL in it.
std::string Value(const ProfileFile& profile, const char* section, const char* key, const char* fallback) {
    char buffer[kValueSize] = {};
    profile.GetValue(section, key, fallback, buffer, kValueSize);
    return std::string(buffer);
}

}  // namespace

// Returns the first IPv4 address getaddrinfo gives, in network order (s_addr as stored), or
// nothing when the lookup fails or is still running at `limit`.
std::optional<uint32_t> ResolveHostName(const std::string& name, std::chrono::milliseconds limit) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<uint32_t> address;
    };
    // Shared ownership keeps the state alive for a detached thread that finishes after the caller
    // has returned; `name` is captured by value for the same reason.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        std::optional<uint32_t> address;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0) {
            for (addrinfo* p = result; p != nullptr; p = p->ai_next) {
                if (p->ai_family == AF_INET) {
                    address = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
                    break;
                }
            }
            ::freeaddrinfo(result);
        }
        // Publishing under the mutex means the caller either sees finished with its address or
        // sees neither.
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->address = address;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // The predicate covers both a wake-up before the wait starts and spurious wake-ups; on timeout
    // the address is still empty, so nothing is returned.
    lookup->done.wait_for(lock, limit, [&] { return lookup->finished; });
    return lookup->address;
}

StationConnections::StationConnections(StationConnectionsSetup setup) : setup_(std::move(setup)) {}

StationConnections::~StationConnections() { StopConnections(); }

Semaphore& StationConnections::RegistryLock() const {
    return setup_.registryLock ? *setup_.registryLock : GetGlobals().RegistryLock;
}

void StationConnections::Log(const std::string& line) const {
    if (setup_.log) {
        setup_.log(line);
    } else {
        LogLine(line);
    }
}

size_t StationConnections::Count() const {
    std::lock_guard<std::mutex> lock(ownMutex_);
    return own_.size();
}

// Swapping own_ out under ownMutex_ leaves the list empty at once, so Count reads 0 and the stops
// run without that mutex held.
void StationConnections::StopTcpLocked() {
    std::vector<std::shared_ptr<ConnectionTask>> own;
    {
        std::lock_guard<std::mutex> lock(ownMutex_);
        own.swap(own_);
    }
    // Every connection is woken first, then each is joined.
    for (const auto& c : own) c->RequestStop();
    for (const auto& c : own) c->Stop();
    VcRegistry* registry = setup_.connection.registry;
    if (registry == nullptr) return;
    // Drains every TCP record the registry holds, including ones whose connection is not in own_,
    // and stops each record's endpoint if it still has one.
    while (std::shared_ptr<VcRecord> record = registry->TakeTcpVc()) {
        if (std::shared_ptr<Endpoint> endpoint = record->TakeEndpoint()) endpoint->Stop();
    }
}

void StationConnections::StopConnections() {
    {
        SemaphoreGuard guard(RegistryLock());
        StopTcpLocked();
    }
    // Called after the guard's scope ends; the registry-wide stop is handed the lock itself rather
    // than running under it.
    if (setup_.connection.registry != nullptr) vanrix::StopConnections(*setup_.connection.registry, RegistryLock());
}

// Copies the shared connection setup and the mail-specific values into a MailSetup before taking
// the lock.
int32_t StationConnections::ConfigureMail() {
    MailSetup mail;
    mail.registry = setup_.connection.registry;
    mail.states = setup_.connection.states;
    mail.statusLock = setup_.connection.statusLock;
    mail.profile = setup_.profile;
    mail.image = setup_.connection.image;
    mail.parameterServer = setup_.mailServer;
    mail.port = setup_.smtpPort;
    mail.transport = setup_.mailTransport;
    mail.log = setup_.log;
    SemaphoreGuard guard(RegistryLock());
    // The working area may have been mapped anew since the last read.
    if (mail.image) mail.image->Rebind();
    return MailClient::Configure(mail);
}

int32_t StationConnections::ReadTcpConnections() {
    VcRegistry* registry = setup_.connection.registry;
    // Without a profile, a registry or states nothing is stopped or read, and the result is 0.
    if (setup_.profile == nullptr || registry == nullptr || setup_.connection.states == nullptr) return 0;
    const ProfileFile& profile = *setup_.profile;
    const bool k2 = Value(profile, "[Identifikation]", "Ident", "") == "K2";
    // The line count is held to 0 to kMaxTcpLines: "5000" reads as 4096 and "-3" as 0.
    const int32_t count = std::clamp(ConvertNumber(Value(profile, "[Lokal]", "AnzahlTcp", "0")), 0, kMaxTcpLines);

    // Lines and partner addresses first: a name lookup may take seconds and
    // must not hold the registry lock the port-102 listener waits for.
    struct Entry {
        int index = 0;
        TcpLine line;
        LineVerdict verdict = LineVerdict::kEmpty;
        std::optional<uint32_t> address;
    };
    std::vector<Entry> entries;
    const bool dns = setup_.dnsEnabled && setup_.dnsEnabled();
    if (k2) {
        for (int32_t i = 1; i <= count; ++i) {
            Entry e;
            e.index = i;
            const std::string key = "C" + std::to_string(i);
            e.verdict = ParseTcpLine(Value(profile, "[TCP-Connections]", key.c_str(), ""), e.line);
            // Lines of code kLineNoKind also get an address, because the loop below gives them
            // their -13 result only once an address is known.
            const bool withAddress = e.verdict == LineVerdict::kUse || e.line.code == kLineNoKind;
            if (!withAddress) {
                entries.push_back(std::move(e));
                continue;
            }
            bool numeric = false;
            e.address = DottedPartner(e.line.addressText, numeric);
            // A text that only looks numeric, or a blank one, is never sent to the resolver; the
            // setup's resolver replaces the system one when given.
            if (!e.address && !numeric && dns) {
                e.address = setup_.resolve ? setup_.resolve(e.line.addressText)
                                           : ResolveHostName(e.line.addressText, kLookupLimit);
            }
            entries.push_back(std::move(e));
        }
    }
    const auto [dbOffset, dxOffset] = setup_.offsets ? setup_.offsets() : std::pair<int32_t, int32_t>{0, 256};

    SemaphoreGuard guard(RegistryLock());
    // When the network is down, the running connections are left as they are and 0 is returned.
    if (setup_.networkUp && !setup_.networkUp()) return 0;
    // Old connections are stopped before the K2 and count checks, so a file that is not K2 or has
    // no TCP lines still ends every TCP connection.
    StopTcpLocked();
    // The working area may have been mapped anew since the last read.
    if (setup_.connection.image) setup_.connection.image->Rebind();
    if (!k2) return 1;
    if (count == 0) return 2;

    int32_t result = 0;
    for (Entry& e : entries) {
        const std::string name = "TCP line C" + std::to_string(e.index);
        TcpLine& line = e.line;
        // Checks are ordered: a bad id is logged first, then both ids must be free, and only then
        // are protocol, port, kind and address judged, each skipping the line.
        if (e.verdict == LineVerdict::kEmpty) continue;
        if (e.verdict == LineVerdict::kBadId) {
            Log(SkippedLineText("TCP", "C" + std::to_string(e.index), line.label, line.notes));
            // Past the registry, as a registration of id 256 or above would give.
            if (line.localId > kMaxTcpLocalId) result = kVcIdOutOfRange;
            continue;
        }
        VcEntry a;
        VcEntry b;
        // A line with Local ID 10 claims ids 10 and 11; either one in use skips the whole line.
        registry->GetEntry(line.localId, a);
        registry->GetEntry(line.localId + 1, b);
        if (!a.IsFree() || !b.IsFree()) {
            Log(name + ": id " + std::to_string(line.localId) + " or " + std::to_string(line.localId + 1) +
                " is taken, line skipped");
            continue;
        }
        if (e.verdict == LineVerdict::kNoProtocol) continue;
        if (e.verdict == LineVerdict::kBadPort) {
            Log(name + ": a port outside 0-65535, line skipped");
            continue;
        }
        if (e.verdict == LineVerdict::kNoKind && line.code != kLineNoKind) continue;
        if (!e.address) {
            Log(name + ": no partner address for \"" + line.addressText + "\", line skipped");
            continue;
        }
        if (line.code == kLineNoKind) {
            result = kLineNoKind;
            continue;
        }
        if (!line.notes.empty()) Log(name + ": " + line.notes);

        auto record = std::make_shared<ConnectionRecord>();
        FillRecord(line, *e.address, *record);
        VcEntry entry;
        entry.typeCode = line.code;
        entry.second = 0;
        entry.record = record;
        // Both ids hold the same entry and record. When the second registration is refused, the
        // first is cleared again, and the refusal becomes the result.
        int r = registry->SetEntry(line.localId, entry);
        if (r == 0) r = registry->SetEntry(line.localId + 1, entry);
        result = r;
        if (r != 0) {
            registry->SetEntry(line.localId, VcEntry{});
            continue;
        }
        registry->AddTcpVc(record);

        ConnectionSetup setup = setup_.connection;
        setup.dbOffset = dbOffset;
        setup.dxOffset = dxOffset;
        std::shared_ptr<ConnectionTask> connection = MakeConnection(line.code, setup);
        // A connection that could not be made counts as start result -12.
        const int32_t started = connection ? connection->Start(line.localId) : -12;
        if (started != 0) {
            // All or nothing: a line whose connection could not start leaves
            // its ids free rather than registered without an endpoint.
            Log(name + ": the connection did not start (" + std::to_string(started) + ")");
            if (connection) connection->Stop();
            registry->SetEntry(line.localId, VcEntry{});
            registry->SetEntry(line.localId + 1, VcEntry{});
            continue;
        }
        // Only connections that started are kept, so Count and StopTcpLocked see exactly the
        // running ones.
        std::lock_guard<std::mutex> lock(ownMutex_);
        own_.push_back(std::move(connection));
    }
    return result;
}

}  // namespace vanrix
