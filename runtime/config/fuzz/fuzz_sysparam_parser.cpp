// Raw bytes as the data of a parameter data block: parsed from an
// exact-size copy, and through the block store's copy out of an image
// where they are DB 10 beside DB 5 (64 data bytes); then the clock binds
// its CLK and STW operands from the parsed CLP: values and serves one
// second. The image is an exact-size heap buffer, so any access past it or
// past a copy is caught.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/blocks/block_store.h"
#include "runtime/config/sysparam.h"
#include "runtime/tasks/plc_clock.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace {

using namespace vanrix;

struct Rig {
    Rig() {
        BlockStoreOptions o;
        o.locks = {&directory, &tick, &data};
        o.parameters = &parameters;
        store = std::make_unique<BlockStore>(buffer.image(), o);
        store->CheckValidity();
        buffer.image().Store(layout::kValidityMark, IMAGE_VALID_MAGIC);
        store->CheckValidity();
        if (!store->InstallBlock(BLOCK_DB, 5, testing::DbBuilder(5).Data(std::vector<uint8_t>(64, 0)).Build()))
            std::abort();
        clock = std::make_unique<Clock>(ClockSetup{buffer.image(), wall, ticks, &parameters, &tick, &clockLock});
    }
    testing::ImageBuffer buffer;
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1}, clockLock{1, 1};
    SysParam parameters{2};
    ManualWallClock wall{CivilTime{2026, 12, 13, 10, 20, 30, 456, 0}};
    ManualTickSource ticks{0};
    std::unique_ptr<BlockStore> store;
    std::unique_ptr<Clock> clock;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (size > 0xFFFF) return 0;

    ParameterBlocks direct;
    direct.number = 10;
    direct.text.assign(data, data + size);
    rig.parameters.Parse(direct);

    if (rig.store->InstallBlock(BLOCK_DB, 10, testing::DbBuilder(10).Data({data, data + size}).Build())) {
        rig.buffer.image().StoreStateWord(size % 2 ? 8 : 4);
        rig.store->ParseParameters();
        rig.clock->Unbind();
        rig.clock->ParseConfig();
        rig.clock->Tick();
        rig.store->RemoveBlock(BLOCK_DB, 10);
    }
    if (rig.store->FreeHeap() < (1u << 20)) rig.store->CompressMemory(false);
    return 0;
}
