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
    // Reading stops at the first token that is not hex, so a row with a typo comes out short. The
    // size check in the test then reports the row.
    std::istringstream in(text);
    std::vector<uint8_t> bytes;
    unsigned v = 0;
    while (in >> std::hex >> v) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// These rows have no trailing space, because each one is parsed alone as one entry of
// Case::records.
const std::string kIdent1 = "00 01 54 65 73 73 61 72 6F 76 69 65 6C 20 66 6F 72 20 57 33 32 20 00 82 00 01 00 01";
const std::string kIdent6 = "00 06 54 65 73 73 61 72 6F 76 69 65 6C 20 66 6F 72 20 57 33 32 20 00 82 00 01 00 01";
const std::string kIdent7 = "00 07 54 65 73 73 61 72 6F 76 69 65 6C 20 20 20 20 20 20 20 20 20 00 82 56 01 06 01";
// Identical to kIdent7 except for byte 23, which is 00 instead of 82: index 7 read through 16#0111
// differs from the same row in the full list 16#0011.
const std::string kIdent7One = "00 07 54 65 73 73 61 72 6F 76 69 65 6C 20 20 20 20 20 20 20 20 20 00 00 56 01 06 01";

// The eight records of the system areas. An index selects a record by its position, not by its
// first word: index 4 returns kAreas[3], whose first word is 0005, and index 8 returns kAreas[7],
// which starts 0009.
const std::string kAreas[] = {
    "00 01 00 01 40 00 00 00", "00 02 00 01 40 00 00 00", "00 04 00 01 08 00 00 00", "00 05 00 01 08 00 00 08",
    "00 06 00 01 00 00 00 00", "00 07 00 01 00 00 00 00", "00 08 00 01 40 00 00 10", "00 09 00 01 00 10 00 00",
};

// These are 10-byte records. For 16#0115 the block type comes from the high byte of the index:
// 16#0800 returns kOb, which starts with 08, while 16#0008 is refused.
const std::string kOb = "08 00 00 80 03 D1 00 01 00 22";
const std::string kDb = "0A 00 20 00 03 D1 00 01 00 22";
const std::string kSdb = "0B 00 10 00 03 D1 00 01 00 22";
const std::string kFc = "0C 00 20 00 03 D1 00 01 00 22";
const std::string kSfc = "0D 00 01 00 03 D1 00 01 00 22";
const std::string kFb = "0E 00 20 00 03 D1 00 01 00 22";
const std::string kSfb = "0F 00 00 80 03 D1 00 01 00 22";

// 2026-12-13 10:20:30.456, a Sunday.
const std::array<uint8_t, 8> kClock{0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61};

