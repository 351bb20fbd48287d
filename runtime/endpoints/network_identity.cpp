/*
 * Finds the adapter the station reports, and serves the station's address, mask, gateway, DHCP
 * flag and DNS settings. SystemSource turns getifaddrs entries and the kernel route table into
 * HostInterface and HostRoute lists. SelectAdapter orders those lists by index, picks one
 * interface and fills an AdapterInfo from its first IPv4 address and its lowest-metric default
 * route. NetworkIdentity stores that adapter and the DHCP and DNS values; its refreshing readers
 * prefer a set value of parameter record 0, then the station file when its Ident is K2. Every
 * member is read and written under mutex_, and ParameterView, StationFileIsK2 and FileValue run
 * only inside a method that holds it.
 */
#include "runtime/endpoints/network_identity.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <utility>

#include "platform/working_file.h"
#include "runtime/config/config_values.h"
#include "runtime/config/sysparam.h"

namespace vanrix {
namespace {

// The up bit of a route's flags; DefaultGateway skips any route without it.
constexpr uint32_t kRouteUp = 0x1;
// The station file's values count only for this device tag.
constexpr char kK2[] = "K2";
// The readers' buffers: 80 bytes for Ident and names, 256 for the rest.
constexpr int32_t kShortValue = 80;
constexpr int32_t kLongValue = 256;

// Cuts at the first ':'; without one, find gives npos and substr keeps the whole label, so
// "eth0:1" and "eth0" both give "eth0".
std::string_view InterfaceOf(std::string_view label) { return label.substr(0, label.find(':')); }

class SystemSource final : public NetworkSource {
public:
    std::vector<HostInterface> Interfaces() override {
        std::vector<HostInterface> out;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return out;
        // Maps each interface name to its slot in out, so the several entries of one interface
        // (one per address family and alias) fill a single HostInterface, in first-seen order.
        std::map<std::string, size_t, std::less<>> byName;
        for (const ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_name) continue;
            // An address label ("eth0:1") belongs to its interface.
            const std::string name(InterfaceOf(a->ifa_name));
            // The slot stored on insertion is out.size() before the push_back below, which is
            // exactly where the new interface lands.
            auto [it, added] = byName.try_emplace(name, out.size());
            if (added) {
                HostInterface i;
                i.name = name;
                i.index = ::if_nametoindex(name.c_str());
                out.push_back(std::move(i));
            }
            // Looked up again for every entry, because a push_back for an earlier entry may have
            // moved the elements.
            HostInterface& i = out[it->second];
            // Only entries named as the interface itself set up and loopback. An interface seen
            // only through alias labels keeps both false.
            if (name == a->ifa_name) {
                i.up = (a->ifa_flags & IFF_UP) != 0;
                i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
            }
            if (!a->ifa_addr) continue;
            if (a->ifa_addr->sa_family == AF_PACKET) {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
                // Only six-byte hardware addresses count; any other length leaves hasMac false and
                // the MAC zero.
                if (ll->sll_halen == 6) {
                    i.hasMac = true;
                    std::copy_n(ll->sll_addr, 6, i.mac.begin());
                }
            } else if (a->ifa_addr->sa_family == AF_INET) {
                HostInterface::Ipv4 v4;
                // s_addr is already in network byte order and is stored unchanged; a missing
                // netmask leaves mask 0.
                v4.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
                if (a->ifa_netmask) v4.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
                i.ipv4.push_back(v4);
            }
        }
        ::freeifaddrs(list);
        // Every name was copied into a std::string, so out holds nothing of the freed list. The
        // early return above happens only when no list was allocated.
        return out;
    }

