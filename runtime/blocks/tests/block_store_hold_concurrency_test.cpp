// Block changes and a CPU held at a breakpoint: the held OB1 keeps its task
// lock until a session continues it, so an install or removal that is
// waiting for that lock gives up once the hold begins, releasing every lock
// it took, instead of keeping the image locks for as long as the hold lasts.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/image/image_holder.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using namespace std::chrono_literals;
using testing::BlockBuilder;
using testing::ImageBuffer;

class HeldStore {
public:
    HeldStore() : store(MemoryImage(buffer.base(), BuiltinImages()), Options()) {
        store.Image().StoreStateWord(STATE_RUN);
        EXPECT_TRUE(store.EnrolTaskLock(1, ob1Lock));
        const std::vector<uint8_t> old = BlockBuilder(BLOCK_DB, 7).Body({1, 2}).Build();
        EXPECT_NE(store.InstallBlock(BLOCK_DB, 7, old), nullptr);
    }
    ~HeldStore() { store.WithdrawTaskLock(1); }

    // Every lock the store takes is free again.
    void ExpectNothingHeld() {
        EXPECT_FALSE(store.HoldsTaskLocks());
        for (Semaphore* s : {&directory, &tick, &data}) {
            EXPECT_TRUE(s->TryWait());
            s->Release();
        }
    }

    ImageBuffer buffer;
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1}, ob1Lock{1, 1};
    BlockStore store;

private:
    BlockStoreOptions Options() {
        BlockStoreOptions o;
        o.locks = {&directory, &tick, &data};
        return o;
    }
};

TEST(BlockStoreHold, ChangesGiveUpWhenTheHoldBeginsWhileTheyWaitForTheTaskLock) {
    const std::vector<uint8_t> fresh = BlockBuilder(BLOCK_DB, 9).Body({9, 9, 9}).Build();
    enum class Change { kInstall, kRemove };
    for (Change change : {Change::kInstall, Change::kRemove}) {
        SCOPED_TRACE(change == Change::kInstall ? "install" : "remove");
        HeldStore s;
        // OB1 runs its cycle: its task lock is taken.
        ASSERT_TRUE(s.ob1Lock.TryWait());
        auto done = std::async(std::launch::async, [&] {
            return change == Change::kInstall ? s.store.InstallBlock(BLOCK_DB, 9, fresh) != nullptr
                                              : s.store.RemoveBlock(BLOCK_DB, 7) == 0;
        });
        // Still waiting for OB1's lock while OB1 runs.
        EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
        s.store.Image().StoreStateWord(STATE_HOLD);
        // A generous bound for a loaded machine; the store looks every 5 ms.
        const bool gaveUp = done.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(gaveUp) << "still waiting for the held task";
        if (!gaveUp) {
            s.ob1Lock.Release();
            done.get();
            continue;
        }
        EXPECT_FALSE(done.get());
        EXPECT_FALSE(s.store.Image().IsLoaded(s.store.LookupBlock(BLOCK_DB, 9)));
        EXPECT_TRUE(s.store.Image().IsLoaded(s.store.LookupBlock(BLOCK_DB, 7)));
        s.ExpectNothingHeld();
        // Continued: the same change goes through once OB1 lets go.
        s.store.Image().StoreStateWord(STATE_RUN);
        s.ob1Lock.Release();
        if (change == Change::kInstall) {
            EXPECT_NE(s.store.InstallBlock(BLOCK_DB, 9, fresh), nullptr);
        } else {
            EXPECT_EQ(s.store.RemoveBlock(BLOCK_DB, 7), 0);
        }
        EXPECT_EQ(s.store.CheckInvariants(), "");
    }
}

TEST(BlockStoreHold, AHeldCpuRefusesChangesWithoutWaiting) {
    HeldStore s;
    s.store.Image().StoreStateWord(STATE_HOLD);
    // The held OB1 keeps its lock; nothing waits for it.
    ASSERT_TRUE(s.ob1Lock.TryWait());
    const std::vector<uint8_t> fresh = BlockBuilder(BLOCK_DB, 9).Body({9}).Build();
    EXPECT_EQ(s.store.InstallBlock(BLOCK_DB, 9, fresh), nullptr);
    EXPECT_EQ(s.store.RemoveBlock(BLOCK_DB, 7), -1);
    EXPECT_TRUE(s.store.Image().IsLoaded(s.store.LookupBlock(BLOCK_DB, 7)));
    s.ExpectNothingHeld();
    s.ob1Lock.Release();
}

}  // namespace
}  // namespace vanrix