// length, count and headerOnly are checked only when refusal is kNone. records lists one hex row
// per record and is empty for header-only or refused answers.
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
    // The clock bytes as a hex string. They are the last eight bytes of every operating-state
    // record below.
    const std::string a = "26 12 13 10 20 30 45 61";
    // In 16#0124, byte 3 is 0x80 plus the state (4 gives 84, 6 gives 86, 10 gives 8A), except for
    // RUN (8), which gives 68. In 16#0424, byte 3 equals the state, and only RUN clears bytes 4
    // and 9 to 11. In 16#0524, byte 3 equals the state for every state, RUN included.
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
        {"0124 HOLD", 0x0124, 0, 10, SzlRefusal::kNone, 20, 1, false, {"43 04 FF 8A 00 00 00 00 00 00 00 00 " + a}},
        {"0524 HOLD", 0x0524, 0, 10, SzlRefusal::kNone, 20, 1, false, {"51 0F FF 0A C7 00 00 00 00 03 07 23 " + a}},
        {"0024", 0x0024, 0, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        {"0F24", 0x0F24, 0, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        {"0224", 0x0224, 1, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        // Lists this builder does not know, and one it knows without extract 0.
        {"0012", 0x0012, 0, 8, SzlRefusal::kExtractNotServed, 0, 0, false, {}},
        {"0016", 0x0016, 0, 8, SzlRefusal::kListUnknown, 0, 0, false, {}},
        {"0071", 0x0071, 0, 8, SzlRefusal::kListUnknown, 0, 0, false, {}},
        {"0090", 0x0090, 0, 8, SzlRefusal::kListUnknown, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same kClock, and only the state word changes from case to case.
        const SzlLiveState live(c.state, kClock);
        const SzlAnswer answer = SzlRecordBuilder::Build(c.szl, c.index, live);
        EXPECT_EQ(answer.Refusal(), c.refusal);
        // For a refused answer, only the refusal code is checked.
        if (!answer.Served()) continue;
        EXPECT_EQ(answer.RecordLength(), c.length);
        EXPECT_EQ(answer.Count(), c.count);
        EXPECT_EQ(answer.HeaderOnly(), c.headerOnly);
        if (c.headerOnly) continue;
        // A wrong count in the table stops this case here, before records[k] would read past the
        // end of the table.
        ASSERT_EQ(c.records.size(), c.count);
        for (uint16_t k = 0; k < answer.Count(); ++k) {
            // The buffer is two bytes longer than the record and prefilled with EE, so the
            // comparison also catches any write past RecordLength.
            std::vector<uint8_t> out(c.length + 2, 0xEE);
            answer.Record(k, out);
            std::vector<uint8_t> expected = Hex(c.records[k]);
            // A row with the wrong number of bytes is reported as a table typo, not as a builder
            // fault.
            ASSERT_EQ(expected.size(), c.length) << "row typed with " << expected.size() << " bytes";
            expected.insert(expected.end(), {0xEE, 0xEE});
            EXPECT_EQ(out, expected) << "record " << k;
        }
    }
}

// A record is written only into a buffer that holds it, and only for the
// records the answer has; a header-only answer writes none.
TEST(SzlRecordBuilder, RecordsStayInsideTheirBuffer) {
    // A default SzlSource is enough here, because every check expects the buffer to stay
    // untouched.
    const SzlSource none;
    const SzlAnswer all = SzlRecordBuilder::Build(0x0014, 0, none);
    // This buffer is one byte short of the 8-byte record, so Record must write nothing rather than
    // a partial record.
    std::vector<uint8_t> shortBuffer(7, 0xEE);
    all.Record(0, shortBuffer);
    EXPECT_EQ(shortBuffer, std::vector<uint8_t>(7, 0xEE));
    std::vector<uint8_t> out(8, 0xEE);
    // The answer has records 0 to 7, so index 8 is past the last one.
    all.Record(8, out);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
    // A header-only answer writes no record, even at index 0 with a buffer that fits.
    SzlRecordBuilder::Build(0x0F14, 0, none).Record(0, out);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
}

}  // namespace
}  // namespace vanrix

