#pragma once
// The board side of a simulated CIF board: the dual-port memory's layout as
// a board presents it, and the board's half of each handshake. The runtime
// reaches the memory through SimCifDriver (a POSIX shared-memory object
// made by the cifsim program); unit tests run the same model on a thread
// over a heap or memfd mapping.
//
// The model never touches the host's bytes (host flags, host watchdog,
// output area) except to read them; flag and watchdog bytes go through
// atomic_ref, as the runtime's side does. Inputs set from outside are
// queued and written at the board's turn of the handshake, so a test's
// thread never races the runtime's copy.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace cifsim {

inline constexpr size_t kControlBytes = 1024;
inline constexpr size_t kDeviceWatchdog = 1011;
inline constexpr size_t kHostWatchdog = 1012;
inline constexpr size_t kModeByte = 1015;
inline constexpr size_t kSizeByte = 1016;
inline constexpr size_t kDeviceFlags = 1022;
inline constexpr size_t kHostFlags = 1023;
inline constexpr size_t kSizeTestOffset = 8184;
inline constexpr uint8_t kReady = 0xE0;
inline constexpr uint8_t kDataBit = 0x04;
// Time without a host watchdog copy after which the host counts as idle.
// The runtime copies once per 10 ms timer step, and a step comes late on a
// busy machine: ten steps keep a steady RUN from reading as stop and go.
inline constexpr std::chrono::milliseconds kWatchdogIdle{100};

struct Counters {
    uint64_t handshakes = 0;  // host exchanges the board answered
    uint64_t echoes = 0;      // output bytes echoed into the inputs
    uint64_t watchdogs = 0;   // host watchdog copies the board answered
    bool hostCopying = false; // a copy within kWatchdogIdle before the last step
    uint64_t torn = 0;        // turns whose checked output word had unequal bytes
};

class BoardModel {
public:
    // `dpm`: the whole memory, 2048 or 8192 bytes.
    explicit BoardModel(std::span<uint8_t> dpm);

    // Writes the layout: mode in byte 1015's upper nibble, size in KB in
    // 1016, byte 8184 = 8 for 8 KB, marker bytes in the reported-only
    // areas, device flags 0xE0 (ready), everything else zero.
    void Format(uint8_t mode);
    size_t AreaBytes() const { return (dpm_.size() / 1024 - 1) * 512; }
    std::span<uint8_t> Control() const { return dpm_.subspan(dpm_.size() - kControlBytes); }

    // One pass of the board: the process-data handshake (modes 1 and 2
    // answer when the host and device bits are equal, 4 and 5 when they
    // differ, 3 never), the echo, the watchdog and the message hook.
    void Step();
    // The same at `now` (tests pass their own time line).
    void Step(std::chrono::steady_clock::time_point now);

    // --- What a test or the program sets ------------------------------------
    void SetMode(uint8_t mode);
    // Input bytes written at the board's next turn.
    void SetInput(size_t offset, uint8_t value);
    // Output byte k + 1 goes into input byte k at every turn, for each k.
    void SetEcho(std::vector<size_t> offsets);
    // At every turn, output bytes k and k + 1 must be equal (a writer that
    // puts the same value in both bytes of a word); counts turns where not.
    void CheckPair(size_t offset);
    // Clears bit 7 of the device flags (or sets it again).
    void DropReady(bool drop);
    // The board stops answering the handshake.
    void Stall(bool stall);
    // Called with the control area on every step (the message mailboxes).
    std::function<void(std::span<uint8_t> control)> messageHook;
    // Called at each of the board's turns with the output and input areas,
    // after the echo; set before the model runs.
    std::function<void(std::span<const uint8_t> outputs, std::span<uint8_t> inputs)> onTurn;

    // --- What a test or the program reads ------------------------------------
    uint8_t Output(size_t offset) const;
    uint8_t Input(size_t offset) const;
    Counters Read() const;

private:
    uint8_t Load(size_t offset) const;
    void Store(size_t offset, uint8_t value);
    void Turn();

    std::span<uint8_t> dpm_;
    mutable std::mutex mutex_;  // the settings and counters below
    std::vector<std::pair<size_t, uint8_t>> pending_;
    std::vector<size_t> echo_;
    std::vector<size_t> pairs_;
    bool stalled_ = false;
    bool dropped_ = false;
    uint8_t lastHostBit_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastCopy_;
    Counters counters_;
};

// The model stepped on a thread of its own, every `periodUs` microseconds
// (0: as fast as it can, yielding).
class ModelThread {
public:
    ModelThread(BoardModel& model, uint32_t periodUs = 50);
    ~ModelThread();
    ModelThread(const ModelThread&) = delete;
    ModelThread& operator=(const ModelThread&) = delete;

private:
    BoardModel& model_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A command line of the program (see cifsim.cpp): the reply, or false for
// a line it does not know. `quit` answers "bye".
bool RunCommand(BoardModel& model, const std::string& line, std::string& reply);

}  // namespace cifsim
