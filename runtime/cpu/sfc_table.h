#pragma once
// The SFC side of a CPU: the seven operations that system functions call on
// their CPU, the handler registry shared by every context, and the per-context
// SFC part with its job-interface and system-status-list bases.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/cpu/cp_job_interface.h"
#include "runtime/image/memory_image.h"

namespace vanrix {

class CpuContext;
class SfcTable;
class SfbTable;
struct BlockFrame;

// What system functions and system blocks may ask of the CPU that calls
// them. CpuContext implements it.
class CpuServices {
public:
    // I/O fault handling around a refresh or a peripheral access (error OB
    // or STOP); returns 0 when nothing was pending, else 1.
    virtual uint8_t RaiseIoFaultOb(int32_t result, int32_t obNumber, uint8_t& pending, uint32_t mask) = 0;
    // One peripheral input byte into `value`; false (value unchanged) when
    // no I/O serves the address.
    virtual bool ReadPeripheralByte(uint32_t address, uint8_t& value) = 0;
    // One peripheral output byte; false when no I/O serves the address.
    virtual bool WritePeripheralByte(uint32_t address, uint8_t value) = 0;
    virtual uint32_t GetEventFlags() const = 0;
    virtual void SetEventFlags(uint32_t bits) = 0;
    virtual void ClearEventFlags(uint32_t bits) = 0;
    // Stop request of a system function: the CPU stops with outputs off.
    virtual void RequestStop() = 0;

protected:
    ~CpuServices() = default;
};

// A system function. Handlers are stateless and shared by every context;
// what they keep between calls lives in the context's part.
class SfcHandler {
public:
    virtual ~SfcHandler() = default;
    virtual int32_t Execute(SfcTable& sfc) const = 0;
};

class SfbHandler {
public:
    virtual ~SfbHandler() = default;
    virtual int32_t Execute(SfbTable& sfb) const = 0;
};

// The handlers of the process by number: 256 SFC and 128 SFB slots. Filled
// once before any context runs, read without a lock afterwards.
class SystemFunctions {
public:
    static constexpr uint32_t kSfcSlots = 256;
    static constexpr uint32_t kSfbSlots = 128;

    // False for a number outside the slots.
    bool SetSfc(uint32_t number, const SfcHandler* handler);
    bool SetSfb(uint32_t number, const SfbHandler* handler);
    // Null for an empty slot or a number outside the slots.
    const SfcHandler* Sfc(uint32_t number) const { return number < kSfcSlots ? sfc_[number] : nullptr; }
    const SfbHandler* Sfb(uint32_t number) const { return number < kSfbSlots ? sfb_[number] : nullptr; }

private:
    std::array<const SfcHandler*, kSfcSlots> sfc_{};
    std::array<const SfbHandler*, kSfbSlots> sfb_{};
};

// The runtime's registry; every slot empty until the system functions exist.
const SystemFunctions& ProductionSystemFunctions();

// The system-status-list part of the SFC side; its lists come with RDSYSST.
class SzlProvider {};

// A range of the context's local-data stack.
struct LocalArea {
    uint32_t offset = 0;
    uint32_t size = 0;
    friend bool operator==(const LocalArea&, const LocalArea&) = default;
};

// What the SFC and the SFB part of a context hold alike: their CPU and the
// shared handler registry.
class SystemFunctionPart {
public:
    SystemFunctionPart(CpuContext& cpu, const SystemFunctions& functions) : cpu_(cpu), functions_(functions) {}
    SystemFunctionPart(const SystemFunctionPart&) = delete;
    SystemFunctionPart& operator=(const SystemFunctionPart&) = delete;

    CpuContext& Cpu() const { return cpu_; }
    const SystemFunctions& Functions() const { return functions_; }

    // --- The call a handler serves ------------------------------------------
    // Checked reads of the actual-parameter list (CpuContext::ParamWord):
    // nullopt when the list does not hold the word.
    std::optional<uint16_t> ParamWord(uint32_t k) const;
    std::optional<uint32_t> ParamDword(uint32_t k) const;
    // V: the calling block's local data, the only local data an SFC or SFB
    // reaches; its own L is empty.
    LocalArea PreviousLocal() const;
    std::span<uint8_t> PreviousLocalData() const;
    EntryRef DbRegister() const;
    EntryRef DiRegister() const;
    uint32_t Ar2() const;
    // The SFC's or SFB's own frame.
    const BlockFrame& Frame() const;

private:
    CpuContext& cpu_;
    const SystemFunctions& functions_;
};

// The SFC part of one context.
class SfcTable : public SystemFunctionPart, public CpJobInterface, public SzlProvider {
public:
    using SystemFunctionPart::SystemFunctionPart;
};

}  // namespace vanrix
