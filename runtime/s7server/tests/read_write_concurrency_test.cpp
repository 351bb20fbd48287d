// Timer writes through the engine while the timers run down: each write
// changes word and run-down counter under the timer lock, so the countdown
// never mixes an old counter with a new word.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/image/conversions.h"
#include "runtime/image/timer_interface.h"
#include "runtime/s7server/tests/service_rig.h"

namespace vanrix::testing {
namespace {

TEST(TimerWritesConcurrency, WordAndRunDownCounterStayTogether) {
    ServiceRig rig;
    const TimerInterface timers(rig.image());
    constexpr uint32_t kTimers = 16;
    for (uint32_t t = 0; t < kTimers; ++t) timers.Store(t, 0x8000 | 0x1000 | 999, 99900);

    std::atomic<bool> stop{false};
    // The system timer's pass, as it runs every 10 ms, here without pause.
    std::thread countdown([&] {
        while (!stop.load()) {
            for (uint32_t t = 0; t < kTimers; ++t) {
                timers.Modify(t, [](uint16_t& word, uint32_t& counter) {
                    if ((word & TimerInterface::kRunning) == 0) return;
                    counter = counter > 10 ? counter - 10 : 0;
                    const uint32_t base = (word & 0x3000) == 0x1000 ? 100 : 1000;
                    word = static_cast<uint16_t>((word & ~TimerInterface::kValueMask) | ((counter + base - 1) / base));
                });
            }
        }
    });
    for (int round = 0; round < 150; ++round) {
        // T n <- base 1 (100 ms), value 500 + round; the running bit stays.
        const uint16_t bcd = static_cast<uint16_t>(0x1000 | BinToBcdWord(500 + round % 400));
        std::vector<Bytes> items;
        Bytes data;
        for (uint32_t t = 0; t < kTimers; ++t) {
            items.push_back(Item(0x1D, 1, 0, 0x1D, t));
            const Bytes d = DataItem(0x09, 2, Be16(bcd));
            data.insert(data.end(), d.begin(), d.end());
        }
        const Bytes answer = rig.Ask(WriteJob(1, items, data));
        ASSERT_EQ(answer.size(), 14u + kTimers);
        for (uint32_t t = 0; t < kTimers; ++t) ASSERT_EQ(answer[14 + t], 0xFF);
    }
    stop = true;
    countdown.join();
    for (uint32_t t = 0; t < kTimers; ++t) {
        const uint16_t word = timers.LoadWord(t);
        const uint32_t counter = timers.LoadCounter(t);
        EXPECT_EQ(word & 0xF000, 0x9000) << t;
        EXPECT_EQ(word & 0x3FFu, (counter + 99) / 100) << t;
    }
}

}  // namespace
}  // namespace vanrix::testing
