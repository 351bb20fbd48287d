#pragma once
// The table of the sixteen installers of the instruction families, in the
// order in which they fill the dispatch table, and the production table built
// from it. No index is entered by two of them, so the order decides nothing;
// it is kept fixed so that a build is reproducible.
#include <array>

#include "runtime/cpu/dispatch_table.h"
#include "runtime/instructions/common/installer_list.h"

namespace vanrix {

struct InstallerEntry {
    const char* name;
    DispatchTableBuilder::Installer install;
};

inline constexpr std::array<InstallerEntry, 16> kInstallers{{
    {"InstallAccumulatorOps", InstallAccumulatorOps},
    {"InstallCompareOps", InstallCompareOps},
    {"InstallArithmeticOps", InstallArithmeticOps},
    {"InstallFloatFunctionOps", InstallFloatFunctionOps},
    {"InstallBitLogicOps", InstallBitLogicOps},
    {"InstallShiftOps", InstallShiftOps},
    {"InstallConversionOps", InstallConversionOps},
    {"InstallBitWriteOps", InstallBitWriteOps},
    {"InstallLoadOps", InstallLoadOps},
    {"InstallTransferOps", InstallTransferOps},
    {"InstallTimerOps", InstallTimerOps},
    {"InstallCounterOps", InstallCounterOps},
    {"InstallCallOps", InstallCallOps},
    {"InstallJumpOps", InstallJumpOps},
    {"InstallEdgeOps", InstallEdgeOps},
    {"InstallMcrOps", InstallMcrOps},
}};

// The table of the runtime: the sixteen installers in their fixed order,
// built on first use. A failed build is kept (Ok() false) and logged once;
// contexts refuse to initialise on it.
const DispatchTable& ProductionDispatchTable();
// Builds a table from the sixteen installers (the production table's build).
std::unique_ptr<const DispatchTable> BuildProductionTable();

}  // namespace vanrix
