#pragma once
// The SFB part of one context: the state the built-in system blocks keep
// per CPU (filled by the system blocks), beside the shared registry.
#include "runtime/cpu/sfc_table.h"

namespace vanrix {

class SfbTable : public SystemFunctionPart {
public:
    using SystemFunctionPart::SystemFunctionPart;
};

}  // namespace vanrix