namespace vanrix {
namespace {

// Every part of the running system with literal values: OB 1 and OB 35
// have tasks, three diagnostic entries, one adapter.
class FakeSource final : public SzlSource {
public:
    // These fields are public so that a test can change them between builds. The defaults (state
    // 8, mode 1, pdu 480) are what the table of TheServersListsOverALiveSource expects.
    uint32_t state = 8;
    uint32_t mode = 1;
    uint16_t pdu = 480;
    uint32_t StateWord() const override { return state; }
    std::array<uint8_t, 8> Clock() const override { return kClock; }
    std::array<uint8_t, 7> Leds() const override { return {0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01}; }
    uint32_t ModeWord() const override { return mode; }
    // These two words appear in the 16#0222 record for index 80 as bytes 8 to 11, "00 05 01 90".
    std::array<uint16_t, 2> CycleWords() const override { return {0x0005, 0x0190}; }
    // Only OB 1 and OB 35 have start information. Byte i is OB number plus i, so OB 35 (0x23)
    // yields 23 24 ... 36, which is start35 below.
    bool StartInformation(uint8_t ob, std::span<uint8_t, 20> out) const override {
        if (ob != 1 && ob != 35) return false;
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(ob + i);
        return true;
    }
    SzlBlockTotals BlockTotals() const override {
        SzlBlockTotals t;
        // These literal totals appear in 16#001B: 0x1234 and count 3 in the first record, 0x200
        // and 2 in the second, and 0x3F0000 as "00 3F 00 00" in the two free-code fields.
        t.codeLength = 0x1234, t.codeCount = 3, t.dbLength = 0x200, t.dbCount = 2, t.sdbLength = 0x50;
        t.sdbCount = 1, t.db8Length = 0x60, t.db8Count = 1, t.freeCode = 0x3F0000, t.freeData = 0x7F0000;
        t.used = 0x8000, t.free = 0xBF0000, t.freeHeap = 0x100;
        return t;
    }
    uint32_t DiagCount() const override { return 3; }
    void DiagEntry(uint32_t k, std::span<uint8_t, 20> out) const override {
        // Entry k is filled with 0xA0 + k, so the 16#00A0 list expects A0, A1, A2 in that order.
        std::fill(out.begin(), out.end(), static_cast<uint8_t>(0xA0 + k));
    }
    std::array<uint8_t, 6> Mac() const override { return {0x00, 0x0C, 0x29, 0xAB, 0xCD, 0xEF}; }
    // With the default 480 (0x01E0), bytes 6 and 7 of 16#0131 index 3 read "01 E0".
    uint16_t NegotiatedPdu() const override { return pdu; }
};

// count and headerOnly are checked even when records is empty, so rows whose bytes are too long to
// list still pin their shape.
struct ServerCase {
    const char* name;
    uint16_t szl;
    uint16_t index;
    SzlRefusal refusal;
    uint16_t length;
    uint16_t count;
    bool headerOnly;
    // The records joined; empty when not checked byte for byte.
    std::string records;
};

const std::string kA = "26 12 13 10 20 30 45 61";
const std::string kZero8 = "00 00 00 00 00 00 00 00";
const std::string kZero20 = kZero8 + " " + kZero8 + " 00 00 00 00";

// Joins n copies with single spaces: Repeat("A0", 3) gives "A0 A0 A0", and n = 0 gives an empty
// string.
std::string Repeat(const std::string& bytes, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + bytes;
    return out;
}

TEST(SzlRecordBuilder, TheServersListsOverALiveSource) {
    const std::string start1 = "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14";
    const std::string start35 = "23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36";
    // Builds a 28-byte 16#0222 record from 12 given bytes, the 8 clock bytes, three zeros, the
    // state byte and four zeros. With 12 + 8 + 3 bytes before it, the state falls on byte 23.
    auto status = [&](const std::string& first12, const std::string& state) {
        return first12 + " " + kA + " 00 00 00 " + state + " 00 00 00 00";
    };
    // Several rows pin counts without bytes. 16#0F00 counts 137 ids while extract 16#0300 sends
    // 11. 16#0013 sends 2 records but its header-only extract counts 4. 16#0222 for OB 20 or 23
    // and 16#011C index 6 are served with count 0, while OB 30, which has no task, is refused.
    // 16#01A0 index 2 returns the 2 newest entries, and index 120 stops at the 3 that exist.
    // 16#0123 index 99 returns all 24 records, like 16#0023.
    const ServerCase cases[] = {
        // The id list: 16#0000 counted first, then the 136 names.
        {"0300", 0x0300, 0, SzlRefusal::kNone, 2, 11, false,
         "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 10 00 11"},
        {"0F00", 0x0F00, 0, SzlRefusal::kNone, 2, 137, true, ""},
        {"0100", 0x0100, 0, SzlRefusal::kExtractNotServed, 0, 0, false, ""},
        // CPU features.
        {"0112 16#0100", 0x0112, 0x0100, SzlRefusal::kNone, 2, 2, false, "01 01 04 01"},
        {"0112 16#0200", 0x0112, 0x0200, SzlRefusal::kNone, 2, 2, false, "01 02 02 02"},
        {"0112 16#0300", 0x0112, 0x0300, SzlRefusal::kNone, 2, 24, false,
         "02 03 03 03 04 03 05 03 06 03 07 03 08 03 09 03 0A 03 0B 03 0C 03 0D 03 0E 03 0F 03 10 03 11 03 12 03 "
         "13 03 14 03 15 03 16 03 17 03 18 03 19 03"},
        {"0112 16#0400", 0x0112, 0x0400, SzlRefusal::kIndexNotServed, 0, 0, false, ""},
        {"0F12", 0x0F12, 0, SzlRefusal::kNone, 2, 30, true, ""},
        // User memory; its header counts 4.
        {"0013", 0x0013, 0, SzlRefusal::kNone, 36, 2, false,
         "00 01 00 03 00 80 00 00 00 11 00 00 00 80 00 00 00 00 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00 00 00 "
         "00 00 02 00 03 00 C0 00 00 00 04 00 00 00 C0 00 00 00 00 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00 00 "
         "00 00"},
        {"0F13", 0x0F13, 0, SzlRefusal::kNone, 36, 4, true, ""},
        {"0113", 0x0113, 1, SzlRefusal::kExtractNotServed, 0, 0, false, ""},
        // Memory areas.
        {"001A", 0x001A, 0, SzlRefusal::kNone, 12, 5, false,
         "10 01 00 02 00 40 00 00 00 40 00 00 11 01 00 02 00 80 00 00 00 80 00 00 00 01 00 02 00 C0 00 00 00 C0 00 "
         "00 00 02 01 06 00 00 00 00 00 00 00 00 08 01 01 05 00 00 00 00 00 00 00 00"},
        {"0F1A", 0x0F1A, 0, SzlRefusal::kNone, 12, 5, true, ""},
        // Memory figures over the store's totals.
        {"001B", 0x001B, 0, SzlRefusal::kNone, 20, 16, false,
         "10 00 00 11 00 00 00 00 00 00 00 00 00 00 12 34 00 00 00 03 "
         "11 00 00 12 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 02 "
         "11 00 00 14 00 00 00 00 00 00 00 00 00 00 00 50 00 00 00 01 "
         "11 00 00 15 00 00 00 00 00 00 00 00 00 00 00 60 00 00 00 01 "
         "10 00 00 17 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "10 00 00 31 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "10 00 00 43 00 01 00 00 00 00 00 08 00 02 00 00 00 00 00 00 "
         "10 00 00 44 00 01 00 00 00 00 00 08 00 02 00 00 00 00 00 00 "
         "11 00 00 50 00 01 00 00 00 00 00 01 00 00 40 00 00 00 00 00 "
         "10 00 00 60 00 01 00 00 00 00 00 14 00 00 09 60 00 00 00 00 "
         "10 00 00 70 00 04 00 00 00 00 00 00 00 3F 00 00 00 3F 00 00 "
         "11 00 00 70 00 04 00 00 00 00 00 00 00 7F 00 00 00 7F 00 00 "
         "00 00 00 00 00 06 00 00 00 00 00 00 00 00 80 00 00 00 00 00 "
         "00 00 00 70 00 00 00 00 00 00 00 00 00 BF 00 00 00 00 01 00 "
         "08 00 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "08 00 00 70 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"0F1B", 0x0F1B, 0, SzlRefusal::kNone, 20, 16, true, ""},
        // Component identification; index 5 is the adapter's MAC.
        {"011C 1", 0x011C, 1, SzlRefusal::kNone, 34, 1, false,
         "00 01 4B 34 43 50 55 " + Repeat("00", 27)},
        {"011C 2", 0x011C, 2, SzlRefusal::kNone, 34, 1, false, "00 02 4D 69 72 74 65 6C " + Repeat("00", 26)},
        {"011C 3", 0x011C, 3, SzlRefusal::kNone, 34, 1, false, "00 03 " + Repeat("00", 32)},
        {"011C 4", 0x011C, 4, SzlRefusal::kNone, 34, 1, false,
         "00 04 4F 72 69 67 69 6E 61 6C 20 51 4F 58 20 49 54 20 45 71 75 69 70 6D 65 6E 74 " + Repeat("00", 7)},
        {"011C 5", 0x011C, 5, SzlRefusal::kNone, 34, 1, false,
         "00 05 30 30 30 43 32 39 41 42 43 44 45 46 " + Repeat("00", 20)},
        {"011C 7", 0x011C, 7, SzlRefusal::kNone, 34, 1, false, "00 07 4D 69 72 74 65 6C " + Repeat("00", 26)},
        {"011C 9", 0x011C, 9, SzlRefusal::kNone, 34, 1, false, "00 09 00 01 " + Repeat("00", 30)},
        {"011C 11", 0x011C, 11, SzlRefusal::kNone, 34, 1, false, "00 0B " + Repeat("00", 32)},
        {"011C 6", 0x011C, 6, SzlRefusal::kNone, 34, 0, false, ""},
        {"001C", 0x001C, 0, SzlRefusal::kNone, 34, 8, false, ""},
        {"0F1C", 0x0F1C, 0, SzlRefusal::kNone, 34, 8, true, ""},
        // Interrupt list.
        {"0021", 0x0021, 0, SzlRefusal::kNone, 4, 23, false,
         "10 01 FE 01 10 31 FE 1E 10 32 FE 1F 10 33 FE 20 10 34 FE 21 10 35 FE 22 10 36 FE 23 10 37 FE 24 10 38 FE "
         "25 10 39 FE 26 30 01 FE 50 30 21 FE 51 30 42 FE 52 30 61 FE 53 30 81 FE 54 30 A1 FE 55 30 C1 FE 56 30 D2 "
         "FE 57 10 91 FE 5A 10 81 FE 64 10 85 FE 66 20 21 FE 79 20 42 FE 7A"},
        {"0F21", 0x0F21, 0, SzlRefusal::kNone, 4, 23, true, ""},
        // Interrupt status of one OB, every index row.
        {"0222 1", 0x0222, 1, SzlRefusal::kNone, 28, 1, false, start1 + " 00 00 00 08 00 00 00 00"},
        {"0222 35", 0x0222, 35, SzlRefusal::kNone, 28, 1, false, start35 + " 00 00 00 08 00 00 00 00"},
        {"0222 30 without task", 0x0222, 30, SzlRefusal::kNoSuchObject, 0, 0, false, ""},
        {"0222 10", 0x0222, 10, SzlRefusal::kNone, 28, 1, false, status("00 00 02 0A 00 00 00 00 00 00 00 00", "08")},
        {"0222 17", 0x0222, 17, SzlRefusal::kNone, 28, 1, false, status("00 00 02 11 00 00 00 00 00 00 00 00", "08")},
        {"0222 20", 0x0222, 20, SzlRefusal::kNone, 28, 0, false, ""},
        {"0222 23", 0x0222, 23, SzlRefusal::kNone, 28, 0, false, ""},
        {"0222 80", 0x0222, 80, SzlRefusal::kNone, 28, 1, false, status("35 01 1A 50 00 00 00 00 00 05 01 90", "08")},
        {"0222 81", 0x0222, 81, SzlRefusal::kNone, 28, 1, false, status("38 21 1A 51 00 00 F8 00 00 00 00 00", "08")},
        {"0222 82", 0x0222, 82, SzlRefusal::kNone, 28, 1, false, status("38 42 1A 52 00 00 00 00 00 00 00 00", "08")},
        {"0222 83", 0x0222, 83, SzlRefusal::kNone, 28, 1, false, status("38 61 1A 53 00 00 00 00 00 00 00 00", "08")},
        {"0222 84", 0x0222, 84, SzlRefusal::kNone, 28, 1, false, status("38 61 1A 54 00 00 00 00 00 00 00 00", "08")},
        {"0222 85", 0x0222, 85, SzlRefusal::kNone, 28, 1, false, status("35 A1 1A 55 00 00 00 00 00 00 00 00", "08")},
        {"0222 86", 0x0222, 86, SzlRefusal::kNone, 28, 1, false, status("38 C1 1A 56 00 00 00 00 00 00 00 00", "08")},
        {"0222 87", 0x0222, 87, SzlRefusal::kNone, 28, 1, false, status("35 D2 1A 57 00 00 00 00 00 00 00 00", "08")},
        {"0222 100", 0x0222, 100, SzlRefusal::kNone, 28, 1, false, status("13 81 1B 64 00 00 00 00 00 00 00 00", "08")},
        {"0222 101", 0x0222, 101, SzlRefusal::kNone, 28, 1, false, status("13 81 1B 65 00 00 00 00 00 00 00 00", "08")},
        {"0222 102", 0x0222, 102, SzlRefusal::kNone, 28, 1, false, status("13 85 1B 66 00 00 00 00 00 00 00 00", "08")},
        {"0222 99", 0x0222, 99, SzlRefusal::kNoSuchObject, 0, 0, false, ""},
        {"0222 0", 0x0222, 0, SzlRefusal::kNoSuchObject, 0, 0, false, ""},
        {"0122", 0x0122, 1, SzlRefusal::kExtractNotServed, 0, 0, false, ""},
        // Priority classes.
        {"0123 2", 0x0123, 2, SzlRefusal::kNone, 18, 2, false,
         "01 00 00 00 40 0F 00 00 40 00 00 00 00 00 00 00 00 00 02 00 00 00 40 0F 00 00 40 00 00 00 00 00 00 00 00 00"},
        {"0123 99", 0x0123, 99, SzlRefusal::kNone, 18, 24, false, ""},
        {"0023", 0x0023, 0, SzlRefusal::kNone, 18, 24, false, ""},
        {"0F23", 0x0F23, 0, SzlRefusal::kNone, 18, 24, true, ""},
        // Communication capability; index 3 carries the negotiated size.
        {"0131 1", 0x0131, 1, SzlRefusal::kNone, 40, 1, false,
         "00 01 00 F0 00 05 00 02 DC 6C 00 02 DC 6C " + Repeat("00", 26)},
        {"0131 2", 0x0131, 2, SzlRefusal::kNone, 40, 1, false,
         "00 02 BE FF 07 00 00 00 00 02 04 00 00 00 38 02 02 00 00 00 7D 10 00 05 07 10 00 00 01 E0 00 22 01 00 00 "
         "00 00 11 00 00"},
        {"0131 3", 0x0131, 3, SzlRefusal::kNone, 40, 1, false,
         "00 03 7F F0 83 01 01 E0 00 20 00 01 03 84 " + Repeat("00", 26)},
        {"0131 4", 0x0131, 4, SzlRefusal::kNone, 40, 1, false,
         "00 04 FE 83 3F C0 3F 00 00 00 38 38 38 02 40 " + Repeat("00", 25)},
        {"0131 5", 0x0131, 5, SzlRefusal::kNone, 40, 1, false,
         "00 05 2E 00 00 00 00 00 00 00 00 04 00 78 " + Repeat("00", 26)},
        {"0131 6", 0x0131, 6, SzlRefusal::kNone, 40, 1, false,
         "00 06 F3 F9 E0 03 00 00 FF 7E 00 00 00 00 00 00 00 00 00 00 00 04 00 0A 01 2C 01 00 00 26 00 4C " +
             Repeat("00", 8)},
        {"0131 9", 0x0131, 9, SzlRefusal::kNone, 40, 1, false, "00 09 01 01 00 00 21 C0 10 E0 00 08 " + Repeat("00", 28)},
        {"0131 16", 0x0131, 16, SzlRefusal::kNone, 40, 1, false, "00 10 1F 00 0F 00 3F 00 7F 00 00 20 " + Repeat("00", 28)},
        {"0131 7", 0x0131, 7, SzlRefusal::kNoSuchObject, 0, 0, false, ""},
        {"0031", 0x0031, 1, SzlRefusal::kExtractNotServed, 0, 0, false, ""},
        // Communication status.
        {"0132 1", 0x0132, 1, SzlRefusal::kNone, 40, 1, false,
         "00 01 00 01 00 01 00 01 00 00 00 00 00 00 00 0A 00 00 00 14 " + Repeat("00", 20)},
        {"0132 2", 0x0132, 2, SzlRefusal::kNone, 40, 1, false,
         "00 02 00 00 00 00 00 05 00 0E 00 00 00 00 06 01 " + Repeat("00", 24)},
        {"0132 4 mode 1", 0x0132, 4, SzlRefusal::kNone, 40, 1, false,
         "00 04 00 01 00 00 00 01 00 02 " + Repeat("00", 30)},
        {"0132 8", 0x0132, 8, SzlRefusal::kNone, 40, 1, false,
         "00 08 " + Repeat("00", 20) + " " + kA + " " + Repeat("00", 8) + " 00 01"},
        {"0132 9", 0x0132, 9, SzlRefusal::kNone, 40, 1, false, "00 09 00 02 DC 6C " + Repeat("00", 34)},
        {"0132 10", 0x0132, 10, SzlRefusal::kNone, 40, 1, false, "00 0A 00 02 DC 6C " + Repeat("00", 34)},
        {"0132 5", 0x0132, 5, SzlRefusal::kNone, 40, 1, false, "00 05 " + Repeat("00", 38)},
        {"0232", 0x0232, 4, SzlRefusal::kExtractNotServed, 0, 0, false, ""},
        // LEDs.
        {"0074", 0x0074, 0, SzlRefusal::kNone, 4, 9, false,
         "00 01 01 00 00 02 00 00 00 03 01 00 00 04 00 00 00 05 00 00 00 06 01 00 00 08 01 00 00 0B 00 00 00 0C 00 "
         "00"},
        {"0174 6", 0x0174, 6, SzlRefusal::kNone, 4, 1, false, "00 06 01 00"},
        {"0174 1", 0x0174, 1, SzlRefusal::kIndexNotServed, 0, 0, false, ""},
        {"0F74", 0x0F74, 0, SzlRefusal::kNone, 4, 9, true, ""},
        // Module status.
        {"0D91", 0x0D91, 0, SzlRefusal::kNone, 16, 2, false,
         "00 00 00 02 FF 7F 82 00 82 00 00 00 02 B4 01 00 00 00 00 03 FD 1F 88 AC 88 AC 00 00 02 B4 01 00"},
        {"0091", 0x0091, 0, SzlRefusal::kExtractNotServed, 0, 0, false, ""},
        // Diagnostic buffer, newest first.
        {"00A0", 0x00A0, 0, SzlRefusal::kNone, 20, 3, false,
         Repeat("A0", 20) + " " + Repeat("A1", 20) + " " + Repeat("A2", 20)},
        {"01A0 2", 0x01A0, 2, SzlRefusal::kNone, 20, 2, false, Repeat("A0", 20) + " " + Repeat("A1", 20)},
        {"01A0 120", 0x01A0, 120, SzlRefusal::kNone, 20, 3, false, ""},
        {"0FA0", 0x0FA0, 0, SzlRefusal::kNone, 20, 3, true, ""},
        {"02A0", 0x02A0, 0, SzlRefusal::kExtractNotServed, 0, 0, false, ""},
    };
    // A single const source with its default fields serves every row.
    const FakeSource source;
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SzlAnswer answer = SzlRecordBuilder::Build(c.szl, c.index, source);
        EXPECT_EQ(answer.Refusal(), c.refusal);
        if (!answer.Served()) continue;
        EXPECT_EQ(answer.RecordLength(), c.length);
        EXPECT_EQ(answer.Count(), c.count);
        EXPECT_EQ(answer.HeaderOnly(), c.headerOnly);
        // Rows with an empty records string check only refusal, length, count and headerOnly.
        if (c.records.empty()) continue;
        // Each record is written into its own slot of exactly RecordLength bytes. Any byte left at
        // EE, or a wrong count, makes the joined bytes differ from Hex(c.records).
        std::vector<uint8_t> joined(size_t{c.count} * c.length, 0xEE);
        for (uint16_t k = 0; k < answer.Count(); ++k)
            answer.Record(k, std::span(joined).subspan(size_t{k} * c.length, c.length));
        EXPECT_EQ(joined, Hex(c.records));
    }
}

// The id list names 137 ids, itself first, and ends with 16#00B4.
TEST(SzlRecordBuilder, IdListCountsWhatItSends) {
    const FakeSource source;
    const SzlAnswer ids = SzlRecordBuilder::Build(0x0000, 0, source);
    ASSERT_EQ(ids.Count(), 137);
    // Each buffer is exactly the 2-byte record length, because Record writes only into a buffer
    // that holds a whole record.
    std::array<uint8_t, 2> first{}, second{}, last{};
    ids.Record(0, first);
    ids.Record(1, second);
    ids.Record(136, last);
    EXPECT_EQ(first, (std::array<uint8_t, 2>{0x00, 0x00}));
    EXPECT_EQ(second, (std::array<uint8_t, 2>{0x01, 0x00}));
    EXPECT_EQ(last, (std::array<uint8_t, 2>{0x00, 0xB4}));
}

// The mode word picks byte 9 of 16#0132 index 4; the state follows in
// 16#0222's byte 23.
TEST(SzlRecordBuilder, ModeWordAndStateShowInTheirBytes) {
    FakeSource source;
    // Mode 0 changes byte 9 of 16#0132 index 4 from the 02 that mode 1 gives to 03. State 10 shows
    // as 0A at byte 23 of the 16#0222 record.
    source.mode = 0;
    source.state = 10;
    std::array<uint8_t, 40> comm{};
    SzlRecordBuilder::Build(0x0132, 4, source).Record(0, comm);
    EXPECT_EQ(comm[9], 0x03);
    std::array<uint8_t, 28> status{};
    SzlRecordBuilder::Build(0x0222, 10, source).Record(0, status);
    EXPECT_EQ(status[23], 0x0A);
    // PDU 240 is 0x00F0, so bytes 6 and 7 change from the "01 E0" that the default 480 gives. comm
    // is reused because its 40 bytes also hold a 16#0131 record.
    source.pdu = 240;
    SzlRecordBuilder::Build(0x0131, 3, source).Record(0, comm);
    EXPECT_EQ(comm[6], 0x00);
    EXPECT_EQ(comm[7], 0xF0);
}

}  // namespace
}  // namespace vanrix
