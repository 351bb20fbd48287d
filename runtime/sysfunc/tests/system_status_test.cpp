// The SZL part of the SFC side: the builder's records written into a DR of
// any length and the SZL_HEADER, with the result RDSYSST turns into its
// RET_VAL; the operating-state list read from the live state word and clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/instructions/installers.h"
#include "runtime/sysfunc/tests/sfc_rig.h"
#include "testing/cpu_harness.h"

namespace vanrix::testing {
namespace {

// Each whitespace-separated token is read as hex, cut to its low byte and appended, so "00 1C 00
// 03" gives {0x00, 0x1C, 0x00, 0x03}; reading stops at the first token that is not hex, and an
// empty string gives an empty vector.
std::vector<uint8_t> Hex(const std::string& text) {
    std::istringstream in(text);
    std::vector<uint8_t> bytes;
    unsigned v = 0;
    while (in >> std::hex >> v) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// Each row is 28 tokens, and its first two bytes are the index that list 16#0111 selects it by.
// The trailing space lets rows be joined with + without fusing the last token of one row to the
// first of the next.
const std::string kIdent1 = "00 01 54 65 73 73 61 72 6F 76 69 65 6C 20 66 6F 72 20 57 33 32 20 00 82 00 01 00 01 ";
const std::string kIdent6 = "00 06 54 65 73 73 61 72 6F 76 69 65 6C 20 66 6F 72 20 57 33 32 20 00 82 00 01 00 01 ";
const std::string kIdent7 = "00 07 54 65 73 73 61 72 6F 76 69 65 6C 20 20 20 20 20 20 20 20 20 00 82 56 01 06 01 ";

// Writes through one of the four adapters into a DR of `drLength` bytes
// prefilled with EE and a 4-byte header prefilled with EE.
struct Written {
    // 0 when all requested records were written, otherwise one of the SzlProvider codes that the
    // tables below expect.
    int32_t result;
    // Expected as the record length and then the record count, each as two big-endian bytes: "00
    // 1C 00 03" is 28 bytes by 3 records.
    std::vector<uint8_t> header;
    std::vector<uint8_t> dr;
};

// Selects which of the four SzlProvider adapters Write calls.
enum class List { kIdent, kAreas, kBlockTypes, kState };

// Fresh EE-filled buffers are built on each call, so a case can never see bytes that an earlier
// case wrote.
Written Write(CpuContext& cpu, List list, uint16_t szl, uint16_t index, size_t drLength) {
    Written w{0, std::vector<uint8_t>(4, 0xEE), std::vector<uint8_t>(drLength, 0xEE)};
    SzlProvider& p = cpu.Sfc();
    switch (list) {
    case List::kIdent: w.result = p.ComponentIdentification(szl, index, w.header, w.dr); break;
    case List::kAreas: w.result = p.SystemAreas(szl, index, w.header, w.dr); break;
    case List::kBlockTypes: w.result = p.BlockTypes(szl, index, w.header, w.dr); break;
    case List::kState: w.result = p.OperatingState(szl, index, w.header, w.dr); break;
    }
    return w;
}

// Cat appends b to a copy of a. Together with Ee, it spells an expected DR as the written part
// followed by the untouched EE tail.
std::vector<uint8_t> Ee(size_t n) { return std::vector<uint8_t>(n, 0xEE); }
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The DR length decides how many whole records are written. For DR 83, 83 / 28 leaves 2 whole
// records (56 bytes), so the header counts 2, the last 27 bytes stay EE and the result is
// kRecordsCut. For DR 90, all 3 records fit (84 bytes), the last 6 bytes stay EE and the result is
// 0. A header-only extract returns 0 even when DR is 0 bytes long, whereas 16#0011 with DR 0
// returns kNoRecordFits.
TEST(SzlProvider, WholeRecordsThatFitIntoDr) {
    struct Case {
        const char* name;
        List list;
        uint16_t szl, index;
        size_t drLength;
        int32_t result;
        std::string header;
        std::vector<uint8_t> dr;
    };
    const Case cases[] = {
        // 16#0011: three records of 28 bytes, 84 in all.
        {"DR 84", List::kIdent, 0x0011, 0, 84, 0, "00 1C 00 03", Hex(kIdent1 + kIdent6 + kIdent7)},
        {"DR 90", List::kIdent, 0x0011, 0, 90, 0, "00 1C 00 03", Cat(Hex(kIdent1 + kIdent6 + kIdent7), Ee(6))},
        {"DR 56", List::kIdent, 0x0011, 0, 56, SzlProvider::kRecordsCut, "00 1C 00 02", Hex(kIdent1 + kIdent6)},
        {"DR 83", List::kIdent, 0x0011, 0, 83, SzlProvider::kRecordsCut, "00 1C 00 02",
         Cat(Hex(kIdent1 + kIdent6), Ee(27))},
        {"DR 28", List::kIdent, 0x0011, 0, 28, SzlProvider::kRecordsCut, "00 1C 00 01", Hex(kIdent1)},
        // Not one record fits: the first record's length is zeroed, as far as DR goes.
        {"DR 10", List::kIdent, 0x0011, 0, 10, SzlProvider::kNoRecordFits, "00 1C 00 00", std::vector<uint8_t>(10, 0)},
        {"DR 4", List::kIdent, 0x0011, 0, 4, SzlProvider::kNoRecordFits, "00 1C 00 00", std::vector<uint8_t>(4, 0)},
        {"DR 0", List::kIdent, 0x0011, 0, 0, SzlProvider::kNoRecordFits, "00 1C 00 00", {}},
        // Header only: the count of the list, the first record's length zeroed.
        {"0F11 DR 84", List::kIdent, 0x0F11, 0, 84, 0, "00 1C 00 03", Cat(std::vector<uint8_t>(28, 0), Ee(56))},
        {"0F11 DR 0", List::kIdent, 0x0F11, 0, 0, 0, "00 1C 00 03", {}},
        {"0F14 DR 10", List::kAreas, 0x0F14, 0, 10, 0, "00 08 00 08", Cat(std::vector<uint8_t>(8, 0), Ee(2))},
        // One record by index.
        {"0114 index 8", List::kAreas, 0x0114, 8, 10, 0, "00 08 00 01", Hex("00 09 00 01 00 10 00 00 EE EE")},
        {"0115 FC", List::kBlockTypes, 0x0115, 0x0C00, 10, 0, "00 0A 00 01", Hex("0C 00 20 00 03 D1 00 01 00 22")},
        {"0015 DR 56", List::kBlockTypes, 0x0015, 0, 56, SzlProvider::kRecordsCut, "00 0A 00 05",
         Cat(Hex("08 00 00 80 03 D1 00 01 00 22 0A 00 20 00 03 D1 00 01 00 22 0B 00 10 00 03 D1 00 01 00 22 "
                 "0C 00 20 00 03 D1 00 01 00 22 0D 00 01 00 03 D1 00 01 00 22"),
             Ee(6))},
        // Refusals write neither header nor DR.
        {"0111 index 2", List::kIdent, 0x0111, 2, 28, SzlProvider::kIndexNotServed, "EE EE EE EE", Ee(28)},
        {"0114 index 9", List::kAreas, 0x0114, 9, 8, SzlProvider::kIndexNotServed, "EE EE EE EE", Ee(8)},
        {"0115 16#0900", List::kBlockTypes, 0x0115, 0x0900, 10, SzlProvider::kIndexNotServed, "EE EE EE EE", Ee(10)},
        {"0211", List::kIdent, 0x0211, 1, 28, SzlProvider::kExtractNotServed, "EE EE EE EE", Ee(28)},
        {"0024", List::kState, 0x0024, 0, 20, SzlProvider::kExtractNotServed, "EE EE EE EE", Ee(20)},
    };
    // One harness serves every case, because Write prefills its own buffers on each call.
    CpuHarness h(ProductionDispatchTable());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Written w = Write(h.cpu, c.list, c.szl, c.index, c.drLength);
        EXPECT_EQ(w.result, c.result);
        EXPECT_EQ(w.header, Hex(c.header));
        EXPECT_EQ(w.dr, c.dr);
    }
}

// The list of the operating state takes the state word and the clock at the
// call: the pinned time 2024-05-17 12:34:56.789, a Friday.
TEST(SzlProvider, OperatingStateIsReadAtTheCall) {
    struct Case {
        const char* name;
        uint16_t szl;
        uint32_t state;
        std::string record;
    };
    // For 16#0124 only byte 1 and byte 3 change between RUN and STOP. For 16#0424, STOP also sets
    // bytes 4 and 9 to 11. The last eight bytes are the same in every row, because the clock is
    // pinned.
    const Case cases[] = {
        {"0124 RUN", 0x0124, 8, "43 02 FF 68 00 00 00 00 00 00 00 00 24 05 17 12 34 56 78 96"},
        {"0124 STOP", 0x0124, 4, "43 04 FF 84 00 00 00 00 00 00 00 00 24 05 17 12 34 56 78 96"},
        {"0424 STOP", 0x0424, 4, "51 0F FF 04 C7 00 00 00 00 20 07 23 24 05 17 12 34 56 78 96"},
        {"0424 RUN", 0x0424, 8, "51 44 FF 08 00 00 00 00 00 00 00 00 24 05 17 12 34 56 78 96"},
        {"0524 STARTUP", 0x0524, 6, "51 0F FF 06 C7 00 00 00 00 03 07 23 24 05 17 12 34 56 78 96"},
    };
    CpuHarness h(ProductionDispatchTable());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state word is stored before Write, so each case reads its own state at the call.
        h.image.StoreStateWord(c.state);
        const Written w = Write(h.cpu, List::kState, c.szl, 0, 20);
        EXPECT_EQ(w.result, 0);
        // A record length of 0x14 (20) and a count of 1 means that one record fills the whole
        // 20-byte DR.
        EXPECT_EQ(w.header, Hex("00 14 00 01"));
        EXPECT_EQ(w.dr, Hex(c.record));
    }
}

// RDSYSST(REQ M 20.0, SZL_ID MW 22, INDEX MW 24, RET_VAL MW 30, BUSY M 40.0,
// SZL_HEADER through a POINTER record to MW 44/46, DR P#M 100.0 BYTE n):
// the RET_VAL of every outcome, the header and how much of DR changed.
TEST(ReadSystemStatus, RetValHeaderAndDr) {
    struct Case {
        const char* name;
        bool req;
        uint16_t szl, index, drLength;
        uint16_t retVal;
        std::string header;  // LENTHDR N_DR; EE EE EE EE when unwritten
        std::vector<uint8_t> dr;  // M 100 up to 100 + drLength + 2 (the 2 behind DR stay EE)
    };
    // The RET_VAL values follow the adapter results of the first test: kRecordsCut shows as
    // 16#0081 (DR 56 or 28), kNoRecordFits as 16#8081, kIndexNotServed as 16#8083 and
    // kExtractNotServed as 16#8082. REQ 0 gives 16#7000 and writes neither the header nor DR.
    // Through 16#0111, index 7 has 00 at byte 23, where the same row in list 16#0011 has 82.
    const Case cases[] = {
        {"0011 DR 84", true, 0x0011, 0, 84, 0x0000, "00 1C 00 03", Cat(Hex(kIdent1 + kIdent6 + kIdent7), Ee(2))},
        {"0011 DR 56", true, 0x0011, 0, 56, 0x0081, "00 1C 00 02", Cat(Hex(kIdent1 + kIdent6), Ee(2))},
        {"0011 DR 28", true, 0x0011, 0, 28, 0x0081, "00 1C 00 01", Cat(Hex(kIdent1), Ee(2))},
        {"0011 DR 10", true, 0x0011, 0, 10, 0x8081, "00 1C 00 00", Cat(std::vector<uint8_t>(10, 0), Ee(2))},
        {"0011 DR 4", true, 0x0011, 0, 4, 0x8081, "00 1C 00 00", Cat(std::vector<uint8_t>(4, 0), Ee(2))},
        {"0011 DR 0", true, 0x0011, 0, 0, 0x8081, "00 1C 00 00", Ee(2)},
        {"0111 index 7", true, 0x0111, 7, 28, 0x0000, "00 1C 00 01",
         Cat(Hex("00 07 54 65 73 73 61 72 6F 76 69 65 6C 20 20 20 20 20 20 20 20 20 00 00 56 01 06 01"), Ee(2))},
        {"0F14", true, 0x0F14, 0, 10, 0x0000, "00 08 00 08", Cat(std::vector<uint8_t>(8, 0), Ee(4))},
        {"0115 FC", true, 0x0115, 0x0C00, 10, 0x0000, "00 0A 00 01", Cat(Hex("0C 00 20 00 03 D1 00 01 00 22"), Ee(2))},
        {"0424 in STOP", true, 0x0424, 0, 20, 0x0000, "00 14 00 01",
         Cat(Hex("51 0F FF 04 C7 00 00 00 00 20 07 23 24 05 17 12 34 56 78 96"), Ee(2))},
        {"0111 index 2", true, 0x0111, 2, 28, 0x8083, "EE EE EE EE", Ee(30)},
        {"0024", true, 0x0024, 0, 20, 0x8082, "EE EE EE EE", Ee(22)},
        {"0012", true, 0x0012, 0, 20, 0x8082, "EE EE EE EE", Ee(22)},
        {"REQ 0", false, 0x0011, 0, 84, 0x7000, "EE EE EE EE", Ee(86)},
    };
    // These are the area bytes given to SfcRig::P: kM is used for the M addresses in the comment
    // above, and kV for the parameters that sit in the caller's local data.
    constexpr uint8_t kM = 0x83, kV = 0x87;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new rig, so no bytes or state carry over between cases. State word 4 is
        // the one the STOP record in "0424 in STOP" is built from.
        SfcRig r;
        r.h.image.StoreStateWord(4);
        r.M()[20] = c.req ? 1 : 0;
        store_be16(&r.M()[22], c.szl);
        store_be16(&r.M()[24], c.index);
        store_be16(&r.M()[30], 0xEEEE);
        // BUSY's byte starts at FF, so the later check for FE shows that only bit 0 was cleared.
        r.M()[40] = 0xFF;
        std::fill_n(r.M().begin() + 44, 4, 0xEE);
        // 90 bytes of EE cover the longest expected span: the largest DR of 84 bytes plus the 2
        // bytes behind it.
        std::fill_n(r.M().begin() + 100, 90, 0xEE);
        // DR's ANY parameter is placed at V 0 and points to drLength bytes at M 100; the POINTER
        // at V 20 leads to the header at MW 44/46. The last two params pass these two V addresses.
        r.Any(0, 0x02, c.drLength, 0, SfcRig::P(kM, 100));
        r.Pointer(20, 0, SfcRig::P(kM, 44));
        // The params are given in the order REQ, SZL_ID, INDEX, RET_VAL, BUSY (bit 40.0),
        // SZL_HEADER, DR.
        const Mc7Encoder::ParamList params = Mc7Encoder::ParamList()
                                                 .Pointer(SfcRig::P(kM, 20))
                                                 .Pointer(SfcRig::P(kM, 22))
                                                 .Pointer(SfcRig::P(kM, 24))
                                                 .Pointer(SfcRig::P(kM, 30))
                                                 .Pointer(SfcRig::P(kM, 40, 0))
                                                 .Pointer(SfcRig::P(kV, 20))
                                                 .Pointer(SfcRig::P(kV, 0));
        // The call returns true for every case here, refusals included; only the unresolved DR in
        // the next test makes it return false.
        EXPECT_TRUE(r.Call(51, params));
        EXPECT_EQ(r.MW(30), c.retVal);
        EXPECT_EQ(r.M()[40], 0xFE) << "BUSY 0";
        EXPECT_EQ(std::vector<uint8_t>(r.M().begin() + 44, r.M().begin() + 48), Hex(c.header));
        // The check covers c.dr.size() bytes, which is drLength plus 2, so a write past the end of
        // DR would fail it.
        EXPECT_EQ(std::vector<uint8_t>(r.M().begin() + 100, r.M().begin() + 100 + c.dr.size()), c.dr);
    }
}

