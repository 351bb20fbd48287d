// The runtime's groups of system functions, one file each in this folder,
// each declared in registrar.h and listed here, one line per group.
#include <array>

#include "runtime/sysfunc/registrar.h"

namespace vanrix {

std::span<const SystemFunctionGroup> ProductionGroups() {
    static const std::array kGroups{
        kStubGroup,
        kCommunicationBlockGroup,
        kIecCounterGroup,
        kIecTimerGroup,
        kMemoryGroup,
        kDataBlockGroup,
        kOutputBitGroup,
        kS5ConversionGroup,
        kPeripheralGroup,
        kProcessImageGroup,
        kSystemStatusGroup,
        kClockGroup,
        kProgramControlGroup,
        kFaultMaskGroup,
        kInterruptGroup,
        kDiagnosticGroup,
        kHandlingBlockGroup,
        kConnectionBlockGroup,
    };
    return kGroups;
}

}  // namespace vanrix
