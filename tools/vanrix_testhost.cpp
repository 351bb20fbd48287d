// Command-line host of libVanrix.so: loads the library by name through the
// library search path, as the CPU host library does, starts it and takes
// commands from standard input:
//   state | set N | version | shutdown | reload | quit
// SIGINT and SIGTERM shut the runtime down and end the host. The signals are
// blocked before the library is loaded, so every runtime thread inherits the
// mask and only the host takes them (through a signalfd).
//
// Exit code: 0; 3 when a runtime thread outlived fncShutdown; 2 when the
// library cannot be loaded.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kLibraryName[] = "libVanrix.so";

int CountThreads() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    return n;
}

class Host {
public:
    bool Load() {
        handle_ = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* e = ::dlerror();
            std::printf("host: cannot load %s: %s\n", kLibraryName, e ? e : "?");
            return false;
        }
        return true;
    }
    void Unload() {
        if (handle_) ::dlclose(handle_);
        handle_ = nullptr;
    }

    // Every export is looked up at each call, as the CPU host library does.
    template <typename F>
    F Export(const char* name) const {
        if (!handle_) return nullptr;
        return reinterpret_cast<F>(::dlsym(handle_, name));
    }

    const char* Version() const {
        auto f = Export<const char* (*)()>("fncGetVersion");
        return f ? f() : "";
    }
    void Start() {
        threadsBefore_ = CountThreads();
        auto f = Export<int (*)(int, void*)>("fncStartup");
        const int r = f ? f(0, nullptr) : -1;
        running_ = true;
        std::printf("host: fncStartup returned %d\n", r);
    }
    int State() const {
        auto f = Export<int (*)()>("fncGetSystemState");
        return f ? f() : -1;
    }
    void SetState(int state) const {
        if (auto f = Export<void (*)(int)>("fncSetSystemState")) f(state);
    }
    // Shuts down when the runtime was started; false when a runtime thread
    // survived.
    bool Shutdown() {
        if (!running_) return true;
        running_ = false;
        auto f = Export<int (*)()>("fncShutdown");
        const auto t0 = std::chrono::steady_clock::now();
        if (f) f();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("host: shutdown took %.1f ms\n", ms);
        // A joined thread can stay listed for a moment while the kernel
        // releases it.
        int after = CountThreads();
        for (int i = 0; i < 50 && after > threadsBefore_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            after = CountThreads();
        }
        std::printf("host: threads before start %d, after shutdown %d\n", threadsBefore_, after);
        if (after > threadsBefore_) {
            std::printf("host: %d runtime thread(s) survived shutdown\n", after - threadsBefore_);
            return false;
        }
        return true;
    }

private:
    void* handle_ = nullptr;
    bool running_ = false;
    int threadsBefore_ = 0;
};

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return 2;
    const int sigFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (sigFd < 0) return 2;

    // ThreadSanitizer's runtime starts a helper thread of its own with the
    // first thread a process creates, and keeps it to the end: one thread
    // made and joined here lets the count before the start see it, so it is
    // not taken for a runtime thread that survived the shut-down.
    std::thread([] {}).join();

    Host host;
    if (!host.Load()) return 2;
    std::printf("host: version: %s\n", host.Version());
    host.Start();

    bool clean = true;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sigFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                std::printf("host: signal %u\n", info.ssi_signo);
            clean = host.Shutdown() && clean;
            break;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // end of input counts as quit
            clean = host.Shutdown() && clean;
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        bool quit = false;
        for (size_t eol; !quit && (eol = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line == "state") {
                std::printf("state: %d\n", host.State());
            } else if (line.rfind("set ", 0) == 0) {
                const int state = std::atoi(line.c_str() + 4);
                host.SetState(state);
                std::printf("set: %d\n", state);
            } else if (line == "version") {
                std::printf("version: %s\n", host.Version());
            } else if (line == "shutdown") {
                clean = host.Shutdown() && clean;
            } else if (line == "reload") {
                clean = host.Shutdown() && clean;
                host.Unload();
                if (!host.Load()) return 2;
                std::printf("host: version: %s\n", host.Version());
                host.Start();
            } else if (line == "quit") {
                clean = host.Shutdown() && clean;
                quit = true;
            } else if (!line.empty()) {
                std::printf("host: unknown command: %s\n", line.c_str());
            }
        }
        if (quit) break;
    }
    host.Unload();
    ::close(sigFd);
    return clean ? 0 : 3;
}