    std::vector<HostRoute> Routes() override {
        std::string text;
        // An unreadable table yields no routes, so the chosen adapter's gateway becomes 0.
        if (!ReadWholeFile("/proc/net/route", text)) return {};
        return ParseRouteTable(text);
    }
};

// Accepts one to eight hex digits, which always fit 32 bits, and only when from_chars consumes the
// whole field: "0003" gives 3, "ZZ" fails.
bool ParseHexField(std::string_view field, uint32_t& out) {
    if (field.empty() || field.size() > 8) return false;
    const auto r = std::from_chars(field.data(), field.data() + field.size(), out, 16);
    return r.ec == std::errc() && r.ptr == field.data() + field.size();
}

bool ParseDecimalField(std::string_view field, uint32_t& out) {
    const auto r = std::from_chars(field.data(), field.data() + field.size(), out, 10);
    return !field.empty() && r.ec == std::errc() && r.ptr == field.data() + field.size();
}

// Runs of spaces and tabs count as one separator, so "Mask\t\tMTU" gives two fields. On the last
// field, end is npos, substr takes the rest, and a search from npos ends the loop.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while ((pos = line.find_first_not_of(" \t", pos)) != std::string_view::npos) {
        const size_t end = line.find_first_of(" \t", pos);
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

// The gateway of the interface's default route with the lowest metric.
uint32_t DefaultGateway(const std::vector<HostRoute>& routes, const std::string& interface) {
    const HostRoute* best = nullptr;
    for (const HostRoute& r : routes) {
        // A default route has destination and mask 0 and the up flag set. On equal metrics the
        // strict < keeps the earlier route, and no match gives 0.
        if (r.interface != interface || r.destination != 0 || r.mask != 0 || !(r.flags & kRouteUp)) continue;
        if (!best || r.metric < best->metric) best = &r;
    }
    return best ? best->gateway : 0;
}

// Callers pass only an interface with at least one IPv4 address, since front() needs one; without
// hasMac the MAC stays zeros.
AdapterInfo AdapterOf(const HostInterface& i, const std::vector<HostRoute>& routes) {
    AdapterInfo a;
    if (i.hasMac) std::copy(i.mac.begin(), i.mac.end(), a.mac);
    a.address = i.ipv4.front().address;
    a.mask = i.ipv4.front().mask;
    a.gateway = DefaultGateway(routes, i.name);
    return a;
}

// A station-file address: not given (0) when empty or unreadable.
uint32_t FileAddress(const std::string& text, const char* key) {
    // Only an empty or all-space text skips ParseDottedAddress; a text it refuses also comes back
    // as 0.
    if (text.find_first_not_of(' ') == std::string::npos) return 0;
    return ParseDottedAddress(text, key).value_or(0);
}

}  // namespace

std::unique_ptr<NetworkSource> SystemNetworkSource() { return std::make_unique<SystemSource>(); }

// A last line without '\n' is still read, and a trailing '\n' leaves text empty, so no empty line
// follows. Example: the gateway field "010200C0" reads as 0x010200C0, whose bytes on a
// little-endian host are C0 00 02 01, that is 192.0.2.1.
std::vector<HostRoute> ParseRouteTable(std::string_view text) {
    std::vector<HostRoute> routes;
    bool title = true;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // exchange returns true only on the first pass, so exactly the first line is skipped,
        // whatever it holds.
        if (std::exchange(title, false)) continue;
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        const std::vector<std::string_view> f = SplitBlanks(line);
        if (f.size() < 8) continue;
        HostRoute r;
        r.interface = std::string(f[0]);
        // The table prints each address as the 32-bit value whose bytes in
        // memory are the address in network order.
        if (!ParseHexField(f[1], r.destination) || !ParseHexField(f[2], r.gateway) || !ParseHexField(f[3], r.flags) ||
            !ParseDecimalField(f[6], r.metric) || !ParseHexField(f[7], r.mask))
            continue;
        // Only a line whose five fields all parse gets here; one bad field, such as "ZZ" as the
        // destination, drops the whole line.
        routes.push_back(std::move(r));
    }
    return routes;
}

AdapterInfo SelectAdapter(NetworkSource& source, std::string_view wanted, const LogSink& log) {
    // Lines go to the caller's sink when one is given, else to the process log.
    const auto write = [&](const std::string& line) { log ? log(line) : LogLine(line); };
    std::vector<HostInterface> interfaces = source.Interfaces();
    // The sort is stable, so interfaces with the same index, such as 0 from a failed
    // if_nametoindex, keep the order the source listed them in.
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const HostInterface& a, const HostInterface& b) { return a.index < b.index; });
    const HostInterface* chosen = nullptr;
    // A named interface is taken even when it is down or loopback. Only a missing name or no IPv4
    // refuses it, with one log line and zeros; automatic choice with no usable interface gives
    // zeros silently.
    if (!wanted.empty()) {
        for (const HostInterface& i : interfaces) {
            // There is no break, so with duplicate names the last one wins.
            if (i.name == wanted) chosen = &i;
        }
        if (!chosen || chosen->ipv4.empty()) {
            write("VANRIX_ADAPTER=\"" + std::string(wanted) + "\": " +
                  (chosen ? "the interface has no IPv4 address" : "no such interface") +
                  "; MAC, address, mask and gateway are 0");
            return AdapterInfo{};
        }
    } else {
        for (const HostInterface& i : interfaces) {
            if (i.up && !i.loopback && !i.ipv4.empty()) {
                chosen = &i;
                break;
            }
        }
        if (!chosen) return AdapterInfo{};
    }
    // Routes are read only once an interface is chosen.
    return AdapterOf(*chosen, source.Routes());
}

void NetworkIdentity::Bind(const ProfileFile* profile, const SysParam* parameters) {
    std::lock_guard<std::mutex> lock(mutex_);
    profile_ = profile;
    parameters_ = parameters;
}

