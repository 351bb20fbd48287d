// The SZL record builder: every list, extract and index it serves, byte
// for byte, and what it refuses.
#include "runtime/sysfunc/szl_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace vanrix {
namespace {

// "00 01 4A" -> {0x00, 0x01, 0x4A}.
std::vector<uint8_t> Hex(const std::string& text) {
    std::istringstream in(text);
    std::vector<uint8_t> bytes;
    unsigned v = 0;
    while (in >> std::hex >> v) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

const std::string kIdent1 = "00 01 54 65 73 73 61 72 6F 76 69 65 6C 20 66 6F 72 20 57 33 32 20 00 82 00 01 00 01";
const std::string kIdent6 = "00 06 54 65 73 73 61 72 6F 76 69 65 6C 20 66 6F 72 20 57 33 32 20 00 82 00 01 00 01";
const std::string kIdent7 = "00 07 54 65 73 73 61 72 6F 76 69 65 6C 20 20 20 20 20 20 20 20 20 00 82 56 01 06 01";
const std::string kIdent7One = "00 07 54 65 73 73 61 72 6F 76 69 65 6C 20 20 20 20 20 20 20 20 20 00 00 56 01 06 01";

const std::string kAreas[] = {
    "00 01 00 01 40 00 00 00", "00 02 00 01 40 00 00 00", "00 04 00 01 08 00 00 00", "00 05 00 01 08 00 00 08",
    "00 06 00 01 00 00 00 00", "00 07 00 01 00 00 00 00", "00 08 00 01 40 00 00 10", "00 09 00 01 00 10 00 00",
};

const std::string kOb = "08 00 00 80 03 D1 00 01 00 22";
const std::string kDb = "0A 00 20 00 03 D1 00 01 00 22";
const std::string kSdb = "0B 00 10 00 03 D1 00 01 00 22";
const std::string kFc = "0C 00 20 00 03 D1 00 01 00 22";
const std::string kSfc = "0D 00 01 00 03 D1 00 01 00 22";
const std::string kFb = "0E 00 20 00 03 D1 00 01 00 22";
const std::string kSfb = "0F 00 00 80 03 D1 00 01 00 22";

// 2026-12-13 10:20:30.456, a Sunday.
const std::array<uint8_t, 8> kClock{0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61};

struct Case {
    const char* name;
    uint16_t szl;
    uint16_t index;
    uint32_t state;
    SzlRefusal refusal;
    uint16_t length;
    uint16_t count;
    bool headerOnly;
    std::vector<std::string> records;
};

TEST(SzlRecordBuilder, EveryListExtractAndIndex) {
    const std::string a = "26 12 13 10 20 30 45 61";
    const Case cases[] = {
        // Module identification.
        {"0011", 0x0011, 0, 8, SzlRefusal::kNone, 28, 3, false, {kIdent1, kIdent6, kIdent7}},
        {"0111 index 1", 0x0111, 1, 8, SzlRefusal::kNone, 28, 1, false, {kIdent1}},
        {"0111 index 6", 0x0111, 6, 8, SzlRefusal::kNone, 28, 1, false, {kIdent6}},
        {"0111 index 7", 0x0111, 7, 8, SzlRefusal::kNone, 28, 1, false, {kIdent7One}},
        {"0111 index 0", 0x0111, 0, 8, SzlRefusal::kIndexNotServed, 0, 0, false, {}},
        {"0111 index 2", 0x0111, 2, 8, SzlRefusal::kIndexNotServed, 0, 0, false, {}},
        {"0F11", 0x0F11, 0, 8, SzlRefusal::kNone, 28, 3, true, {}},
        {"0211", 0x0211, 1, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        // System areas.
        {"0014", 0x0014, 0, 8, SzlRefusal::kNone, 8, 8, false,
         {kAreas[0], kAreas[1], kAreas[2], kAreas[3], kAreas[4], kAreas[5], kAreas[6], kAreas[7]}},
        {"0114 index 1", 0x0114, 1, 8, SzlRefusal::kNone, 8, 1, false, {kAreas[0]}},
        {"0114 index 4", 0x0114, 4, 8, SzlRefusal::kNone, 8, 1, false, {kAreas[3]}},
        {"0114 index 8", 0x0114, 8, 8, SzlRefusal::kNone, 8, 1, false, {kAreas[7]}},
        {"0114 index 0", 0x0114, 0, 8, SzlRefusal::kIndexNotServed, 0, 0, false, {}},
        {"0114 index 9", 0x0114, 9, 8, SzlRefusal::kIndexNotServed, 0, 0, false, {}},
        {"0F14", 0x0F14, 0, 8, SzlRefusal::kNone, 8, 8, true, {}},
        {"0414", 0x0414, 0, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        // Block types.
        {"0015", 0x0015, 0, 8, SzlRefusal::kNone, 10, 7, false, {kOb, kDb, kSdb, kFc, kSfc, kFb, kSfb}},
        {"0115 OB", 0x0115, 0x0800, 8, SzlRefusal::kNone, 10, 1, false, {kOb}},
        {"0115 DB", 0x0115, 0x0A00, 8, SzlRefusal::kNone, 10, 1, false, {kDb}},
        {"0115 SDB", 0x0115, 0x0B00, 8, SzlRefusal::kNone, 10, 1, false, {kSdb}},
        {"0115 FC", 0x0115, 0x0C00, 8, SzlRefusal::kNone, 10, 1, false, {kFc}},
        {"0115 SFC", 0x0115, 0x0D00, 8, SzlRefusal::kNone, 10, 1, false, {kSfc}},
        {"0115 FB", 0x0115, 0x0E00, 8, SzlRefusal::kNone, 10, 1, false, {kFb}},
        {"0115 SFB", 0x0115, 0x0F00, 8, SzlRefusal::kNone, 10, 1, false, {kSfb}},
        {"0115 16#0900", 0x0115, 0x0900, 8, SzlRefusal::kIndexNotServed, 0, 0, false, {}},
        {"0115 16#1000", 0x0115, 0x1000, 8, SzlRefusal::kIndexNotServed, 0, 0, false, {}},
        {"0115 16#0008", 0x0115, 0x0008, 8, SzlRefusal::kIndexNotServed, 0, 0, false, {}},
        {"0F15", 0x0F15, 0, 8, SzlRefusal::kNone, 10, 7, true, {}},
        {"0515", 0x0515, 0, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        // Operating state.
        {"0124 RUN", 0x0124, 0, 8, SzlRefusal::kNone, 20, 1, false, {"43 02 FF 68 00 00 00 00 00 00 00 00 " + a}},
        {"0124 STOP", 0x0124, 0, 4, SzlRefusal::kNone, 20, 1, false, {"43 04 FF 84 00 00 00 00 00 00 00 00 " + a}},
        {"0124 STARTUP", 0x0124, 0, 6, SzlRefusal::kNone, 20, 1, false, {"43 04 FF 86 00 00 00 00 00 00 00 00 " + a}},
        {"0424 RUN", 0x0424, 0, 8, SzlRefusal::kNone, 20, 1, false, {"51 44 FF 08 00 00 00 00 00 00 00 00 " + a}},
        {"0424 STOP", 0x0424, 0, 4, SzlRefusal::kNone, 20, 1, false, {"51 0F FF 04 C7 00 00 00 00 20 07 23 " + a}},
        {"0424 HOLD", 0x0424, 0, 10, SzlRefusal::kNone, 20, 1, false, {"51 0F FF 0A C7 00 00 00 00 20 07 23 " + a}},
        {"0524 RUN", 0x0524, 0, 8, SzlRefusal::kNone, 20, 1, false, {"51 0F FF 08 C7 00 00 00 00 03 07 23 " + a}},
        {"0524 STOP", 0x0524, 0, 4, SzlRefusal::kNone, 20, 1, false, {"51 0F FF 04 C7 00 00 00 00 03 07 23 " + a}},
        {"0024", 0x0024, 0, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        {"0F24", 0x0F24, 0, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        {"0224", 0x0224, 1, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        // Lists this builder does not know.
        {"0012", 0x0012, 0, 8, SzlRefusal::kListUnknown, 0, 0, false, {}},
        {"0000", 0x0000, 0, 8, SzlRefusal::kListUnknown, 0, 0, false, {}},
        {"00A0", 0x00A0, 0, 8, SzlRefusal::kListUnknown, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SzlAnswer answer = SzlRecordBuilder::Build(c.szl, c.index, SzlLiveState{c.state, kClock});
        EXPECT_EQ(answer.Refusal(), c.refusal);
        if (!answer.Served()) continue;
        EXPECT_EQ(answer.RecordLength(), c.length);
        EXPECT_EQ(answer.Count(), c.count);
        EXPECT_EQ(answer.HeaderOnly(), c.headerOnly);
        if (c.headerOnly) continue;
        ASSERT_EQ(c.records.size(), c.count);
        for (uint16_t k = 0; k < answer.Count(); ++k) {
            std::vector<uint8_t> out(c.length + 2, 0xEE);
            answer.Record(k, out);
            std::vector<uint8_t> expected = Hex(c.records[k]);
            ASSERT_EQ(expected.size(), c.length) << "row typed with " << expected.size() << " bytes";
            expected.insert(expected.end(), {0xEE, 0xEE});
            EXPECT_EQ(out, expected) << "record " << k;
        }
    }
}

// A record is written only into a buffer that holds it, and only for the
// records the answer has; a header-only answer writes none.
TEST(SzlRecordBuilder, RecordsStayInsideTheirBuffer) {
    const SzlAnswer all = SzlRecordBuilder::Build(0x0014, 0, {});
    std::vector<uint8_t> shortBuffer(7, 0xEE);
    all.Record(0, shortBuffer);
    EXPECT_EQ(shortBuffer, std::vector<uint8_t>(7, 0xEE));
    std::vector<uint8_t> out(8, 0xEE);
    all.Record(8, out);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
    SzlRecordBuilder::Build(0x0F14, 0, {}).Record(0, out);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
}

}  // namespace
}  // namespace vanrix
