/*
 * Simulates the board half of a dual-port memory: outputs take the first AreaBytes() bytes, inputs
 * the next AreaBytes(), and the control area the last 1024 (2 KB: 512, 512, 1024; 8 KB: 3584,
 * 3584, 1024). Format lays out the control area. The setters queue or record work under mutex_.
 * Step, called directly or from ModelThread, runs the data-bit handshake, the watchdog and the
 * hooks. Turn is where queued inputs, echoes and pair checks touch the memory. RunCommand maps
 * text lines onto the setters and readers.
 */
#include "tools/cifsim/board_model.h"

#include <chrono>
#include <cstring>
#include <sstream>

namespace cifsim {

BoardModel::BoardModel(std::span<uint8_t> dpm) : dpm_(dpm) {}

uint8_t BoardModel::Load(size_t offset) const {
    // Control bytes are shared with the host process, so loads acquire and stores release: a
    // reader that sees a flag also sees the bytes written before it.
    return std::atomic_ref<uint8_t>(Control()[offset]).load(std::memory_order_acquire);
}

void BoardModel::Store(size_t offset, uint8_t value) {
    std::atomic_ref<uint8_t>(Control()[offset]).store(value, std::memory_order_release);
}

void BoardModel::Format(uint8_t mode) {
    // Clears all of the memory first, so every byte not set below reads zero. With 8 KB, offset
    // 8184 is the control area's size byte (7168 + 1016).
    std::memset(dpm_.data(), 0, dpm_.size());
    const size_t kb = dpm_.size() / 1024;
    if (dpm_.size() > kSizeTestOffset) dpm_[kSizeTestOffset] = 8;
    const std::span<uint8_t> c = Control();
    // Reported-only areas: recognisable, never read by the runtime.
    std::memset(c.data() + 288, 0xA5, 32);
    std::memset(c.data() + 608, 0x5A, 32);
    std::memset(c.data() + 1008, 0xC3, 3);
    c[kSizeByte] = static_cast<uint8_t>(kb);
    for (size_t k = 1017; k <= 1021; ++k) c[k] = static_cast<uint8_t>(k - 1016);
    c[kModeByte] = static_cast<uint8_t>(mode << 4);
    // The first watchdog value waits for the host's first copy.
    c[kDeviceWatchdog] = 1;
    // The device flags are stored last and with release, so a host that acquires the ready bits
    // also sees the layout written above.
    Store(kDeviceFlags, kReady);
    std::lock_guard<std::mutex> lock(mutex_);
    lastHostBit_ = 0;
    counters_ = {};
    lastCopy_.reset();
}

void BoardModel::SetMode(uint8_t mode) {
    const uint8_t old = Load(kModeByte);
    // Only the upper nibble changes and the lower four bits are kept; bits of mode above 15 fall
    // out of the byte.
    Store(kModeByte, static_cast<uint8_t>((old & 0x0F) | mode << 4));
}

void BoardModel::SetInput(size_t offset, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Out-of-range offsets are dropped without notice. If one offset is queued twice, Turn applies
    // the values in order, so the later value wins.
    if (offset < AreaBytes()) pending_.emplace_back(offset, value);
}

void BoardModel::SetEcho(std::vector<size_t> offsets) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_.clear();
    for (size_t k : offsets)
        if (k < AreaBytes()) echo_.push_back(k);
}

void BoardModel::CheckPair(size_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset + 1 < AreaBytes()) pairs_.push_back(offset);
}

void BoardModel::DropReady(bool drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped_ = drop;
    const uint8_t flags = Load(kDeviceFlags);
    Store(kDeviceFlags, drop ? static_cast<uint8_t>(flags & ~0x80) : static_cast<uint8_t>(flags | kReady));
}

void BoardModel::Stall(bool stall) {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = stall;
}

uint8_t BoardModel::Output(size_t offset) const {
    return offset < AreaBytes() ? std::atomic_ref<uint8_t>(dpm_[offset]).load(std::memory_order_relaxed) : 0;
}

uint8_t BoardModel::Input(size_t offset) const {
    return offset < AreaBytes() ? std::atomic_ref<uint8_t>(dpm_[AreaBytes() + offset]).load(std::memory_order_relaxed)
                                : 0;
}

Counters BoardModel::Read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

// The board's turn: pending inputs, then the echo. The caller holds mutex_.
void BoardModel::Turn() {
    uint8_t* outputs = dpm_.data();
    uint8_t* inputs = dpm_.data() + AreaBytes();
    for (const auto& [offset, value] : pending_) inputs[offset] = value;
    pending_.clear();
    for (size_t k : echo_) {
        // Input byte k gets output byte k plus one, wrapping: 0x41 gives 0x42 and 0xFF gives 0x00.
        // echoes grows by one per byte per turn.
        inputs[k] = static_cast<uint8_t>(outputs[k] + 1);
        ++counters_.echoes;
    }
    for (size_t k : pairs_)
        if (outputs[k] != outputs[k + 1]) ++counters_.torn;
    if (onTurn) onTurn({outputs, AreaBytes()}, {inputs, AreaBytes()});
}

