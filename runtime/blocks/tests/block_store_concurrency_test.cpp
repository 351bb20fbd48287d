// The block store under load: two stand-in contexts enrolled as OB1 and
// OB35 run "blocks" (hold their task lock, check and rewrite their data
// blocks, create and delete DBs) while a third thread installs, removes and
// compresses with the locks. Nothing may deadlock, no block may lose its
// bytes, and the store's invariants hold at every quiet point.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::BlockBuilder;
using testing::ImageBuffer;

// Each of the three worker threads stops starting new steps once this much time has passed from
// the shared deadline taken in Run.
constexpr auto kRunTime = std::chrono::seconds(5);
// The watchdog aborts the process if the whole scenario, including the teardown of the store,
// takes longer than this.
constexpr auto kDeadlockLimit = std::chrono::seconds(90);

// One stand-in context: its task lock and the DBs its blocks own.
struct StandInContext {
    int ob;
    uint32_t firstDb;
    // Starts free. The context thread holds it for each simulated block run, and the changer holds
    // both contexts' locks at quiet points.
    Semaphore taskLock{1, 1};
    // This context's own view of which DBs it created and the byte it filled each with. CheckData
    // compares the image against it.
    std::map<uint32_t, uint8_t> pattern;  // DB -> fill byte of its data
    int busyAnswers = 0;
    // Counts loop passes, so Run can prove each context got to run at least once.
    int runs = 0;
    // Stays empty while all is well. The first error text also ends that context's loop.
    std::string failure;
};

class Scenario {
public:
    // Relies on member order: buffer_ and the three semaphores are declared before store_, so they
    // exist when store_ is built over them.
    Scenario() : store_(MemoryImage(buffer_.base(), BuiltinImages()), Options()) {}

    void Run() {
        contexts_[0].ob = 1;
        contexts_[0].firstDb = 100;
        contexts_[1].ob = 35;
        contexts_[1].firstDb = 200;
        for (StandInContext& c : contexts_) ASSERT_TRUE(store_.EnrolTaskLock(c.ob, c.taskLock));

        // All three threads share one deadline, so they stop at about the same time.
        const auto end = std::chrono::steady_clock::now() + kRunTime;
        // The seeds are fixed and distinct, so each thread's choices repeat from run to run; only
        // the interleaving varies.
        std::thread ob1([&] { ContextLoop(contexts_[0], end, 11); });
        std::thread ob35([&] { ContextLoop(contexts_[1], end, 22); });
        std::thread changer([&] { ChangerLoop(end, 33); });
        ob1.join();
        ob35.join();
        changer.join();

        // These checks run after the joins, so only this thread touches the contexts now. The task
        // locks are withdrawn before the store is asked whether it still holds any.
        for (StandInContext& c : contexts_) {
            EXPECT_EQ(c.failure, "") << "OB" << c.ob;
            EXPECT_GT(c.runs, 0) << "OB" << c.ob;
            CheckData(c);
            EXPECT_EQ(c.failure, "") << "OB" << c.ob;
            store_.WithdrawTaskLock(c.ob);
        }
        EXPECT_EQ(changerFailure_, "");
        // Needs at least one compression or reorganisation among the changer's random choices,
        // which take two tenths of its steps.
        EXPECT_GT(compressions_, 0);
        EXPECT_EQ(store_.CheckInvariants(), "");
        EXPECT_FALSE(store_.Busy());
        EXPECT_FALSE(store_.HoldsTaskLocks());
    }

private:
    BlockStoreOptions Options() {
        BlockStoreOptions o;
        o.locks = {&directory_, &tick_, &data_};
        return o;  // real ticks: the 1 ms pauses really let the OBs in
    }

    // Every DB of the context still holds its pattern.
    void CheckData(StandInContext& c) {
        for (const auto& [db, fill] : c.pattern) {
            const auto b = store_.Image().Block(store_.LookupBlock(BLOCK_DB, db));
            if (!b) {
                c.failure = "DB " + std::to_string(db) + " lost";
                return;
            }
            for (uint8_t v : b->body)
                if (v != fill) {
                    c.failure = "DB " + std::to_string(db) + " changed";
                    return;
                }
        }
    }

