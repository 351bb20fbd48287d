/*
 * Implements the onboard I/O module: it works out input and output windows and their refresh
 * ranges from the first partner-CPU record and the enable maps, and serves byte, word and dword
 * accesses against its own 512-byte buffers. ResetEnableMaps or ReloadEnableMaps fills the
 * per-entry maps; ComputeWindowsLocked then turns the record's I, O, PII and PIO into window
 * bounds and window offsets, which the refresh accessors and the access methods read. The window
 * bounds, maps and buffers are read under IoLock: most methods take it themselves, while the
 * refresh accessors rely on their caller holding it. ReloadEnableMaps leaves the windows as they
 * were, so ComputeWindows must follow it; ResetEnableMaps recomputes them within its own hold.
 */
#include "runtime/fieldio/onboard_module.h"

#include <algorithm>
#include <tuple>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"
#include "runtime/config/config_values.h"
#include "runtime/image/memory_layout.h"

namespace vanrix {
namespace {

constexpr int32_t kPeripheralBytes = 32768;
constexpr uint32_t kModeRun = 1;
constexpr uint32_t kRetentivityMode = 2;

struct Window {
    int32_t start;
    int32_t end;
};

// A parsed window at most 512 bytes long inside the peripheral area; a
// negative start or length is empty.
Window ModuleWindow(const IoWindow& parsed) {
    const IoWindow w = ClipWindow({parsed.start, std::min(parsed.length, OnboardModule::kWindowBytes)},
                                  kPeripheralBytes);
    return {w.start, w.start + w.length};
}

// A window that asks for bytes but gets none: a negative start or length,
// or a start outside the area.
bool Bad(const IoWindow& w) {
    return w.start < 0 || w.length < 0 || (w.length > 0 && ClipWindow(w, kPeripheralBytes).length == 0);
}

// The refresh range of `window` that `enabled` (PII or PIO) names, as window
// offsets [first, end): first is the lowest enabled entry at or above the
// range's start (or the start), end one past the highest enabled entry below
// the range's end, searched down to offset 0.
std::pair<int32_t, int32_t> EnabledRange(Window window, const IoWindow& parsed,
                                         const std::array<uint8_t, OnboardModule::kWindowBytes>& map) {
    const IoWindow enabled = ClipWindow(parsed, kPeripheralBytes);
    // The bounds are computed in 64 bits so start plus length cannot overflow int32. Example:
    // window [100, 300) and an enabled range clipped to {150, 100} give lo 150, hi 250, a 50, b
    // 150; with every entry on, the result is [50, 150).
    const int64_t lo = std::max<int64_t>(enabled.start, window.start);
    const int64_t hi = std::min<int64_t>(lo + enabled.length, window.end);
    const int64_t a = lo - window.start;
    // b is at most the window length, which ModuleWindow keeps at or under 512, and a is never
    // negative because lo is at least window.start, so both loops stay inside the 512-entry map.
    const int64_t b = std::max<int64_t>(hi - window.start, 0);
    int64_t first = a;
    for (int64_t i = a; i < b; ++i) {
        if (map[static_cast<size_t>(i)] != 0) {
            first = i;
            break;
        }
    }
    // This search runs down to 0, not down to a, so an enabled entry below the range can give an
    // end at or below first. Example: a = 50, entries 50-149 off and entry 10 on gives first 50
    // and end 11. When nothing is enabled at all, end equals first.
    int64_t end = a;
    for (int64_t j = b - 1; j >= 0; --j) {
        if (map[static_cast<size_t>(j)] != 0) {
            end = j + 1;
            break;
        }
    }
    return {static_cast<int32_t>(first), static_cast<int32_t>(end)};
}

}  // namespace

// The image base comes from the setup or else from the process working area. Both maps start with
// all 512 entries on, so a module whose maps are never loaded moves every byte its ranges name.
OnboardModule::OnboardModule(OnboardModuleSetup setup)
    : ImageHolder(setup.imageBase != nullptr ? setup.imageBase : ProcessWorkingAreaBase()), setup_(std::move(setup)) {
    inMap_.fill(1);
    outMap_.fill(1);
}

// With no semaphore in the setup, the global IoLock is looked up again on every call rather than
// stored.
Semaphore& OnboardModule::IoLock() const { return setup_.ioLock != nullptr ? *setup_.ioLock : GetGlobals().IoLock; }

// --- Start-up ---------------------------------------------------------------------

void OnboardModule::WriteModeWords() {
    const MemoryImage image = Image();
    // Without an image base, there are no mode words to write.
    if (image.Base() == nullptr) return;
    image.Store(layout::kModeWord, kModeRun);
    image.Store(layout::kRetentivityWord, kRetentivityMode);
    image.ClearFlags(layout::kFlagRetentive);
}

int32_t OnboardModule::Bind() {
    // A module given its own image base keeps it; only the default base is rebound here.
    if (setup_.imageBase == nullptr) Rebind();
    WriteModeWords();
    return 0;
}

void OnboardModule::Stop() {
    WriteModeWords();
    if (Image().Base() != nullptr) SetOperatingState(STATE_STOP);
}

// --- Enable maps and windows ----------------------------------------------------------

void OnboardModule::ResetEnableMaps() {
    SemaphoreGuard lock(IoLock());
    const MemoryImage image = Image();
    if (image.Base() != nullptr) {
        for (const layout::Region map : {layout::kInputEnableMap, layout::kOutputEnableMap}) {
            const std::span<uint8_t> bits = image.Bytes(map);
            std::fill(bits.begin(), bits.end(), uint8_t{0});
            // Bits 256-511 stay clear, as the board's own reset leaves them.
            std::fill(bits.begin(), bits.begin() + kMappedEntries / 8, uint8_t{0xFF});
        }
    }
    inMap_.fill(1);
    outMap_.fill(1);
    fault_.store(0, std::memory_order_release);
    // IoLock is already held here, so this calls the Locked form rather than ComputeWindows, which
    // takes the lock again.
    ComputeWindowsLocked();
}

void OnboardModule::ReloadEnableMaps() {
    SemaphoreGuard lock(IoLock());
    // Entries 256-511 keep this 1; the loop below overwrites only 0-255. If there is no image, the
    // maps stay all on.
    inMap_.fill(1);
    outMap_.fill(1);
    const MemoryImage image = Image();
    if (image.Base() == nullptr) return;
    const std::span<const uint8_t> inBits = image.Bytes(layout::kInputEnableMap);
    const std::span<const uint8_t> outBits = image.Bytes(layout::kOutputEnableMap);
    for (int32_t i = 0; i < kMappedEntries; ++i) {
        const auto byte = static_cast<size_t>(i / 8);
        // Entry i is bit i % 8 of byte i / 8, lowest bit first. Example: entry 10 is bit 2 of byte
        // 1.
        inMap_[static_cast<size_t>(i)] = (inBits[byte] >> (i % 8)) & 1;
        outMap_[static_cast<size_t>(i)] = (outBits[byte] >> (i % 8)) & 1;
    }
}

void OnboardModule::ComputeWindows() {
    SemaphoreGuard lock(IoLock());
    ComputeWindowsLocked();
}

void OnboardModule::ComputeWindowsLocked() {
    std::shared_ptr<const StationConfig> config = setup_.config ? setup_.config() : nullptr;
    // A missing or null configuration falls back to the defaults, so the windows are always
    // recomputed.
    if (!config) config = std::make_shared<const StationConfig>(StationConfig::Defaults(0));
    const XxcpuRecord& r = config->xxcpu[0];

    const Window in = ModuleWindow(r.I);
    const Window out = ModuleWindow(r.O);
    inStart_ = in.start;
    inEnd_ = in.end;
    outStart_ = out.start;
    outEnd_ = out.end;
    std::tie(firstInput_, inputsEnd_) = EnabledRange(in, r.PII, inMap_);
    std::tie(firstOutput_, outputsEnd_) = EnabledRange(out, r.PIO, outMap_);

    // Bad windows are logged once per configuration object. logged_ is updated even when no log
    // sink is set, so a later sink does not log that same configuration.
    if (config != logged_ && setup_.log) {
        if (Bad(r.I))
            setup_.log("Onboard I/O: input window " + std::to_string(r.I.start) + " " + std::to_string(r.I.length) +
                       " lies outside the peripheral area; the module has no inputs");
        if (Bad(r.O))
            setup_.log("Onboard I/O: output window " + std::to_string(r.O.start) + " " +
                       std::to_string(r.O.length) + " lies outside the peripheral area; the module has no outputs");
    }
    logged_ = std::move(config);
}

OnboardModule::Ranges OnboardModule::ComputedRanges() const {
    SemaphoreGuard lock(IoLock());
    // All eight values are read in one hold, so they belong to the same computation.
    return {inStart_, inEnd_, outStart_, outEnd_, firstInput_, inputsEnd_, firstOutput_, outputsEnd_};
}

// --- Refresh ------------------------------------------------------------------------

// No input source: nothing to move into the input image.
OnboardWindow OnboardModule::InputWindow() const { return {inStart_, firstInput_, firstInput_, inMap_}; }

// The output range is [firstOutput_, outputsEnd_) in window offsets, and it may be empty or
// inverted as EnabledRange allows.
OnboardWindow OnboardModule::OutputWindow() const { return {outStart_, firstOutput_, outputsEnd_, outMap_}; }

std::span<uint8_t> OnboardModule::InputBuffer(int32_t module) {
    // Only module 0 exists; any other index gets an empty span.
    return module == 0 ? std::span<uint8_t>(inputs_) : std::span<uint8_t>{};
}

std::span<uint8_t> OnboardModule::OutputBuffer(int32_t module) {
    return module == 0 ? std::span<uint8_t>(outputs_) : std::span<uint8_t>{};
}

// --- The I/O module's operations ------------------------------------------------------

bool OnboardModule::ContainsInput(int32_t address) const {
    SemaphoreGuard lock(IoLock());
    // The windows are half-open: an address equal to inEnd_ is outside.
    return inStart_ <= address && address < inEnd_;
}

bool OnboardModule::ContainsOutput(int32_t address) const {
    SemaphoreGuard lock(IoLock());
    return outStart_ <= address && address < outEnd_;
}

namespace {

// The `count` buffer bytes of an access at `address` of a window starting at
// `start` and ending before `end`; empty unless the window holds all of them.
template <size_t N>
std::span<uint8_t> Held(std::array<uint8_t, N>& buffer, int32_t start, int32_t end, int64_t address,
                        uint32_t count) {
    // The address is 64-bit so address + count cannot overflow. Example: window [100, 110) with
    // address 108 and count 4 gives 112 > 110, so the span is empty.
    if (address < start || address + count > end) return {};
    return std::span<uint8_t>(buffer).subspan(static_cast<size_t>(address - start), count);
}

}  // namespace

uint8_t OnboardModule::ReadInputByte(int32_t address) {
    SemaphoreGuard lock(IoLock());
    const std::span<uint8_t> b = Held(inputs_, inStart_, inEnd_, address, 1);
    // An access the window does not fully hold reads 0.
    return b.empty() ? 0 : b[0];
}

uint16_t OnboardModule::ReadInputWord(int32_t address) {
    SemaphoreGuard lock(IoLock());
    const std::span<uint8_t> b = Held(inputs_, inStart_, inEnd_, address, 2);
    return b.empty() ? 0 : load_be16(b.data());
}

uint32_t OnboardModule::ReadInputDword(int32_t address) {
    SemaphoreGuard lock(IoLock());
    const std::span<uint8_t> b = Held(inputs_, inStart_, inEnd_, address, 4);
    return b.empty() ? 0 : load_be32(b.data());
}

void OnboardModule::WriteOutputByte(uint8_t value, int32_t address) {
    SemaphoreGuard lock(IoLock());
    if (const std::span<uint8_t> b = Held(outputs_, outStart_, outEnd_, address, 1); !b.empty()) b[0] = value;
}

void OnboardModule::WriteOutputWord(uint16_t value, int32_t address) {
    SemaphoreGuard lock(IoLock());
    if (const std::span<uint8_t> b = Held(outputs_, outStart_, outEnd_, address, 2); !b.empty())
        store_be16(b.data(), value);
}

void OnboardModule::WriteOutputDword(uint32_t value, int32_t address) {
    SemaphoreGuard lock(IoLock());
    if (const std::span<uint8_t> b = Held(outputs_, outStart_, outEnd_, address, 4); !b.empty())
        store_be32(b.data(), value);
}

// --- The peripheral area's device ------------------------------------------------------

PeripheralRead OnboardModule::ReadInput(uint32_t address, PeripheralWidth width) {
    SemaphoreGuard lock(IoLock());
    // The width is used as the byte count.
    const std::span<uint8_t> b = Held(inputs_, inStart_, inEnd_, address, width);
    if (b.empty()) return {};
    uint32_t value = 0;
    // The bytes are assembled big-endian. Example: buffer bytes 12 34 give 0x1234.
    for (uint8_t byte : b) value = value << 8 | byte;
    return {PeripheralOutcome::Done, value};
}

PeripheralOutcome OnboardModule::WriteOutput(uint32_t address, PeripheralWidth width, uint32_t value) {
    SemaphoreGuard lock(IoLock());
    const std::span<uint8_t> b = Held(outputs_, outStart_, outEnd_, address, width);
    // A partly held access writes nothing and reports NotPresent.
    if (b.empty()) return PeripheralOutcome::NotPresent;
    // The highest byte is written first. Example: 0x1234 at width 2 stores 12 then 34, matching
    // what ReadInput assembles.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(value >> (8 * (b.size() - 1 - i)));
    return PeripheralOutcome::Done;
}

}  // namespace vanrix
