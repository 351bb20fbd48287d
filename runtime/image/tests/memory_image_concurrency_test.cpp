/*
 * Stress-tests MemoryImage's shared words under concurrent access. Eight threads set and clear
 * flag bits. A directory entry is swapped between two blocks while two threads resolve it. The
 * state word is rewritten while another thread reads it. Each test counts bad observations in an
 * atomic and expects none.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "runtime/image/memory_image.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::ImageBuffer;

// Runs `body(i)` on `count` threads released together.
template <typename Body>
void RunTogether(int count, Body body) {
    // The latch releases the threads only once each has arrived, so the bodies overlap instead of
    // running one after another as threads start.
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            body(i);
        });
    for (std::thread& t : threads) t.join();
}

TEST(MemoryImageConcurrency, FlagBitChangesOfOtherThreadsAreNeverLost) {
    // Five bits share the word's first byte and three its second, so a
    // read-modify-write of a whole byte would drop a neighbour's change.
    const uint32_t bits[] = {0x01, 0x02, 0x08, 0x10, 0x20, 0x100, 0x200, 0x400};
    constexpr int kRounds = 20000;
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    std::atomic<int> lost{0};
    // Each thread owns one bit and sets it once more after its rounds, so the word must end as the
    // OR of all eight: 0x3B | 0x700 = 0x73B.
    RunTogether(8, [&](int i) {
        const uint32_t bit = bits[i];
        for (int round = 0; round < kRounds; ++round) {
            image.SetFlags(bit);
            if (!image.AnyFlag(bit)) ++lost;
            image.ClearFlags(bit);
            if (image.AnyFlag(bit)) ++lost;
        }
        image.SetFlags(bit);
    });
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(image.Flags(), 0x73Bu);
}

TEST(MemoryImageConcurrency, EntriesAreNeverSeenTorn) {
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    const uint32_t places[] = {0x420000, 0x10};
    // Both places get a header with total 72 and body length 2, so whichever block the entry names
    // resolves to 72 bytes.
    for (uint32_t h : places) {
        store_be32(image.Bytes(h + 8, 4).data(), 72);
        store_be16(image.Bytes(h + 34, 2).data(), 2);
    }
    const EntryRef db3 = MemoryImage::Directory(BLOCK_DB, 3);
    ASSERT_TRUE(image.StoreEntry(db3, places[0]));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    RunTogether(3, [&](int i) {
        if (i == 0) {
            for (int round = 0; round < 20000; ++round) image.StoreEntry(db3, places[round % 2]);
            done = true;
            return;
        }
        while (!done) {
            const EntryWords w = image.LoadEntry(db3);
            // The body word must always be the header word plus the 36-byte header; a header from
            // one store paired with the body from the other would fail this.
            if (w.body != w.header + 36 || (w.header != places[0] && w.header != places[1])) ++bad;
            const std::optional<ConstBlockView> view = image.Block(db3);
            if (!view || view->bytes.size() != 72) ++bad;
        }
    });
    EXPECT_EQ(bad.load(), 0);
}

TEST(MemoryImageConcurrency, StateWordIsReadWhileAnotherThreadStoresIt) {
    ImageBuffer buffer;
    const MemoryImage& image = buffer.image();
    image.StoreStateWord(4);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    RunTogether(2, [&](int i) {
        if (i == 0) {
            const uint32_t states[] = {4, 6, 7, 8};
            for (int round = 0; round < 20000; ++round) image.StoreStateWord(states[round % 4]);
            done = true;
            return;
        }
        while (!done) {
            const uint32_t s = image.LoadStateWord();
            if (s != 4 && s != 6 && s != 7 && s != 8) ++bad;
        }
    });
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace vanrix
