// Two threads parse while readers take snapshots: every snapshot is one
// whole parse result, never a record half reset to the defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/config/sysparam.h"
#include "testing/image_fixture.h"

namespace vanrix {
namespace {

// Retentivity word 1 is used throughout. An empty sdb0 means no SDB 0 is loaded.
ParameterBlocks Text(int32_t number, std::vector<std::string> lines, std::vector<uint8_t> sdb0) {
    ParameterBlocks b;
    b.number = number;
    b.retentivityWord = 1;
    b.text = testing::ParameterText(lines);
    b.sdb0Loaded = !sdb0.empty();
    b.sdb0 = std::move(sdb0);
    return b;
}

// A separate SysParam per call gives the reference result for one block set, free of any earlier
// parse.
StationConfig ParsedAlone(const ParameterBlocks& blocks) {
    SysParam parameters(2);
    parameters.Parse(blocks);
    return *parameters.Snapshot();
}

TEST(SysParamParseConcurrency, ReadersSeeWholeParsesWhileTwoThreadsParse) {
    const ParameterBlocks a =
        Text(10, {"SYSPARAM", "SDP:", "WD 200", "MZ 10", "RT 7", ";", "CLP:", "CLK MB100", ";", "ITP:", "HOST A",
                  ";", "VRTMX<9>:", "CC 1", ";", "END"},
             {8, 7, 0, 0, 0, 100, 0, 0});
    const ParameterBlocks b =
        Text(20, {"SYSPARAM", "SDP:", "WD 300", ";", "TFB:", "OB<35>:", "ZYK 40", ";", ";", "Q3Y8<3>:", "AIT 9",
                  ";"},
             {});
    const StationConfig resultA = ParsedAlone(a);
    const StationConfig resultB = ParsedAlone(b);
    // The two references must differ. b has no END, so it parses as incomplete.
    ASSERT_FALSE(resultA == resultB);
    ASSERT_EQ(resultB.incomplete, 1);

    SysParam shared(2);
    // Parsing a first means readers never see the defaults, whose WD 500 matches neither the 200
    // of a nor the 300 of b.
    shared.Parse(a);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const std::shared_ptr<const StationConfig> s = shared.Snapshot();
                if (!(*s == resultA) && !(*s == resultB)) torn.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }
    std::vector<std::thread> parsers;
    for (const ParameterBlocks* blocks : {&a, &b}) {
        parsers.emplace_back([&shared, blocks] {
            for (int round = 0; round < 300; ++round) {
                const ParseOutcome outcome = shared.Parse(*blocks);
                // Each Parse reports the number of the block set it parsed, 10 or 20, even while
                // the other thread is parsing.
                EXPECT_EQ(outcome.number, blocks->number);
            }
        });
    }
    for (std::thread& t : parsers) t.join();
    while (reads.load() < 100) std::this_thread::yield();
    done.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vanrix
