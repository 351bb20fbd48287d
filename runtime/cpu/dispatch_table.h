#pragma once
// The opcode dispatch table: one handler per first instruction word, 65,536
// entries, indexed by the raw word with the first code byte low. It is built
// once by DispatchTableBuilder and never changes afterwards, so every
// context of the process shares it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vanrix {

class CpuContext;

// An instruction handler. It reads its instruction at the context's
// instruction pointer and advances the pointer by the instruction's length.
using Handler = void (*)(CpuContext&);

inline constexpr uint32_t kDispatchEntries = 65536;

// The peripheral byte services of the system functions (CpuServices) run the
// steps of the peripheral loads and transfers, so the load and transfer
// installers enter them beside their handlers. A table without them reads
// and writes no peripheral byte.
using PeripheralByteRead = bool (*)(CpuContext&, uint32_t address, uint8_t& value);
using PeripheralByteWrite = bool (*)(CpuContext&, uint32_t address, uint8_t value);

// The dispatch index of an instruction whose code begins with b0, b1.
constexpr uint16_t DispatchIndex(uint8_t b0, uint8_t b1) { return static_cast<uint16_t>(b0 | b1 << 8); }

// How many entries one installer entered.
struct InstallerCount {
    std::string name;
    uint32_t entries = 0;
    friend bool operator==(const InstallerCount&, const InstallerCount&) = default;
};

class DispatchTable {
public:
    Handler Get(uint16_t index) const { return entries_[index]; }
    const Handler* Entries() const { return entries_.get(); }

    // Empty when the build succeeded; otherwise why it failed (the first
    // index entered twice, with both installers).
    const std::string& Error() const { return error_; }
    bool Ok() const { return error_.empty(); }
    // One row per installer run, in the order they ran.
    const std::vector<InstallerCount>& Counts() const { return counts_; }
    // Entries no installer filled.
    uint32_t UndefinedCount() const { return undefined_; }
    // Null until an installer entered them.
    PeripheralByteRead ByteRead() const { return byteRead_; }
    PeripheralByteWrite ByteWrite() const { return byteWrite_; }

private:
    friend class DispatchTableBuilder;
    DispatchTable() = default;

    std::unique_ptr<Handler[]> entries_;
    std::vector<InstallerCount> counts_;
    uint32_t undefined_ = kDispatchEntries;
    std::string error_;
    PeripheralByteRead byteRead_ = nullptr;
    PeripheralByteWrite byteWrite_ = nullptr;
};

class DispatchTableBuilder {
public:
    using Installer = void (*)(DispatchTableBuilder&);

    // Every entry starts as CpuContext::UndefinedInstruction.
    DispatchTableBuilder();

    // Runs one installer; what it enters is counted under `name`.
    void Run(std::string_view name, Installer installer);
    // Enters `handler` at `index`. An index that an installer already filled
    // is refused (false) and fails the build: the table must never depend on
    // the order of the installers.
    bool Install(uint16_t index, Handler handler);
    void SetPeripheralByteServices(PeripheralByteRead read, PeripheralByteWrite write) {
        if (!table_) return;
        if (read != nullptr) table_->byteRead_ = read;
        if (write != nullptr) table_->byteWrite_ = write;
    }
    // True when an installer already entered `index`.
    bool IsFilled(uint16_t index) const { return !owner_.empty() && owner_[index] != kNobody; }
    // Finishes the table; the builder is empty afterwards.
    std::unique_ptr<const DispatchTable> Build();

private:
    static constexpr int16_t kNobody = -1;

    std::unique_ptr<DispatchTable> table_;
    std::vector<int16_t> owner_;  // installer row per index, kNobody while undefined
    int16_t current_ = kNobody;
};

}  // namespace vanrix
