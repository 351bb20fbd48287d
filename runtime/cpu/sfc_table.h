#pragma once
// The SFC side of a CPU: the per-context SFC part with its job-interface and
// system-status-list bases, beside the registry of system functions shared
// by every context. What one call sees is its call context
// (system_function_call.h).
#include "runtime/cpu/cp_job_interface.h"
#include "runtime/cpu/system_functions.h"

namespace vanrix {

class CpuContext;

// The system-status-list part of the SFC side; its lists come with RDSYSST.
class SzlProvider {};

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
    using SystemFunctionPart::SystemFunctionPart;
};

}  // namespace vanrix
