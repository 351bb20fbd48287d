// The onboard module's buffers under IoLock: a program's word transfers and
// the output refresh on other threads never leave a torn word, and a
// reader holding the lock sees whole words only.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/fieldio/field_peripherals.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/tasks/image_user.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

TEST(OnboardConcurrency, NoTornWordWhileRefreshesRun) {
    testing::ImageBuffer buffer;
    Semaphore ioLock(1, 1);
    OnboardModuleSetup setup;
    setup.ioLock = &ioLock;
    setup.imageBase = buffer.base();
    OnboardModule module(std::move(setup));
    module.ResetEnableMaps();
    FieldPeripherals peripherals({&module});
    ImageUserOptions options;
    options.onboard = &module;
    options.ioLock = &ioLock;
    ImageUser io(buffer.image(), options);
    const std::span<uint8_t> outputs = buffer.image().Bytes(layout::kOutputs);
    outputs[2] = 0xAA;
    outputs[3] = 0xAA;

    constexpr int kRounds = 20000;
    std::atomic<bool> done{false};
    std::thread transfers([&] {
        for (int i = 0; i < kRounds; ++i) peripherals.Write(2, 2, (i & 1) != 0 ? 0x5555 : 0x3333);
    });
    std::thread refreshes([&] {
        while (!done.load(std::memory_order_acquire)) io.TransferOutputs();
    });
    int torn = 0;
    for (int i = 0; i < kRounds; ++i) {
        SemaphoreGuard lock(ioLock);
        const std::span<uint8_t> out = module.OutputBuffer(0);
        torn += out[2] != out[3];
    }
    transfers.join();
    done.store(true, std::memory_order_release);
    refreshes.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace vanrix
