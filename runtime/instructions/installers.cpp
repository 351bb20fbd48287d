#include "runtime/instructions/installers.h"

#include "runtime/base/log.h"

namespace vanrix {

std::unique_ptr<const DispatchTable> BuildProductionTable() {
    DispatchTableBuilder builder;
    for (const InstallerEntry& installer : kInstallers) builder.Run(installer.name, installer.install);
    return builder.Build();
}

const DispatchTable& ProductionDispatchTable() {
    // Built once and kept for the life of the process: contexts of a runtime
    // started again in the same process share the same table.
    static const std::unique_ptr<const DispatchTable> table = [] {
        std::unique_ptr<const DispatchTable> t = BuildProductionTable();
        if (!t->Ok()) LogFormat("dispatch table: %s", t->Error().c_str());
        return t;
    }();
    return *table;
}

}  // namespace vanrix
