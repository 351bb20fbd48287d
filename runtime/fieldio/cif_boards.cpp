/*
 * Manages up to four CIF boards that a CifDriver opens. The driver opens and maps the boards;
 * Start lays out each board's dual-port memory and starts the message service; ClampIoWindows
 * turns the station configuration into peripheral windows and exchange ranges; EnterRunState
 * brings the boards into run state before the cyclic exchange starts. Each cycle, ExchangeAll
 * copies the images through ExchangeInOut or ExchangeIo. Peripheral instructions reach the same
 * ExchangeIo through ReadRange, WriteRange and BoardDevice. The records_ array is guarded by
 * recordsMutex_, and readers take a copy through Record. Modes, faults and the suspended flag are
 * atomics, and each board lock serialises the toggles of that board's host flag byte.
 */
#include "runtime/fieldio/cif_boards.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/config/config_values.h"

namespace vanrix {
namespace {

using namespace cif;

// Acquire ordering keeps the area reads that follow a flag test from moving ahead of that test.
uint8_t LoadByte(uint8_t* control, int32_t offset) {
    return std::atomic_ref<uint8_t>(control[offset]).load(std::memory_order_acquire);
}

// Release ordering makes earlier memcpy writes into the areas visible before the stored byte.
void StoreByte(uint8_t* control, int32_t offset, uint8_t value) {
    std::atomic_ref<uint8_t>(control[offset]).store(value, std::memory_order_release);
}

// All three bits 5-7 must be set: 0xE4 is ready, but 0xC0 is not.
bool Ready(uint8_t deviceFlags) { return (deviceFlags & kReadyMask) == kReadyMask; }

// The part [b, e) of the window that [start, start + length) selects,
// clipped to the process image: offsets from the window start.
void ExchangeRange(const IoWindow& range, int32_t windowStart, int32_t windowEnd, int32_t& begin, int32_t& end) {
    // The sums are done in 64 bits, so start + length cannot overflow. Example: window [16000,
    // 16512) and range {16000, 512} give b=16000, e=16512, which is clipped to 16384, so begin=0
    // and end=384.
    const int64_t b = std::max<int64_t>(range.start, windowStart);
    int64_t e = std::min<int64_t>(b + range.length, windowEnd);
    const int64_t lo = std::max<int64_t>(b, 0);
    e = std::min<int64_t>(e, kImageBytes);
    // An empty result is 0..0, and ExchangeAll then moves nothing for that direction.
    if (e <= lo) {
        begin = end = 0;
        return;
    }
    begin = static_cast<int32_t>(lo - windowStart);
    end = static_cast<int32_t>(e - windowStart);
}

// This result is only used to log; ClipWindow decides what the window becomes.
bool Negative(const IoWindow& w) { return w.start < 0 || w.length < 0; }

}  // namespace

CifBoards::CifBoards(CifBoardsSetup setup)
    : setup_(std::move(setup)),
      ticks_(setup_.ticks != nullptr ? *setup_.ticks : RealTicks()),
      pci_(kCifPciBridges, std::move(setup_.portIo)) {
    // A no-op logger means later code can call log without checking it.
    if (!setup_.log) setup_.log = [](const std::string&) {};
    // Every slot gets its back-pointer, including slots no board fills, so Device(b) is usable for
    // any b below kMaxBoards.
    for (int32_t b = 0; b < kMaxBoards; ++b) {
        devices_[static_cast<size_t>(b)].owner = this;
        devices_[static_cast<size_t>(b)].board = b;
    }
    (void)pci_.Open();
    // Boards are opened only after the members are set up, because LoadDriver fills records_ and
    // count_.
    LoadDriver();
}

CifBoards::~CifBoards() {
    // The message threads read the boards' memory: they end before the
    // driver lets go of it.
    Stop();
    if (!setup_.driver) return;
    // numbers_ holds the driver numbers, so each opened board is exited and closed under the
    // number it was opened with.
    for (int32_t n = 0; n < count_; ++n) {
        setup_.driver->ExitBoard(numbers_[static_cast<size_t>(n)]);
        setup_.driver->CloseDriver(numbers_[static_cast<size_t>(n)]);
    }
    setup_.driver.reset();
}

void CifBoards::LoadDriver() {
    CifDriver* driver = setup_.driver.get();
    if (driver == nullptr) return;
    // Slots are filled in order, so slot n need not match driver number n. If number 0 fails to
    // open and number 1 opens, slot 0 holds number 1.
    for (uint16_t number = 0; number < kMaxBoards; ++number) {
        if (driver->OpenDriver(number) != 0) continue;
        if (driver->InitBoard(number) != 0) {
            driver->CloseDriver(number);
            continue;
        }
        uint8_t* dpm = nullptr;
        uint32_t size = 0;
        // A board is closed again when it has no pointer or less than 2048 bytes of memory. The
        // log entry is written only when a pointer came back but the memory is too small.
        if (driver->GetDpmPtr(number, dpm, size) != 0 || dpm == nullptr || size < kSmallDpm) {
            if (dpm != nullptr && size < kSmallDpm)
                setup_.log("CIF board " + std::to_string(number) + ": dual-port memory of " + std::to_string(size) +
                           " bytes is below 2048; board closed");
            driver->ExitBoard(number);
            driver->CloseDriver(number);
            continue;
        }
        FieldbusDevice& r = records_[static_cast<size_t>(count_)];
        r.dpm = dpm;
        // Byte 8184 exists only in a memory of 8 KB.
        r.dpmSize = size >= kLargeDpm ? kLargeDpm : kSmallDpm;
        numbers_[static_cast<size_t>(count_)] = number;
        ++count_;
    }
}

// This must run after the driver has opened the boards. It rewrites every layout under the mutex,
// then creates a new message service over the control areas.
int32_t CifBoards::Start() {
    std::lock_guard<std::mutex> lock(recordsMutex_);
    for (int32_t n = 0; n < count_; ++n) {
        FieldbusDevice& r = records_[static_cast<size_t>(n)];
        // A board is laid out as 8 KB only when the driver reported at least 8192 bytes and byte
        // 8184 holds 8; otherwise it is laid out as 2 KB.
        const bool large = r.dpmSize == kLargeDpm && r.dpm[kSizeTestOffset] == 8;
        r.dpmSize = large ? kLargeDpm : kSmallDpm;
        // 2048 gives (2-1)*512 = 512 bytes per area, and 8192 gives (8-1)*512 = 3584. Outputs then
        // sit at 0 and inputs straight after them.
        const int32_t area = (r.dpmSize / 1024 - 1) * 512;
        r.inputSize = r.outputSize = area;
        r.outputArea = r.dpm;
        r.inputArea = r.dpm + area;
        r.control = r.dpm + r.dpmSize - kControlBytes;
        // Cyclic OBs may access the board before the run-state step reads
        // the mode again; mode 0 would report their accesses done unseen.
        modes_[static_cast<size_t>(n)].store(LoadByte(r.control, kModeByte) >> 4, std::memory_order_release);
    }
    CifMessageSetup messages;
    for (int32_t n = 0; n < count_; ++n)
        messages.boards.push_back(CifMessageBoard{records_[static_cast<size_t>(n)].control, &locks_[static_cast<size_t>(n)]});
    messages.ticks = &ticks_;
    messages.log = setup_.log;
    messages_ = std::make_unique<CifMessageService>(std::move(messages));
    // The message service's own start result is what Start returns.
    return messages_->Start();
}

void CifBoards::Stop() {
    // The flag is set first, so the handshake waits in ExchangeIo and the polls in SetRunState end
    // with failure.
    stopping_.store(true, std::memory_order_release);
    if (messages_) messages_->Stop();
}

FieldbusDevice CifBoards::Record(int32_t board) const {
    // A copy is taken under the mutex, so an exchange works on a consistent window even if
    // ClampIoWindows rewrites it meanwhile.
    std::lock_guard<std::mutex> lock(recordsMutex_);
    return records_[static_cast<size_t>(board)];
}

uint8_t CifBoards::DeviceFlags(int32_t board) const {
    const FieldbusDevice& r = records_[static_cast<size_t>(board)];
    // A board without a control area reads as 0, which is never Ready, so its exchanges fail.
    return r.control != nullptr ? LoadByte(r.control, kDeviceFlags) : 0;
}

uint8_t CifBoards::HostFlags(int32_t board) const {
    return LoadByte(records_[static_cast<size_t>(board)].control, kHostFlags);
}

// The caller holds the board's lock.
void CifBoards::ToggleHostFlags(int32_t board, uint8_t bits) {
    // fetch_xor flips the bits atomically. For example, host 0x00 toggled with kDataBit becomes
    // 0x04.
    std::atomic_ref<uint8_t>(records_[static_cast<size_t>(board)].control[kHostFlags])
        .fetch_xor(bits, std::memory_order_acq_rel);
}

void CifBoards::ClampIoWindows() {
    const std::shared_ptr<const StationConfig> config = setup_.config ? setup_.config() : nullptr;
    // The negative-window warning is logged once per distinct configuration object; logged_ is
    // updated after the loop.
    const bool log = config != nullptr && config != logged_;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    for (int32_t n = 0; n < count_; ++n) {
        FieldbusDevice& r = records_[static_cast<size_t>(n)];
        const CifRecord rec = config != nullptr ? config->cif[static_cast<size_t>(n)] : CifRecord{};
        r.bf = rec.BF;
        // Windows are reset first, so a board that is absent or has no control area ends with
        // empty windows and matches no address.
        r.inStart = r.inEnd = r.outStart = r.outEnd = 0;
        r.inBegin = r.inFinish = r.outBegin = r.outFinish = 0;
        if (rec.present == 1 && r.control != nullptr) {
            if (log && (Negative(rec.I) || Negative(rec.O)))
                setup_.log("CIF board " + std::to_string(n) + ": a window with a negative start or length is empty");
            const IoWindow in = ClipWindow(rec.I, kPeripheralBytes);
            const IoWindow out = ClipWindow(rec.O, kPeripheralBytes);
            r.inStart = in.start;
            // The window is cut to the area size: a configured length of 1024 on a 2 KB board
            // gives 512.
            r.inEnd = in.start + std::min(in.length, r.inputSize);
            r.outStart = out.start;
            r.outEnd = out.start + std::min(out.length, r.outputSize);
            ExchangeRange(rec.PII, r.inStart, r.inEnd, r.inBegin, r.inFinish);
            ExchangeRange(rec.PIO, r.outStart, r.outEnd, r.outBegin, r.outFinish);
        }
        // Faults are cleared board by board as the windows are renewed.
        faults_[static_cast<size_t>(n)].store(0, std::memory_order_release);
    }
    if (log) logged_ = config;
}

bool CifBoards::SetRunState(uint8_t mask) {
    // The first pass requests run state on every board, and the second pass waits for all of them,
    // so the boards get ready in parallel rather than one after another.
    for (int32_t n = 0; n < count_; ++n) {
        faults_[static_cast<size_t>(n)].store(0, std::memory_order_release);
        const FieldbusDevice& r = records_[static_cast<size_t>(n)];
        if (r.control == nullptr) continue;
        modes_[static_cast<size_t>(n)].store(LoadByte(r.control, kModeByte) >> 4, std::memory_order_release);
        // The mask is toggled only when bits 6 and 7 are not both set already.
        if ((DeviceFlags(n) & 0xC0) != 0xC0) {
            SemaphoreGuard hold(locks_[static_cast<size_t>(n)]);
            ToggleHostFlags(n, mask);
        }
    }
    for (int32_t n = 0; n < count_; ++n) {
        if (records_[static_cast<size_t>(n)].control == nullptr) return false;
        for (uint32_t poll = 0;; ++poll) {
            if (Ready(DeviceFlags(n))) break;
            // With the defaults, 3000 polls with 10 ms pauses bound the wait to about 30 s. Stop
            // ends the wait early.
            if (poll + 1 >= setup_.runStatePolls || Stopping()) {
                setup_.log("CIF board " + std::to_string(n) + " did not get ready; the exchange stays suspended");
                return false;
            }
            ticks_.SleepMs(setup_.runStatePauseMs);
        }
    }
    return true;
}

void CifBoards::Pause(uint32_t polls) {
    // A short yield first, then sleeps well below 0.1 ms.
    if (polls < 64) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// Sets the board's fault and returns 0, so a caller can write return Fail(board).
int32_t CifBoards::Fail(int32_t board) {
    faults_[static_cast<size_t>(board)].store(1, std::memory_order_release);
    return 0;
}

int32_t CifBoards::ExchangeIo(int32_t board, uint8_t* destination, const uint8_t* source, uint32_t length) {
    // A board number out of range returns 0 without setting any fault.
    if (board < 0 || board >= count_) return 0;
    const FieldbusDevice& r = records_[static_cast<size_t>(board)];
    if (r.control == nullptr) return Fail(board);
    const uint64_t start = ticks_.NowUs();
    // The limit is converted from milliseconds to microseconds: 100 ms becomes 100000 µs.
    const uint64_t limit = uint64_t{setup_.handshakeLimitMs} * 1000;
    for (uint32_t polls = 0;; ++polls) {
        const uint8_t device = DeviceFlags(board);
        if (!Ready(device)) return Fail(board);
        const uint32_t mode = modes_[static_cast<size_t>(board)].load(std::memory_order_acquire);
        // A mode outside 1..5 copies nothing and still returns -1.
        if (mode < 1 || mode > 5) return -1;
        // Mode 3 copies without testing the handshake or taking the lock.
        if (mode == 3) {
            if (length != 0) std::memcpy(destination, source, length);
            return -1;
        }
        // The cheap test runs unlocked; the lock is taken only when the handshake looks open.
        if (cif::HandshakeOpen(mode, HostFlags(board), device)) {
            SemaphoreGuard hold(locks_[static_cast<size_t>(board)]);
            // Another thread may have taken this handshake meanwhile.
            const uint8_t again = DeviceFlags(board);
            if (!Ready(again)) return Fail(board);
            if (cif::HandshakeOpen(mode, HostFlags(board), again)) {
                if (length != 0) std::memcpy(destination, source, length);
                // Toggling hands the data over to the board. In mode 1, host 0x00 against device
                // 0xE4 differ, so the handshake is open; after the toggle, host 0x04 matches the
                // device and the handshake stays closed until the board toggles back.
                ToggleHostFlags(board, kDataBit);
                return -1;
            }
        }
        if (Suspended() || Stopping() || ticks_.NowUs() - start >= limit) return Fail(board);
        Pause(polls);
    }
}

int32_t CifBoards::ExchangeInOut(int32_t board, uint8_t* destination1, const uint8_t* source1, uint32_t length1,
                                 uint8_t* destination2, const uint8_t* source2, uint32_t length2) {
    if (board < 0 || board >= count_) return 0;
    if (records_[static_cast<size_t>(board)].control == nullptr) return Fail(board);
    const uint8_t device = DeviceFlags(board);
    if (!Ready(device)) return Fail(board);
    const uint32_t mode = modes_[static_cast<size_t>(board)].load(std::memory_order_acquire);
    if (mode < 1 || mode > 5) return -1;
    auto copy = [&] {
        if (length1 != 0) std::memcpy(destination1, source1, length1);
        if (length2 != 0) std::memcpy(destination2, source2, length2);
    };
    if (mode == 3) {
        copy();
        return -1;
    }
    // This is a single test with no wait: a closed handshake returns -1 and nothing is copied.
    if (!cif::HandshakeOpen(mode, HostFlags(board), device)) return -1;
    SemaphoreGuard hold(locks_[static_cast<size_t>(board)]);
    const uint8_t again = DeviceFlags(board);
    if (!Ready(again)) return Fail(board);
    if (!cif::HandshakeOpen(mode, HostFlags(board), again)) return -1;
    // Both copies share one handshake and one toggle.
    copy();
    ToggleHostFlags(board, kDataBit);
    return -1;
}

int32_t CifBoards::ExchangeAll(std::span<uint8_t> outputs, std::span<uint8_t> inputs) {
    // Each result is -1 or 0, so &= leaves -1 only if every exchange returned -1.
    int32_t result = -1;
    for (int32_t n = 0; n < count_; ++n) {
        const FieldbusDevice r = Record(n);
        const int32_t outLength = r.outFinish - r.outBegin;
        const int32_t inLength = r.inFinish - r.inBegin;
        // The ranges lie inside [0, 16384): the images are at least that long.
        if (outLength > 0 && static_cast<size_t>(r.outStart + r.outFinish) > outputs.size()) continue;
        if (inLength > 0 && static_cast<size_t>(r.inStart + r.inFinish) > inputs.size()) continue;
        // Outputs are copied from the image into the board's area, and inputs from the area into
        // the image.
        uint8_t* outArea = r.outputArea + r.outBegin;
        const uint8_t* outImage = outputs.data() + r.outStart + r.outBegin;
        uint8_t* inImage = inputs.data() + r.inStart + r.inBegin;
        const uint8_t* inArea = r.inputArea + r.inBegin;
        if (outLength > 0 && inLength > 0) {
            result &= ExchangeInOut(n, outArea, outImage, static_cast<uint32_t>(outLength), inImage, inArea,
                                    static_cast<uint32_t>(inLength));
        } else if (outLength > 0) {
            result &= ExchangeIo(n, outArea, outImage, static_cast<uint32_t>(outLength));
        } else if (inLength > 0) {
            result &= ExchangeIo(n, inImage, inArea, static_cast<uint32_t>(inLength));
        }
    }
    return result;
}

PeripheralOutcome CifBoards::ReadRange(int64_t address, std::span<uint8_t> bytes) {
    if (bytes.empty()) return PeripheralOutcome::NotPresent;
    const int64_t end = address + static_cast<int64_t>(bytes.size());
    for (int32_t n = 0; n < count_; ++n) {
        const FieldbusDevice r = Record(n);
        // The whole range must lie inside a single input window; the first board whose window
        // holds it is used.
        if (address < r.inStart || end > r.inEnd) continue;
        // The bytes are staged in a buffer, so `bytes` changes only on Done. Up to 4 bytes fit on
        // the stack.
        std::array<uint8_t, 4> small{};
        std::vector<uint8_t> large;
        uint8_t* into = small.data();
        if (bytes.size() > small.size()) {
            large.resize(bytes.size());
            into = large.data();
        }
        if (ExchangeIo(n, into, r.inputArea + (address - r.inStart), static_cast<uint32_t>(bytes.size())) == 0)
            return PeripheralOutcome::Failed;
        std::memcpy(bytes.data(), into, bytes.size());
        return PeripheralOutcome::Done;
    }
    return PeripheralOutcome::NotPresent;
}

PeripheralOutcome CifBoards::WriteRange(int64_t address, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return PeripheralOutcome::NotPresent;
    const int64_t end = address + static_cast<int64_t>(bytes.size());
    for (int32_t n = 0; n < count_; ++n) {
        const FieldbusDevice r = Record(n);
        if (address < r.outStart || end > r.outEnd) continue;
        // The write goes straight from the caller's bytes into the output area.
        return ExchangeIo(n, r.outputArea + (address - r.outStart), bytes.data(),
                          static_cast<uint32_t>(bytes.size())) != 0
                   ? PeripheralOutcome::Done
                   : PeripheralOutcome::Failed;
    }
    return PeripheralOutcome::NotPresent;
}

int32_t CifBoards::ReadIoRange(uint8_t* destination, int32_t address, int32_t length) {
    // A length below 1 returns 0, as if no board were present.
    if (length < 1) return 0;
    return ReadRange(address, {destination, static_cast<size_t>(length)}) == PeripheralOutcome::Done ? -1 : 0;
}

int32_t CifBoards::WriteIoRange(const uint8_t* source, int32_t address, int32_t length) {
    if (length < 1) return 0;
    return WriteRange(address, {source, static_cast<size_t>(length)}) == PeripheralOutcome::Done ? -1 : 0;
}

// Every caller holds recordsMutex_.
void CifBoards::ZeroAreas(int32_t board) {
    const FieldbusDevice& r = records_[static_cast<size_t>(board)];
    if (r.control == nullptr) return;
    std::memset(r.outputArea, 0, static_cast<size_t>(r.outputSize));
    std::memset(r.inputArea, 0, static_cast<size_t>(r.inputSize));
}

void CifBoards::OutputsOff() {
    // The suspended flag is set before zeroing, so pending handshake waits end and CopyWatchdogs
    // stops.
    suspended_.store(1, std::memory_order_release);
    std::lock_guard<std::mutex> lock(recordsMutex_);
    for (int32_t n = 0; n < count_; ++n) {
        ZeroAreas(n);
        const FieldbusDevice& r = records_[static_cast<size_t>(n)];
        // A board whose bf is 0 also gets its host watchdog byte cleared.
        if (r.control != nullptr && r.bf == 0) StoreByte(r.control, kHostWatchdog, 0);
    }
}

void CifBoards::ClearIoBuffers() {
    std::lock_guard<std::mutex> lock(recordsMutex_);
    for (int32_t n = 0; n < count_; ++n) ZeroAreas(n);
}

void CifBoards::EnterRunState() {
    const bool ready = SetRunState(kRunBit);
    // The exchange is resumed only when every board became ready; CopyWatchdogs then copies only
    // while it is not suspended.
    suspended_.store(ready ? 0 : 1, std::memory_order_release);
    CopyWatchdogs();
}

void CifBoards::CopyWatchdogs() {
    if (Suspended()) return;
    for (int32_t n = 0; n < count_; ++n) {
        uint8_t* control = records_[static_cast<size_t>(n)].control;
        // Each board's device watchdog byte is mirrored into its host watchdog byte.
        if (control != nullptr) StoreByte(control, kHostWatchdog, LoadByte(control, kDeviceWatchdog));
    }
}

bool CifBoards::TakeFaults() {
    bool any = false;
    for (int32_t n = 0; n < count_; ++n)
        any = faults_[static_cast<size_t>(n)].exchange(0, std::memory_order_acq_rel) != 0 || any;
    return any;
}

// --- The peripheral area's devices -----------------------------------------------

PeripheralRead CifBoards::BoardDevice::ReadInput(uint32_t address, PeripheralWidth width) {
    const FieldbusDevice r = owner->Record(board);
    const int64_t a = address;
    // Accepts widths 1 to 4 that lie wholly inside the input window; anything else returns an
    // empty result.
    if (width < 1 || width > 4 || a < r.inStart || a + width > r.inEnd) return {};
    std::array<uint8_t, 4> bytes{};
    if (owner->ExchangeIo(board, bytes.data(), r.inputArea + (a - r.inStart), width) == 0)
        return {PeripheralOutcome::Failed, 0};
    uint32_t value = 0;
    // The bytes are read big-endian: 0x12, 0x34 gives 0x1234.
    for (uint32_t i = 0; i < width; ++i) value = value << 8 | bytes[i];
    return {PeripheralOutcome::Done, value};
}

PeripheralOutcome CifBoards::BoardDevice::WriteOutput(uint32_t address, PeripheralWidth width, uint32_t value) {
    const FieldbusDevice r = owner->Record(board);
    const int64_t a = address;
    if (width < 1 || width > 4 || a < r.outStart || a + width > r.outEnd) return PeripheralOutcome::NotPresent;
    std::array<uint8_t, 4> bytes{};
    // The value is stored big-endian: 0x1234 at width 2 gives the bytes 0x12, 0x34.
    for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    return owner->ExchangeIo(board, r.outputArea + (a - r.outStart), bytes.data(), width) != 0
               ? PeripheralOutcome::Done
               : PeripheralOutcome::Failed;
}

}  // namespace vanrix
