// The station's network identity: the adapter chosen from synthetic
// interface and route lists, and the refreshing readers over a station file
// and published parameter records.
#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>

#include "runtime/config/config_values.h"
#include "runtime/config/sysparam.h"
#include "runtime/endpoints/network_identity.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

// Text becomes the network-order value that AdapterInfo and ItpRecord hold; text that inet_pton
// refuses gives 0.
uint32_t Ip(const char* dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// The reverse conversion, so failures print addresses as text.
std::string Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    in_addr a{address};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string Mac(const uint8_t (&mac)[6]) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Hands out copies of the lists the test fills, so SelectAdapter's sort never reorders a row's
// data.
class FakeSource final : public NetworkSource {
public:
    std::vector<HostInterface> interfaces;
    std::vector<HostRoute> routes;
    std::vector<HostInterface> Interfaces() override { return interfaces; }
    std::vector<HostRoute> Routes() override { return routes; }
};

// Aggregate order: name, index, up, loopback, hasMac, mac, ipv4. lo has index 1, is up and
// loopback, and has a zero MAC.
HostInterface Lo() { return {"lo", 1, true, true, true, {}, {{Ip("127.0.0.1"), Ip("255.0.0.0")}}}; }
// The MAC's last byte is the index, so each row shows which interface won; eth1 with index 3 gives
// 02:fc:00:00:00:03.
HostInterface Eth(const char* name, uint32_t index, bool up, std::vector<HostInterface::Ipv4> v4, bool hasMac = true) {
    return {name, index, up, false, hasMac, {0x02, 0xfc, 0, 0, 0, static_cast<uint8_t>(index)}, std::move(v4)};
}
// Destination and mask are 0 and flags are 0x3, which includes the up bit, so DefaultGateway
// counts the route.
HostRoute Default(const char* interface, const char* gateway, uint32_t metric = 0) {
    return {interface, 0, Ip(gateway), 0, 0x3, metric};
}

// One case: the lists, the wanted name (empty for automatic choice), the expected values as text,
// and whether one line is logged.
struct AdapterRow {
    const char* name;
    std::vector<HostInterface> interfaces;
    std::vector<HostRoute> routes;
    std::string wanted;
    std::string mac, address, mask, gateway;
    bool logged;
};

TEST(AdapterSelectionTest, Table) {
    const HostInterface::Ipv4 a10{Ip("192.168.0.10"), Ip("255.255.255.0")};
    const HostInterface::Ipv4 a20{Ip("10.1.2.20"), Ip("255.255.0.0")};
    // "listed out of index order" sorts to lo(1), eth4(4), eth9(9), skips lo and takes eth4,
    // giving MAC ...:04. In "the default route of lowest metric", metric 10 beats 100, and the
    // third route has a non-zero destination, so it is no default. With the route on eth1, the
    // chosen eth0 gets no gateway. A named down interface is still taken.
    const AdapterRow rows[] = {
        {"loopback only", {Lo()}, {}, "", "00:00:00:00:00:00", "0.0.0.0", "0.0.0.0", "0.0.0.0", false},
        {"no interface at all", {}, {}, "", "00:00:00:00:00:00", "0.0.0.0", "0.0.0.0", "0.0.0.0", false},
        {"loopback, a down and an up interface",
         {Lo(), Eth("eth0", 2, false, {a20}), Eth("eth1", 3, true, {a10})},
         {Default("eth1", "192.168.0.1")},
         "", "02:fc:00:00:00:03", "192.168.0.10", "255.255.255.0", "192.168.0.1", false},
        {"listed out of index order", {Eth("eth9", 9, true, {a20}), Lo(), Eth("eth4", 4, true, {a10})}, {}, "",
         "02:fc:00:00:00:04", "192.168.0.10", "255.255.255.0", "0.0.0.0", false},
        {"an up interface without IPv4 is passed over", {Lo(), Eth("eth0", 2, true, {}), Eth("eth1", 3, true, {a10})},
         {}, "", "02:fc:00:00:00:03", "192.168.0.10", "255.255.255.0", "0.0.0.0", false},
        {"two addresses: the first", {Lo(), Eth("eth0", 2, true, {a20, a10})}, {}, "", "02:fc:00:00:00:02",
         "10.1.2.20", "255.255.0.0", "0.0.0.0", false},
        {"no link-layer address", {Lo(), Eth("tun0", 5, true, {a10}, false)}, {}, "", "00:00:00:00:00:00",
         "192.168.0.10", "255.255.255.0", "0.0.0.0", false},
        {"default route via another interface",
         {Lo(), Eth("eth0", 2, true, {a10}), Eth("eth1", 3, true, {a20})},
         {Default("eth1", "10.1.0.1")},
         "", "02:fc:00:00:00:02", "192.168.0.10", "255.255.255.0", "0.0.0.0", false},
        {"the default route of lowest metric",
         {Eth("eth0", 2, true, {a10})},
         {Default("eth0", "192.168.0.254", 100), Default("eth0", "192.168.0.1", 10),
          {"eth0", Ip("192.168.0.0"), 0, Ip("255.255.255.0"), 0x1, 0}},
         "", "02:fc:00:00:00:02", "192.168.0.10", "255.255.255.0", "192.168.0.1", false},
        {"VANRIX_ADAPTER names the second", {Lo(), Eth("eth0", 2, true, {a10}), Eth("eth1", 3, true, {a20})}, {},
         "eth1", "02:fc:00:00:00:03", "10.1.2.20", "255.255.0.0", "0.0.0.0", false},
        {"VANRIX_ADAPTER names a down interface", {Lo(), Eth("eth0", 2, false, {a10})}, {}, "eth0",
         "02:fc:00:00:00:02", "192.168.0.10", "255.255.255.0", "0.0.0.0", false},
        {"VANRIX_ADAPTER names a missing interface", {Lo(), Eth("eth0", 2, true, {a10})}, {}, "wlan7",
         "00:00:00:00:00:00", "0.0.0.0", "0.0.0.0", "0.0.0.0", true},
        {"VANRIX_ADAPTER names an interface without IPv4", {Lo(), Eth("eth0", 2, true, {})}, {}, "eth0",
         "00:00:00:00:00:00", "0.0.0.0", "0.0.0.0", "0.0.0.0", true},
    };
    // A fresh source and log for each row.
    for (const AdapterRow& row : rows) {
        FakeSource source;
        source.interfaces = row.interfaces;
        source.routes = row.routes;
        std::vector<std::string> log;
        const AdapterInfo a =
            SelectAdapter(source, row.wanted, [&log](const std::string& line) { log.push_back(line); });
        EXPECT_EQ(Mac(a.mac), row.mac) << row.name;
        EXPECT_EQ(Dotted(a.address), row.address) << row.name;
        EXPECT_EQ(Dotted(a.mask), row.mask) << row.name;
        EXPECT_EQ(Dotted(a.gateway), row.gateway) << row.name;
        EXPECT_EQ(log.size(), row.logged ? 1u : 0u) << row.name;
        // Only the two refused names log, and each line names the wanted interface.
        if (row.logged && !log.empty()) { EXPECT_NE(log[0].find(row.wanted), std::string::npos) << log[0]; }
    }
}

// Of the four body lines, "broken line" has too few fields and the eth1 line's destination "ZZ" is
// not hex, so two routes remain.
TEST(RouteTableTest, ReadsTheKernelsTable) {
    const std::string text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "broken line\n"
        "eth1\tZZ\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
    const std::vector<HostRoute> routes = ParseRouteTable(text);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].interface, "eth0");
    EXPECT_EQ(Dotted(routes[0].destination), "0.0.0.0");
    // "010200C0" is read as one 32-bit value, whose bytes in memory are the address.
    EXPECT_EQ(Dotted(routes[0].gateway), "192.0.2.1");
    EXPECT_EQ(routes[0].flags, 3u);
    EXPECT_EQ(routes[0].metric, 100u);
    EXPECT_EQ(Dotted(routes[1].destination), "192.0.2.0");
    EXPECT_EQ(Dotted(routes[1].mask), "255.255.255.0");
}

