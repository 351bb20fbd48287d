// The load and transfer opcode maps: the census of the ninth and tenth
// installers, encoder anchors (the encoder's bytes and what they do), and
// the area-form tables of the instruction set as literal rows, each run
// once against areas that all hold different bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// --- Census ------------------------------------------------------------------------

struct Span {
    // The entries a span covers are every second byte from b1First to b1Last inclusive, all under
    // the first byte b0; a single entry has b1First equal to b1Last.
    uint8_t b0, b1First, b1Last;
};
// The number of entries a family must fill is kept beside it in the pair lists below, not in the
// family itself.
struct Family {
    const char* name;
    std::vector<Span> spans;
};

// Builds one single-entry span per listed second byte, for families whose entries are scattered;
// for example, Each(0x70, {0x06}) gives the one span 70 06..06.
std::vector<Span> Each(uint8_t b0, std::initializer_list<uint8_t> b1s) {
    std::vector<Span> v;
    for (uint8_t b1 : b1s) v.push_back({b0, b1, b1});
    return v;
}

// The families of InstallLoadOps with every entry they fill.
const std::vector<std::pair<Family, uint32_t>>& LoadFamilies() {
    // Each count is the number of entries its spans cover, so every covered entry must be filled.
    // A full 00..FF span gives 256, so three give 768. "constants" is 256 + 1 + 9 + 1 + 7 + 1 + 1
    // = 276, and "peripheral" is 256 + 256 + 3 + 12 + 3 + 3 = 533. The function-local static
    // builds the list once, on the first call.
    static const std::vector<std::pair<Family, uint32_t>> kFamilies = {
        {{"short I, Q", {{0x4A, 0x00, 0xFF}, {0x52, 0x00, 0xFF}, {0x5A, 0x00, 0xFF}}}, 768},
        {{"short M", {{0x0A, 0x00, 0xFF}, {0x12, 0x00, 0xFF}, {0x1A, 0x00, 0xFF}}}, 768},
        {{"7E", Each(0x7E, {0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33, 0x41, 0x42, 0x43, 0x51, 0x52, 0x53,
                            0x61, 0x62, 0x63})},
         18},
        {{"BA", Each(0xBA, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
                            0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66})},
         24},
        {{"BB", {{0xBB, 0x31, 0x36}, {0xBB, 0x39, 0x3E}, {0xBB, 0x41, 0x46}, {0xBB, 0x49, 0x4E},
                 {0xBB, 0x51, 0x56}, {0xBB, 0x59, 0x5E}, {0xBB, 0x61, 0x66}, {0xBB, 0x69, 0x6E}}},
         48},
        {{"BE", {{0xBE, 0x11, 0x13}, {0xBE, 0x19, 0x1B}, {0xBE, 0x21, 0x23}, {0xBE, 0x29, 0x2B},
                 {0xBE, 0x31, 0x33}, {0xBE, 0x39, 0x3B}, {0xBE, 0x41, 0x43}, {0xBE, 0x49, 0x4B},
                 {0xBE, 0x51, 0x53}, {0xBE, 0x59, 0x5B}, {0xBE, 0x61, 0x63}, {0xBE, 0x69, 0x6B}}},
         36},
        {{"area-crossing", {{0xFB, 0x01, 0x03}, {0xFB, 0x09, 0x0B}, {0xFB, 0xC1, 0xC3}}}, 9},
        {{"constants", {{0x28, 0x00, 0xFF}, {0x30, 0x00, 0x00}, {0x30, 0x02, 0x0A}, {0x30, 0x0C, 0x0C},
                        {0x38, 0x01, 0x07}, {0x38, 0x09, 0x09}, {0x38, 0x0B, 0x0B}}},
         276},
        {{"parameter words, DB registers", Each(0xFB, {0xCA, 0xCB, 0x3C, 0x3D, 0x4C, 0x4D})}, 6},
        {{"timers, counters short", {{0x02, 0x00, 0xFF}, {0x0C, 0x00, 0xFF}, {0x42, 0x00, 0xFF}, {0x4C, 0x00, 0xFF}}},
         1024},
        {{"timers, counters BF", Each(0xBF, {0x36, 0x66, 0x46, 0x56, 0xB6, 0xE6, 0xC6, 0xD6, 0x39, 0x69, 0x49, 0x59,
                                             0xB9, 0xE9, 0xC9, 0xD9})},
         16},
        {{"timers, counters FB", Each(0xFB, {0xE6, 0xF6, 0xE9, 0xF9, 0xA6, 0xB6, 0xA9, 0xB9})}, 8},
        {{"LAR", Each(0xFE, {0x04, 0x0C, 0x01, 0x03, 0x0B, 0x33, 0x43, 0x53, 0x63, 0x73, 0x3B, 0x4B, 0x5B, 0x6B,
                             0x7B})},
         15},
        {{"L STW", Each(0x70, {0x06})}, 1},
        {{"peripheral", {{0x72, 0x00, 0xFF}, {0x7A, 0x00, 0xFF}, {0x7E, 0x01, 0x03}, {0xBA, 0x30, 0x30},
                         {0xBA, 0x40, 0x40}, {0xBA, 0x50, 0x50}, {0xBA, 0x60, 0x60}, {0xBB, 0x30, 0x30},
                         {0xBB, 0x40, 0x40}, {0xBB, 0x50, 0x50}, {0xBB, 0x60, 0x60}, {0xBB, 0x38, 0x38},
                         {0xBB, 0x48, 0x48}, {0xBB, 0x58, 0x58}, {0xBB, 0x68, 0x68}, {0xBE, 0x01, 0x03},
                         {0xBE, 0x09, 0x0B}}},
         533},
    };
    return kFamilies;
}

