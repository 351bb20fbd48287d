#pragma once
// What the state window shows under the state while a service of the
// runtime is not listening: the runtime's own line, which names the port,
// the cause and the setting that moves it, until the service logs that it
// listens.
#include <map>
#include <string>
#include <vector>

namespace vanrix::Mirtel {

class ServiceNotices {
public:
    // Takes one of the runtime's log lines; lines of other kinds change
    // nothing.
    void Take(const std::string& line);
    // The line of each service that does not listen, by service name.
    std::vector<std::string> Lines() const;

private:
    std::map<std::string, std::string> notices_;  // service -> its line
};

}  // namespace vanrix::Mirtel
