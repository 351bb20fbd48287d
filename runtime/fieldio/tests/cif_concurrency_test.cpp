// Threads sharing one board: the handshake is passed once per exchange,
// and the host flag bits other threads toggle under the board lock survive.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/fieldio/cif_boards.h"
#include "testing/heap_cif_driver.h"
#include "tools/cifsim/board_model.h"

namespace vanrix {
namespace {

using namespace cif;

TEST(CifHandshakeConcurrency, TwoThreadsNeverPassOneHandshakeTwiceAndMessageBitsSurvive) {
    std::vector<uint8_t> dpm(2048, 0);
    cifsim::BoardModel model(dpm);
    model.Format(1);
    auto config = std::make_shared<StationConfig>();
    config->cif[0].present = 1;
    config->cif[0].I = {0, 64};
    config->cif[0].O = {0, 64};
    CifBoardsSetup setup;
    setup.driver = std::make_unique<testing::HeapCifDriver>(dpm);
    setup.config = [config] { return config; };
    // Generous: on a loaded machine under a sanitizer a turn may be slow.
    setup.handshakeLimitMs = 20000;
    CifBoards boards(std::move(setup));
    ASSERT_EQ(boards.BoardCount(), 1);
    boards.Start();
    // The message interface would take the toggled message bits for traffic
    // and answer them; here a thread of the test plays the message side.
    boards.Messages()->Stop();
    boards.ClampIoWindows();
    boards.EnterRunState();
    ASSERT_FALSE(boards.Suspended());

    constexpr int kExchanges = 300;
    constexpr int kToggles = 1000;  // even: the message bits end as they began
    std::atomic<int> done{0};
    {
        cifsim::ModelThread board(model, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                std::array<uint8_t, 2> word{};
                for (int k = 0; k < kExchanges; ++k) {
                    if (t == 0) {
                        word = {static_cast<uint8_t>(k), static_cast<uint8_t>(k)};
                        if (boards.ExchangeIo(0, boards.Record(0).outputArea + 8, word.data(), 2) != 0) ++done;
                    } else if (boards.ExchangeIo(0, word.data(), boards.Record(0).inputArea, 2) != 0) {
                        ++done;
                    }
                }
            });
        }
        threads.emplace_back([&] {
            uint8_t* control = boards.ControlArea(0);
            for (int k = 0; k < kToggles; ++k) {
                SemaphoreGuard hold(boards.BoardLock(0));
                std::atomic_ref<uint8_t> host(control[kHostFlags]);
                host.store(static_cast<uint8_t>(host.load() ^ (k % 2 == 0 ? kReceiveBit : kSendBit)));
            }
        });
        for (std::thread& t : threads) t.join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (model.Read().handshakes < static_cast<uint64_t>(done.load()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    EXPECT_EQ(done.load(), 2 * kExchanges);
    EXPECT_EQ(model.Read().handshakes, static_cast<uint64_t>(done.load()));
    EXPECT_EQ(std::atomic_ref<uint8_t>(boards.ControlArea(0)[kHostFlags]).load() & 0x03, 0);
}

}  // namespace
}  // namespace vanrix