// The transfer families mirror the load families with the second byte shifted: +4 in the 7E, BE
// and FB families (7E 11 becomes 7E 15), +0x80 in BA and BB (BA 31 becomes BA B1). The short and
// peripheral forms shift the first byte by one instead (4A becomes 4B). There are no constants,
// timers, counters or LAR here, but TAR and CAR.
const std::vector<std::pair<Family, uint32_t>>& TransferFamilies() {
    static const std::vector<std::pair<Family, uint32_t>> kFamilies = {
        {{"short I, Q", {{0x4B, 0x00, 0xFF}, {0x53, 0x00, 0xFF}, {0x5B, 0x00, 0xFF}}}, 768},
        {{"short M", {{0x0B, 0x00, 0xFF}, {0x13, 0x00, 0xFF}, {0x1B, 0x00, 0xFF}}}, 768},
        {{"7E", Each(0x7E, {0x15, 0x16, 0x17, 0x25, 0x26, 0x27, 0x35, 0x36, 0x37, 0x45, 0x46, 0x47, 0x55, 0x56, 0x57,
                            0x65, 0x66, 0x67})},
         18},
        {{"BA", Each(0xBA, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,
                            0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6})},
         24},
        {{"BB", {{0xBB, 0xB1, 0xB6}, {0xBB, 0xB9, 0xBE}, {0xBB, 0xC1, 0xC6}, {0xBB, 0xC9, 0xCE},
                 {0xBB, 0xD1, 0xD6}, {0xBB, 0xD9, 0xDE}, {0xBB, 0xE1, 0xE6}, {0xBB, 0xE9, 0xEE}}},
         48},
        {{"BE", {{0xBE, 0x15, 0x17}, {0xBE, 0x1D, 0x1F}, {0xBE, 0x25, 0x27}, {0xBE, 0x2D, 0x2F},
                 {0xBE, 0x35, 0x37}, {0xBE, 0x3D, 0x3F}, {0xBE, 0x45, 0x47}, {0xBE, 0x4D, 0x4F},
                 {0xBE, 0x55, 0x57}, {0xBE, 0x5D, 0x5F}, {0xBE, 0x65, 0x67}, {0xBE, 0x6D, 0x6F}}},
         36},
        {{"area-crossing", {{0xFB, 0x05, 0x07}, {0xFB, 0x0D, 0x0F}, {0xFB, 0xC5, 0xC7}}}, 9},
        {{"TAR, CAR", Each(0xFE, {0x05, 0x0D, 0x09, 0x08, 0x37, 0x3F, 0x47, 0x4F, 0x57, 0x5F, 0x67, 0x6F})}, 12},
        {{"T STW", Each(0x70, {0x07})}, 1},
        {{"peripheral", {{0x73, 0x00, 0xFF}, {0x7B, 0x00, 0xFF}, {0x7E, 0x05, 0x07}, {0xBA, 0xB0, 0xB0},
                         {0xBA, 0xC0, 0xC0}, {0xBA, 0xD0, 0xD0}, {0xBA, 0xE0, 0xE0}, {0xBB, 0xB0, 0xB0},
                         {0xBB, 0xC0, 0xC0}, {0xBB, 0xD0, 0xD0}, {0xBB, 0xE0, 0xE0}, {0xBB, 0xB8, 0xB8},
                         {0xBB, 0xC8, 0xC8}, {0xBB, 0xD8, 0xD8}, {0xBB, 0xE8, 0xE8}, {0xBE, 0x05, 0x07},
                         {0xBE, 0x0D, 0x0F}}},
         533},
    };
    return kFamilies;
}

// b1 is a uint32_t so that a span ending at 0xFF ends the loop; a uint8_t counter would wrap to 0
// and keep b1 <= 0xFF true forever. An entry counts as filled when its handler is anything other
// than UndefinedInstruction.
uint32_t Filled(const DispatchTable& table, const Family& f) {
    uint32_t n = 0;
    for (const Span& s : f.spans)
        for (uint32_t b1 = s.b1First; b1 <= s.b1Last; ++b1)
            n += table.Get(DispatchIndex(s.b0, static_cast<uint8_t>(b1))) != &CpuContext::UndefinedInstruction;
    return n;
}

// Gives 0 when no installer of that name is recorded, so a missing installer shows up as a
// mismatch in the totals.
uint32_t InstallerCountOf(const DispatchTable& table, const std::string& name) {
    for (const InstallerCount& c : table.Counts())
        if (c.name == name) return c.entries;
    return 0;
}

