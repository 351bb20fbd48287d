// Hostile clients of the maintenance service. The input is the byte stream
// of one client: a thread feeds it into one end of a socket pair and closes
// it, another drains the replies, and a fresh service serves the other end
// with a recording connection seam, fake connections and a station file in
// a temporary directory.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "runtime/maintenance/tests/maintenance_rig.h"

namespace {

using namespace vanrix;
using namespace vanrix::testing;

void Check(bool condition) {
    if (!condition) std::abort();
}

// tmpfs where there is one: every stored download is synced. Never
// destroyed, so the exit handler can still remove it.
const std::filesystem::path& Directory() {
    static const std::filesystem::path* const dir = [] {
        std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vanrix-fuzz-XXXXXX"
                                                                        : "/tmp/vanrix-fuzz-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr);
        auto* path = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Directory(), ec);
        });
        return path;
    }();
    return *dir;
}

// A thread kept across inputs: creating threads per input would cost more
// than serving it.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    void Post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !job_; });
    }

private:
    void Loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return static_cast<bool>(job_); });
            std::function<void()> job = job_;
            lock.unlock();
            job();
            lock.lock();
            job_ = nullptr;
            cv_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> job_;
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteStationFile(Directory(), "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=Fuzz\r\n");
    ProfileFile profile(Directory(), [](const std::string&) {});
    VcRegistry registry;
    Semaphore registryLock{1, 1};
    RecordingControl control;
    auto tcp = RegisterFake(registry, 1, CONN_TYPE_SOCKET_SEND_RECEIVE, 3);
    RegisterFake(registry, 11, CONN_TYPE_EMAIL, 2);
    RegisterFake(registry, 21, CONN_TYPE_SER_RK512, -1, false);

    MaintenanceServerOptions o;
    o.profile = &profile;
    o.registry = &registry;
    o.connections = &control;
    o.stopConnections = [&] { StopConnections(registry, registryLock); };
    o.refreshNetwork = [] {};
    o.registryLock = &registryLock;
    o.log = [](const std::string&) {};
    o.requestDeadline = std::chrono::milliseconds(1000);
    TcpMaintenanceServer server(o);

    int fds[2];
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    static Worker* const feeder = new Worker;
    static Worker* const drainer = new Worker;
    feeder->Post([&] {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(fds[1], SHUT_WR);
    });
    size_t replied = 0;
    drainer->Post([&] {
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(fds[1], buf, sizeof buf, 0)) > 0) replied += static_cast<size_t>(n);
    });
    server.ServeClient(fds[0], "fuzz");
    feeder->Wait();
    drainer->Wait();
    ::close(fds[1]);

    // Every reply begins with a whole header; the station file and the text
    // the service holds agree (a cleared station holds zero bytes).
    Check(replied == 0 || replied >= kMaintenanceHeaderSize);
    const std::optional<std::string> disk = ReadStationFile(Directory());
    Check(disk ? *disk == *profile.Text() : *profile.Text() == std::string(kClearedTextLength, '\0'));
    return 0;
}
