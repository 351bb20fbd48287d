#pragma once
// Runs the command-line test host as a child process with its own
// environment, writes commands to its standard input and reads its standard
// output line by line with time-outs.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "testing/free_port.h"

extern char** environ;

namespace vanrix::testing {

// A liveness bound on the host's "shutdown took" report. The 2 s goal of a
// shut-down is measured by the start-up benchmark; beside other tests on a
// loaded machine under a sanitizer a shut-down may well take longer.
inline constexpr double kShutdownLivenessMs = 10000.0;

// The test host's environment for a runtime in `dataDir`: free ports for the
// S7 server, the maintenance service and the gateway, no real-time
// scheduling, UTC.
inline std::map<std::string, std::string> RuntimeEnvironment(const std::string& dataDir) {
    return {{"VANRIX_DATA_DIR", dataDir},
            {"VANRIX_S7_PORT", std::to_string(FreePort())},
            {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
            {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())},
            {"VANRIX_REALTIME", "0"},
            {"TZ", "UTC"}};
}

// Polls `done` every 5 ms until it holds; false after `timeout`.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class HostProcess {
public:
    // Starts the host with the test's environment plus `env`.
    explicit HostProcess(const std::map<std::string, std::string>& env) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            if (!env.count(var.substr(0, var.find('=')))) vars.push_back(var);
        }
        for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        char path[] = VANRIX_TESTHOST_PATH;
        char* argv[] = {path, nullptr};
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execve(path, argv, envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~HostProcess() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdout_);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    void Send(const std::string& command) {
        const std::string line = command + "\n";
        (void)!::write(stdin_, line.data(), line.size());
    }
    void Signal(int sig) { ::kill(pid_, sig); }

    // The next line, or nullopt when none came within the time-out or the
    // output ended.
    std::optional<std::string> ReadLine(int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                all_.push_back(line);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Every line up to and including the first that starts with `prefix`.
    std::vector<std::string> ReadUntil(const std::string& prefix, int timeoutMs = 10000) {
        std::vector<std::string> lines;
        while (auto line = ReadLine(timeoutMs)) {
            lines.push_back(*line);
            if (line->rfind(prefix, 0) == 0) return lines;
        }
        throw std::runtime_error("no line starting with \"" + prefix + "\"; output so far:\n" + Output());
    }
    // The value after `prefix` in the next line that starts with it.
    std::string ValueOf(const std::string& prefix, int timeoutMs = 10000) {
        return ReadUntil(prefix, timeoutMs).back().substr(prefix.size());
    }

    // The exit code, or -1 when the host did not end within the time-out.
    int Wait(int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            ::usleep(5000);
        }
    }

    std::string Output() const {
        std::string s;
        for (const auto& l : all_) s += l + "\n";
        return s;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool exited_ = false;
    std::string buffer_;
    std::vector<std::string> all_;
};

}  // namespace vanrix::testing
