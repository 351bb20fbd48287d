// AW, OW, XOW, AD, OD, XOD with ACCU2 and with constants: the result, the
// untouched high word of the word forms, CC1 from the new result only, CC0
// and OV cleared, every other status bit and ACCU2 kept, and the length.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::FlowRig;
using testing::Mc7Encoder;

struct WordLogicCase {
    const char* name;
    std::function<void(Mc7Encoder&)> instruction;
    uint32_t accu1, accu2;
    const char* before;
    uint32_t result;
    const char* after;
    uint32_t length;
};

const WordLogicCase kCases[] = {
    // ACCU1-H stays; CC1 counts only the new ACCU1-L.
    {"AW", [](Mc7Encoder& e) { e.AW(); }, 0x1234FFFF, 0xAAAA0F0F, "OS CC0 OV", 0x12340F0F, "OS CC1", 1},
    {"AW clears the low word", [](Mc7Encoder& e) { e.AW(); }, 0x1234F0F0, 0xFFFF0F0F, "CC1", 0x12340000, "", 1},
    {"OW", [](Mc7Encoder& e) { e.OW(); }, 0x00010F00, 0x800000F0, "FC RLO", 0x00010FF0, "FC RLO CC1", 1},
    {"XOW", [](Mc7Encoder& e) { e.XOW(); }, 0xFFFF00FF, 0x000000FF, "STA OR BR", 0xFFFF0000, "STA OR BR", 1},
    {"AW k", [](Mc7Encoder& e) { e.AW(0x0FF0); }, 0x5555FFFF, 0x12345678, "OV", 0x55550FF0, "CC1", 2},
    {"OW k with 0 and a low word of 0", [](Mc7Encoder& e) { e.OW(0x0000); }, 0x12340000, 7, "CC0 OV OS", 0x12340000,
     "OS", 2},
    {"OW k with 0", [](Mc7Encoder& e) { e.OW(0x0000); }, 0x00000001, 7, "CC0 OV", 0x00000001, "CC1", 2},
    {"XOW k", [](Mc7Encoder& e) { e.XOW(0xFFFF); }, 0x0000F00F, 0, "RLO", 0x00000FF0, "RLO CC1", 2},
    {"AD", [](Mc7Encoder& e) { e.AD(); }, 0xF0F0F0F0, 0xFF00FF00, "CC0", 0xF000F000, "CC1", 1},
    {"OD", [](Mc7Encoder& e) { e.OD(); }, 0x80000000, 0x00000001, "OS OV", 0x80000001, "OS CC1", 1},
    {"XOD of equal accumulators", [](Mc7Encoder& e) { e.XOD(); }, 0xDEADBEEF, 0xDEADBEEF, "CC1 OS", 0, "OS", 1},
    // The constant's first code word is its high word.
    {"AD k", [](Mc7Encoder& e) { e.AD(0x00FFFF00); }, 0x12345678, 0, "", 0x00345600, "CC1", 3},
    {"OD k", [](Mc7Encoder& e) { e.OD(0x80000000); }, 0x00000000, 0, "CC0 OV", 0x80000000, "CC1", 3},
    {"XOD k leaving the high word", [](Mc7Encoder& e) { e.XOD(0x0000FFFF); }, 0x0001FFFF, 0, "", 0x00010000, "CC1",
     3},
};

TEST(WordLogic, ResultConditionCodesAndLength) {
    for (const WordLogicCase& c : kCases) {
        SCOPED_TRACE(c.name);
        FlowRig r;
        Mc7Encoder code;
        c.instruction(code);
        r.Enter(code.BE());
        r.cpu.accu1 = c.accu1;
        r.cpu.accu2 = c.accu2;
        r.cpu.status = Bits(c.before);
        r.Step();
        EXPECT_EQ(r.cpu.accu1, c.result);
        EXPECT_EQ(r.cpu.accu2, c.accu2);
        EXPECT_EQ(r.cpu.status, Bits(c.after));
        EXPECT_EQ(r.cpu.ip, c.length);
    }
}

}  // namespace
}  // namespace vanrix
