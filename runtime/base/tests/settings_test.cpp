// VANRIX_ settings and the network hooks.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/base/settings.h"
#include "runtime/endpoints/net_hooks.h"
#include "testing/runtime_doubles.h"

namespace vanrix::testing {
namespace {

TEST(SettingsTest, PortTextsAcceptOnlyWholeNumbersFromOneTo65535) {
    struct Case {
        const char* text;
        std::optional<uint16_t> port;
    };
    // Only plain decimal digits with a value from 1 to 65535 pass. Leading zeros are allowed, so
    // "07777" gives 7777, but signs, spaces, exponents, hex, 0 and overflowing texts are refused.
    const Case cases[] = {
        {"1", 1},           {"102", 102},        {"65535", 65535},    {"07777", 7777},      {"0", std::nullopt},
        {"65536", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt}, {"+102", std::nullopt},
        {" 102", std::nullopt},  {"102 ", std::nullopt}, {"1e3", std::nullopt}, {"0x66", std::nullopt},
        {"100000", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParsePort(c.text), c.port) << '"' << c.text << '"';
}

TEST(SettingsTest, ReadSettingsKeepsDefaultsForBadValuesAndLogsThem) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string dataDir;
        bool realtime;
        PortSettings ports;
        std::vector<std::string> log;
    };
    // Defaults are ports 102, 7777 and 1099 with real time off. The SMTP port is listed only when
    // VANRIX_SMTP_PORT is set, and it falls back to 25 when its text is bad. Each bad value keeps
    // its default and logs one line, while an empty VANRIX_REALTIME logs nothing.
    const std::vector<Case> cases = {
        {{}, "", false, {102, 7777, 1099}, {}},
        {{{"VANRIX_DATA_DIR", "/srv/plc"}, {"VANRIX_REALTIME", "1"}, {"VANRIX_S7_PORT", "1102"}},
         "/srv/plc",
         true,
         {1102, 7777, 1099},
         {}},
        {{{"VANRIX_REALTIME", "0"}, {"VANRIX_MAINT_PORT", "0"}},
         "",
         false,
         {102, 7777, 1099},
         {"VANRIX_MAINT_PORT=\"0\" is not a port number from 1 to 65535; using 7777"}},
        {{{"VANRIX_REALTIME", ""}, {"VANRIX_GATEWAY_PORT", "70000"}},
         "",
         false,
         {102, 7777, 1099},
         {"VANRIX_GATEWAY_PORT=\"70000\" is not a port number from 1 to 65535; using 1099"}},
        {{{"VANRIX_SMTP_PORT", "2525"}}, "", false, {102, 7777, 1099, 2525}, {}},
        {{{"VANRIX_SMTP_PORT", "65536"}},
         "",
         false,
         {102, 7777, 1099, 25},
         {"VANRIX_SMTP_PORT=\"65536\" is not a port number from 1 to 65535; using 25"}},
        {{{"VANRIX_REALTIME", "yes"}},
         "",
         false,
         {102, 7777, 1099},
         {"VANRIX_REALTIME=\"yes\" is neither 1 nor 0; real-time scheduling stays off"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        // The environment is given as a map and the log lines are collected, so the test needs no
        // real variables.
        const Settings s = ReadSettings(Environment(c.env), [&](const std::string& l) { log.push_back(l); });
        EXPECT_EQ(s.dataDir, c.dataDir);
        EXPECT_EQ(s.realtime, c.realtime);
        EXPECT_EQ(s.ports, c.ports);
        EXPECT_EQ(log, c.log);
    }
}

int IntOption(int fd, int level, int name) {
    // Starts at -1, so a failed getsockopt reads as -1 rather than as an option value.
    int value = -1;
    socklen_t len = sizeof value;
    getsockopt(fd, level, name, &value, &len);
    return value;
}

TEST(NetHooksTest, SetKeepAliveSetsAllFourOptionsInSeconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Returns 0 on success; an idle time of 30, a probe count of 3 and an interval of 10 read back
    // unchanged in seconds.
    EXPECT_EQ(SetKeepAlive(fd, 30, 3, 10), 0);
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    ::close(fd);
    // A bad descriptor returns the error number EBADF itself, not -1.
    EXPECT_EQ(SetKeepAlive(-1, 30, 3, 10), EBADF);
}

// Even an invalid descriptor is accepted.
TEST(NetHooksTest, EveryPeerIsAccepted) { EXPECT_TRUE(AcceptPeer(-1)); }

}  // namespace
}  // namespace vanrix::testing