// Each family must fill exactly its count, and the installer's recorded total must equal the sum
// of its families. The listed spans therefore account for every entry recorded for that installer,
// which is the "nothing else" of the name.
TEST(LoadTransferCensus, EveryFamilyFillsItsEntriesAndNothingElse) {
    const DispatchTable& table = ProductionDispatchTable();
    // Stops the test when the table failed to build, printing its error, since every later check
    // reads from it.
    ASSERT_TRUE(table.Ok()) << table.Error();
    for (const auto& [installer, families] :
         {std::pair{"InstallLoadOps", &LoadFamilies()}, std::pair{"InstallTransferOps", &TransferFamilies()}}) {
        uint32_t sum = 0;
        for (const auto& [family, count] : *families) {
            SCOPED_TRACE(std::string(installer) + ": " + family.name);
            EXPECT_EQ(Filled(table, family), count);
            sum += count;
        }
        // Streaming the installer name makes the failure say which of the two totals is off.
        EXPECT_EQ(InstallerCountOf(table, installer), sum) << installer;
    }
    // The fixed totals tie the lists to known numbers. For loads, 768 + 768 + 18 + 24 + 48 + 36 +
    // 9 + 276 + 6 + 1024 + 16 + 8 + 15 + 1 + 533 = 3550. For transfers, 768 + 768 + 18 + 24 + 48 +
    // 36 + 9 + 12 + 1 + 533 = 2217.
    EXPECT_EQ(InstallerCountOf(table, "InstallLoadOps"), 3550u);
    EXPECT_EQ(InstallerCountOf(table, "InstallTransferOps"), 2217u);
}

TEST(LoadTransferCensus, PeripheralFormsAndGapsStayUndefined) {
    // The peripheral forms are filled now (the census above); the gaps among
    // and beside them stay undefined.
    const DispatchTable& table = ProductionDispatchTable();
    // Each gap is a single entry beside filled spans. 7E 04 follows the peripheral 7E 01..03 and
    // sits before the transfer's 7E 05. 30 01 and 30 0B sit between the constant spans 30 00, 30
    // 02..0A and 30 0C. 38 00, 38 08 and 38 0A sit beside 38 01..07, 38 09 and 38 0B.
    const Family gaps{"gaps", {{0x7E, 0x04, 0x04}, {0x7E, 0x08, 0x08}, {0x7E, 0x75, 0x75}, {0xBE, 0x70, 0x70},
                               {0xBA, 0xB8, 0xB8}, {0xBB, 0xB7, 0xB7}, {0xBB, 0xBF, 0xBF}, {0x30, 0x01, 0x01},
                               {0x30, 0x0B, 0x0B}, {0x38, 0x00, 0x00}, {0x38, 0x08, 0x08}, {0x38, 0x0A, 0x0A},
                               {0x7E, 0x00, 0x00}, {0xBA, 0x38, 0x38}, {0xBA, 0x70, 0x70}, {0xBE, 0x00, 0x00},
                               {0xBE, 0x04, 0x04}, {0xBE, 0x08, 0x08}, {0xBE, 0x0C, 0x0C}}};
    EXPECT_EQ(Filled(table, gaps), 0u);
}

TEST(LoadTransferCensus, EveryBuildAndEveryInitialisationGivesTheSameTable) {
    // Two separate builds must hold the same handler in every one of the kDispatchEntries slots.
    // The check stops at the first slot that differs and prints its index.
    const auto first = BuildProductionTable();
    const auto second = BuildProductionTable();
    ASSERT_TRUE(first->Ok() && second->Ok());
    for (uint32_t i = 0; i < kDispatchEntries; ++i)
        ASSERT_EQ(first->Get(static_cast<uint16_t>(i)), second->Get(static_cast<uint16_t>(i))) << i;

    LoadTransferRig r;
    // Initialising the same CPU twice must succeed and still leave a working table, which the load
    // below exercises.
    ASSERT_EQ(r.cpu.Initialize(), 0);
    ASSERT_EQ(r.cpu.Initialize(), 0);
    r.Enter(Mc7Encoder().L(MW(2)).BE());
    // store_be16 writes the high byte first, so MW 2 holds 12 34 and L MW 2 yields 0x1234.
    store_be16(r.Bits().data() + 2, 0x1234);
    r.Step();
    EXPECT_EQ(r.cpu.accu1, 0x1234u);
}

// --- Encoder anchors ------------------------------------------------------------------

// A block run by single steps in areas set up by `prepare`; `check` reads the
// result. The OB has 16 bytes of local data and DB 1 with 16 bytes.
struct Anchor {
    const char* name;
    Mc7Encoder code;
    // A prepare left null skips the setup step; RunSteps tests for it before calling it.
    Bytes bytes;  // what the encoder must emit for `code`
    std::function<void(LoadTransferRig&)> prepare;
    std::function<void(LoadTransferRig&)> check;
};

