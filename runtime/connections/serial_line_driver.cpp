/*
 * Runs one serial line on its own reader thread. Start launches Run, which opens, locks and
 * configures the device, waiting longer after each failed try, and then hands the open line to
 * Serve. Serve polls the descriptor and the stop eventfd, feeds what it reads to the line
 * procedure, ticks it and writes whatever the procedure queued. The procedure, descriptor and
 * flags live under mutex_, shared by the reader and by callers of SendBlock, SendRaw, CancelSend
 * and TakeReceived. changed_ wakes a waiting SendBlock when a result arrives, the line closes or
 * the driver stops.
 */
#include "runtime/connections/serial_line_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

#include "runtime/base/mailbox.h"

namespace vanrix {
namespace {

// How long one write may wait for room in the port's output buffer.
constexpr int kWriteWaitMs = 2000;

// Finds the termios constant by exact match. Any rate not in the table, for example 250000, gives
// B0, which ConfigurePort takes as the sign to set the rate through SetOtherBaudRate instead.
speed_t StandardSpeed(int32_t baud) {
    struct Row {
        int32_t baud;
        speed_t speed;
    };
    static constexpr Row kRows[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600},
    };
    for (const Row& r : kRows) {
        if (r.baud == baud) return r.speed;
    }
    return B0;
}

// Puts the port into raw mode with the record's framing, or returns false with the reason in why.
// dataBitsCode indexes kSizes directly, so it must be 0-3 (5-8 data bits); Start checks this
// through LineParameterFault before the reader ever opens the device.
bool ConfigurePort(int fd, const SerialParameters& p, std::string& why) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        why = std::string("not a serial line: ") + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&t);
    // Flow control, parity and error handling are cleared first, so only what the record asks for
    // is set again below.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | IGNBRK);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Example: dataBitsCode 3 selects CS8. CLOCAL ignores the modem lines and CREAD turns the
    // receiver on.
    t.c_cflag |= CLOCAL | CREAD | kSizes[p.dataBitsCode];
    if (p.parityCode != kParityNone) {
        t.c_cflag |= PARENB | (p.parityCode == kParityOdd ? PARODD : 0);
        // Any parity code other than kParityOdd, such as kParityEven, gives even parity. PARMRK
        // marks bytes with a parity error in the input stream, and WithMarks tells the procedure
        // to expect those marks.
        t.c_iflag |= INPCK | PARMRK;
    }
    // 1.5 stop bits (5 data bits only) are what CSTOPB gives at that size.
    if (p.stopBitsCode == kStopBitsTwo || p.stopBitsCode == kStopBitsOneAndHalf) t.c_cflag |= CSTOPB;
    // With O_NONBLOCK, VMIN 1 makes an empty read EAGAIN rather than 0.
    t.c_cc[VMIN] = 1;
    // No inter-byte timer: all timing comes from the procedure's deadlines in Serve.
    t.c_cc[VTIME] = 0;
    const speed_t speed = StandardSpeed(p.baudRate);
    // Only table rates are set here; with B0 the speed read from the port stays in t for now.
    if (speed != B0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        why = std::string("cannot set the line up: ") + std::strerror(errno);
        return false;
    }
    // This runs after tcsetattr, so that call cannot write the old speed over the other rate.
    if (speed == B0 && !SetOtherBaudRate(fd, p.baudRate)) {
        why = "baud rate " + std::to_string(p.baudRate) + " refused";
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    return true;
}

LineProcedureConfig WithMarks(LineProcedureConfig config, const SerialParameters& p) {
    config.parityMarks = p.parityCode != kParityNone;
    return config;
}

}  // namespace

// The procedure gets the setup's configuration plus parity marks. If eventfd fails, stopFd_ stays
// -1 and Start refuses to run.
SerialLineDriver::SerialLineDriver(SerialDriverSetup setup)
    : setup_(std::move(setup)), procedure_(WithMarks(setup_.procedure, setup_.parameters)) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Stop joins the reader first, so the eventfd is never closed while a poll still uses it.
SerialLineDriver::~SerialLineDriver() {
    Stop();
    if (stopFd_ >= 0) ::close(stopFd_);
}

void SerialLineDriver::Log(const std::string& line) const {
    const std::string text = "serial line " + setup_.device + ": " + line;
    if (setup_.log) {
        setup_.log(text);
    } else {
        LogLine(text);
    }
}

