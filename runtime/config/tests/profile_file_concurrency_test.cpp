// Readers of the station file while downloads replace it: every read sees
// one whole text, never a mixture or a freed one.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "runtime/config/profile_file.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

// Four reader threads look up Name while the main thread switches the stored text between a and b
// a thousand times; any result other than one of the two whole values is counted as strange.
TEST(ProfileFileSwapTest, FourReadersWhileTheTextSwapsThousandTimes) {
    TempDir dir;
    ProfileFile profile(dir.path());
    const std::string a = "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=" + std::string(200, 'A') + "\r\n";
    const std::string b = "[Station]\r\nName=B\r\n[Lokal]\r\nAnzahlTcp=0\r\n";
    ASSERT_EQ(profile.Write(a), 0);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> strange{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load(std::memory_order_acquire)) {
                char name[kStationNameSize];
                const int32_t r = profile.GetValue("[Station]", "Name", "-", name, sizeof name);
                const std::string got(name);
                // The result is the value length plus one: the 200 'A's give 201 and "B" gives 2,
                // so any other pair means a reader saw a mixed or freed text.
                if (!((r == 201 && got == std::string(200, 'A')) || (r == 2 && got == "B"))) ++strange;
                ++reads;
            }
        });
    }
    // The loop runs i from 0 to 999, and the last write, i = 999, is odd and stores a, which the
    // final check expects.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(profile.Write(i % 2 ? a : b), 0);
    done.store(true, std::memory_order_release);
    for (auto& t : readers) t.join();
    EXPECT_EQ(strange.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(*profile.Text(), a);
}

}  // namespace
}  // namespace vanrix::testing
