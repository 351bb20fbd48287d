#include "runtime/image/timer_interface.h"

#include <endian.h>

namespace vanrix {

std::mutex& TimerInterface::Lock() {
    static std::mutex lock;
    return lock;
}

// The regions start 8-byte aligned in an 8-byte aligned image, so each word
// and counter is naturally aligned for its atomic access.
uint16_t* TimerInterface::WordAt(uint32_t timer) const {
    return reinterpret_cast<uint16_t*>(image_.Base() + layout::kTimerWords.offset + 2 * timer);
}

uint32_t* TimerInterface::CounterAt(uint32_t timer) const {
    return reinterpret_cast<uint32_t*>(image_.Base() + layout::kTimerRunDown.offset + 4 * timer);
}

uint16_t TimerInterface::LoadWord(uint32_t timer) const {
    if (!Valid(timer)) return 0;
    return be16toh(__atomic_load_n(WordAt(timer), __ATOMIC_RELAXED));
}

uint32_t TimerInterface::LoadCounter(uint32_t timer) const {
    if (!Valid(timer)) return 0;
    return le32toh(__atomic_load_n(CounterAt(timer), __ATOMIC_RELAXED));
}

void TimerInterface::StoreLocked(uint32_t timer, uint16_t word, uint32_t counter) const {
    __atomic_store_n(CounterAt(timer), htole32(counter), __ATOMIC_RELAXED);
    __atomic_store_n(WordAt(timer), htobe16(word), __ATOMIC_RELAXED);
}

bool TimerInterface::Store(uint32_t timer, uint16_t word, uint32_t counter) const {
    if (!Valid(timer)) return false;
    std::lock_guard<std::mutex> lock(Lock());
    StoreLocked(timer, word, counter);
    return true;
}

void TimerInterface::ClearAll() const {
    if (!image_.IsBound()) return;
    std::lock_guard<std::mutex> lock(Lock());
    for (uint32_t i = 0; i < layout::kTimerCount; ++i) StoreLocked(i, 0, 0);
}

static_assert(layout::kTimerWords.offset % 8 == 0 && layout::kTimerRunDown.offset % 8 == 0,
              "timer words and counters are naturally aligned");

}  // namespace vanrix
