// The stop of a service thread that waits in poll(): a flag its loops test
// and a descriptor its polls watch, both set once by Raise.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace vanrix {

class StopSignal {
public:
    StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~StopSignal() {
        if (fd_ >= 0) ::close(fd_);
    }
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // False when the descriptor could not be made: the service cannot run.
    bool Usable() const { return fd_ >= 0; }
    // Readable for good once raised.
    int Fd() const { return fd_; }
    const std::atomic<bool>& Flag() const { return raised_; }
    bool Raised() const { return raised_.load(std::memory_order_acquire); }
    // True for the first call only, which sets both.
    bool Raise() {
        if (once_.exchange(true)) return false;
        raised_.store(true, std::memory_order_release);
        if (fd_ >= 0) {
            const uint64_t one = 1;
            (void)!::write(fd_, &one, sizeof one);
        }
        return true;
    }
    // Sleeps `ms`, or less once raised.
    void Pause(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, ms);
    }

private:
    const int fd_;
    std::atomic<bool> raised_{false};
    std::atomic<bool> once_{false};
};

}  // namespace vanrix
