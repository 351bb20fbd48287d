#include "runtime/image/timer_interface.h"

#include <thread>

namespace vanrix {

constinit TimerLock TimerInterface::lock_;

void TimerLock::WaitUntilFree() const {
    for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

bool TimerInterface::Store(uint32_t timer, uint16_t word, uint32_t counter) const {
    if (!Valid(timer)) return false;
    std::lock_guard<TimerLock> lock(Lock());
    StoreLocked(timer, word, counter);
    return true;
}

void TimerInterface::ClearAll() const {
    if (!image_.IsBound()) return;
    std::lock_guard<TimerLock> lock(Lock());
    for (uint32_t i = 0; i < layout::kTimerCount; ++i) StoreLocked(i, 0, 0);
}

static_assert(layout::kTimerWords.offset % 8 == 0 && layout::kTimerRunDown.offset % 8 == 0,
              "timer words and counters are naturally aligned");

}  // namespace vanrix
