#include "runtime/image/timer_interface.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

namespace vanrix {
namespace {

// The writers' marks, one cache line each so that one context's mark does
// not slow another's; a bit of `taken` per slot in use.
constexpr uint32_t kWriterSlots = 64;
struct alignas(64) WriterSlot {
    std::atomic<uint32_t> mark{0};
};
constinit std::array<WriterSlot, kWriterSlots> slots;
constinit std::atomic<uint64_t> taken{0};

// Every wait here is a few stores long: spin briefly, then yield, so a
// holder or writer the scheduler preempted gets the processor back.
template <typename Busy>
void SpinWhile(Busy busy) {
    for (int spins = 0; busy(); ++spins) {
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

long Membarrier(int command) { return syscall(__NR_membarrier, command, 0, 0); }

// Registered once for the process; false where the kernel (or a sandbox)
// refuses it, and then no writer gets a slot.
bool BarrierAvailable() {
    static const bool available = Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    return available;
}

}  // namespace

constinit TimerLock TimerInterface::lock_;

TimerWriter::TimerWriter() {
    if (!BarrierAvailable()) return;
    uint64_t used = taken.load(std::memory_order_relaxed);
    while (used != ~uint64_t{0}) {
        const int free = __builtin_ctzll(~used);
        if (taken.compare_exchange_weak(used, used | (uint64_t{1} << free), std::memory_order_seq_cst)) {
            slot_ = &slots[static_cast<size_t>(free)].mark;
            return;
        }
    }
    // All slots taken: this writer takes the lock for every change.
}

TimerWriter::~TimerWriter() {
    if (slot_ == nullptr) return;
    const auto index = static_cast<uint64_t>(reinterpret_cast<WriterSlot*>(slot_) - slots.data());
    taken.fetch_and(~(uint64_t{1} << index), std::memory_order_acq_rel);
}

void TimerLock::KeepWritersOut() {
    // Sequentially consistent with a writer's registration: a writer that
    // takes a slot after this look sees `out_` without the barrier.
    out_.store(1, std::memory_order_seq_cst);
    uint64_t used = taken.load(std::memory_order_seq_cst);
    if (used == 0) return;
    // After it, every writer's mark set before it is visible here, and every
    // writer's look after it sees `out_`.
    Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
    used = taken.load(std::memory_order_acquire);
    for (; used != 0; used &= used - 1) {
        const std::atomic<uint32_t>& mark = slots[static_cast<size_t>(__builtin_ctzll(used))].mark;
        SpinWhile([&] { return mark.load(std::memory_order_acquire) != 0; });
    }
}

int64_t TimerLock::NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TimerLock::unlock(int64_t now) {
    const bool backToBack = now - lastReleaseNs_.load(std::memory_order_relaxed) < kBackToBackNs;
    lastReleaseNs_.store(now, std::memory_order_relaxed);
    if (backToBack) {
        UnlockKeepingWritersOut();
    } else {
        UnlockLettingWritersIn();
    }
}

bool TimerLock::QuietSpellOver(TimerWriter& writer) {
    const int64_t now = NowNs();
    // The first look of a row of changes with no other hold.
    if (writer.quietChanges_ < kChangesPerLook) {
        writer.quietFromNs_ = now;
        return false;
    }
    return now - writer.quietFromNs_ >= kBackToBackNs;
}

void TimerLock::WaitUntilFree() const {
    SpinWhile([&] { return held_.load(std::memory_order_relaxed); });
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