// Steps until ip passes the code's last word; the guard of 16 steps ends the loop even when ip
// never gets there.
void RunSteps(LoadTransferRig& r, const Mc7Encoder& code, const std::function<void(LoadTransferRig&)>& prepare,
              uint32_t localSize = 16) {
    r.Enter(code, localSize);
    // Distinct accumulator seeds make effects visible. A transfer stores accu1's low bytes (T QB 0
    // writes 0x44, T MW 300 writes 33 44), and a load pushes 0x11223344 into accu2.
    r.cpu.accu1 = 0x11223344;
    r.cpu.accu2 = 0x55667788;
    if (prepare) prepare(r);
    const uint32_t words = r.cpu.CodeWords();
    for (int guard = 0; r.cpu.ip < words && guard < 16; ++guard) r.Step();
}

TEST(LoadTransferEncoding, AnchorsEmitTheirBytesAndDoWhatTheySay) {
    const Anchor anchors[] = {
        {"T QB 0", Mc7Encoder().T(QB(0)), {0x4B, 0x80}, nullptr,
         [](LoadTransferRig& r) { EXPECT_EQ(r.Outputs()[0], 0x44); }},
        {"T MB 255", Mc7Encoder().T(MB(255)), {0x0B, 0xFF}, nullptr,
         [](LoadTransferRig& r) { EXPECT_EQ(r.Bits()[255], 0x44); }},
        {"L IW 127", Mc7Encoder().L(IW(127)), {0x52, 0x7F},
         [](LoadTransferRig& r) { r.Inputs()[127] = 0x12, r.Inputs()[128] = 0x34; },
         [](LoadTransferRig& r) { EXPECT_EQ(r.cpu.accu1, 0x1234u); }},
        {"L QB 5", Mc7Encoder().L(QB(5)), {0x4A, 0x85}, [](LoadTransferRig& r) { r.Outputs()[5] = 0xA5; },
         [](LoadTransferRig& r) {
             // Loading a byte clears accu1's upper bytes, giving 0xA5, while the old accu1 moves
             // into accu2.
             EXPECT_EQ(r.cpu.accu1, 0xA5u);
             EXPECT_EQ(r.cpu.accu2, 0x11223344u);
         }},
        {"L IB 16383", Mc7Encoder().L(IB(16383)), {0x7E, 0x11, 0x3F, 0xFF},
         [](LoadTransferRig& r) { r.Inputs()[16383] = 0x77; },
         [](LoadTransferRig& r) { EXPECT_EQ(r.cpu.accu1, 0x77u); }},
        {"T MW 300", Mc7Encoder().T(MW(300)), {0x7E, 0x36, 0x01, 0x2C}, nullptr,
         [](LoadTransferRig& r) { EXPECT_EQ(At(r.Bits(), 300, 2), (Bytes{0x33, 0x44})); }},
        {"T MD 16380", Mc7Encoder().T(MD(16380)), {0x7E, 0x37, 0x3F, 0xFC}, nullptr,
         [](LoadTransferRig& r) {
             // The doubleword goes big-endian into the last four bytes, 16380 to 16383, that the
             // 7E form can address here.
             EXPECT_EQ(At(r.Bits(), 16380, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
         }},
        {"L MW 10 in the 16-bit form", Mc7Encoder().L(MW(10).lng()), {0x7E, 0x32, 0x00, 0x0A},
         [](LoadTransferRig& r) { r.Bits()[10] = 0xAB, r.Bits()[11] = 0xCD; },
         [](LoadTransferRig& r) { EXPECT_EQ(r.cpu.accu1, 0xABCDu); }},
        {"T ID [MD 20]", Mc7Encoder().T(ID.at(MD(20))), {0xBB, 0xB9, 0x00, 0x14},
         [](LoadTransferRig& r) { store_be32(r.Bits().data() + 20, Mc7Encoder::AreaPointer(0x81, 10, 0)); },
         [](LoadTransferRig& r) {
             // Per the check, the pointer made with 0x81 and byte 10 sends the doubleword to input
             // bytes 10 to 13.
             EXPECT_EQ(At(r.Inputs(), 10, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
         }},
        {"L MD [MD 24]", Mc7Encoder().L(MD.at(MD(24))), {0xBB, 0x3B, 0x00, 0x18},
         [](LoadTransferRig& r) {
             // MD 24 points to MD 40, which holds the value; the load goes through one level of
             // pointer.
             store_be32(r.Bits().data() + 24, Mc7Encoder::AreaPointer(0x83, 40, 0));
             store_be32(r.Bits().data() + 40, 0xDEADBEEF);
         },
         [](LoadTransferRig& r) { EXPECT_EQ(r.cpu.accu1, 0xDEADBEEFu); }},
        {"L LB [DBD 0]", Mc7Encoder().OPN_DB(1).L(LB.at(DBD(0))), {0x20, 0x01, 0xBA, 0x46, 0x00, 0x00},
         [](LoadTransferRig& r) {
             // The pointer lies in DBD 0 of DB 1, so the OPN DB 1, emitted as 20 01, must run
             // first. DB 1 gets its 16 bytes from the loop below.
             store_be32(r.DbData(1).data(), Mc7Encoder::AreaPointer(0x84, 3, 0));
             r.Local()[3] = 0x99;
         },
         [](LoadTransferRig& r) { EXPECT_EQ(r.cpu.accu1, 0x99u); }},
        {"T LW [AR2,P#2.0]", Mc7Encoder().T(LW.at(AR2, P(2, 0))), {0xBE, 0x6E, 0x00, 0x10},
         [](LoadTransferRig& r) { r.cpu.ar2 = Mc7Encoder::AreaPointer(0x86, 4, 0); },
         [](LoadTransferRig& r) { EXPECT_EQ(At(r.Local(), 6, 2), (Bytes{0x33, 0x44})); }},
        {"L IB [AR2,P#1.0]", Mc7Encoder().L(IB.at(AR2, P(1, 0))), {0xBE, 0x19, 0x00, 0x08},
         [](LoadTransferRig& r) {
             // AR2 points to input byte 2, and P#1.0 adds one byte, reaching byte 3. The offset
             // word 0x0008 is 1 × 8, the offset counted in bits, as T LW [AR2,P#2.0] gives 0x0010
             // for two bytes.
             r.cpu.ar2 = Mc7Encoder::AreaPointer(0x81, 2, 0);
             r.Inputs()[3] = 0x3C;
         },
         [](LoadTransferRig& r) { EXPECT_EQ(r.cpu.accu1, 0x3Cu); }},
    };
    for (const Anchor& a : anchors) {
        SCOPED_TRACE(a.name);
        // The encoder bytes are compared before anything runs, so an encoding fault is reported
        // apart from a behaviour fault.
        EXPECT_EQ(a.code.Code(), a.bytes);
        LoadTransferRig r;
        r.Db(1, Bytes(16, 0));
        RunSteps(r, a.code, a.prepare);
        a.check(r);
        // A snapshot of 0 means the run raised no fault, and DiagCount adds that no diagnostic
        // entry was written.
        EXPECT_EQ(r.Snapshot(), 0u) << "no fault";
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
}

// The operand model throws std::logic_error for forms with no encoding. The valid forms then show
// their shapes: one word when the address fits the short form, otherwise two words with the byte
// address, bit offset or parameter number second.
TEST(LoadTransferEncoding, TheOperandModelRefusesFormsThatDoNotExist) {
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"T to peripheral inputs", [] { EncodeTransfer(PIB(0)); }},
        {"L from peripheral outputs", [] { EncodeLoad(PQW(0)); }},
        {"L VB 0", [] { EncodeLoad(VB(0)); }},
        {"L of a bit", [] { EncodeLoad(I(0, 0)); }},
        {"a pointer in a word", [] { EncodeLoad(IB.at(MW(0))); }},
        {"a pointer in the inputs", [] { EncodeLoad(IB.at(ID(0))); }},
        {"B without an address register", [] { EncodeLoad(B(0)); }},
        {"MW through a parameter", [] { EncodeLoad(MW.at(Par(0))); }},
    };
    for (const auto& [name, encode] : refused) EXPECT_THROW(encode(), std::logic_error) << name;
    // The peripheral and area-crossing forms exist in the model.
    EXPECT_EQ(EncodeLoad(PIW(5)), (std::vector<uint16_t>{0x7A05}));
    EXPECT_EQ(EncodeLoad(PID(5)), (std::vector<uint16_t>{0x7E03, 5}));
    EXPECT_EQ(EncodeTransfer(PQB(300)), (std::vector<uint16_t>{0x7E05, 300}));
    EXPECT_EQ(EncodeTransfer(PQD.at(LD(8))), (std::vector<uint16_t>{0xBBE8, 8}));
    EXPECT_EQ(EncodeLoad(PIB.at(AR2, P(0, 1))), (std::vector<uint16_t>{0xBE09, 1}));
    // The area-crossing offset P#1.0 is encoded in bits, 1 × 8 = 8.
    EXPECT_EQ(EncodeTransfer(B.at(AR1, P(1, 0))), (std::vector<uint16_t>{0xFB05, 8}));
    EXPECT_EQ(EncodeLoad(D.at(AR2, P(0, 0))), (std::vector<uint16_t>{0xFB0B, 0}));
    EXPECT_EQ(EncodeTransfer(W.at(Par(3))), (std::vector<uint16_t>{0xFBC6, 3}));
    // IB 128 cannot take the short form: in its second byte, bit 7 selects Q (L QB 5 is 4A 85), so
    // 0..127 is the input range. QD 127 fits as 5A FF, that is 0x80 | 127.
    EXPECT_EQ(EncodeLoad(IB(128)), (std::vector<uint16_t>{0x7E11, 128}));
    EXPECT_EQ(EncodeLoad(QD(127)), (std::vector<uint16_t>{0x5AFF}));
}

// --- The area-form tables as rows -----------------------------------------------------

enum class Target : uint8_t { I = 1, Q, M, DB, DI, L };

// One row of the tables of direct, memory-indirect and register-indirect
// loads and of the transfers: the first words of each form. `shortWord` 0:
// no short form; its second byte addresses byte 7.
struct FormRow {
    // Target decides which fixture area a form must touch, and its value × 16 is the high nibble
    // of that area's pattern bytes.
    Target target;
    // The width in bytes (1, 2 or 4) decides how many pattern bytes make up the loaded value, or
    // how many low bytes of accu1 are written.
    uint32_t width;
    uint16_t shortWord;
    uint16_t direct;                     // 7E xx
    std::array<uint16_t, 4> indirect;    // pointer in M, DB, DI, L
    std::array<uint16_t, 2> registers;   // AR1, AR2
};

// Rows go by area and then by width. Only I, Q and M have a short form. Byte accesses use BA,
// while word and doubleword accesses use BB, a doubleword adding 8 to the word's second byte (BB31
// becomes BB39).
constexpr FormRow kLoadTable[] = {
    {Target::I, 1, 0x4A07, 0x7E11, {0xBA31, 0xBA41, 0xBA51, 0xBA61}, {0xBE11, 0xBE19}},
    {Target::I, 2, 0x5207, 0x7E12, {0xBB31, 0xBB41, 0xBB51, 0xBB61}, {0xBE12, 0xBE1A}},
    {Target::I, 4, 0x5A07, 0x7E13, {0xBB39, 0xBB49, 0xBB59, 0xBB69}, {0xBE13, 0xBE1B}},
    {Target::Q, 1, 0x4A87, 0x7E21, {0xBA32, 0xBA42, 0xBA52, 0xBA62}, {0xBE21, 0xBE29}},
    {Target::Q, 2, 0x5287, 0x7E22, {0xBB32, 0xBB42, 0xBB52, 0xBB62}, {0xBE22, 0xBE2A}},
    {Target::Q, 4, 0x5A87, 0x7E23, {0xBB3A, 0xBB4A, 0xBB5A, 0xBB6A}, {0xBE23, 0xBE2B}},
    {Target::M, 1, 0x0A07, 0x7E31, {0xBA33, 0xBA43, 0xBA53, 0xBA63}, {0xBE31, 0xBE39}},
    {Target::M, 2, 0x1207, 0x7E32, {0xBB33, 0xBB43, 0xBB53, 0xBB63}, {0xBE32, 0xBE3A}},
    {Target::M, 4, 0x1A07, 0x7E33, {0xBB3B, 0xBB4B, 0xBB5B, 0xBB6B}, {0xBE33, 0xBE3B}},
    {Target::DB, 1, 0, 0x7E41, {0xBA34, 0xBA44, 0xBA54, 0xBA64}, {0xBE41, 0xBE49}},
    {Target::DB, 2, 0, 0x7E42, {0xBB34, 0xBB44, 0xBB54, 0xBB64}, {0xBE42, 0xBE4A}},
    {Target::DB, 4, 0, 0x7E43, {0xBB3C, 0xBB4C, 0xBB5C, 0xBB6C}, {0xBE43, 0xBE4B}},
    {Target::DI, 1, 0, 0x7E51, {0xBA35, 0xBA45, 0xBA55, 0xBA65}, {0xBE51, 0xBE59}},
    {Target::DI, 2, 0, 0x7E52, {0xBB35, 0xBB45, 0xBB55, 0xBB65}, {0xBE52, 0xBE5A}},
    {Target::DI, 4, 0, 0x7E53, {0xBB3D, 0xBB4D, 0xBB5D, 0xBB6D}, {0xBE53, 0xBE5B}},
    {Target::L, 1, 0, 0x7E61, {0xBA36, 0xBA46, 0xBA56, 0xBA66}, {0xBE61, 0xBE69}},
    {Target::L, 2, 0, 0x7E62, {0xBB36, 0xBB46, 0xBB56, 0xBB66}, {0xBE62, 0xBE6A}},
    {Target::L, 4, 0, 0x7E63, {0xBB3E, 0xBB4E, 0xBB5E, 0xBB6E}, {0xBE63, 0xBE6B}},
};

// Same layout as the load table, with the shifts listed at TransferFamilies. Each form is run from
// freshly refilled areas, so the rows' order has no effect on the results.
constexpr FormRow kTransferTable[] = {
    {Target::I, 1, 0x4B07, 0x7E15, {0xBAB1, 0xBAC1, 0xBAD1, 0xBAE1}, {0xBE15, 0xBE1D}},
    {Target::I, 2, 0x5307, 0x7E16, {0xBBB1, 0xBBC1, 0xBBD1, 0xBBE1}, {0xBE16, 0xBE1E}},
    {Target::I, 4, 0x5B07, 0x7E17, {0xBBB9, 0xBBC9, 0xBBD9, 0xBBE9}, {0xBE17, 0xBE1F}},
    {Target::Q, 1, 0x4B87, 0x7E25, {0xBAB2, 0xBAC2, 0xBAD2, 0xBAE2}, {0xBE25, 0xBE2D}},
    {Target::Q, 2, 0x5387, 0x7E26, {0xBBB2, 0xBBC2, 0xBBD2, 0xBBE2}, {0xBE26, 0xBE2E}},
    {Target::Q, 4, 0x5B87, 0x7E27, {0xBBBA, 0xBBCA, 0xBBDA, 0xBBEA}, {0xBE27, 0xBE2F}},
    {Target::M, 1, 0x0B07, 0x7E35, {0xBAB3, 0xBAC3, 0xBAD3, 0xBAE3}, {0xBE35, 0xBE3D}},
    {Target::M, 2, 0x1307, 0x7E36, {0xBBB3, 0xBBC3, 0xBBD3, 0xBBE3}, {0xBE36, 0xBE3E}},
    {Target::M, 4, 0x1B07, 0x7E37, {0xBBBB, 0xBBCB, 0xBBDB, 0xBBEB}, {0xBE37, 0xBE3F}},
    {Target::L, 1, 0, 0x7E65, {0xBAB6, 0xBAC6, 0xBAD6, 0xBAE6}, {0xBE65, 0xBE6D}},
    {Target::L, 2, 0, 0x7E66, {0xBBB6, 0xBBC6, 0xBBD6, 0xBBE6}, {0xBE66, 0xBE6E}},
    {Target::L, 4, 0, 0x7E67, {0xBBBE, 0xBBCE, 0xBBDE, 0xBBEE}, {0xBE67, 0xBE6F}},
    {Target::DB, 1, 0, 0x7E45, {0xBAB4, 0xBAC4, 0xBAD4, 0xBAE4}, {0xBE45, 0xBE4D}},
    {Target::DB, 2, 0, 0x7E46, {0xBBB4, 0xBBC4, 0xBBD4, 0xBBE4}, {0xBE46, 0xBE4E}},
    {Target::DB, 4, 0, 0x7E47, {0xBBBC, 0xBBCC, 0xBBDC, 0xBBEC}, {0xBE47, 0xBE4F}},
    {Target::DI, 1, 0, 0x7E55, {0xBAB5, 0xBAC5, 0xBAD5, 0xBAE5}, {0xBE55, 0xBE5D}},
    {Target::DI, 2, 0, 0x7E56, {0xBBB5, 0xBBC5, 0xBBD5, 0xBBE5}, {0xBE56, 0xBE5E}},
    {Target::DI, 4, 0, 0x7E57, {0xBBBD, 0xBBCD, 0xBBDD, 0xBBED}, {0xBE57, 0xBE5F}},
};

// The fixture: byte a (below 16) of each area holds area x 16 + a; every
// pointer source holds at byte 16 a pointer to its own byte address, and
// each form addresses another byte:
constexpr uint16_t kDirectAddress = 7;
// The pointers sit at byte 16, past the 16 patterned bytes, so no pattern byte overlaps a pointer.
// The pointer targets 1 to 4 and register targets 5 and 6 all differ from the direct address 7.
constexpr uint16_t kPointerLocation = 16;
constexpr std::array<uint16_t, 4> kPointerTargets{1, 2, 3, 4};  // through MD, DBD, DID, LD
constexpr std::array<uint16_t, 2> kRegisterTargets{5, 6};       // AR1, AR2 with offset 0
// 24 bytes hold patterns 0..15 and a four-byte pointer at 16..19. The highest byte any form
// touches is 7 + 3 = 10.
constexpr uint32_t kAreaBytes = 24;

// One rig serves every form: DB 1 and DB 2 are loaded once, and Enter rebuilds the code and
// refills the areas before each form.
class AreaFixture {
public:
    AreaFixture() {
        r.Db(1, Bytes(kAreaBytes, 0));
        r.Db(2, Bytes(kAreaBytes, 0));
    }

    // Enters OPN DB 1, OPN DI 2, then `words`, runs both OPN and fills the
    // areas; the instruction is next.
    void Enter(const std::vector<uint16_t>& words) {
        Mc7Encoder code;
        code.OPN_DB(1).OPN_DI(2).words(words).BE();
        // The OB is entered with kAreaBytes of local data, so the L area has the same 24 bytes as
        // the others.
        r.Enter(code, kAreaBytes);
        // Refilled on each Enter so that one form's writes never carry into the next. For example,
        // DB byte 7 holds 0x47 (DB is 4).
        for (Target t : {Target::I, Target::Q, Target::M, Target::DB, Target::DI, Target::L}) {
            std::span<uint8_t> a = Area(t);
            for (uint32_t i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(static_cast<uint8_t>(t) << 4 | i);
        }
        store_be32(Area(Target::M).data() + kPointerLocation, Mc7Encoder::AreaPointer(0x83, kPointerTargets[0], 0));
        store_be32(Area(Target::DB).data() + kPointerLocation, Mc7Encoder::AreaPointer(0x84, kPointerTargets[1], 0));
        store_be32(Area(Target::DI).data() + kPointerLocation, Mc7Encoder::AreaPointer(0x85, kPointerTargets[2], 0));
        store_be32(Area(Target::L).data() + kPointerLocation, Mc7Encoder::AreaPointer(0x86, kPointerTargets[3], 0));
        r.cpu.ar1 = Mc7Encoder::AreaPointer(0x84, kRegisterTargets[0], 0);
        r.cpu.ar2 = Mc7Encoder::AreaPointer(0x85, kRegisterTargets[1], 0);
        // Seeds that differ from every pattern byte: a load must move 0xA1B2C3D4 into accu2, and a
        // transfer must leave both accumulators as they are.
        r.cpu.accu1 = 0xA1B2C3D4;
        r.cpu.accu2 = 0x0BADF00D;
        // The two steps run OPN DB 1 and OPN DI 2, so the next Step runs the form under test.
        r.Step();
        r.Step();
    }

    // I, Q and M are cut to their first 24 bytes to match DB and DI, which are loaded with
    // kAreaBytes. The final return is reached only for a value outside the enumerators.
    std::span<uint8_t> Area(Target t) {
        switch (t) {
        case Target::I:
            return r.Inputs().first(kAreaBytes);
        case Target::Q:
            return r.Outputs().first(kAreaBytes);
        case Target::M:
            return r.Bits().first(kAreaBytes);
        case Target::DB:
            return r.DbData(1);
        case Target::DI:
            return r.DbData(2);
        case Target::L:
            return r.Local();
        }
        return {};
    }
    // Copies every area into a map so that a comparison also catches a write that went to the
    // wrong area.
    std::map<Target, Bytes> Areas() {
        std::map<Target, Bytes> all;
        for (Target t : {Target::I, Target::Q, Target::M, Target::DB, Target::DI, Target::L}) {
            const std::span<uint8_t> a = Area(t);
            all[t] = Bytes(a.begin(), a.end());
        }
        return all;
    }

    LoadTransferRig r;
};

// Every form of a row with the byte address it must reach.
std::vector<std::pair<std::vector<uint16_t>, uint16_t>> FormsOf(const FormRow& row) {
    std::vector<std::pair<std::vector<uint16_t>, uint16_t>> forms;
    if (row.shortWord != 0) forms.push_back({{row.shortWord}, kDirectAddress});
    forms.push_back({{row.direct, kDirectAddress}, kDirectAddress});
    for (size_t s = 0; s < 4; ++s) forms.push_back({{row.indirect[s], kPointerLocation}, kPointerTargets[s]});
    for (size_t k = 0; k < 2; ++k) forms.push_back({{row.registers[k], 0}, kRegisterTargets[k]});
    return forms;
}

std::string Hex(const std::vector<uint16_t>& words) {
    // Eight bytes hold "XXXX " plus its terminator; snprintf would cut a longer text rather than
    // overrun.
    char buf[8];
    std::string s;
    for (uint16_t w : words) {
        std::snprintf(buf, sizeof buf, "%04X ", w);
        s += buf;
    }
    return s;
}

TEST(LoadTransferEncoding, EveryLoadFormReadsItsAreaWidthAndAddress) {
    AreaFixture f;
    for (const FormRow& row : kLoadTable) {
        for (const auto& [words, address] : FormsOf(row)) {
            SCOPED_TRACE(Hex(words));
            f.Enter(words);
            f.r.Step();
            // Builds the value big-endian from the pattern. For example, the DB word form through
            // DBD (address 2) reads 0x42 and 0x43, giving 0x4243.
            uint32_t expected = 0;
            for (uint32_t i = 0; i < row.width; ++i)
                expected = expected << 8 | static_cast<uint8_t>(static_cast<uint8_t>(row.target) << 4 | (address + i));
            EXPECT_EQ(f.r.cpu.accu1, expected);
            EXPECT_EQ(f.r.cpu.accu2, 0xA1B2C3D4u);
            // ip must land just past the form's words, so short and long forms are each checked
            // for their own length.
            EXPECT_EQ(f.r.cpu.ip, 3u + static_cast<uint32_t>(words.size()));
            EXPECT_EQ(f.r.Snapshot(), 0u);
        }
    }
}

TEST(LoadTransferEncoding, EveryTransferFormWritesItsAreaWidthAndAddressOnly) {
    AreaFixture f;
    for (const FormRow& row : kTransferTable) {
        for (const auto& [words, address] : FormsOf(row)) {
            SCOPED_TRACE(Hex(words));
            f.Enter(words);
            // The snapshot is taken after Enter, so it holds the refilled pattern; only the
            // target's bytes are then changed.
            std::map<Target, Bytes> expected = f.Areas();
            const uint8_t value[4] = {0xA1, 0xB2, 0xC3, 0xD4};
            // The low `width` bytes of accu1 go big-endian. For example, the M word direct form
            // sets M bytes 7 and 8 to C3 D4, and a byte form writes only D4.
            for (uint32_t i = 0; i < row.width; ++i) expected[row.target][address + i] = value[4 - row.width + i];
            f.r.Step();
            // Comparing all six areas shows the form wrote its own area, width and address and
            // nothing beyond them.
            EXPECT_EQ(f.Areas(), expected);
            EXPECT_EQ(f.r.cpu.accu1, 0xA1B2C3D4u);
            EXPECT_EQ(f.r.cpu.accu2, 0x0BADF00Du);
            EXPECT_EQ(f.r.cpu.ip, 3u + static_cast<uint32_t>(words.size()));
        }
    }
}

}  // namespace
}  // namespace vanrix::testing
