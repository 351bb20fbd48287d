#pragma once
// The runtime's settings: environment variables named VANRIX_..., read once
// at start-up.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vanrix {

inline constexpr uint16_t kDefaultS7Port = 102;
inline constexpr uint16_t kDefaultMaintenancePort = 7777;
inline constexpr uint16_t kDefaultGatewayPort = 1099;
inline constexpr uint16_t kDefaultSmtpPort = 25;

// The variables that move the ports, also named in the services' log lines.
inline constexpr char kS7PortVariable[] = "VANRIX_S7_PORT";
inline constexpr char kMaintenancePortVariable[] = "VANRIX_MAINT_PORT";
inline constexpr char kGatewayPortVariable[] = "VANRIX_GATEWAY_PORT";
inline constexpr char kSmtpPortVariable[] = "VANRIX_SMTP_PORT";

struct PortSettings {
    uint16_t s7 = kDefaultS7Port;                    // VANRIX_S7_PORT
    uint16_t maintenance = kDefaultMaintenancePort;  // VANRIX_MAINT_PORT
    uint16_t gateway = kDefaultGatewayPort;          // VANRIX_GATEWAY_PORT
    uint16_t smtp = kDefaultSmtpPort;                // VANRIX_SMTP_PORT: the mail server's

    bool operator==(const PortSettings&) const = default;
};

struct Settings {
    std::string dataDir;    // VANRIX_DATA_DIR; empty: the current directory
    bool realtime = false;  // VANRIX_REALTIME
    std::string adapter;    // VANRIX_ADAPTER; empty: the first interface that is up, not loopback, with IPv4
    std::string pluginDir;  // VANRIX_PLUGIN_DIR; empty: no plug-ins
    // VANRIX_CIF_DRIVER; empty: no fieldbus boards, "sim:NAME[,NAME...]"
    // simulated boards in shared memory, otherwise a driver library's path.
    std::string cifDriver;
    // VANRIX_SERIAL_PORTS as it stands ("1=/dev/ttyUSB0,2=/dev/ttyS4"); the
    // serial reader takes it apart and reports what it cannot use.
    std::string serialPorts;
    PortSettings ports;
};

// Looks a variable up; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
EnvLookup ProcessEnvironment();

// A whole decimal number from 1 to 65535, nothing else.
std::optional<uint16_t> ParsePort(std::string_view text);

// Reads every setting. A value it cannot use keeps the default and is
// reported through `log`, one line each.
Settings ReadSettings(const EnvLookup& env, const std::function<void(const std::string&)>& log);

}  // namespace vanrix
