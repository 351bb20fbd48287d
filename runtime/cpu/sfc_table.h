#pragma once
// The SFC side of a CPU: the per-context SFC part with its job-interface and
// system-status-list bases, beside the registry of system functions shared
// by every context. What one call sees is its call context
// (system_function_call.h).
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "runtime/cpu/cp_job_interface.h"
#include "runtime/cpu/system_functions.h"

namespace vanrix {

class CpuContext;

// The system-status-list part of the SFC side: the four lists RDSYSST
// reads, written into the caller's SZL_HEADER (LENTHDR, N_DR) and DR. The
// records come from the SZL record builder; these adapters are defined
// beside it (runtime/sysfunc/system_status.cpp).
class SzlProvider {
public:
    // Results besides 0 (every record written, or the header alone).
    static constexpr int32_t kExtractNotServed = -1;
    static constexpr int32_t kIndexNotServed = -10;
    static constexpr int32_t kRecordsCut = 1;  // DR held only the first records
    static constexpr int32_t kNoRecordFits = 2;  // DR held none; N_DR 0

    explicit SzlProvider(CpuContext& cpu) : cpu_(cpu) {}

    // Each writes its list for `szlNumber`'s extract (high byte) and
    // `index`: the first record length of DR zeroed (as far as DR goes),
    // then the whole records that fit into DR, then the 4-byte header. A
    // refused extract or index writes nothing.
    int32_t ComponentIdentification(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                                    std::span<uint8_t> dr);  // 16#xy11
    int32_t SystemAreas(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                        std::span<uint8_t> dr);  // 16#xy14
    int32_t BlockTypes(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                       std::span<uint8_t> dr);  // 16#xy15
    // The live state: the state word and the PLC clock at the call.
    int32_t OperatingState(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                           std::span<uint8_t> dr);  // 16#xy24

private:
    CpuContext& cpu_;
};

// What the SFC and the SFB part of a context hold alike: their CPU and the
// shared registry. What a system function keeps between calls lives in its
// context's part.
class SystemFunctionPart {
public:
    SystemFunctionPart(CpuContext& cpu, const SystemFunctions& functions) : cpu_(cpu), functions_(functions) {}
    SystemFunctionPart(const SystemFunctionPart&) = delete;
    SystemFunctionPart& operator=(const SystemFunctionPart&) = delete;

    CpuContext& Cpu() const { return cpu_; }
    const SystemFunctions& Functions() const { return functions_; }

private:
    CpuContext& cpu_;
    const SystemFunctions& functions_;
};

// The SFC part of one context.
class SfcTable : public SystemFunctionPart, public CpJobInterface, public SzlProvider {
public:
    // The largest intermediate copy of SFC 200 to 202.
    static constexpr uint32_t kScratchLimit = 65535;

    SfcTable(CpuContext& cpu, const SystemFunctions& functions)
        : SystemFunctionPart(cpu, functions), SzlProvider(cpu) {
        scratch_.reserve(kInitialScratch);
    }

    // The intermediate copy of SFC 200 to 202: `bytes` bytes, grown on
    // demand and kept; empty when `bytes` is above kScratchLimit or the
    // growth failed.
    std::span<uint8_t> Scratch(uint32_t bytes) {
        if (bytes > kScratchLimit) return {};
        if (scratch_.size() < bytes) {
            try {
                scratch_.reserve(bytes);
                scratch_.resize(bytes);
            } catch (const std::bad_alloc&) {
                return {};
            }
        }
        return std::span<uint8_t>(scratch_).first(bytes);
    }

private:
    static constexpr uint32_t kInitialScratch = 256;
    std::vector<uint8_t> scratch_;
};

}  // namespace vanrix