int64_t SerialLineDriver::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Adding 1 to the eventfd counter makes it readable, so a poll in Run or Serve returns at once.
// Each of them drains it with one read.
void SerialLineDriver::Wake() {
    const uint64_t one = 1;
    if (stopFd_ >= 0) (void)!::write(stopFd_, &one, sizeof one);
}

bool SerialLineDriver::Start() {
    const std::string fault = LineParameterFault(setup_.parameters);
    if (!fault.empty()) {
        Log("not opened: " + fault);
        return false;
    }
    if (stopFd_ < 0) {
        Log("not opened: no eventfd");
        return false;
    }
    reader_ = std::thread([this] { Run(); });
    return true;
}

// stopping_ is set and notified under the lock, which ends a SendBlock wait. The wake comes after
// the lock is released, and the join comes before CloseDevice, so the reader is no longer touching
// fd_ when it is closed.
void SerialLineDriver::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    Wake();
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    CloseDevice();
}

bool SerialLineDriver::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

bool SerialLineDriver::BlockOnLine() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return procedure_.BlockOnLine();
}

// The caller holds mutex_. The procedure is reset and waiters notified only when the line was
// open, so a SendBlock waiting on open_ wakes.
void SerialLineDriver::CloseDevice() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (open_) {
        open_ = false;
        procedure_.Reset();
        changed_.notify_all();
    }
}

// ENOENT, ENODEV, ENXIO and EIO count as a missing device and EBUSY as busy. Run logs only when
// this kind changes between tries.
SerialLineDriver::OpenFault SerialLineDriver::OpenDevice(std::string& why) {
    const int fd = ::open(setup_.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        why = std::strerror(e);
        if (e == ENOENT || e == ENODEV || e == ENXIO || e == EIO) return OpenFault::kMissing;
        return e == EBUSY ? OpenFault::kBusy : OpenFault::kOther;
    }
    // One user per line: the advisory lock for cooperating programs, the
    // exclusive mode for the others.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        why = "busy";
        ::close(fd);
        return OpenFault::kBusy;
    }
    if (!ConfigurePort(fd, setup_.parameters, why)) {
        ::close(fd);
        return OpenFault::kOther;
    }
    // The lock is taken only to publish the descriptor. A line opened while Stop runs is closed
    // again instead of being announced as open.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        ::close(fd);
        why = "stopping";
        return OpenFault::kOther;
    }
    fd_ = fd;
    // Any send result left over from the last open is dropped, so a new SendBlock cannot pick it
    // up.
    procedure_.Reset();
    (void)procedure_.TakeSendResult();
    open_ = true;
    return OpenFault::kNone;
}

// The wait doubles after each failure up to maxRetry. With the defaults it goes 100, 200, 400 ...
// 25600 ms, then stays at 30000, and a successful open resets it to 100.
void SerialLineDriver::Run() {
    std::chrono::milliseconds retry = setup_.firstRetry;
    OpenFault last = OpenFault::kNone;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        std::string why;
        const OpenFault fault = OpenDevice(why);
        if (fault == OpenFault::kNone) {
            Log(last == OpenFault::kNone ? "open" : "open again");
            last = OpenFault::kNone;
            retry = setup_.firstRetry;
            if (setup_.post) {
                // Both task channels are told to start serving the line.
                setup_.post(10, MSG_START);
                setup_.post(11, MSG_START);
            }
            Serve();
            std::lock_guard<std::mutex> lock(mutex_);
            const bool stop = stopping_;
            CloseDevice();
            if (stop) return;
            Log("line lost");
            if (setup_.post) setup_.post(12, MSG_HALT);
            // A lost line counts as missing: another missing failure is not logged again, and a
            // success logs "open again".
            last = OpenFault::kMissing;
            continue;
        }
        // Logged once per kind of failure, not once per retry.
        if (fault != last) Log("cannot open (" + why + "); trying again");
        last = fault;
        // The wait also ends on the stop eventfd, so Stop cuts a back-off short; the read that
        // follows drains the counter.
        pollfd p{stopFd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(retry.count()));
        uint64_t drained = 0;
        (void)!::read(stopFd_, &drained, sizeof drained);
        retry = std::min(retry * 2, setup_.maxRetry);
    }
}

