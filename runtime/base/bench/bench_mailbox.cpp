// Mailbox speed: request and answer between two threads, and many senders
// feeding one receiver.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/base/mailbox.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;

// One round trip: a value to the echo thread and back. Reports round trips
// per second and the 50th and 99th percentile of one round trip.
void BM_MailboxPingPong(benchmark::State& state) {
    Mailbox requests;
    Mailbox answers;
    std::thread echo([&] {
        int32_t value = 0;
        while (requests.ReceiveLong(value, kInfinite) == kMailOk && value != MSG_STOP) answers.Send(value);
    });
    std::vector<double> roundTripNs;
    roundTripNs.reserve(1 << 20);
    int32_t value = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        requests.Send(1);
        answers.ReceiveLong(value, kInfinite);
        const auto end = Clock::now();
        if (roundTripNs.size() < roundTripNs.capacity())
            roundTripNs.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    requests.SendUrgent(MSG_STOP);
    echo.join();
    state.counters["round_trips"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (!roundTripNs.empty()) {
        std::sort(roundTripNs.begin(), roundTripNs.end());
        state.counters["p50_ns"] = roundTripNs[roundTripNs.size() / 2];
        state.counters["p99_ns"] = roundTripNs[roundTripNs.size() * 99 / 100];
    }
}
BENCHMARK(BM_MailboxPingPong)->UseRealTime();

// Eight threads send a batch each; one receiver takes them all.
void BM_MailboxEightSendersOneReceiver(benchmark::State& state) {
    constexpr int kSenders = 8;
    const int perSender = static_cast<int>(state.range(0));
    Mailbox box;
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&] {
                for (int i = 1; i <= perSender; ++i) box.Send(i);
            });
        int32_t value = 0;
        for (int n = 0; n < kSenders * perSender; ++n) box.ReceiveLong(value, kInfinite);
        for (auto& t : senders) t.join();
    }
    state.SetItemsProcessed(state.iterations() * kSenders * perSender);
}
BENCHMARK(BM_MailboxEightSendersOneReceiver)->Arg(4096)->UseRealTime();

}  // namespace
}  // namespace vanrix
