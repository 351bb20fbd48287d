/*
 * Builds the runtime's Settings from environment variables read through a lookup passed in, so
 * tests can supply their own. Directory, adapter, driver and serial strings are copied as they
 * stand; VANRIX_REALTIME and the four port variables are checked, and a value that fails keeps the
 * default and yields one log line. ParsePort does the checking for ReadPort.
 */
#include "runtime/base/settings.h"

#include <cstdlib>

namespace vanrix {
namespace {

// Leaves `port` unchanged when the variable is unset or invalid; the log line then names the value
// kept.
void ReadPort(const EnvLookup& env, const std::function<void(const std::string&)>& log, const char* name,
              uint16_t& port) {
    const std::optional<std::string> text = env(name);
    if (!text) return;
    if (const std::optional<uint16_t> value = ParsePort(*text)) {
        port = *value;
        return;
    }
    log(std::string(name) + "=\"" + *text + "\" is not a port number from 1 to 65535; using " +
        std::to_string(port));
}

}  // namespace

EnvLookup ProcessEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

std::optional<uint16_t> ParsePort(std::string_view text) {
    // Five characters at most keeps value below 100000 in the loop; leading zeros count, so
    // "00102" passes and "000102" fails.
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        // A sign, a space or any other non-digit rejects the whole text.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // Catches "0" and five-digit values above 65535, such as "70000".
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

Settings ReadSettings(const EnvLookup& env, const std::function<void(const std::string&)>& log) {
    Settings s;
    // A string variable that is set but empty gives the same empty default as an unset one.
    if (std::optional<std::string> dir = env("VANRIX_DATA_DIR")) s.dataDir = *dir;
    if (std::optional<std::string> adapter = env("VANRIX_ADAPTER")) s.adapter = *adapter;
    if (std::optional<std::string> plugins = env("VANRIX_PLUGIN_DIR")) s.pluginDir = *plugins;
    if (std::optional<std::string> cif = env("VANRIX_CIF_DRIVER")) s.cifDriver = *cif;
    if (std::optional<std::string> ports = env("VANRIX_SERIAL_PORTS")) s.serialPorts = *ports;
    if (std::optional<std::string> rt = env("VANRIX_REALTIME")) {
        // Only "1" turns it on; "0" and an empty value stay silent, anything else such as "yes" is
        // logged.
        if (*rt == "1") {
            s.realtime = true;
        } else if (!rt->empty() && *rt != "0") {
            log("VANRIX_REALTIME=\"" + *rt + "\" is neither 1 nor 0; real-time scheduling stays off");
        }
    }
    ReadPort(env, log, kS7PortVariable, s.ports.s7);
    ReadPort(env, log, kMaintenancePortVariable, s.ports.maintenance);
    ReadPort(env, log, kGatewayPortVariable, s.ports.gateway);
    ReadPort(env, log, kSmtpPortVariable, s.ports.smtp);
    return s;
}

}  // namespace vanrix