// fd_ is copied under the lock, and poll runs without it so senders can use the procedure
// meanwhile. The timeout is the time left to the procedure's deadline, clamped to 0-60000 ms (a
// deadline 150 ms ahead gives 150, one already past gives 0); with no deadline the poll waits for
// data or a wake.
void SerialLineDriver::Serve() {
    for (;;) {
        int timeout = -1;
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            fd = fd_;
            if (const std::optional<int64_t> deadline = procedure_.Deadline()) {
                timeout = static_cast<int>(std::clamp<int64_t>(*deadline - NowMs(), 0, 60000));
            }
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeout);
        // A poll error other than EINTR ends Serve, and Run treats it as a lost line.
        if (r < 0 && errno != EINTR) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (fds[1].revents & POLLIN) {
            uint64_t drained = 0;
            (void)!::read(stopFd_, &drained, sizeof drained);
        }
        bool lost = (fds[0].revents & (POLLERR | POLLNVAL)) != 0;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            uint8_t buffer[512];
            bool any = false;
            // The port is non-blocking, so reading goes on until EAGAIN, and every chunk reaches
            // the procedure with the current time.
            for (;;) {
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    any = true;
                    procedure_.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), NowMs());
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) break;
                // EIO: the other end is gone.
                lost = true;
                break;
            }
            // A hangup counts as lost only when it brought no data, so the last bytes are still
            // fed first.
            if (!any && (fds[0].revents & POLLHUP)) lost = true;
        }
        // The tick runs on every pass, so a timeout poll with no data still moves the procedure
        // on.
        procedure_.Tick(NowMs());
        AfterStepLocked();
        if (lost || !FlushLocked()) return;
    }
}

// The caller holds mutex_. On EAGAIN it retries in 20 ms polls until 2000 ms from the start have
// passed; a write that returns 0 or fails another way gives false.
bool SerialLineDriver::FlushLocked() {
    const std::vector<uint8_t> out = procedure_.TakeOutput();
    size_t done = 0;
    const int64_t until = NowMs() + kWriteWaitMs;
    while (done < out.size()) {
        const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && NowMs() < until) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        return false;
    }
    return true;
}

// posted_ counts the STX posts for blocks still queued, and TakeReceived lowers it. Example:
// ReceivedCount 3 with posted_ 1 posts two more STX.
void SerialLineDriver::AfterStepLocked() {
    if (std::optional<bool> result = procedure_.TakeSendResult()) {
        sendResult_ = result;
        changed_.notify_all();
    }
    for (size_t n = procedure_.ReceivedCount(); posted_ < n; ++posted_) {
        if (setup_.post) setup_.post(11, kStx);
    }
    for (const std::string& note : procedure_.TakeNotes()) Log(note);
}

// Only one block may be on its way (kLineBusy otherwise). The wait ends on a result, a close, a
// stop or a cancel.
int32_t SerialLineDriver::SendBlock(std::span<const uint8_t> data, int32_t transmissions) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open_ || stopping_) return kLineClosed;
    if (procedure_.Sending()) return kLineBusy;
    sendResult_.reset();
    sendCancelled_ = false;
    procedure_.StartSend(data, transmissions, NowMs());
    AfterStepLocked();
    if (!FlushLocked()) {
        procedure_.Reset();
        return kLineClosed;
    }
    // Wakes the reader so it computes its poll timeout again from the new send's deadline.
    Wake();
    changed_.wait(lock, [&] { return sendResult_.has_value() || !open_ || stopping_ || sendCancelled_; });
    if (sendResult_) return *std::exchange(sendResult_, std::nullopt) ? kLineAccepted : kLineFailed;
    // After a cancel with the line still open, the procedure is reset so the unfinished block is
    // abandoned, and its late result is dropped.
    if (open_) {
        procedure_.Reset();
        (void)procedure_.TakeSendResult();
    }
    return kLineClosed;
}

// One transmission is started and its result discarded, so success means only that all bytes were
// written.
int32_t SerialLineDriver::SendRaw(std::span<const uint8_t> data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || stopping_) return kLineClosed;
    procedure_.StartSend(data, 1, NowMs());
    (void)procedure_.TakeSendResult();
    return FlushLocked() ? kLineAccepted : kLineClosed;
}

// The flag stays set even when no send waits; the next SendBlock clears it before it starts.
void SerialLineDriver::CancelSend() {
    std::lock_guard<std::mutex> lock(mutex_);
    sendCancelled_ = true;
    changed_.notify_all();
}

std::optional<std::vector<uint8_t>> SerialLineDriver::TakeReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::vector<uint8_t>> block = procedure_.TakeReceived();
    if (block && posted_ > 0) --posted_;
    return block;
}

}  // namespace vanrix
