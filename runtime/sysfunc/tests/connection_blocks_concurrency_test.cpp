// A USEND whose job stays pending holds the job-status lock only for the
// length of a call: a connection's WriteJobStatus on another thread keeps
// going while OB 1 calls USEND again and again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/byte_order.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/tests/job_rig.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {
namespace {

using testing::Any;
using testing::Bytes;
using testing::JobRig;
using testing::Ptr;

TEST(ConnectionBlocksConcurrency, WriteJobStatusProceedsWhileUsendIsPending) {
    JobRig j;
    j.Register(1, 13);
    j.states.SetState(1, 8);
    Bytes instance(54);
    instance[0] = 1;
    store_be16(&instance[2], 1);
    const Bytes sd1 = Any(kTypeByte, 4, 0, Ptr(kAreaM, 10));
    std::copy(sd1.begin(), sd1.end(), instance.begin() + 12);
    for (size_t at : {22, 32, 42}) instance[at] = 0x10;
    j.rig.r.Db(40, instance);
    ASSERT_TRUE(j.CallSfb(8, 40));
    ASSERT_EQ(j.states.State(1), 2) << "posted, and pending from now on";

    ImageUserOptions o;
    o.dataLock = &j.rig.r.h.dataLock;
    o.statusLock = &j.statusLock;
    o.states = &j.states;
    ImageUser user(j.rig.r.h.image, o);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread connection([&] {
        JobRecord record;
        record.id = 2;
        record.statusKind = kStatusWordBitMemory;
        record.statusAddress = 200;
        while (!stop.load()) {
            user.WriteJobStatus(record, static_cast<uint32_t>(written.load() & 0xFF), kJobMarkWritten);
            written.fetch_add(1);
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int calls = 0;
    // Both sides go on until each has made its 200: the writer may be
    // through its 200 before this thread makes its first call.
    while ((written.load() < 200 || calls < 200) && std::chrono::steady_clock::now() < end) {
        EXPECT_TRUE(j.CallSfb(8, 40));
        ++calls;
    }
    stop = true;
    connection.join();
    EXPECT_GE(written.load(), 200);
    EXPECT_GE(calls, 200);
    EXPECT_EQ(load_be16(j.rig.DbBytes(40, 10, 2).data()), 11) << "USEND still finds its job pending";
    EXPECT_EQ(j.rig.M(201, 1)[0] & 0xF0, kJobMarkWritten);
}

}  // namespace
}  // namespace vanrix
