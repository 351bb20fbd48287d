/*
 * Checks that SysParam publishes station records whole: readers taking Snapshot while another
 * thread alternates Publish and a Build never see a record equal to neither published one. A Build
 * opened on the SysParam starts from the defaults, is edited through Record, and becomes visible
 * to Snapshot only at its Publish. The second test runs four threads that each fill a whole record
 * through their own Build and check it before publishing, which shows that concurrent Builds do
 * not interleave.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/config/config_values.h"
#include "runtime/config/sysparam.h"

namespace vanrix {
namespace {

// A record that differs from the defaults and from every other marker in
// fields at its start, middle and end.
StationConfig Marked(int32_t marker) {
    // Fields outside these marks keep the defaults. A Build that resets and sets only these five
    // fields therefore reproduces the record exactly.
    StationConfig config = StationConfig::Defaults(2);
    config.sdp.WD = 1000 + marker;
    for (CyclicInterruptRecord& cyclic : config.cyclic) cyclic.ZYK = marker;
    ConvertText(std::to_string(marker), config.asc.HD2);
    config.itp[0].INET = static_cast<uint32_t>(marker);
    config.vrtmx[9].CC = marker;
    return config;
}

TEST(SysParamPublication, ReadersSeeOnlyWholePublishedRecords) {
    SysParam sysparam(2);
    const StationConfig a = Marked(1);
    const StationConfig b = Marked(2);
    sysparam.Publish(a);

    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto snapshot = sysparam.Snapshot();
                // A snapshot equal to neither a nor b would be a record caught partway through a
                // Build.
                if (!(*snapshot == a) && !(*snapshot == b)) mixed.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }

    // Alternately a whole record and a parse that resets to the defaults
    // first and fills in its values afterwards, as the parser will.
    for (int round = 0; round < 2000; ++round) {
        // Of the 2000 rounds, the last one (1999) is odd. The final published record is therefore
        // the Build copy of a.
        if (round % 2 == 0) {
            sysparam.Publish(b);
        } else {
            SysParam::Build build(sysparam, 2);
            StationConfig& record = build.Record();
            record.sdp.WD = a.sdp.WD;
            // These writes go through GetCyclicRecord rather than Record. The final equality with
            // a requires them to land in the record being built.
            for (int i = 0; i < kCyclicInterruptCount; ++i) sysparam.GetCyclicRecord(i)->ZYK = a.cyclic[i].ZYK;
            record.asc.HD2 = a.asc.HD2;
            record.itp[0].INET = a.itp[0].INET;
            record.vrtmx[9].CC = a.vrtmx[9].CC;
            build.Publish();
        }
    }
    done.store(true);
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(*sysparam.Snapshot(), a);
}

TEST(SysParamPublication, ParsesRunOneAtATime) {
    SysParam sysparam(2);
    std::atomic<int> disturbed{0};
    std::vector<std::thread> parsers;
    for (int p = 1; p <= 4; ++p) {
        parsers.emplace_back([&, p] {
            for (int round = 0; round < 200; ++round) {
                SysParam::Build build(sysparam, 2);
                for (CyclicInterruptRecord& cyclic : build.Record().cyclic) {
                    cyclic.ZYK = p;
                    // Yielding between fields gives the other parsers a chance to write into this
                    // record if Builds were not exclusive.
                    std::this_thread::yield();
                }
                for (const CyclicInterruptRecord& cyclic : build.Record().cyclic) {
                    // A value other than p means another thread wrote into this record between the
                    // Build's start and its Publish.
                    if (cyclic.ZYK != p) disturbed.fetch_add(1);
                }
                build.Publish();
            }
        });
    }
    for (auto& parser : parsers) parser.join();
    EXPECT_EQ(disturbed.load(), 0);
}

}  // namespace
}  // namespace vanrix
