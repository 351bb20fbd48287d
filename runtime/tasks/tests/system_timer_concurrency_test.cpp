// The system timer's thread against OBs that write the clock-memory byte,
// restart timers and read them: nothing is lost and no value is torn.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "runtime/base/mailbox.h"
#include "runtime/image/timer_interface.h"
#include "runtime/tasks/system_timer.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::ImageBuffer;

constexpr uint32_t kClockByte = 100;
constexpr uint32_t kReferenceTimer = 0;
constexpr uint32_t kReferenceCounter = 1'000'000'000;

TEST(SystemTimerConcurrency, ObsRaceTheTimer) {
    ImageBuffer buffer;
    const MemoryImage image = buffer.image();
    // Every sleep ends exactly at its deadline: the grid is the tick count.
    ManualTickSource ticks(5000, ManualTickSource::Mode::kAutoAdvance);
    CycleWatchdog watchdog(ticks);
    SystemTimer timer({image, ticks, watchdog, [] { return int32_t{kClockByte}; }, {}, {}, {}, {}});
    const TimerInterface timers(image);
    // Base 3 and a counter no run reaches: it counts the grid, untouched by
    // the OBs.
    timers.Store(kReferenceTimer, 0xB000, kReferenceCounter);
    const uint32_t start = ticks.NowMs();

    std::thread loop([&] { timer.TickLoop(); });

    // An OB flipping bits of the clock-memory byte, as bit instructions do,
    // until the timer made 100 passes meanwhile: a loaded machine may start
    // the timer's thread late.
    uint8_t obFlips = 0;
    std::thread ob([&] {
        std::mt19937 rng(1);
        uint8_t* m = image.Area(ImageArea::BitMemory, kClockByte, 1).data();
        for (int i = 0; i < 200000 || ticks.NowMs() - start < 100 * SystemTimer::kPeriodMs; ++i) {
            const auto bit = static_cast<uint8_t>(1u << (rng() % 8));
            __atomic_fetch_xor(m, bit, __ATOMIC_RELAXED);
            obFlips ^= bit;
        }
    });
    // Timer instructions restarting timers 1 to 100 with consistent pairs.
    std::atomic<bool> stopRestarts{false};
    std::thread restarter([&] {
        std::mt19937 rng(2);
        while (!stopRestarts.load()) {
            const uint32_t t = 1 + rng() % 100;
            const uint32_t value = 1 + rng() % 1000;
            if (rng() % 2 == 0) {
                timers.Store(t, static_cast<uint16_t>(0x9000 | value), value * 100);
            } else {
                timers.Modify(t, [value](uint16_t& word, uint32_t& counter) {
                    word = static_cast<uint16_t>(0x9000 | value);
                    counter = value * 100;
                });
            }
        }
    });
    // Readers: a running timer keeps base 1 and a value its counter allows; a
    // stopped one is 0x1000 with counter 0.
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stopRestarts.load()) {
            for (uint32_t t = 1; t <= 100; ++t) {
                const uint16_t w = timers.LoadWord(t);
                const uint32_t c = timers.LoadCounter(t);
                const bool running = (w & TimerInterface::kRunning) != 0;
                if (w != 0 && (w & 0x7C00) != 0x1000) ++torn;
                if (w != 0 && !running && w != 0x1000) ++torn;
                if (running && (w & TimerInterface::kValueMask) > 1000) ++torn;
                if (c > 100000) ++torn;
            }
        }
    });

    ob.join();
    stopRestarts.store(true);
    restarter.join();
    reader.join();
    timer.RequestStop();
    loop.join();

    EXPECT_EQ(torn.load(), 0);
    const uint32_t grid = ticks.NowMs() - start;
    ASSERT_GE(grid, 100 * SystemTimer::kPeriodMs);
    // The reference timer counted every pass of the grid.
    EXPECT_EQ(kReferenceCounter - timers.LoadCounter(kReferenceTimer), grid);

    // The clock-memory byte holds the timer's toggles and every OB flip.
    ImageBuffer alone;
    ManualTickSource quiet;
    CycleWatchdog idle(quiet);
    SystemTimer reference({alone.image(), quiet, idle, [] { return int32_t{kClockByte}; }, {}, {}, {}, {}});
    for (uint32_t ms = 0; ms < grid; ms += SystemTimer::kPeriodMs) reference.UpdateClockMemory(SystemTimer::kPeriodMs);
    const uint8_t expected = alone.image().Area(ImageArea::BitMemory, kClockByte, 1)[0] ^ obFlips;
    EXPECT_EQ(image.Area(ImageArea::BitMemory, kClockByte, 1)[0], expected);
}

TEST(SystemTimerConcurrency, RestartsClearWhileTheTimerCounts) {
    ImageBuffer buffer;
    const MemoryImage image = buffer.image();
    ManualTickSource ticks(0, ManualTickSource::Mode::kAutoAdvance);
    CycleWatchdog watchdog(ticks);
    SystemTimer timer({image, ticks, watchdog, [] { return -1; }, {}, {}, {}, {}});
    const TimerInterface timers(image);
    std::thread loop([&] { timer.TickLoop(); });
    for (int round = 0; round < 200; ++round) {
        for (uint32_t t = 0; t < layout::kTimerCount; t += 64) timers.Store(t, 0x8000 | 5, 50);
        timers.ClearAll();
        // After a clear nothing runs and nothing is left to count.
        for (uint32_t t = 0; t < layout::kTimerCount; t += 64) {
            ASSERT_EQ(timers.LoadWord(t), 0);
            ASSERT_EQ(timers.LoadCounter(t), 0u);
        }
    }
    timer.RequestStop();
    loop.join();
}

}  // namespace
}  // namespace vanrix
