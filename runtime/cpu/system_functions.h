#pragma once
// System functions as rows: an SFC or SFB is a plain function of its call
// context (system_function_call.h), listed as {number, function, name} in
// its group's table (runtime/sysfunc) and entered by number into the
// registry every context shares. Also what such a function may ask of the
// CPU that calls it.
#include <array>
#include <cstdint>
#include <string_view>

namespace vanrix {

class SfcCall;
class SfbCall;

// 0 is success (BR 1), anything else a failure (BR 0); an exception counts
// as a failure.
using SfcFunction = int32_t (*)(SfcCall& call);
using SfbFunction = int32_t (*)(SfbCall& call);

struct SfcRow {
    uint16_t number;
    SfcFunction function;
    std::string_view name;
};

struct SfbRow {
    uint16_t number;
    SfbFunction function;
    std::string_view name;
};

// The system functions of the process by number: 256 SFC and 128 SFB
// slots. Filled once before any context runs, read without a lock
// afterwards; an empty slot is a system function that is not loaded.
class SystemFunctions {
public:
    static constexpr uint32_t kSfcSlots = 256;
    static constexpr uint32_t kSfbSlots = 128;

    // False for a number outside the slots.
    bool SetSfc(uint32_t number, SfcFunction function);
    bool SetSfb(uint32_t number, SfbFunction function);
    // Null for an empty slot or a number outside the slots.
    SfcFunction Sfc(uint32_t number) const { return number < kSfcSlots ? sfc_[number] : nullptr; }
    SfbFunction Sfb(uint32_t number) const { return number < kSfbSlots ? sfb_[number] : nullptr; }

private:
    std::array<SfcFunction, kSfcSlots> sfc_{};
    std::array<SfbFunction, kSfbSlots> sfb_{};
};

// What system functions and system blocks may ask of the CPU that calls
// them. CpuContext implements it.
class CpuServices {
public:
    // I/O fault handling around a refresh or a peripheral access (error OB
    // or STOP); returns 0 when nothing was pending, else 1.
    virtual uint8_t RaiseIoFaultOb(int32_t result, int32_t obNumber, uint8_t& pending, uint32_t mask) = 0;
    // One peripheral input byte into `value`, with the peripheral load's
    // errors; true only for a byte read, else `value` is 0, so no stale
    // byte reaches a program.
    virtual bool ReadPeripheralByte(uint32_t address, uint8_t& value) = 0;
    // One peripheral output byte, gated by the calling block's master
    // control relay, to the device and the output image, with the
    // peripheral transfer's errors; true when a device took it.
    virtual bool WritePeripheralByte(uint32_t address, uint8_t value) = 0;
    virtual uint32_t GetEventFlags() const = 0;
    virtual void SetEventFlags(uint32_t bits) = 0;
    virtual void ClearEventFlags(uint32_t bits) = 0;
    // Stop request of a system function: the CPU stops with outputs off.
    virtual void RequestStop() = 0;

protected:
    ~CpuServices() = default;
};

}  // namespace vanrix
