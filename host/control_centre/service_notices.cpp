#include "host/control_centre/service_notices.h"

namespace vanrix::Mirtel {

namespace {

// The runtime's lines "<service>: cannot listen on port ..." and
// "<service>: listening on port ..." (runtime/endpoints/listening_port.h).
constexpr char kCannotListen[] = ": cannot listen on port ";
constexpr char kListening[] = ": listening on port ";

}  // namespace

void ServiceNotices::Take(const std::string& line) {
    if (const size_t at = line.find(kCannotListen); at != std::string::npos) {
        notices_[line.substr(0, at)] = line;
    } else if (const size_t done = line.find(kListening); done != std::string::npos) {
        notices_.erase(line.substr(0, done));
    }
}

std::vector<std::string> ServiceNotices::Lines() const {
    std::vector<std::string> lines;
    for (const auto& [service, line] : notices_) lines.push_back(line);
    return lines;
}

}  // namespace vanrix::Mirtel