// Captures the process log, where the address conversion reports.
class ProcessLog {
public:
    // Swaps in a sink that collects lines and restores the earlier sink on destruction, so other
    // tests keep their log.
    ProcessLog() {
        previous_ = SetLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~ProcessLog() { SetLogSink(previous_); }
    std::vector<std::string> lines;

private:
    LogSink previous_;
};

class IdentityTest : public ::testing::Test {
protected:
    // Each call writes a new station file and a new ProfileFile over it, and rebinds identity, so
    // a row never reads an earlier row's file.
    void File(const std::string& text) {
        std::ofstream(dir.path() / "STATION@ST.PRJ", std::ios::binary) << text;
        profile = std::make_unique<ProfileFile>(dir.path());
        identity.Bind(profile.get(), &params);
    }
    // Every record starts from the defaults, so values of an earlier row do not carry over.
    void Publish(const std::function<void(ItpRecord&)>& fill) {
        StationConfig c = StationConfig::Defaults(kRetentivityKeep);
        fill(c.itp[0]);
        params.Publish(c);
    }
    TempDir dir;
    SysParam params{kRetentivityKeep};
    std::unique_ptr<ProfileFile> profile;
    // Declared last, so identity is destroyed before the file and parameter holder it points to.
    NetworkIdentity identity;
};

TEST_F(IdentityTest, AddressPrecedence) {
    struct Row {
        const char* name;
        std::string file;
        std::function<void(ItpRecord&)> itp;
        std::string address, mask, gateway;
    };
    const auto none = [](ItpRecord&) {};
    const Row rows[] = {
        {"K2 file values, no parameter text", "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nIpAddr=192.168.0.10\r\n"
         "IpMask=255.255.255.0\r\nIpRout=192.168.0.1\r\n",
         none, "192.168.0.10", "255.255.255.0", "192.168.0.1"},
        {"another Ident ignores the file", "[Identifikation]\r\nIdent=Rimtoll\r\n[Station]\r\nIpAddr=192.168.0.10\r\n",
         none, "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        {"a set parameter value wins",
         "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nIpAddr=192.168.0.10\r\nIpMask=255.255.255.0\r\n",
         [](ItpRecord& r) {
             r.INET_set = 1;
             r.INET = Ip("10.0.0.5");
         },
         "10.0.0.5", "255.255.255.0", "0.0.0.0"},
        {"an unset parameter value is kept without K2", "[Identifikation]\r\nIdent=\r\n",
         [](ItpRecord& r) { r.MASK = Ip("255.0.0.0"); }, "0.0.0.0", "255.0.0.0", "0.0.0.0"},
        {"blanks around an address", "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nIpAddr= 192.168.0.10 \r\n", none,
         "192.168.0.10", "0.0.0.0", "0.0.0.0"},
        {"empty texts are not given", "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nIpAddr=\r\nIpMask=\r\n", none,
         "0.0.0.0", "0.0.0.0", "0.0.0.0"},
    };
    for (const Row& row : rows) {
        File(row.file);
        Publish(row.itp);
        EXPECT_EQ(Dotted(identity.GetIpAddress(true)), row.address) << row.name;
        EXPECT_EQ(Dotted(identity.GetSubnetMask(true)), row.mask) << row.name;
        EXPECT_EQ(Dotted(identity.GetGateway(true)), row.gateway) << row.name;
    }
}

TEST_F(IdentityTest, RefusedAddressTextIsNotGivenAndLogged) {
    File("[Identifikation]\r\nIdent=K2\r\n[Station]\r\nIpAddr=192.168.000.010\r\nIpMask=255.255.255.0\r\n");
    // Created after File, so only the lines of the reads below are caught.
    ProcessLog log;
    // ParseDottedAddress refuses the zero-padded text, which gives 0 and one process log line
    // quoting it; the valid mask read adds no line.
    EXPECT_EQ(identity.GetIpAddress(true), 0u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("192.168.000.010"), std::string::npos) << log.lines[0];
    EXPECT_EQ(Dotted(identity.GetSubnetMask(true)), "255.255.255.0");
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(IdentityTest, WithoutRefreshTheAdapterValues) {
    File("[Identifikation]\r\nIdent=K2\r\n[Station]\r\nIpAddr=192.168.0.10\r\n");
    AdapterInfo a;
    a.address = Ip("172.16.1.2");
    a.mask = Ip("255.255.0.0");
    a.gateway = Ip("172.16.0.1");
    identity.SetAdapter(a);
    // Without refresh the adapter's values come back, even though the K2 file sets an address;
    // with refresh the file's address wins.
    EXPECT_EQ(Dotted(identity.GetIpAddress(false)), "172.16.1.2");
    EXPECT_EQ(Dotted(identity.GetSubnetMask(false)), "255.255.0.0");
    EXPECT_EQ(Dotted(identity.GetGateway(false)), "172.16.0.1");
    EXPECT_EQ(Dotted(identity.GetIpAddress(true)), "192.168.0.10");
}

TEST_F(IdentityTest, Dhcp) {
    struct Row {
        const char* name;
        std::string file;
        uint8_t itpDhcp;
        uint8_t result;
    };
    // In the first row a non-zero record DHCP wins with no K2 file; in the others the record holds
    // 0 and the K2 file decides.
    const Row rows[] = {
        {"parameter text on", "[Identifikation]\r\nIdent=Rimtoll\r\n", 1, 1},
        {"not K2", "[Identifikation]\r\nIdent=Rimtoll\r\n[DNS]\r\nDHCP=1\r\n", 0, 0},
        {"K2 on", "[Identifikation]\r\nIdent=K2\r\n[DNS]\r\nDHCP=1\r\n", 0, 1},
        {"K2 off", "[Identifikation]\r\nIdent=K2\r\n[DNS]\r\nDHCP=0\r\n", 0, 0},
        {"K2 empty", "[Identifikation]\r\nIdent=K2\r\n[DNS]\r\nDHCP=\r\n", 0, 0},
    };
    for (const Row& row : rows) {
        File(row.file);
        Publish([&](ItpRecord& r) { r.DHCP = row.itpDhcp; });
        EXPECT_EQ(identity.GetDhcp(true), row.result) << row.name;
        // Read back without refresh: the value the refresh stored.
        EXPECT_EQ(identity.GetDhcp(false), row.result) << row.name << ": stored";
    }
}

TEST_F(IdentityTest, DnsSettings) {
    struct Row {
        const char* name;
        std::string file;
        bool itpDns;
        uint8_t flag;
        std::string host, domain, server;
    };
    const std::string k2 = "[Identifikation]\r\nIdent=K2\r\n";
    const Row rows[] = {
        {"DNS 0 keeps the parameter names", k2 + "[DNS]\r\nDNS=0\r\nHostName=f\r\nDomainName=f.lan\r\n", false, 0, "ph",
         "p.lan", "0.0.0.0"},
        {"DNS 1 takes the file's names and server",
         k2 + "[DNS]\r\nDNS=1\r\nHostName=Press 7\r\nDomainName=plant.lan\r\nDNSServer=192.168.0.2\r\n", false, 1,
         "Press 7", "plant.lan", "192.168.0.2"},
        {"DNS 1 with an empty server", k2 + "[DNS]\r\nDNS=1\r\nHostName=h\r\nDomainName=d\r\nDNSServer=\r\n", false,
         1, "h", "d", "0.0.0.0"},
        {"a set parameter DNS wins", k2 + "[DNS]\r\nDNS=1\r\nHostName=f\r\nDNSServer=192.168.0.2\r\n", true, 1, "ph",
         "p.lan", "10.0.0.53"},
        {"not K2", "[DNS]\r\nDNS=1\r\nHostName=f\r\n", false, 0, "ph", "p.lan", "0.0.0.0"},
    };
    for (const Row& row : rows) {
        File(row.file);
        Publish([&](ItpRecord& r) {
            // The record's host and domain texts, which every refresh copies first.
            ConvertText("ph", r.HOST);
            ConvertText("p.lan", r.DOM);
            if (row.itpDns) {
                r.DNS_set = 1;
                r.DNS = Ip("10.0.0.53");
            }
        });
        EXPECT_EQ(identity.ReadDnsSettings(true), row.flag) << row.name;
        EXPECT_EQ(identity.ReadDnsSettings(false), row.flag) << row.name;
        EXPECT_EQ(identity.HostName(), row.host) << row.name;
        EXPECT_EQ(identity.DomainName(), row.domain) << row.name;
        EXPECT_EQ(Dotted(identity.DnsServer()), row.server) << row.name;
    }
}

TEST_F(IdentityTest, ParseWithNewDnsValuesIsFollowedByTheRefresh) {
    File("[Identifikation]\r\nIdent=K2\r\n[DNS]\r\nDNS=0\r\n");
    identity.RefreshAfterParse();
    // DNS=0 in a K2 file and an unset record give a flag of 0.
    EXPECT_EQ(identity.ReadDnsSettings(false), 0);
    Publish([](ItpRecord& r) {
        r.DNS_set = 1;
        r.DNS = Ip("10.0.0.53");
        r.DHCP = 1;
        ConvertText("plc7", r.HOST);
    });
    // Readers without refresh return the stored values, so a publish alone leaves them as they
    // were.
    EXPECT_EQ(identity.ReadDnsSettings(false), 0) << "nothing changes before the refresh";
    identity.RefreshAfterParse();
    // The record's set DNS wins and brings its server and host name, and its DHCP of 1 is taken as
    // well.
    EXPECT_EQ(identity.ReadDnsSettings(false), 1);
    EXPECT_EQ(identity.GetDhcp(false), 1);
    EXPECT_EQ(identity.HostName(), "plc7");
    EXPECT_EQ(Dotted(identity.DnsServer()), "10.0.0.53");
}

// Start-up reads the adapter, then the DHCP and DNS settings; the parser's
// hook on the system object reads them again.
TEST(IdentityStartupTest, StartupRefreshesAndTheParseHookRefreshesAgain) {
    TempDir dir;
    std::ofstream(dir.path() / "STATION@ST.PRJ", std::ios::binary)
        << "[Identifikation]\r\nIdent=K2\r\n[DNS]\r\nDHCP=1\r\nDNS=1\r\nHostName=Press 7\r\n";
    Plan plan;
    LogCapture log;
    RuntimeOptions o;
    o.log = log.Sink();
    o.dataDir = dir.path();
    o.environment = Environment({});
    o.networkStart = [] { return 1; };
    o.factories = DoubleFactories(plan);
    RuntimeSystem rt(o);
    ASSERT_EQ(rt.Start(), 0);
    EXPECT_EQ(rt.GetDhcp(false), 1);
    EXPECT_EQ(rt.ReadDnsSettings(false), 1);
    EXPECT_EQ(rt.Identity().HostName(), "Press 7");
    // This value does not come from the file: without refresh the readers give the adapter, which
    // here comes from the double.
    EXPECT_EQ(Dotted(rt.GetIpAddress(false)), "192.168.0.10") << "the adapter of the double";

    StationConfig c = StationConfig::Defaults(kRetentivityKeep);
    c.itp[0].DNS_set = 1;
    c.itp[0].DNS = Ip("10.0.0.53");
    ConvertText("plc7", c.itp[0].HOST);
    rt.Parameters()->Publish(c);
    // The record's host and server replace the file's values only after this hook runs.
    rt.OnParametersParsed();
    EXPECT_EQ(rt.Identity().HostName(), "plc7");
    EXPECT_EQ(Dotted(rt.Identity().DnsServer()), "10.0.0.53");
    rt.StopAll();
}

TEST(IdentityStartupTest, AdapterSettingIsRead) {
    // VANRIX_ADAPTER goes to Settings.adapter. Without it the name is empty, which makes
    // SelectAdapter choose automatically.
    const Settings s = ReadSettings(Environment({{"VANRIX_ADAPTER", "eth1"}}), [](const std::string&) {});
    EXPECT_EQ(s.adapter, "eth1");
    EXPECT_EQ(ReadSettings(Environment({}), [](const std::string&) {}).adapter, "");
}

}  // namespace
}  // namespace vanrix::testing
