// Four writers (each its own DiagWriter, as each context and server engine
// has one) and one reader on the one diagnostic buffer: no entry is ever
// torn, and each writer's entries stay in its order, newest first.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/image/diag_writer.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::ImageBuffer;

constexpr int kWriters = 4;
constexpr uint16_t kEntriesEach = 3000;

// Writer w's entry number s: id 0x1000 + w, DatID s, info 1 the complement
// of s, info 2 both halves s, so a torn entry shows.
std::string CheckSnapshot(const std::vector<uint8_t>& entries, uint32_t count) {
    std::array<int, kWriters> last{};
    last.fill(0x10000);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + i * 20;
        const uint16_t id = load_be16(e);
        const uint16_t seq = load_be16(e + 4);
        if (id < 0x1000 || id >= 0x1000 + kWriters) return "entry " + std::to_string(i) + ": id";
        const int w = id - 0x1000;
        if (e[2] != w || e[3] != static_cast<uint8_t>(seq) || load_be16(e + 6) != static_cast<uint16_t>(~seq) ||
            load_be16(e + 8) != seq || load_be16(e + 10) != seq)
            return "entry " + std::to_string(i) + ": torn";
        if (seq >= last[static_cast<size_t>(w)]) return "entry " + std::to_string(i) + ": order";
        last[static_cast<size_t>(w)] = seq;
    }
    return {};
}

TEST(DiagWriterConcurrency, FourWritersOneReader) {
    ImageBuffer buffer;
    ManualWallClock wall(CivilTime{2026, 12, 13, 10, 20, 30, 456, 0});
    WallClockPlcTime time(wall);
    std::atomic<int> writing{kWriters};
    std::string readerFailure;
    int snapshots = 0;

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            DiagWriter writer(buffer.image(), time);
            for (uint16_t s = 0; s < kEntriesEach; ++s)
                writer.AddEntry(static_cast<uint16_t>(0x1000 + w), static_cast<uint8_t>(w), static_cast<uint8_t>(s),
                                s, static_cast<uint16_t>(~s), s, s);
            writing.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        DiagWriter reader(buffer.image(), time);
        std::vector<uint8_t> out(120 * 20);
        // At least one snapshot, however quickly the writers finish.
        do {
            const uint32_t n = reader.ReadEntries(out, 0, 120);
            readerFailure = reader.GetCount() < n ? "count went back" : CheckSnapshot(out, n);
            ++snapshots;
        } while (writing.load() > 0 && readerFailure.empty());
    });
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(readerFailure, "");
    EXPECT_GT(snapshots, 0);
    DiagWriter reader(buffer.image(), time);
    EXPECT_EQ(reader.GetCount(), 120u);
    std::vector<uint8_t> out(120 * 20);
    ASSERT_EQ(reader.ReadEntries(out, 0, 120), 120u);
    EXPECT_EQ(CheckSnapshot(out, 120), "");
    // The newest entry is some writer's last.
    EXPECT_EQ(load_be16(out.data() + 4), kEntriesEach - 1);
}

}  // namespace
}  // namespace vanrix
