// Image operations while stand-in OB tasks run: a task runs only between
// operations, never while the store holds the task locks, and sees either
// the image before or after a station restart, never a mix.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/blocks/tests/image_store_rig.h"

namespace vanrix {
namespace {

TEST(ImageFilesConcurrency, TasksNeverRunWhileImageOperationsHoldThem) {
    testing::StoreRig rig;
    testing::WriteImageFile(rig.dir.path(), testing::ImageFixture{.db1Word0 = 1111});
    rig.SetArea(testing::BuildImage(testing::ImageFixture{.db1Word0 = 2222}));

    struct Task {
        int ob;
        Semaphore lock{1, 1};
    };
    std::vector<std::unique_ptr<Task>> tasks;
    for (int ob : {1, 35}) {
        tasks.push_back(std::make_unique<Task>());
        tasks.back()->ob = ob;
        ASSERT_TRUE(rig.store->EnrolTaskLock(ob, tasks.back()->lock));
    }
    std::atomic<bool> done{false};
    std::atomic<int> ranWhileHeld{0};
    std::atomic<int> mixed{0};
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (auto& task : tasks) {
        threads.emplace_back([&, t = task.get()] {
            while (!done.load()) {
                {
                    SemaphoreGuard guard(t->lock);
                    if (rig.store->HoldsTaskLocks()) ranWhileHeld.fetch_add(1);
                    // DB1's word and DB5 must come from one image.
                    const auto db1 = rig.Image().Block(MemoryImage::Directory(BLOCK_DB, 1));
                    const auto db5 = rig.Image().Block(MemoryImage::Directory(BLOCK_DB, 5));
                    const uint16_t word = db1 ? load_be16(db1->body.data()) : 0;
                    if (!db5 || (word != 1111 && word != 2222)) mixed.fetch_add(1);
                    runs.fetch_add(1);
                }
                std::this_thread::yield();
            }
        });
    }

    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(rig.store->RestartStation({}), 0);
        EXPECT_EQ(rig.store->SaveImageFile(layout::kImageSize), 0);
        rig.store->ParseParameters();
    }
    while (runs.load() < 10) std::this_thread::yield();
    done.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ranWhileHeld.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    for (auto& task : tasks) rig.store->WithdrawTaskLock(task->ob);
}

}  // namespace
}  // namespace vanrix
