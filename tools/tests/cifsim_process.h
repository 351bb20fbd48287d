#pragma once
// The board simulator (tools/cifsim) as a child process of a test: one
// command line in, one reply line out; ended by SIGTERM when the test does
// not quit it, so its shared-memory object never outlives the test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace vanrix::testing {

// A shared-memory name of the test's own: the process id and the test's name.
inline std::string UniqueName(const char* test) { return "vanrix_" + std::to_string(::getpid()) + "_" + test; }

// The simulator as a child process: one command line in, one reply line out.
class Cifsim {
public:
    Cifsim(const std::string& name, std::vector<std::string> args) : name_(name) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> argv_s{VANRIX_CIFSIM_PATH, name};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        const std::string first = Line(std::chrono::seconds(10));
        if (first != "ready " + name) throw std::runtime_error("cifsim did not start: " + first);
    }
    ~Cifsim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(stdin_);
        ::close(stdout_);
    }

    // The command's reply; notices ("watchdog ...") on the way are kept.
    std::string Ask(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
        for (;;) {
            std::string reply = Line(std::chrono::seconds(10));
            if (reply.rfind("watchdog ", 0) == 0) {
                notices_.push_back(reply);
                continue;
            }
            return reply;
        }
    }
    int Output(int offset) {
        const std::string reply = Ask("out " + std::to_string(offset));
        return reply.rfind("out ", 0) == 0 ? std::stoi(reply.substr(reply.rfind(' ') + 1)) : -1;
    }
    // Waits for a notice line, reading what comes.
    bool WaitNotice(const std::string& notice, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::find(notices_.begin(), notices_.end(), notice) == notices_.end()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0)) return false;
            const std::string line = Line(left);
            if (line.empty()) return false;
            notices_.push_back(line);
        }
        return true;
    }
    // Ends the simulator by quit; its exit status.
    int Quit() {
        Ask("quit");
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string Line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const size_t eol = buffer_.find('\n'); eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0)) return {};
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    std::string name_;
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string buffer_;
    std::vector<std::string> notices_;
};

}  // namespace vanrix::testing
