// The records of system data block 0 over literal record bytes.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/config/sdb_param_reader.h"
#include "runtime/config/sysparam.h"
#include "testing/image_fixture.h"

namespace vanrix {
namespace {

// A reader over records of its own, starting from the defaults.
class Reader final : public SdbParamReader {
public:
    // Defaults(2) sets WD 500, MZ 0, ZK 20 and TM -1; GetCyclicRecord returns null outside 0 to
    // kCyclicInterruptCount - 1.
    Reader() : config(StationConfig::Defaults(2)) {}
    CyclicInterruptRecord* GetCyclicRecord(int index) override {
        return index >= 0 && index < kCyclicInterruptCount ? &config.cyclic[index] : nullptr;
    }
    SdpRecord* GetSdpRecord() override { return &config.sdp; }
    StationConfig config;
};

// Builds L = 56 and T = 13, followed by nine 6-byte entries (2 + 9 * 6 = 56): priority 20 + i, a
// byte 0xEE, the big-endian period (1000 + i, or 0 for the fifth), a 0 and the phase i.
std::vector<uint8_t> CyclicRecord() {
    std::vector<uint8_t> r{56, 13};
    for (uint8_t i = 0; i < 9; ++i) {
        const uint16_t period = i == 4 ? 0 : static_cast<uint16_t>(1000 + i);
        r.insert(r.end(), {static_cast<uint8_t>(20 + i), 0xEE, static_cast<uint8_t>(period >> 8),
                           static_cast<uint8_t>(period), 0, static_cast<uint8_t>(i)});
    }
    return r;
}

// Each record is L (length) then T (type). In a type 2 record, byte 2 is ZK, bytes 4-5 are WD and
// bytes 6-7 are MZ, and bit 0 of byte 3 set gives PIO 0. Type 7 takes TM from bytes 4-5. In the
// stepped-over row, records start at 0 (L 4), 4 (L 10) and 14 (L 8, T 7), giving TM 7.
TEST(SdbParamReader, RecordKinds) {
    struct Row {
        const char* name;
        std::vector<uint8_t> data;
        int32_t wd, mz, zk, tm;
        uint8_t pio;
    };
    const std::vector<Row> rows{
        {"cycle record, exchange on", {10, 2, 30, 0x01, 0, 150, 0x01, 0x2C, 0xAA, 0xBB}, 150, 300, 30, -1, 0},
        {"cycle record, exchange off", {10, 2, 0, 0xFE, 0, 150, 0, 0, 0, 0}, 150, 0, 0, -1, 1},
        {"cycle record with WD 0 keeps WD", {10, 2, 5, 1, 0, 0, 0, 9, 0, 0}, 500, 9, 5, -1, 0},
        {"clock memory 100", {8, 7, 0xFF, 0xFF, 0, 100, 0xFF, 0xFF}, 500, 0, 20, 100, 0},
        {"clock memory 16#FFFF is stored", {8, 7, 0, 0, 0xFF, 0xFF, 0, 0}, 500, 0, 20, 65535, 0},
        {"other kinds are stepped over", {4, 2, 1, 1, 10, 3, 0, 0, 0, 0, 0, 0, 0, 0, 8, 7, 0, 0, 0, 7, 0, 0},
         500, 0, 20, 7, 0},
        {"the later of two records wins", {8, 7, 0, 0, 0, 1, 0, 0, 8, 7, 0, 0, 0, 2, 0, 0}, 500, 0, 20, 2, 0},
        {"L = 0 ends the walk", {0, 7, 8, 7, 0, 0, 0, 1, 0, 0}, 500, 0, 20, -1, 0},
        {"a record past the data ends the walk", {8, 7, 0, 0, 0, 1, 0}, 500, 0, 20, -1, 0},
        {"one byte left is never read as L and T", {8, 7, 0, 0, 0, 3, 0, 0, 8}, 500, 0, 20, 3, 0},
        {"empty data", {}, 500, 0, 20, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader reader;
        // Exactly sized, so a read past the data is caught.
        const std::vector<uint8_t> data = row.data;
        EXPECT_EQ(reader.ApplySdbRecords(data), 0);
        EXPECT_EQ(reader.config.sdp.WD, row.wd);
        EXPECT_EQ(reader.config.sdp.MZ, row.mz);
        EXPECT_EQ(reader.config.sdp.ZK, row.zk);
        EXPECT_EQ(reader.config.sdp.TM, row.tm);
        EXPECT_EQ(reader.config.sdp.PIO, row.pio);
        // In every row PII equals PIO.
        EXPECT_EQ(reader.config.sdp.PII, row.pio);
    }
}

// PAX is set to 9 beforehand so the test can show the record rewrites each entry in full,
// returning PAX to 0.
TEST(SdbParamReader, CyclicInterruptRecordMakesAllNinePresent) {
    Reader reader;
    reader.config.cyclic[3].PAX = 9;
    reader.ApplySdbRecords(CyclicRecord());
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const CyclicInterruptRecord& r = reader.config.cyclic[i];
        EXPECT_EQ(r.present, 1);
        EXPECT_EQ(r.PRIO, 20 + i);
        EXPECT_EQ(r.ZYK, i == 4 ? 0 : 1000 + i);
        EXPECT_EQ(r.PHASE, i);
        EXPECT_EQ(r.PAX, 0);
    }
}

// Parse applies the text first and SDB 0 after it. SDB 0's MZ 6 replaces the text's 4, and its
// exchange bit gives PIO 0 in place of "PIO Y", but its WD 0 leaves the text's 200.
TEST(SdbParamReader, SdbZeroAfterTheTextInOneParse) {
    SysParam parameters(2);
    ParameterBlocks b;
    b.number = 10;
    b.text = testing::ParameterText({"SYSPARAM", "SDP:", "WD 200", "MZ 4", "PIO Y", ";", "END"});
    b.sdb0Loaded = true;
    b.sdb0 = {10, 2, 0, 1, 0, 0, 0, 6, 0, 0};  // WD 0 is ignored; the text's 200 stays
    parameters.Parse(b);
    const std::shared_ptr<const StationConfig> c = parameters.Snapshot();
    EXPECT_EQ(c->sdp.WD, 200);
    EXPECT_EQ(c->sdp.MZ, 6);
    EXPECT_EQ(c->sdp.PIO, 0);

    // Without a parameter text SDB 0 still applies.
    b.number = kNoParameterBlock;
    // The second parse starts again from the defaults, so WD goes back to 500 without the text's
    // 200.
    b.text.clear();
    b.sdb0 = CyclicRecord();
    parameters.Parse(b);
    EXPECT_EQ(parameters.Snapshot()->cyclic[8].ZYK, 1008);
    EXPECT_EQ(parameters.Snapshot()->sdp.WD, 500);
}

}  // namespace
}  // namespace vanrix