void BoardModel::Step() { Step(std::chrono::steady_clock::now()); }

void BoardModel::Step(std::chrono::steady_clock::time_point now) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t mode = Load(kModeByte) >> 4;
        const uint8_t host = Load(kHostFlags);
        const uint8_t device = Load(kDeviceFlags);
        // Mode 3 runs Turn on every step, whatever the stall, drop or flag state, and never
        // toggles the data bit.
        if (mode == 3) {
            Turn();
        } else if (!stalled_ && !dropped_ && mode >= 1 && mode <= 5 && mode != 3) {
            const bool equal = ((host ^ device) & kDataBit) == 0;
            // Modes 1 and 2 answer when the data bits match, and 4 and 5 answer when they differ.
            // After Format in mode 1 both bits are 0, so the board answers, flips its bit to 0x04,
            // and waits until the host flips its own.
            const bool boardsTurn = mode <= 2 ? equal : !equal;
            if (boardsTurn) {
                const uint8_t hostBit = host & kDataBit;
                // A handshake counts only when the host bit differs from the last counted one.
                // lastHostBit_ starts at 0, so that first answer after Format in mode 1 is not
                // counted.
                if (hostBit != lastHostBit_) {
                    ++counters_.handshakes;
                    lastHostBit_ = hostBit;
                }
                Turn();
                Store(kDeviceFlags, static_cast<uint8_t>(device ^ kDataBit));
            }
        }
        const uint8_t hostWatchdog = Load(kHostWatchdog);
        const uint8_t deviceWatchdog = Load(kDeviceWatchdog);
        if (hostWatchdog == deviceWatchdog) {
            const uint8_t next = static_cast<uint8_t>(deviceWatchdog + 1);
            // The board answers each host copy of its watchdog with the next value and skips 0:
            // after 255 comes 1.
            Store(kDeviceWatchdog, next == 0 ? 1 : next);
            ++counters_.watchdogs;
            lastCopy_ = now;
        }
        counters_.hostCopying = lastCopy_ && now - *lastCopy_ < kWatchdogIdle;
    }
    // The hook runs after mutex_ is released, so it may call Read or the setters without
    // deadlocking on the non-recursive mutex.
    if (messageHook) messageHook(Control());
}

ModelThread::ModelThread(BoardModel& model, uint32_t periodUs) : model_(model) {
    thread_ = std::thread([this, periodUs] {
        while (!stop_.load(std::memory_order_acquire)) {
            model_.Step();
            if (periodUs == 0) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(periodUs));
            }
        }
    });
}

ModelThread::~ModelThread() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
}

namespace {

bool ParseNumber(std::istream& in, size_t& value) {
    long long v = -1;
    if (!(in >> v) || v < 0) return false;
    value = static_cast<size_t>(v);
    return true;
}

}  // namespace

bool RunCommand(BoardModel& model, const std::string& line, std::string& reply) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    size_t a = 0, b = 0;
    if (command == "in") {
        if (!ParseNumber(in, a) || !ParseNumber(in, b) || a >= model.AreaBytes() || b > 255) {
            reply = "error in OFFSET VALUE";
        } else {
            model.SetInput(a, static_cast<uint8_t>(b));
            reply = "ok";
        }
    } else if (command == "out") {
        if (!ParseNumber(in, a) || a >= model.AreaBytes()) {
            reply = "error out OFFSET";
        } else {
            reply = "out " + std::to_string(a) + " " + std::to_string(model.Output(a));
        }
    } else if (command == "input") {
        if (!ParseNumber(in, a) || a >= model.AreaBytes()) {
            reply = "error input OFFSET";
        } else {
            reply = "input " + std::to_string(a) + " " + std::to_string(model.Input(a));
        }
    } else if (command == "echo") {
        std::vector<size_t> offsets;
        while (ParseNumber(in, a)) offsets.push_back(a);
        model.SetEcho(std::move(offsets));
        reply = "ok";
    } else if (command == "pair") {
        if (!ParseNumber(in, a) || a + 1 >= model.AreaBytes()) {
            reply = "error pair OFFSET";
        } else {
            model.CheckPair(a);
            reply = "ok";
        }
    } else if (command == "mode") {
        if (!ParseNumber(in, a) || a > 15) {
            reply = "error mode N";
        } else {
            model.SetMode(static_cast<uint8_t>(a));
            reply = "ok";
        }
    } else if (command == "drop" || command == "ready") {
        model.DropReady(command == "drop");
        reply = "ok";
    } else if (command == "stall" || command == "run") {
        model.Stall(command == "stall");
        reply = "ok";
    } else if (command == "counters") {
        const Counters c = model.Read();
        reply = "handshakes " + std::to_string(c.handshakes) + " echoes " + std::to_string(c.echoes) +
                " watchdogs " + std::to_string(c.watchdogs) + " copying " + (c.hostCopying ? "1" : "0") + " torn " +
                std::to_string(c.torn);
    } else if (command == "quit") {
        reply = "bye";
    } else {
        // An unknown command leaves reply untouched, so the caller can try other handlers.
        return false;
    }
    return true;
}

}  // namespace cifsim
