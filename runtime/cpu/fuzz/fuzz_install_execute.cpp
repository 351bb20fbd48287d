// Downloaded block bytes through InstallBlock and then ExecuteOb, with the
// stand-in handlers (calls, jumps, M-word accesses, block ends, error OB)
// and an instruction budget, since endless loops are legal MC7. The image
// is an exact-size heap buffer, so any access past it is caught.
//
// Input: [0] flags (bit 0: repair each header's signature, type, number and
// total length, so most inputs get past the install checks), then records
// of [kind] [length, 2 bytes LE] [block bytes]; kind % 4 selects OB 1,
// FC 1, FC 2 or OB 121.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/cpu/cpu_context.h"
#include "testing/standin_handlers.h"

namespace {

using namespace vanrix;
namespace standin = vanrix::testing::standin;

constexpr uint64_t kBudget = 20000;
uint64_t gSteps = 0;

// A stand-in that stops the CPU once the budget is spent.
template <Handler H>
struct Budgeted {
    static void Run(CpuContext& cpu) {
        if (++gSteps > kBudget) {
            cpu.SetStopRequest();
            return;
        }
        H(cpu);
    }
};

const DispatchTable& Table() {
    static const std::unique_ptr<const DispatchTable> table = [] {
        DispatchTableBuilder builder;
        builder.Run("budgeted stand-ins", standin::InstallStandInsWith<Budgeted>);
        return builder.Build();
    }();
    return *table;
}

uint8_t* Image() {
    static uint8_t* image = [] {
        auto* p = static_cast<uint8_t*>(std::aligned_alloc(4096, layout::kImageSize));
        std::memset(p, 0, layout::kImageSize);
        return p;
    }();
    return image;
}

struct Target {
    uint8_t type;
    uint16_t number;
};
constexpr std::array<Target, 4> kTargets{{{BLOCK_OB, 1}, {BLOCK_FC, 1}, {BLOCK_FC, 2}, {BLOCK_OB, 121}}};

class Owner final : public CpuOwner {
public:
    int GetObNumber() const override { return 1; }
    int Restart() override { return 0; }
    void EndCycle(CpuContext&) override {}
    void OnBlockEntry(CpuContext&) override {}
    void HandOver(CpuContext&) override {}
};

// What one input may have changed, back to a fresh image.
void ResetImage(const MemoryImage& image) {
    for (const Target& t : kTargets) image.ClearEntry(MemoryImage::Directory(t.type, t.number));
    image.Store(layout::kHeapNextFree, 0);
    image.Store(layout::kSnapshotMarker, 0);
    image.Store(layout::kSavedStackDepth, 0);
    image.Store(layout::kDiagCount, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const MemoryImage image(Image());
    ResetImage(image);
    Semaphore directory{1, 1}, tick{1, 1}, dataLock{1, 1};
    ManualTickSource ticks;
    ManualWallClock wall;
    WallClockPlcTime time(wall);
    BlockStore store(image, {{&directory, &tick, &dataLock}, &ticks, &time, {}});

    const bool repair = (data[0] & 1) != 0;
    size_t at = 1;
    std::vector<uint8_t> block;
    while (at + 3 <= size) {
        const Target t = kTargets[data[at] % kTargets.size()];
        const size_t length = std::min<size_t>(load_le16(data + at + 1), size - at - 3);
        block.assign(data + at + 3, data + at + 3 + length);
        at += 3 + length;
        if (repair && block.size() >= layout::kHeaderSize) {
            block[0] = block[1] = layout::kSignatureByte;
            block[layout::kHdrType] = layout::HeaderTypeFor(t.type);
            store_be16(block.data() + layout::kHdrNumber, t.number);
            store_be32(block.data() + layout::kHdrTotalLength, static_cast<uint32_t>(block.size()));
        }
        store.InstallBlock(t.type, t.number, block);
    }

    CpuRuntime runtime(ticks, time);
    SystemFunctions functions;
    Owner owner;
    CpuContext cpu(owner, {runtime, store, Table(), functions});
    if (cpu.Initialize() != 0) std::abort();
    for (int cycle = 0; cycle < 2; ++cycle) {
        gSteps = 0;
        cpu.ResetRegisters();
        cpu.ExecuteOb(store.LookupBlock(BLOCK_OB, 1));
        if (cpu.Depth() != 0) std::abort();
    }
    return 0;
}