    void ContextLoop(StandInContext& c, std::chrono::steady_clock::time_point end, unsigned seed) {
        std::mt19937 rng(seed);
        while (std::chrono::steady_clock::now() < end && c.failure.empty()) {
            // While this lock is held, a locked compression or a change that waits for this task
            // cannot move or replace blocks. So the checks and the fill below see blocks that stay
            // put.
            c.taskLock.Wait(kInfinite);  // a block of this task starts
            ++c.runs;
            CheckData(c);
            // OB1 uses DBs 100 to 107 and OB35 uses 200 to 207. The two contexts never touch each
            // other's DBs, so each pattern map is complete for its range.
            const uint32_t db = c.firstDb + rng() % 8;
            // Toggles the chosen DB: it deletes a DB it owns and creates one it does not own.
            if (c.pattern.count(db) != 0) {
                const int32_t r = store_.DeleteDb(db);
                // A busy answer leaves the pattern as it was; the same DB may be tried again on a
                // later run.
                if (r == 0) c.pattern.erase(db);
                else if (r == BlockStore::kBlockStoreBusy) ++c.busyAnswers;
                else c.failure = "DeleteDb " + std::to_string(r);
            } else {
                // The data length is 1 to 300 bytes.
                const int32_t r = store_.CreateDb(db, 1 + rng() % 300);
                if (r == 0) {
                    // The pointer stays valid for the fill because the task lock is still held.
                    const auto b = store_.Image().WritableBlock(store_.LookupBlock(BLOCK_DB, db));
                    const auto fill = static_cast<uint8_t>(rng());
                    if (!b) c.failure = "created DB not loaded";
                    else std::fill(b->body.begin(), b->body.end(), fill);
                    c.pattern[db] = fill;
                } else if (r == BlockStore::kBlockStoreBusy) {
                    ++c.busyAnswers;
                } else {
                    c.failure = "CreateDb " + std::to_string(r);
                }
            }
            c.taskLock.Release();  // block end
            // Gives the changer, which may be waiting for this task lock, a chance to take it.
            std::this_thread::yield();
        }
    }

    void ChangerLoop(std::chrono::steady_clock::time_point end, unsigned seed) {
        std::mt19937 rng(seed);
        // The changer's record of every FC that should be loaded, with its exact bytes, checked
        // after each step.
        std::map<uint32_t, std::vector<uint8_t>> installed;  // FC -> bytes
        while (std::chrono::steady_clock::now() < end && changerFailure_.empty()) {
            // The split is 0 to 4 install (half the steps), 5 to 6 remove, 7 compress, 8
            // reorganise and 9 quiet-point check.
            const unsigned what = rng() % 10;
            const uint32_t fc = 1 + rng() % 12;
            if (what < 5) {
                // The body length is always even, 0 to 398 bytes, because the store refuses code
                // of odd length.
                std::vector<uint8_t> bytes = BlockBuilder(BLOCK_FC, static_cast<uint16_t>(fc))
                                                 .Body(std::vector<uint8_t>(2 * (rng() % 200), static_cast<uint8_t>(rng())))
                                                 .Build();
                if (store_.InstallBlock(BLOCK_FC, fc, bytes) == nullptr) changerFailure_ = "install refused";
                installed[fc] = std::move(bytes);
            } else if (what < 7) {
                // Removing an FC that is not loaded also answers 0, so only a nonzero answer
                // counts as failure.
                if (store_.RemoveBlock(BLOCK_FC, fc) != 0) changerFailure_ = "remove";
                installed.erase(fc);
            } else if (what < 9) {
                // Passing true selects the locked variants, which take the task locks and pause
                // between blocks so the OBs can run.
                const int32_t r = (what == 7) ? store_.CompressMemory(true) : store_.Reorganise(true);
                if (r != 0) changerFailure_ = "compression " + std::to_string(r);
                ++compressions_;
            } else {
                // A quiet point: no OB runs while this thread holds both task locks.
                for (StandInContext& c : contexts_) c.taskLock.Wait(kInfinite);
                const std::string broken = store_.CheckInvariants();
                if (!broken.empty()) changerFailure_ = broken;
                for (StandInContext& c : contexts_) c.taskLock.Release();
            }
            // Runs after every step, so a compression that moved an FC must have kept its bytes
            // exactly.
            for (const auto& [n, bytes] : installed) {
                const auto b = store_.Image().Block(store_.LookupBlock(BLOCK_FC, n));
                if (!b || !std::equal(b->bytes.begin(), b->bytes.end(), bytes.begin(), bytes.end()))
                    changerFailure_ = "FC " + std::to_string(n) + " changed";
            }
        }
    }

    ImageBuffer buffer_;
    Semaphore directory_{1, 1}, tick_{1, 1}, data_{1, 1};
    BlockStore store_;
    // Each context's fields are written only by its own thread until the joins. The changer
    // touches only taskLock.
    StandInContext contexts_[2];
    std::string changerFailure_;
    int compressions_ = 0;
};

TEST(BlockStoreConcurrency, ContextsKeepRunningWhileTheStoreChanges) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    // Aborts rather than fails, because threads stuck in a deadlock could never be joined.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers spurious wakeups and a notify sent before the wait starts. A false
        // result means the time ran out with finished still false.
        if (!cv.wait_for(lock, kDeadlockLimit, [&] { return finished; })) {
            std::fprintf(stderr, "block store scenario still running after %lld s: deadlock\n",
                         static_cast<long long>(kDeadlockLimit.count()));
            std::abort();
        }
    });
    {
        // The inner scope puts the Scenario's destruction under the watchdog as well.
        Scenario scenario;
        scenario.Run();
    }
    {
        // Setting the flag under the mutex means the watchdog cannot check it between its test and
        // its wait and so miss the notify.
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
}

}  // namespace
}  // namespace vanrix
