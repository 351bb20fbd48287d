#include "host/control_centre/service_notices.h"

namespace vanrix::Mirtel {

namespace {

// The runtime's lines "<service>: cannot listen on port ..." and
// "<service>: listening on port ..." (runtime/endpoints/listening_port.h).
constexpr char kCannotListen[] = ": cannot listen on port ";
constexpr char kListening[] = ": listening on port ";
// Start-up steps print ">> ", a fixed-width step text ending in "...", then
// the result; the runtime's own start-up failures begin "Start-up: ".
constexpr char kStep[] = ">> ";
constexpr char kStepEnd[] = "...";
constexpr char kStartupFailure[] = "Start-up: ";

// The services as the note on the missing ports names them, in its order.
struct ServiceName {
    const char* service;  // as the runtime's lines begin
    const char* name;
};
constexpr ServiceName kServiceNames[] = {
    {"S7 server", "S7"},
    {"Maintenance service", "maintenance"},
    {"Fieldbus gateway", "gateway"},
};

bool IsServiceLine(const std::string& line) {
    return line.find(kCannotListen) != std::string::npos || line.find(kListening) != std::string::npos;
}

// "failed" or "failed, errno: n" after the step text.
bool IsFailedStep(const std::string& line) {
    const size_t end = line.find(kStepEnd);
    if (end == std::string::npos) return false;
    const size_t result = line.find_first_not_of(' ', end + sizeof kStepEnd - 1);
    return result != std::string::npos && line.compare(result, 6, "failed") == 0;
}

// The step text's padding is for a console; one blank reads better.
std::string WithoutPadding(const std::string& line) {
    std::string out;
    for (const char c : line) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

void ServiceNotices::Take(const std::string& line) {
    if (const size_t at = line.find(kCannotListen); at != std::string::npos) {
        notices_[line.substr(0, at)] = line;
    } else if (const size_t done = line.find(kListening); done != std::string::npos) {
        notices_.erase(line.substr(0, done));
    }
}

void ServiceNotices::TakeStart(const std::vector<std::string>& startLines, const std::string& loadFailure) {
    start_.clear();
    if (!loadFailure.empty()) start_.push_back(loadFailure);
    // The lines since the last step: the reason of the next one if it fails.
    std::vector<std::string> reasons;
    for (const std::string& line : startLines) {
        if (line.starts_with(kStep)) {
            if (IsFailedStep(line)) {
                start_.insert(start_.end(), reasons.begin(), reasons.end());
                start_.push_back(WithoutPadding(line));
            }
            reasons.clear();
        } else if (!IsServiceLine(line) && !line.starts_with("state ")) {
            reasons.push_back(line);
        }
    }
    // A start that made no runtime logs its reason after the last step.
    for (const std::string& line : reasons) {
        if (line.starts_with(kStartupFailure)) start_.push_back(line);
    }
}

std::vector<std::pair<std::string, std::string>> ServiceNotices::Ordered() const {
    std::map<std::string, std::string> left = notices_;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [service, name] : kServiceNames) {
        if (const auto found = left.find(service); found != left.end()) {
            out.emplace_back(name, found->second);
            left.erase(found);
        }
    }
    // A service the table does not know goes by its own name.
    for (const auto& [service, line] : left) out.emplace_back(service, line);
    return out;
}

std::string ServiceNotices::MissingPorts() const {
    const auto notices = Ordered();
    std::string text;
    for (size_t i = 0; i < notices.size(); ++i) {
        const std::string& line = notices[i].second;
        const size_t at = line.find(kCannotListen) + sizeof kCannotListen - 1;
        if (i > 0) text += i + 1 == notices.size() ? " and " : ", ";
        text += notices[i].first + " port " + line.substr(at, line.find_first_not_of("0123456789", at) - at);
    }
    return text;
}

std::vector<std::string> ServiceNotices::Lines() const {
    std::vector<std::string> lines = start_;
    for (const auto& notice : Ordered()) lines.push_back(notice.second);
    return lines;
}

}  // namespace vanrix::Mirtel
