#pragma once
// The onboard I/O module: the runtime's own object standing for an onboard
// I/O board (the onboard system, whose I/O part the instructions reach as
// the I/O module). No board exists on Linux, so its buffers are memory of
// its own: a 512-byte input and a 512-byte output buffer, indexed by address
// minus window start.
//
// Windows come from the station's first partner-CPU record ("XXCPU:"): I and
// O give the windows (at most 512 bytes, inside [0, 32768)); PII and PIO the
// ranges the refresh moves, filtered by the enable maps. They are computed
// at power-on and restart only.
//
// The module has no input source: its input buffer stays zero, so the input
// refresh moves nothing (InputWindow reports an empty range) and leaves the
// input image to the program, the boards and the S7 clients; direct loads in
// the input window read 0. The output refresh copies the output image's
// enabled bytes into the output buffer.
//
// Every access to the buffers and windows holds IoLock: the module's own
// operations take it, and the refresh (ImageUser) holds it around its calls
// of InputWindow, OutputWindow and the buffers, which therefore take none.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/sync.h"
#include "runtime/config/station_config.h"
#include "runtime/endpoints/service_seams.h"
#include "runtime/fieldio/field_device.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {

struct OnboardModuleSetup {
    // The published station configuration; null or empty: the defaults.
    std::function<std::shared_ptr<const StationConfig>()> config;
    std::function<void(const std::string&)> log;
    // Null: the runtime's (GetGlobals().IoLock, looked up at each use).
    Semaphore* ioLock = nullptr;
    // Null: the process's working area, taken at Bind.
    uint8_t* imageBase = nullptr;
};

class OnboardModule final : public ImageHolder, public OnboardSystem, public OnboardIo, public FieldDevice {
public:
    static constexpr int32_t kWindowBytes = 512;
    // Enable-map entries 0-255 follow the image's bit maps; 256-511 stay on.
    static constexpr int32_t kMappedEntries = 256;

    explicit OnboardModule(OnboardModuleSetup setup);

    // --- Start-up (OnboardSystem) --------------------------------------------
    int32_t ModuleCount() const override { return 1; }
    // Takes the working area; mode word := 1, retentivity word := 2, flag
    // bit 0x01 cleared. 0.
    int32_t Bind() override;
    // The same words, then STOP through the operating state.
    void Stop();
    // The system timer's 10 ms call: a real board would exchange here.
    void Refresh() {}

    // --- Refresh (OnboardIo); the caller holds IoLock --------------------------
    OnboardWindow InputWindow() const override;
    OnboardWindow OutputWindow() const override;
    std::span<uint8_t> InputBuffer(int32_t module) override;
    std::span<uint8_t> OutputBuffer(int32_t module) override;
    bool ReportFlag() const override { return fault_.load(std::memory_order_acquire) != 0; }
    void SetOutputsLost(bool lost) override { outputsLost_.store(lost, std::memory_order_relaxed); }
    bool IsReady() const override { return true; }
    // These take IoLock themselves.
    void ResetEnableMaps() override;
    void ReloadEnableMaps() override;
    void ComputeWindows() override;
    void Prepare() override {}

    // --- The I/O module's operations; each takes IoLock ---------------------------
    bool ContainsInput(int32_t address) const;
    bool ContainsOutput(int32_t address) const;
    // Big-endian values at address - window start; the caller checked the
    // windows (the FieldDevice calls below check and move in one hold).
    uint8_t ReadInputByte(int32_t address);
    uint16_t ReadInputWord(int32_t address);
    uint32_t ReadInputDword(int32_t address);
    void WriteOutputByte(uint8_t value, int32_t address);
    void WriteOutputWord(uint16_t value, int32_t address);
    void WriteOutputDword(uint32_t value, int32_t address);

    // --- The peripheral area's device -----------------------------------------------
    PeripheralRead ReadInput(uint32_t address, PeripheralWidth width) override;
    PeripheralOutcome WriteOutput(uint32_t address, PeripheralWidth width, uint32_t value) override;

    // The fault flag, read and cleared in one step (the I/O fault source).
    bool TakeFault() { return fault_.exchange(0, std::memory_order_acq_rel) != 0; }

    // --- Test hook ----------------------------------------------------------------------
    // Nothing in the runtime raises the fault flag; tests do.
    void RaiseFaultForTest() { fault_.store(1, std::memory_order_release); }
    bool OutputsLost() const { return outputsLost_.load(std::memory_order_relaxed); }
    // The computed windows and refresh ranges (window offsets), the input
    // range included although the refresh does not use it.
    struct Ranges {
        int32_t inStart, inEnd, outStart, outEnd;
        int32_t firstInput, inputsEnd, firstOutput, outputsEnd;
        bool operator==(const Ranges&) const = default;
    };
    Ranges ComputedRanges() const;
    std::span<const uint8_t> InputEnableEntries() const { return inMap_; }
    std::span<const uint8_t> OutputEnableEntries() const { return outMap_; }

private:
    Semaphore& IoLock() const;
    void ComputeWindowsLocked();
    void WriteModeWords();

    OnboardModuleSetup setup_;
    std::atomic<uint8_t> fault_{0};
    std::atomic<bool> outputsLost_{true};
    // Guarded by IoLock.
    int32_t inStart_ = 0, inEnd_ = 0, outStart_ = 0, outEnd_ = 0;
    int32_t firstInput_ = 0, inputsEnd_ = 0, firstOutput_ = 0, outputsEnd_ = 0;
    std::array<uint8_t, kWindowBytes> inMap_{};
    std::array<uint8_t, kWindowBytes> outMap_{};
    std::array<uint8_t, kWindowBytes> inputs_{};
    std::array<uint8_t, kWindowBytes> outputs_{};
    // The configuration whose bad windows were logged, so each parse logs once.
    std::shared_ptr<const StationConfig> logged_;
};

}  // namespace vanrix
