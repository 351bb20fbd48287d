#pragma once
// Execution contexts without threads: a heap (or shared) image with the
// built-in images, a block store on private locks, the runtime objects, a
// pinned PLC time and a test owner. The fixture of the kernel's CPU tests.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/blocks/block_store.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/image/io_fault.h"
#include "runtime/image/plc_time.h"
#include "runtime/tasks/plc_clock.h"
#include "testing/image_buffer.h"
#include "testing/mc7_encoder.h"

namespace vanrix::testing {

// The PLC time of every test entry: 2024-05-17 (a Friday) 12:34:56.789.
inline constexpr CivilTime kPinnedTime{2024, 5, 17, 12, 34, 56, 789, 5};

// The diagnostic entry with `head` (bytes 0-11) stamped at kPinnedTime.
std::vector<uint8_t> PinnedEntry(std::vector<uint8_t> head);

class TestCpuOwner : public CpuOwner {
public:
    explicit TestCpuOwner(int obNumber = 1) : obNumber(obNumber) {}
    int GetObNumber() const override { return obNumber; }
    int Restart() override { return 0; }
    void EndCycle(CpuContext&) override {}
    void OnBlockEntry(CpuContext& cpu) override {
        blockEntries.fetch_add(1, std::memory_order_relaxed);
        if (onBlockEntry) onBlockEntry(cpu);
    }
    void HandOver(CpuContext& cpu) override {
        handOvers.fetch_add(1, std::memory_order_relaxed);
        if (onHandOver) onHandOver(cpu);
    }
    CycleHost* Cycle() override { return cycleHost; }
    DebugSessions* Debugging() override { return debugging; }
    void HoldAtBreakpoint(CpuContext& cpu) override {
        if (onHold) {
            onHold(cpu);
        } else {
            CpuOwner::HoldAtBreakpoint(cpu);
        }
    }

    int obNumber;
    DebugSessions* debugging = nullptr;
    // Stands in for the HOLD wait when set.
    std::function<void(CpuContext&)> onHold;
    std::atomic<int> blockEntries{0};
    std::atomic<int> handOvers{0};
    std::function<void(CpuContext&)> onHandOver;
    CycleHost* cycleHost = nullptr;
    // Runs as each block starts, on the block's own frame (cpu_presets.h).
    std::function<void(CpuContext&)> onBlockEntry;
};

class CpuHarness {
public:
    // One context for OB `obNumber` on `table`, initialised; the image
    // files go into `dataDir` (empty: the current directory).
    explicit CpuHarness(const DispatchTable& table, int obNumber = 1,
                        ImageBuffer::Backing backing = ImageBuffer::Backing::Heap,
                        std::filesystem::path dataDir = {});
    CpuHarness(const CpuHarness&) = delete;
    CpuHarness& operator=(const CpuHarness&) = delete;

    CpuSetup Setup() { return {runtime, store, table, functions, &ioFaults}; }

    // InstallBlock; std::runtime_error when the store refuses the bytes.
    EntryRef Install(uint8_t type, uint16_t number, const std::vector<uint8_t>& bytes);
    // A code block (OB, FC, FB) of the encoder's code with this local-data size.
    EntryRef InstallCode(uint8_t type, uint16_t number, const Mc7Encoder& code, uint16_t localSize = 0);
    // What the cycle code does for one OB: reset, then ExecuteOb.
    int RunOb(uint16_t number);

    // Diagnostic entry `index` (0 = newest), 20 bytes; empty past the count.
    std::vector<uint8_t> DiagEntry(uint32_t index) const;
    uint32_t DiagCount() const;
    uint16_t MW(uint32_t address) const;
    void SetMW(uint32_t address, uint16_t value) const;

    ImageBuffer buffer;
    MemoryImage image;
    ManualTickSource ticks;
    ManualWallClock wall{kPinnedTime};
    WallClockPlcTime time{wall};
    // The runtime's PLC time: the wall clock plus the clock's offset, or an
    // attached Clock (the clock functions set it through the relay).
    Semaphore clockLock{1, 1};
    PlcTimeRelay relay{wall, &clockLock};
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    CpuRuntime runtime;
    const DispatchTable& table;
    SystemFunctions functions;
    SimulatedIoFaults ioFaults;
    TestCpuOwner owner;
    CpuContext cpu;
};

}  // namespace vanrix::testing
