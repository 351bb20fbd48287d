#pragma once
// What the state window shows under the state: why the runtime did not start
// as it should (the lines of its start-up that report a failure, or why the
// runtime library could not be loaded), and, while a service of the runtime
// is not listening, the runtime's own line, which names the port, the cause
// and the setting that moves it, until the service logs that it listens.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vanrix::Mirtel {

class ServiceNotices {
public:
    // Takes one of the runtime's log lines; lines of other kinds change
    // nothing.
    void Take(const std::string& line);
    // Takes what the start reported: the lines the runtime logged during its
    // start-up call and why its library could not be loaded (empty when it
    // was). Kept are each failed step, the lines that give its reason (those
    // right before it), a start-up exception, and the load failure.
    void TakeStart(const std::vector<std::string>& startLines, const std::string& loadFailure);
    // The start's failure lines, then the line of each service that does not
    // listen, by service name.
    std::vector<std::string> Lines() const;
    // The start's failure lines alone (the load failure among them).
    const std::vector<std::string>& FailureLines() const { return start_; }
    // The ports not taken, for a short note: "S7 port 102, maintenance port
    // 7777 and gateway port 1099"; empty while every service listens.
    std::string MissingPorts() const;

private:
    std::vector<std::string> start_;
    // The services' notices, S7 server first (clients reach the PLC
    // through it), then the others of the table, then unknown ones.
    std::vector<std::pair<std::string, std::string>> Ordered() const;  // name, line

    std::map<std::string, std::string> notices_;  // service -> its line
};

}  // namespace vanrix::Mirtel
