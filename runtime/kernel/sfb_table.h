#pragma once
// The SFB part of one context: the state the built-in system blocks keep
// per CPU (filled by the system blocks), beside the shared handler registry.
#include "runtime/kernel/sfc_table.h"

namespace vanrix {

class SfbTable {
public:
    SfbTable(CpuContext& cpu, const SystemFunctions& functions) : cpu_(cpu), functions_(functions) {}
    SfbTable(const SfbTable&) = delete;
    SfbTable& operator=(const SfbTable&) = delete;

    CpuContext& Cpu() const { return cpu_; }
    const SystemFunctions& Functions() const { return functions_; }

private:
    CpuContext& cpu_;
    const SystemFunctions& functions_;
};

}  // namespace vanrix
