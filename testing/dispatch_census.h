#pragma once
// The census of one installer: a dispatch table filled by it alone, and how
// many entries and distinct handlers it holds.
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch_table.h"

namespace vanrix::testing {

// A table holding only the undefined handler, filled by `installer` alone.
inline std::unique_ptr<const DispatchTable> Alone(DispatchTableBuilder::Installer installer) {
    DispatchTableBuilder b;
    b.Run("alone", installer);
    return b.Build();
}

struct Filled {
    uint32_t entries = 0;
    uint32_t handlers = 0;
    friend bool operator==(const Filled&, const Filled&) = default;
};
inline void PrintTo(const Filled& f, std::ostream* os) { *os << f.entries << " entries, " << f.handlers << " handlers"; }

inline Filled Count(const DispatchTable& t) {
    std::set<Handler> handlers;
    Filled f;
    for (uint32_t i = 0; i < kDispatchEntries; ++i) {
        const Handler h = t.Get(static_cast<uint16_t>(i));
        if (h == &CpuContext::UndefinedInstruction) continue;
        ++f.entries;
        handlers.insert(h);
    }
    f.handlers = static_cast<uint32_t>(handlers.size());
    return f;
}

}  // namespace vanrix::testing
