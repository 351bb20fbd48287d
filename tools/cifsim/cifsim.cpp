// cifsim: a simulated CIF board in POSIX shared memory, for trying the
// runtime without hardware (VANRIX_CIF_DRIVER=sim:NAME).
//
//   cifsim NAME [--size 2|8] [--mode N] [--echo K[,K...]] [--period-us N]
//
// Creates the object NAME (2 or 8 KB; it must not exist), plays the board's
// side every period (default 200 us) and reads commands from stdin, one a
// line, each answered by one line on stdout:
//   in K V       input byte K := V at the next handshake   -> ok
//   out K        output byte K                             -> out K V
//   input K      input byte K                              -> input K V
//   echo K...    output byte K + 1 into input byte K       -> ok
//   pair K       count turns where output bytes K, K+1 differ -> ok
//   mode N       exchange mode N                           -> ok
//   drop, ready  clear device flag bit 7, or set it again  -> ok
//   stall, run   stop or resume answering the handshake    -> ok
//   counters     -> handshakes N echoes N watchdogs N copying 0|1 torn N
//   quit         -> bye, then exit
// It prints "ready NAME" once the object exists, and "watchdog stopped" or
// "watchdog running" when the host stops or resumes copying the watchdog
// (100 ms without a copy count as stopped).
// On quit, end of input or SIGTERM it unlinks the object.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tools/cifsim/board_model.h"
#include "tools/cifsim/message_model.h"

namespace {

volatile std::sig_atomic_t g_terminate = 0;

void OnTerminate(int) { g_terminate = 1; }

int Usage() {
    std::fprintf(stderr, "usage: cifsim NAME [--size 2|8] [--mode N] [--echo K[,K...]] [--period-us N]\n");
    return 2;
}

}  // namespace

// Lines the board model does not know go here (the message mailboxes).
std::function<bool(const std::string& line, std::string& reply)> g_extraCommands;

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string name = argv[1];
    if (name.empty() || name.find('/', 1) != std::string::npos) return Usage();
    if (name[0] != '/') name.insert(name.begin(), '/');
    int sizeKb = 2;
    int mode = 1;
    long periodUs = 200;
    std::vector<size_t> echo;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--size") {
            sizeKb = std::atoi(value.c_str());
        } else if (key == "--mode") {
            mode = std::atoi(value.c_str());
        } else if (key == "--period-us") {
            periodUs = std::atol(value.c_str());
        } else if (key == "--echo") {
            std::stringstream list(value);
            for (std::string k; std::getline(list, k, ',');) echo.push_back(static_cast<size_t>(std::atol(k.c_str())));
        } else {
            return Usage();
        }
    }
    if ((sizeKb != 2 && sizeKb != 8) || mode < 0 || mode > 15 || periodUs < 0) return Usage();
    if (argc % 2 != 0) return Usage();

    const size_t bytes = static_cast<size_t>(sizeKb) * 1024;
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "cifsim: cannot create %s: %s\n", name.c_str(), std::strerror(errno));
        return 1;
    }
    void* base = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) {
        std::fprintf(stderr, "cifsim: cannot map %s\n", name.c_str());
        ::shm_unlink(name.c_str());
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    cifsim::BoardModel model({static_cast<uint8_t*>(base), bytes});
    model.Format(static_cast<uint8_t>(mode));
    model.SetEcho(echo);
    // The message mailboxes: a round on every step, "msg ..." lines scripted.
    vanrix::cifsim::MessageModel messages;
    model.messageHook = [&messages](std::span<uint8_t> control) { messages.Step(control); };
    g_extraCommands = [&messages](const std::string& line, std::string& reply) {
        return messages.HandleCommand(line, reply);
    };
    std::printf("ready %s\n", name.c_str() + 1);
    std::fflush(stdout);

    std::string pending;
    bool copying = false;
    bool running = true;
    auto next = std::chrono::steady_clock::now();
    while (running && g_terminate == 0) {
        model.Step();
        const bool nowCopying = model.Read().hostCopying;
        if (nowCopying != copying) {
            copying = nowCopying;
            std::printf("%s\n", copying ? "watchdog running" : "watchdog stopped");
            std::fflush(stdout);
        }
        next += std::chrono::microseconds(periodUs);
        const auto now = std::chrono::steady_clock::now();
        const int waitMs = next > now ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count()) : 0;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, periodUs >= 1000 ? waitMs : 0) > 0) {
            char chunk[512];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                running = false;  // end of input
            } else {
                pending.append(chunk, static_cast<size_t>(n));
            }
        }
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            std::string reply;
            if (!cifsim::RunCommand(model, line, reply) && !(g_extraCommands && g_extraCommands(line, reply)))
                reply = "error unknown command";
            std::printf("%s\n", reply.c_str());
            std::fflush(stdout);
            if (reply == "bye") running = false;
        }
        if (periodUs < 1000) std::this_thread::sleep_until(next);
        if (next < std::chrono::steady_clock::now() - std::chrono::milliseconds(100))
            next = std::chrono::steady_clock::now();
    }
    ::munmap(base, bytes);
    ::shm_unlink(name.c_str());
    return 0;
}