// A DR that does not resolve: RET_VAL 16#FFFF, BR 0, nothing else written.
TEST(ReadSystemStatus, UnresolvedDrWritesNothingElse) {
    constexpr uint8_t kM = 0x83, kV = 0x87;
    SfcRig r;
    r.M()[20] = 1;
    store_be16(&r.M()[22], 0x0011);
    r.M()[40] = 0xFF;
    std::fill_n(r.M().begin() + 44, 4, 0xEE);
    // DR points at M 16384, an address this test expects not to resolve.
    r.Any(0, 0x02, 28, 0, SfcRig::P(kM, 16384));
    r.Pointer(20, 0, SfcRig::P(kM, 44));
    const Mc7Encoder::ParamList params = Mc7Encoder::ParamList()
                                             .Pointer(SfcRig::P(kM, 20))
                                             .Pointer(SfcRig::P(kM, 22))
                                             .Pointer(SfcRig::P(kM, 24))
                                             .Pointer(SfcRig::P(kM, 30))
                                             .Pointer(SfcRig::P(kM, 40, 0))
                                             .Pointer(SfcRig::P(kV, 20))
                                             .Pointer(SfcRig::P(kV, 0));
    EXPECT_FALSE(r.Call(51, params));
    EXPECT_EQ(r.MW(30), 0xFFFF);
    // BUSY keeps FF here, unlike the FE that every resolved call leaves behind.
    EXPECT_EQ(r.M()[40], 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(r.M().begin() + 44, r.M().begin() + 48), Hex("EE EE EE EE"));
}

}  // namespace
}  // namespace vanrix::testing