void NetworkIdentity::SetAdapter(const AdapterInfo& adapter) {
    std::lock_guard<std::mutex> lock(mutex_);
    adapter_ = adapter;
}

AdapterInfo NetworkIdentity::Adapter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adapter_;
}

ItpView NetworkIdentity::ParameterView() const {
    // With no holder bound, the view reads the zero record; otherwise it keeps the snapshot alive
    // while the caller reads it.
    return ItpView(parameters_ ? parameters_->Snapshot() : nullptr);
}

std::string NetworkIdentity::FileValue(const char* section, const char* key, int32_t size) const {
    if (!profile_) return {};
    // The buffer starts zero-filled and GetValue gets "" as its default. strlen then cuts at the
    // first NUL, so the string holds just the value.
    std::string buffer(static_cast<size_t>(size), '\0');
    profile_->GetValue(section, key, "", buffer.data(), size);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

bool NetworkIdentity::StationFileIsK2() const {
    // Exact match against "K2"; an unbound profile gives "" and so is never K2.
    return FileValue("[Identifikation]", "Ident", kShortValue) == kK2;
}

uint32_t NetworkIdentity::RefreshAddress(AddressKey which) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const ItpView p = ParameterView();
    struct Source {
        uint8_t set;
        uint32_t value;
        const char* key;
        const char* logKey;
    };
    const Source s = which == AddressKey::kAddress ? Source{p->INET_set, p->INET, "IpAddr", "[Station] IpAddr"}
                     : which == AddressKey::kMask  ? Source{p->MASK_set, p->MASK, "IpMask", "[Station] IpMask"}
                                                   : Source{p->ROUT_set, p->ROUT, "IpRout", "[Station] IpRout"};
    if (s.set || !StationFileIsK2()) return s.value;
    return FileAddress(FileValue("[Station]", s.key, kLongValue), s.logKey);
}

uint32_t NetworkIdentity::GetIpAddress(bool refresh) const {
    // Without refresh, Adapter() copies the start-up values under the lock; a refresh never
    // changes adapter_.
    return refresh ? RefreshAddress(AddressKey::kAddress) : Adapter().address;
}

uint32_t NetworkIdentity::GetSubnetMask(bool refresh) const {
    return refresh ? RefreshAddress(AddressKey::kMask) : Adapter().mask;
}

uint32_t NetworkIdentity::GetGateway(bool refresh) const {
    return refresh ? RefreshAddress(AddressKey::kGateway) : Adapter().gateway;
}

uint8_t NetworkIdentity::GetDhcp(bool refresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!refresh) return dhcp_;
    const ItpView p = ParameterView();
    // Any non-zero record DHCP is stored unchanged; zero falls through to the station file.
    if (p->DHCP != 0) {
        dhcp_ = p->DHCP;
    } else if (!StationFileIsK2()) {
        dhcp_ = 0;
    } else {
        const std::string text = FileValue("[DNS]", "DHCP", kLongValue);
        // An empty text gives 0 without calling ConvertNumber; otherwise any number above 0
        // becomes 1.
        dhcp_ = !text.empty() && ConvertNumber(text) > 0 ? 1 : 0;
    }
    return dhcp_;
}

uint8_t NetworkIdentity::ReadDnsSettings(bool refresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!refresh) return dns_;
    const ItpView p = ParameterView();
    // The names are taken from the record on every refresh, so they stay unless a K2 file with DNS
    // of 1 or more replaces them below.
    hostName_ = TextOf(p->HOST);
    domainName_ = TextOf(p->DOM);
    // Without a DNS of its own, the server is the parameter text's, so a
    // refresh never keeps a server of an earlier file.
    dnsServer_ = p->DNS;
    if (p->DNS_set) {
        dns_ = p->DNS_set;
        return dns_;
    }
    dns_ = 0;
    if (!StationFileIsK2()) return dns_;
    const std::string on = FileValue("[DNS]", "DNS", kLongValue);
    if (on.empty() || ConvertNumber(on) < 1) return dns_;
    dns_ = 1;
    hostName_ = FileValue("[DNS]", "HostName", kShortValue);
    domainName_ = FileValue("[DNS]", "DomainName", kShortValue);
    // The file's server replaces the record's even when it is empty or refused, which gives 0.
    dnsServer_ = FileAddress(FileValue("[DNS]", "DNSServer", kLongValue), "[DNS] DNSServer");
    return dns_;
}

std::string NetworkIdentity::HostName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hostName_;
}

std::string NetworkIdentity::DomainName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return domainName_;
}

uint32_t NetworkIdentity::DnsServer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dnsServer_;
}

void NetworkIdentity::RefreshAfterParse() {
    // DHCP first, then DNS, each taking the lock on its own.
    GetDhcp(true);
    ReadDnsSettings(true);
}

}  // namespace vanrix
