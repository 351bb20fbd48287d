// Calls allocate nothing: frames come from the context's block stack and
// local data from its own 16 KB. This program replaces the global
// operator new to count the allocations made while OB 1 runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "testing/cpu/rigs.h"

namespace {

// Counting is off except around the measured run, so allocations made by gtest, the rig setup and
// the warm-up run are not counted.
std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};

// Counts each request made while counting is on. A zero size becomes 1, because malloc(0) may
// return null and the operators below would throw on that. Over-aligned requests round the size up
// to a multiple of the alignment for aligned_alloc; for example, 40 bytes at 64 alignment become
// 64.
void* Allocate(std::size_t size, std::size_t alignment = 0) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

}  // namespace

// A null result becomes std::bad_alloc, as throwing operator new requires. The nothrow forms pass
// the null through instead.
void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = Allocate(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
// Every delete form calls free, which releases blocks from both malloc and aligned_alloc, so the
// size and alignment arguments are ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace vanrix {
namespace {

using testing::FlowRig;
using testing::Mc7Encoder;

// An SFC that only counts.
class CountingSfc {
public:
    // Run is const but still counts through the mutable counter, so the test can register a const
    // probe and read the count afterwards.
    int32_t Run(SfcCall&) const {
        calls.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    mutable std::atomic<uint32_t> calls{0};
};

// Puts 10000 into accumulator 1 before the label, and LOOP counts that down as the number of
// passes.
int32_t LoopCountSfc(SfcCall& call) {
    call.Cpu().accu1 = 10000;
    return 0;
}

// Each pass calls FC 1, which calls SFC 2, then calls SFC 2 directly. Over 10000 passes that makes
// 20000 probe calls.
TEST(CallAllocation, TenThousandCallsAndReturnsAllocateNothing) {
    FlowRig r;
    const CountingSfc probe;
    r.Sfc(1, LoopCountSfc);
    r.Sfc(2, probe);
    r.Db(10, {0, 0});
    r.Code(BLOCK_FC, 1, Mc7Encoder().OPN_DB(10).UC_SFC(2).BE(), 40);
    Mc7Encoder ob;
    const auto top = ob.NewLabel();
    ob.UC_SFC(1).Bind(top).UC_FC(1).UC_SFC(2).LOOP(top).BE();
    r.Code(BLOCK_OB, 1, ob, 20);
    // The first run is uncounted so any one-time setup allocations fall outside the measured run.
    r.h.RunOb(1);  // warm
    probe.calls = 0;

    gAllocations = 0;
    gCounting = true;
    r.h.RunOb(1);
    gCounting = false;
    EXPECT_EQ(probe.calls.load(), 20000u);
    EXPECT_EQ(gAllocations.load(), 0u);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

// Kept where the compiler cannot see it die: clang drops a new whose
// pointer is deleted unused, even with operator new replaced.
int* volatile gKept = nullptr;

// Proves the replaced operator new is really in use, so the zero in the other test means no
// allocations rather than a counter that never fired.
TEST(CallAllocation, TheCounterSeesAnAllocation) {
    gAllocations = 0;
    gCounting = true;
    gKept = new int(5);
    gCounting = false;
    delete gKept;
    gKept = nullptr;
    EXPECT_EQ(gAllocations.load(), 1u);
}

}  // namespace
}  // namespace vanrix
