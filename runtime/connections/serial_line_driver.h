#pragma once
// One open serial line: the device set up over termios, one reader thread
// polling the descriptor beside a stop eventfd and the procedure's next
// deadline, and the line operations of the serial tasks on top of
// LineProcedure. Once the line is open the driver posts MSG_START to
// channels 10 and 11; a received block or frame posts STX (2) to channel
// 11; a lost line posts MSG_HALT to channel 12 and the device is opened
// again with back-off.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/connections/line_procedure.h"
#include "runtime/connections/serial_line.h"

namespace vanrix {

// Results of the line operations.
inline constexpr int32_t kLineAccepted = 0;
inline constexpr int32_t kLineFailed = -1;  // not accepted after the attempts
inline constexpr int32_t kLineClosed = -2;  // the line is not open, was lost or stops
inline constexpr int32_t kLineBusy = -3;    // a send is already on its way

// The line operations a serial task uses; the driver is one, tests bring a
// fake one.
class SerialLineOps {
public:
    virtual ~SerialLineOps() = default;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsOpen() const = 0;
    virtual int32_t SendBlock(std::span<const uint8_t> data, int32_t transmissions) = 0;
    virtual int32_t SendRaw(std::span<const uint8_t> data) = 0;
    virtual void CancelSend() = 0;
    virtual std::optional<std::vector<uint8_t>> TakeReceived() = 0;
};

struct SerialDriverSetup {
    std::string device;
    SerialParameters parameters;
    LineProcedureConfig procedure;
    // Posts a value to channel 10, 11 or 12 of the task.
    std::function<void(int channel, int32_t value)> post;
    // The first wait after a failed open, doubled up to the second.
    std::chrono::milliseconds firstRetry{100};
    std::chrono::milliseconds maxRetry{30000};
    LogSink log;
};

class SerialLineDriver final : public SerialLineOps {
public:
    explicit SerialLineDriver(SerialDriverSetup setup);
    ~SerialLineDriver() override;
    SerialLineDriver(const SerialLineDriver&) = delete;
    SerialLineDriver& operator=(const SerialLineDriver&) = delete;

    // Starts the reader thread, which opens the device; false when the
    // line parameters cannot open any device (logged; the line stays shut).
    bool Start() override;
    // Wakes and joins the reader; every waiting operation returns kLineClosed.
    void Stop() override;
    bool IsOpen() const override;

    // A 3964 block or an RK512 telegram (data without framing) with up to
    // `transmissions` attempts; waits until it is accepted or has failed.
    int32_t SendBlock(std::span<const uint8_t> data, int32_t transmissions) override;
    // ASCII and STX/ETX: the bytes as they are.
    int32_t SendRaw(std::span<const uint8_t> data) override;
    // Ends a SendBlock now waiting with kLineClosed (a stop or a reset).
    void CancelSend() override;
    // The oldest received block or frame.
    std::optional<std::vector<uint8_t>> TakeReceived() override;
    // Line-lock time: whether a block or frame is on the line now.
    bool BlockOnLine() const;

private:
    enum class OpenFault { kNone, kMissing, kBusy, kOther };

    void Run();
    OpenFault OpenDevice(std::string& why);
    void CloseDevice();
    // Serves the open line until it is lost or the driver stops.
    void Serve();
    // Writes what the procedure has to say; false when the line broke.
    bool FlushLocked();
    void AfterStepLocked();
    void Wake();
    void Log(const std::string& line) const;
    static int64_t NowMs();

    SerialDriverSetup setup_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    LineProcedure procedure_;         // guarded by mutex_
    int fd_ = -1;                     // guarded by mutex_
    bool open_ = false;               // guarded by mutex_
    bool stopping_ = false;           // guarded by mutex_
    bool sendCancelled_ = false;      // guarded by mutex_
    std::optional<bool> sendResult_;  // guarded by mutex_
    size_t posted_ = 0;               // STX posted for blocks still queued; guarded by mutex_
    int stopFd_ = -1;
    std::thread reader_;
};

// Sets a rate termios has no constant for (termios2, BOTHER); false when
// the port refuses it.
bool SetOtherBaudRate(int fd, int32_t baud);

}  // namespace vanrix
