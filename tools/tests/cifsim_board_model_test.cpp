// The simulator's watchdog report: the host counts as copying while its
// copies come within the idle window, so a runtime that copies every 10 ms
// with a late timer step now and then reads as one steady "running".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/cifsim/board_model.h"

namespace cifsim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Copy times every `periodMs` from `fromMs` up to `toMs`, in ms.
std::vector<int> Every(int periodMs, int fromMs, int toMs) {
    std::vector<int> times;
    for (int t = fromMs; t <= toMs; t += periodMs) times.push_back(t);
    return times;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CifsimBoardModel, WatchdogReportChangesOnlyAfterTheIdleWindow) {
    struct Row {
        const char* what;
        std::vector<int> copyMs;  // when the host copies the board's watchdog
        int endMs;
        std::vector<std::pair<int, bool>> changes;  // (ms, copying) as the board steps see them
    };
    const Row rows[] = {
        {"a steady RUN", Every(10, 0, 990), 1200, {{0, true}, {1090, false}}},
        {"late steps of 15 and 95 ms", Join(Join(Every(10, 0, 300), {315, 410}), Every(10, 420, 600)), 800,
         {{0, true}, {700, false}}},
        {"a pause of 150 ms", Join(Every(10, 0, 300), Every(10, 450, 600)), 800,
         {{0, true}, {400, false}, {450, true}, {700, false}}},
        {"no host", {}, 500, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> dpm(2048);
        BoardModel model(dpm);
        model.Format(1);
        const std::span<uint8_t> control = model.Control();
        const std::chrono::steady_clock::time_point start{};
        std::vector<std::pair<int, bool>> changes;
        bool copying = false;
        size_t next = 0;
        // The board steps every 200 us, as cifsim does by default.
        for (int us = 0; us <= row.endMs * 1000; us += 200) {
            if (next < row.copyMs.size() && row.copyMs[next] * 1000 <= us) {
                control[kHostWatchdog] = control[kDeviceWatchdog];
                ++next;
            }
            model.Step(start + microseconds(us));
            if (model.Read().hostCopying != copying) {
                copying = !copying;
                changes.emplace_back(us / 1000, copying);
            }
        }
        EXPECT_EQ(changes, row.changes);
    }
}

}  // namespace
}  // namespace cifsim
