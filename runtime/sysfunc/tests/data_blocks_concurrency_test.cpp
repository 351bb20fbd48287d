// Two tasks creating DBs in one range at the same time: every call gets a
// number of its own, none is created twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "runtime/sysfunc/tests/sfc_rig.h"

namespace vanrix::testing {
namespace {

// Memory-area code for M in the SfcRig::P pointers below.
constexpr uint8_t kM = 0x83;
constexpr int kCallsEach = 50;

// CREAT_DB(MW 0, MW 2, MW 4) -> RET_VAL MW at, DB_NUMBER MW at + 2.
Mc7Encoder CreatingOb(uint16_t at) {
    Mc7Encoder ob;
    ob.CALL_SFC(22, Mc7Encoder::ParamList()
                        .Pointer(SfcRig::P(kM, 0))
                        .Pointer(SfcRig::P(kM, 2))
                        .Pointer(SfcRig::P(kM, 4))
                        .Pointer(SfcRig::P(kM, at))
                        .Pointer(SfcRig::P(kM, at + 2)))
        .BE();
    return ob;
}

TEST(CreateDbConcurrency, TwoTasksNeverGetTheSameNumber) {
    SfcRig r;
    // Range 1 to 8191 with COUNT 2: the 100 calls from both tasks must take exactly the numbers 1
    // to 100 between them.
    store_be16(&r.M()[0], 1);
    store_be16(&r.M()[2], 8191);
    store_be16(&r.M()[4], 2);
    const EntryRef ob1 = r.h.InstallCode(BLOCK_OB, 1, CreatingOb(10));
    const EntryRef ob35 = r.h.InstallCode(BLOCK_OB, 35, CreatingOb(20));
    TestCpuOwner owner35(35);
    // The second context is built from the rig's own setup, so both tasks create DBs in one store
    // and compete for one range.
    CpuContext second(owner35, r.h.Setup());
    ASSERT_EQ(second.Initialize(), 0);

    auto run = [&r](CpuContext& cpu, EntryRef ob, uint16_t at, std::vector<uint32_t>& got) {
        for (int i = 0; i < kCallsEach; ++i) {
            cpu.ResetRegisters();
            cpu.ExecuteOb(ob);
            // RET_VAL goes in the high 16 bits and DB_NUMBER in the low 16; each task reads its
            // own MW pair (10 or 20), so neither reads the other's result.
            got.push_back(uint32_t{r.MW(at)} << 16 | r.MW(at + 2));
        }
    };
    std::vector<uint32_t> first, other;
    // The OB 35 task runs on a new thread while OB 1 runs here, so their CREAT_DB calls
    // interleave.
    std::thread t([&] { run(second, ob35, 20, other); });
    run(r.h.cpu, ob1, 10, first);
    t.join();

    std::vector<uint32_t> numbers;
    for (const std::vector<uint32_t>* got : {&first, &other}) {
        for (const uint32_t v : *got) {
            EXPECT_EQ(v >> 16, 0u) << "RET_VAL";
            numbers.push_back(v & 0xFFFF);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    // With no number given twice and none skipped, the sorted numbers equal 1 to 2 * kCallsEach.
    std::vector<uint32_t> expected(2 * kCallsEach);
    for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
    EXPECT_EQ(numbers, expected);
    for (const uint32_t n : expected) EXPECT_EQ(r.Db(static_cast<uint16_t>(n)).size(), 2u) << n;
}

}  // namespace
}  // namespace vanrix::testing
