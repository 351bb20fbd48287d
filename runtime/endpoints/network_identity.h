#pragma once
// The station's own network identity: the host interface read once at
// start-up (address, mask, gateway, MAC), and the values of the parameter
// text and the station file that take precedence when a reader asks for a
// refresh. Addresses are IPv4 in network byte order.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/config/profile_file.h"
#include "runtime/config/station_config.h"
#include "runtime/endpoints/service_seams.h"

namespace vanrix {

class SysParam;

// One network interface of the host.
struct HostInterface {
    struct Ipv4 {
        uint32_t address = 0;
        uint32_t mask = 0;
    };
    std::string name;
    uint32_t index = 0;
    bool up = false;
    bool loopback = false;
    bool hasMac = false;
    std::array<uint8_t, 6> mac{};
    std::vector<Ipv4> ipv4;  // in the order the host lists them
};

// One line of the host's IPv4 routing table.
struct HostRoute {
    std::string interface;
    uint32_t destination = 0;
    uint32_t gateway = 0;
    uint32_t mask = 0;
    uint32_t flags = 0;  // RTF_UP 0x1, RTF_GATEWAY 0x2
    uint32_t metric = 0;
};

// Where the interfaces and routes come from; tests feed synthetic lists.
class NetworkSource {
public:
    virtual ~NetworkSource() = default;
    virtual std::vector<HostInterface> Interfaces() = 0;
    virtual std::vector<HostRoute> Routes() = 0;
};

// getifaddrs and /proc/net/route.
std::unique_ptr<NetworkSource> SystemNetworkSource();

// The lines of /proc/net/route after its title line; lines that do not
// read as a route are skipped.
std::vector<HostRoute> ParseRouteTable(std::string_view text);

// The adapter the station reports: the interface named `wanted`, else, in
// index order, the first that is up, not loopback and has IPv4. Its first
// IPv4 address and mask, the MAC of its link-layer address (else zeros) and
// the gateway of its default route (else 0). A named interface that is
// missing or has no IPv4, or no interface at all, gives zeros; a named one
// is logged.
AdapterInfo SelectAdapter(NetworkSource& source, std::string_view wanted, const LogSink& log);

// The identity readers' read-only view of the parameter text: ItpRecord 0
// of one published StationConfig, or a zero record when there is none.
class ItpView {
public:
    explicit ItpView(std::shared_ptr<const StationConfig> config) : config_(std::move(config)) {}
    const ItpRecord& operator*() const { return config_ ? config_->itp[0] : kNone; }
    const ItpRecord* operator->() const { return &**this; }

private:
    static inline const ItpRecord kNone{};
    std::shared_ptr<const StationConfig> config_;
};

class NetworkIdentity {
public:
    NetworkIdentity() = default;
    NetworkIdentity(const NetworkIdentity&) = delete;
    NetworkIdentity& operator=(const NetworkIdentity&) = delete;

    // The station file and the parameter holder the refreshes read; null
    // reads as an empty file or the zero record. Unbound before either is
    // destroyed.
    void Bind(const ProfileFile* profile, const SysParam* parameters);
    void SetAdapter(const AdapterInfo& adapter);
    AdapterInfo Adapter() const;

    // Without refresh: the adapter's values. With refresh: the parameter
    // text's value when it is set; else, for a K2 station file, its
    // [Station] IpAddr, IpMask or IpRout (0 when empty or unreadable); else
    // the parameter text's unset value.
    uint32_t GetIpAddress(bool refresh) const;
    uint32_t GetSubnetMask(bool refresh) const;
    uint32_t GetGateway(bool refresh) const;
    // Without refresh the stored flag; with refresh it is read again and
    // stored.
    uint8_t GetDhcp(bool refresh);
    // The DNS flag; with refresh the flag, the host and domain names and the
    // DNS server are read again and stored.
    uint8_t ReadDnsSettings(bool refresh);

    std::string HostName() const;
    std::string DomainName() const;
    uint32_t DnsServer() const;

    // Called after each parse of the parameter text has published its
    // record: the DHCP and DNS settings are read again.
    void RefreshAfterParse();

private:
    enum class AddressKey { kAddress, kMask, kGateway };
    uint32_t RefreshAddress(AddressKey which) const;
    // The caller holds mutex_.
    ItpView ParameterView() const;
    bool StationFileIsK2() const;
    std::string FileValue(const char* section, const char* key, int32_t size) const;

    mutable std::mutex mutex_;
    const ProfileFile* profile_ = nullptr;   // guarded by mutex_
    const SysParam* parameters_ = nullptr;   // guarded by mutex_
    AdapterInfo adapter_;                    // guarded by mutex_
    std::string hostName_;                   // guarded by mutex_
    std::string domainName_;                 // guarded by mutex_
    uint32_t dnsServer_ = 0;                 // guarded by mutex_
    uint8_t dhcp_ = 0;                       // guarded by mutex_
    uint8_t dns_ = 0;                        // guarded by mutex_
};

}  // namespace vanrix
