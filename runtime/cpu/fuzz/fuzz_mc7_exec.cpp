// The project's MC7 execution target: programs generated from the input run
// on the production dispatch table, through the block store and ExecuteOb,
// on an exact-size heap image, so any access outside the image is caught.
//
// The input is a stream of choices: the error masks, the registers OB 1
// starts with (accumulators, AR1, AR2, the MCR state), the lengths, bytes
// and write protection of DB 1 and DB 2, whether OB 121 (drawn, or a tiny
// one that cannot fail) and OB 122 exist,
// whether OB 1 first calls FC 1 with a parameter list, then local-data
// sizes and the bodies of OB 1, FC 1, FC 2, FB 1, OB 121 and OB 122,
// instruction by instruction:
// a form of the vocabulary with operands drawn by their kind, or a raw
// word. Timer passes run between the cycles and at block entries within
// them. The runtime's system functions are registered and watched, and
// system calls build their parameter lists from the SFCs' interfaces (see
// "System functions" below); two test SFCs and one SFB, in numbers the
// runtime leaves empty, read their parameters through the checked
// accessor. The peripheral area holds the onboard module's default windows
// and a window whose every access fails. A watchdog thread sets the stop
// request after a time budget, since endless loops are legal MC7. After
// every run the oracles check the context.
//
// Extending it: an instruction family adds its forms to kVocabulary (its
// own table in the list) and its checks to kOracles; nothing else changes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/system_function_call.h"
#include "runtime/fieldio/field_peripherals.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/image/timer_interface.h"
#include "runtime/instructions/bit_assign/edges.h"
#include "runtime/instructions/common/counter_words.h"
#include "runtime/instructions/installers.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"
#include "runtime/tasks/cycle_watchdog.h"
#include "runtime/tasks/system_timer.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/fake_peripherals.h"
#include "testing/mc7_encoder.h"
#include "testing/sfc_interfaces.h"

namespace {

using namespace vanrix;
using testing::BlockBuilder;
using testing::CpuHarness;
using testing::DbBuilder;
using testing::Mc7Encoder;

// --- Vocabulary ----------------------------------------------------------------------------

// What an operand means, so that it is drawn from values that matter.
enum class Operand : uint8_t {
    kNone,
    kBlockNumber,   // mostly the blocks that exist, sometimes the limits
    kByteAddress,   // an M, L, DB or DI byte address, near the bounds
    kWordIndex,     // an index into the parameter list
    kDisplacement,  // a jump distance, mostly short
    kCount,         // a JL list length
    kAreaPointer,   // two words: an area code 0x80-0x88 and a bit address near the bounds
    kAnyByte,       // a byte of the input
    kAnyWord,       // a word of the input
    kLimit,         // two words: an integer limit, a special float or a BCD word
    kCountNumber,   // a timer or counter number, near 2048
    kTimeValue,     // a time value or preset: valid, zero, invalid digits
};

// One instruction form: its first word (listing order), what the second
// byte holds when it is not fixed, and its operand word.
struct Form {
    uint16_t word;
    Operand secondByte;
    Operand operand;
};

// The call unit: one-word forms, the sixty FB xy forms, CDB, BE, BEU, BEC.
constexpr Operand FbOperand(uint8_t x) {
    return x == 0x7 ? Operand::kBlockNumber : x == 0xD ? Operand::kWordIndex : Operand::kByteAddress;
}
constexpr std::array<Form, 69> MakeCallForms() {
    std::array<Form, 69> forms{};
    size_t i = 0;
    for (uint16_t first : {0x3D, 0x1D, 0x75, 0x55, 0x20})
        forms[i++] = {static_cast<uint16_t>(first << 8), Operand::kBlockNumber, Operand::kNone};
    for (uint8_t x : {0x7, 0x3, 0x6, 0x4, 0x5, 0xD})
        for (uint8_t y = 0; y < 10; ++y)
            forms[i++] = {static_cast<uint16_t>(0xFB00 | x << 4 | y), Operand::kNone, FbOperand(x)};
    for (uint16_t word : {0xFB7C, 0x6500, 0x6501, 0x0500}) forms[i++] = {word, Operand::kNone, Operand::kNone};
    return forms;
}
constexpr std::array<Form, 69> kCallForms = MakeCallForms();

// The jump unit: seven short forms, sixteen long forms, JL and LOOP.
constexpr std::array<Form, 25> kJumpForms{{
    {0x2D00, Operand::kDisplacement, Operand::kNone}, {0xFA00, Operand::kDisplacement, Operand::kNone},
    {0x4500, Operand::kDisplacement, Operand::kNone}, {0x3500, Operand::kDisplacement, Operand::kNone},
    {0x1500, Operand::kDisplacement, Operand::kNone}, {0x2500, Operand::kDisplacement, Operand::kNone},
    {0x0D00, Operand::kDisplacement, Operand::kNone}, {0x700B, Operand::kNone, Operand::kDisplacement},
    {0xFFF8, Operand::kNone, Operand::kDisplacement}, {0xFFB8, Operand::kNone, Operand::kDisplacement},
    {0xFFD8, Operand::kNone, Operand::kDisplacement}, {0xFF98, Operand::kNone, Operand::kDisplacement},
    {0xFFE8, Operand::kNone, Operand::kDisplacement}, {0xFF78, Operand::kNone, Operand::kDisplacement},
    {0xFF18, Operand::kNone, Operand::kDisplacement}, {0xFF08, Operand::kNone, Operand::kDisplacement},
    {0xFF58, Operand::kNone, Operand::kDisplacement}, {0xFF88, Operand::kNone, Operand::kDisplacement},
    {0xFF28, Operand::kNone, Operand::kDisplacement}, {0xFF48, Operand::kNone, Operand::kDisplacement},
    {0xFF68, Operand::kNone, Operand::kDisplacement}, {0xFFC8, Operand::kNone, Operand::kDisplacement},
    {0xFFA8, Operand::kNone, Operand::kDisplacement}, {0x7009, Operand::kNone, Operand::kCount},
    {0x7008, Operand::kNone, Operand::kDisplacement},
}};

// The load and transfer unit's value and register forms: constants,
// parameter words, DB registers, timer and counter values, address
// registers, the status word, and the area-crossing and parameter forms.
constexpr std::array<Form, 102> MakeValueForms() {
    std::array<Form, 102> forms{};
    size_t i = 0;
    const auto add = [&](uint16_t word, Operand second, Operand operand) { forms[i++] = {word, second, operand}; };
    add(0x2800, Operand::kBlockNumber, Operand::kNone);
    for (uint8_t n : {0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0C})
        add(static_cast<uint16_t>(0x3000 | n), Operand::kNone, Operand::kByteAddress);
    // The 32-bit constants carry area pointers for LAR1 and LAR2 from ACCU1.
    for (uint8_t n : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x0B})
        add(static_cast<uint16_t>(0x3800 | n), Operand::kNone, Operand::kAreaPointer);
    for (uint16_t w : {0xFBCA, 0xFBCB, 0xFBA6, 0xFBA9, 0xFBB6, 0xFBB9, 0xFBC1, 0xFBC2, 0xFBC3, 0xFBC5, 0xFBC6, 0xFBC7})
        add(w, Operand::kNone, Operand::kWordIndex);
    for (uint16_t w : {0xFB4C, 0xFB4D, 0xFB3C, 0xFB3D, 0xFE04, 0xFE0C, 0xFE01, 0x7006, 0xFE05, 0xFE0D, 0xFE09, 0xFE08,
                       0x7007})
        add(w, Operand::kNone, Operand::kNone);
    for (uint16_t first : {0x02, 0x0C, 0x42, 0x4C})
        add(static_cast<uint16_t>(first << 8), Operand::kBlockNumber, Operand::kNone);
    for (uint16_t w : {0xFBE6, 0xFBE9, 0xFBF6, 0xFBF9}) add(w, Operand::kNone, Operand::kBlockNumber);
    // L T, LC T, L C, LC C with the number in MW, DBW, DIW or LW.
    for (uint8_t low : {0x06, 0x09})
        for (uint8_t counter : {0x00, 0x80})
            for (uint8_t area : {0x30, 0x40, 0x50, 0x60})
                add(static_cast<uint16_t>(0xBF00 | (counter | area | low)), Operand::kNone, Operand::kByteAddress);
    add(0xFE03, Operand::kNone, Operand::kAreaPointer);
    add(0xFE0B, Operand::kNone, Operand::kAreaPointer);
    // LAR from M, DB, DI, L, V; TAR to M, DB, DI, L.
    for (uint8_t area : {0x30, 0x40, 0x50, 0x60, 0x70})
        for (uint8_t low : {0x03, 0x0B, 0x07, 0x0F})
            if (area != 0x70 || low == 0x03 || low == 0x0B)
                add(static_cast<uint16_t>(0xFE00 | area | low), Operand::kNone, Operand::kByteAddress);
    for (uint16_t w : {0xFB01, 0xFB02, 0xFB03, 0xFB09, 0xFB0A, 0xFB0B, 0xFB05, 0xFB06, 0xFB07, 0xFB0D, 0xFB0E, 0xFB0F})
        add(w, Operand::kNone, Operand::kByteAddress);
    return forms;
}
constexpr std::array<Form, 102> kValueForms = MakeValueForms();

// The loads and transfers of I, Q, M, DB, DI and L: the short forms with
// their address (I or Q by bit 7) in the second byte, then 7E, BA, BB and
// BE with every area, width, pointer source and address register.
constexpr size_t kAreaFormCount = 12 + 36 + 48 + 96 + 72;
constexpr std::array<Form, kAreaFormCount> MakeAreaForms() {
    std::array<Form, kAreaFormCount> forms{};
    size_t i = 0;
    for (uint16_t first : {0x4A, 0x52, 0x5A, 0x0A, 0x12, 0x1A, 0x4B, 0x53, 0x5B, 0x0B, 0x13, 0x1B})
        forms[i++] = {static_cast<uint16_t>(first << 8), Operand::kByteAddress, Operand::kNone};
    for (uint16_t transfer : {0, 4}) {
        for (uint16_t area = 1; area <= 6; ++area) {
            for (uint16_t width = 1; width <= 3; ++width) {
                const auto b1 = static_cast<uint16_t>(area << 4 | (width + transfer));
                forms[i++] = {static_cast<uint16_t>(0x7E00 | b1), Operand::kNone, Operand::kByteAddress};
                for (uint16_t ar2 : {0x00, 0x08})
                    forms[i++] = {static_cast<uint16_t>(0xBE00 | b1 | ar2), Operand::kNone, Operand::kByteAddress};
                for (uint16_t source = 3; source <= 6; ++source) {
                    const auto code = static_cast<uint16_t>((source + 2 * transfer) << 4 | area | (width == 3 ? 8 : 0));
                    const uint16_t first = width == 1 ? 0xBA00 : 0xBB00;
                    forms[i++] = {static_cast<uint16_t>(first | code), Operand::kNone, Operand::kByteAddress};
                }
            }
        }
    }
    return forms;
}
constexpr std::array<Form, kAreaFormCount> kAreaForms = MakeAreaForms();

// The coils S, R and = in every form (the short forms with their address
// in the second byte; the 16-bit address forms with bits 0 and 7; every
// pointer location and register; through AR1, AR2 and a parameter) and
// the MCR instructions, twice each so that zones open and close often.
constexpr size_t kCoilFormCount = 48 + 36 + 72 + 36 + 9 + 8;
constexpr std::array<Form, kCoilFormCount> MakeCoilForms() {
    std::array<Form, kCoilFormCount> forms{};
    size_t i = 0;
    const auto add = [&](uint16_t word, Operand second, Operand operand) { forms[i++] = {word, second, operand}; };
    for (uint16_t op = 0; op < 3; ++op) {
        for (uint16_t bit = 0; bit < 8; ++bit) {
            add(static_cast<uint16_t>((std::array<uint16_t, 3>{0xD0, 0xF0, 0xD8}[op] + bit) << 8),
                Operand::kByteAddress, Operand::kNone);
            add(static_cast<uint16_t>((std::array<uint16_t, 3>{0x90, 0xB0, 0x98}[op] + bit) << 8),
                Operand::kByteAddress, Operand::kNone);
        }
        const uint16_t reset = op == 1 ? 0x80 : 0x00;
        for (uint16_t area = 1; area <= 6; ++area) {
            for (uint16_t bit : {0, 7})
                add(static_cast<uint16_t>((op == 2 ? 0x4100 : 0x0900) | reset | area << 4 | bit), Operand::kNone,
                    Operand::kByteAddress);
            for (uint16_t source = 3; source <= 6; ++source)
                add(static_cast<uint16_t>((op == 2 ? 0x5900 : 0x5808) | reset | source << 4 | area), Operand::kNone,
                    Operand::kByteAddress);
            for (uint16_t ar2 : {0x00, 0x08})
                add(static_cast<uint16_t>(0x7980 | area << 4 | ar2 | op), Operand::kNone, Operand::kByteAddress);
        }
        add(static_cast<uint16_t>(0xFB20 | op), Operand::kNone, Operand::kByteAddress);
        add(static_cast<uint16_t>(0xFB28 | op), Operand::kNone, Operand::kByteAddress);
        add(static_cast<uint16_t>(0xFB90 | op), Operand::kNone, Operand::kWordIndex);
    }
    for (int weight = 0; weight < 2; ++weight)
        for (uint16_t w : {0x683A, 0x683B, 0x683C, 0x683D}) add(w, Operand::kNone, Operand::kNone);
    return forms;
}
constexpr std::array<Form, kCoilFormCount> kCoilForms = MakeCoilForms();

// Arithmetic, comparisons, conversions, REAL functions and the accumulator
// and status operations; 32-bit constants of limits and special floats
// seed the accumulators they work on.
constexpr size_t kArithFormCount = 22 + 18 + 15 + 10 + 16 + 8;
constexpr std::array<Form, kArithFormCount> MakeArithForms() {
    std::array<Form, kArithFormCount> forms{};
    size_t i = 0;
    const auto add = [&](uint16_t word, Operand second, Operand operand) { forms[i++] = {word, second, operand}; };
    for (uint16_t w : {0x7900, 0x5900, 0x6004, 0x6000, 0x600D, 0x6009, 0x600A, 0x600E, 0x6001, 0x600F, 0x600B, 0x6007,
                       0x6003, 0x6006, 0x6002, 0xFE06, 0xFE0E})
        add(w, Operand::kNone, Operand::kNone);
    add(0x5000, Operand::kAnyByte, Operand::kNone);
    add(0x5800, Operand::kNone, Operand::kAnyWord);
    add(0x6005, Operand::kNone, Operand::kLimit);
    add(0xFE02, Operand::kNone, Operand::kAnyWord);
    add(0xFE0A, Operand::kNone, Operand::kAnyWord);
    for (uint16_t type : {0x2100, 0x3900, 0x3100})
        for (uint16_t relation : {0x80, 0x60, 0x40, 0xC0, 0x20, 0xA0}) add(type | relation, Operand::kNone, Operand::kNone);
    for (uint16_t w : {0x680C, 0x680E, 0x6808, 0x680A, 0x681E, 0x6806, 0x6802, 0x685C, 0x685E, 0x685D, 0x685F, 0x0100,
                       0x680D, 0x0900, 0x6807, 0x6014, 0x601C, 0x6013, 0x601B, 0x6010, 0x6011, 0x6012, 0x6018, 0x6019,
                       0x601A})
        add(w, Operand::kNone, Operand::kNone);
    for (uint16_t w : {0x1100, 0x1900, 0x1000}) add(w, Operand::kAnyByte, Operand::kNone);
    for (uint16_t w : {0x681A, 0x681B, 0x7002, 0x682E, 0x683E, 0x6008, 0x684E, 0x0000, 0xFFFF, 0x681C, 0x681D, 0x682D,
                       0x682C})
        add(w, Operand::kNone, Operand::kNone);
    for (int weight = 0; weight < 4; ++weight) {
        add(0x3801, Operand::kNone, Operand::kLimit);
        add(0x3803, Operand::kNone, Operand::kLimit);
    }
    return forms;
}
constexpr std::array<Form, kArithFormCount> kArithForms = MakeArithForms();

// FP and FN in every form, from the edge unit's member table: the edge
// byte or the pointer's location near the bounds, any bit offset through
// AR1 and AR2, a parameter word index.
constexpr Operand EdgeOperandKind(const EdgeMember& m) {
    switch (m.operand.form) {
    case EdgeForm::kDirect:
    case EdgeForm::kMemoryIndirect:
        return Operand::kByteAddress;
    case EdgeForm::kParameter:
        return Operand::kWordIndex;
    default:
        return Operand::kAnyWord;
    }
}
constexpr std::array<Form, kEdgeMemberCount> MakeEdgeForms() {
    std::array<Form, kEdgeMemberCount> forms{};
    for (size_t i = 0; i < kEdgeMemberCount; ++i)
        forms[i] = {static_cast<uint16_t>(kEdgeMembers[i].b0 << 8 | kEdgeMembers[i].b1), Operand::kNone,
                    EdgeOperandKind(kEdgeMembers[i])};
    return forms;
}
constexpr std::array<Form, kEdgeMemberCount> kEdgeForms = MakeEdgeForms();

// The S7 timer and counter instructions in their seven forms (the number
// in the second byte, the operand word, a parameter word, MW, DBW, DIW,
// LW), time values and presets for ACCU1, and SET and CLR for the edges.
struct CountInstruction {
    uint8_t direct;
    uint8_t digit;
    bool counter;
};
constexpr CountInstruction kCountInstructions[] = {
    {0x34, 0xE, false}, {0x1C, 0xB, false}, {0x24, 0xC, false}, {0x2C, 0xD, false}, {0x14, 0xA, false},
    {0x04, 0x8, false}, {0x3C, 0xF, false}, {0x5C, 0xB, true},  {0x7C, 0xF, true},  {0x6C, 0xD, true},
    {0x54, 0xA, true},  {0x44, 0x8, true},
};
constexpr size_t kCountInstructionForms = std::size(kCountInstructions) * 7;
constexpr size_t kCountFormCount = kCountInstructionForms + 4 + 4;
constexpr std::array<Form, kCountFormCount> MakeCountForms() {
    std::array<Form, kCountFormCount> forms{};
    size_t i = 0;
    const auto add = [&](uint16_t word, Operand second, Operand operand) { forms[i++] = {word, second, operand}; };
    for (const CountInstruction& c : kCountInstructions) {
        const uint16_t d = c.digit;
        add(static_cast<uint16_t>(c.direct << 8), Operand::kBlockNumber, Operand::kNone);
        add(static_cast<uint16_t>(0xFB00 | (c.counter ? 0xF0 : 0xE0) | d), Operand::kNone, Operand::kCountNumber);
        add(static_cast<uint16_t>(0xFB00 | (c.counter ? 0xB0 : 0xA0) | d), Operand::kNone, Operand::kWordIndex);
        for (uint16_t area : {0x30, 0x40, 0x50, 0x60})
            add(static_cast<uint16_t>(0xBF00 | (c.counter ? area + 0x80 : area) | d), Operand::kNone,
                Operand::kByteAddress);
    }
    for (int weight = 0; weight < 4; ++weight) add(0x3002, Operand::kNone, Operand::kTimeValue);
    for (int weight = 0; weight < 2; ++weight)
        for (uint16_t w : {0x681D, 0x681C}) add(w, Operand::kNone, Operand::kNone);
    return forms;
}
constexpr std::array<Form, kCountFormCount> kCountForms = MakeCountForms();

// The bit-logic unit: contacts in every form (short forms with any second
// byte, the 16-bit address forms with bits 0 and 7, every pointer location
// and register), through AR1, AR2 and a parameter, the conditions, timers
// and counters as contacts in every number form, word logic, and the
// brackets three times over so that strings nest deep and unbalanced.
constexpr size_t kBitFormCount = 64 + 72 + 144 + 72 + 18 + 60 + 8 + 12 + 12 + 48 + 12 + 24;
constexpr std::array<Form, kBitFormCount> MakeBitForms() {
    std::array<Form, kBitFormCount> forms{};
    size_t i = 0;
    const auto add = [&](uint16_t word, Operand second, Operand operand) { forms[i++] = {word, second, operand}; };
    for (uint16_t base : {0xC0, 0xC8, 0xE0, 0xE8, 0x80, 0x88, 0xA0, 0xA8})
        for (uint16_t bit = 0; bit < 8; ++bit)
            add(static_cast<uint16_t>((base + bit) << 8), Operand::kAnyByte, Operand::kNone);
    for (uint16_t op = 0; op < 6; ++op) {
        const uint16_t negate = (op & 1) != 0 ? 0x80 : 0x00;
        const uint16_t direct = std::array<uint16_t, 3>{0x0000, 0x0100, 0x0500}[op / 2];
        const uint16_t indirect = op >= 4 ? 0x5800 : 0x5100;
        const uint16_t orBit = op == 2 || op == 3 ? 0x08 : 0x00;
        for (uint16_t area = 1; area <= 6; ++area) {
            for (uint16_t bit : {0, 7})
                add(static_cast<uint16_t>(direct | negate | area << 4 | bit), Operand::kNone, Operand::kByteAddress);
            for (uint16_t source = 3; source <= 6; ++source)
                add(static_cast<uint16_t>(indirect | negate | source << 4 | orBit | area), Operand::kNone,
                    Operand::kByteAddress);
            for (uint16_t ar2 : {0x00, 0x08})
                add(static_cast<uint16_t>(0x7900 | area << 4 | ar2 | op), Operand::kNone, Operand::kAnyWord);
        }
        add(static_cast<uint16_t>(0xFB10 | op), Operand::kNone, Operand::kAnyWord);
        add(static_cast<uint16_t>(0xFB18 | op), Operand::kNone, Operand::kAnyWord);
        add(static_cast<uint16_t>(0xFB80 | op), Operand::kNone, Operand::kWordIndex);
        for (uint16_t condition : {0x0, 0x1, 0x2, 0x4, 0x5, 0x6, 0x8, 0xA, 0xC, 0xE})
            add(static_cast<uint16_t>(0xFF00 | condition << 4 | op), Operand::kNone, Operand::kNone);
        for (uint16_t x : {0xA, 0xB})
            add(static_cast<uint16_t>(0xFB00 | x << 4 | op), Operand::kNone, Operand::kWordIndex);
        for (uint16_t x : {0xE, 0xF})
            add(static_cast<uint16_t>(0xFB00 | x << 4 | op), Operand::kNone, Operand::kCountNumber);
        for (uint16_t x : {0x3, 0x4, 0x5, 0x6, 0xB, 0xC, 0xD, 0xE})
            add(static_cast<uint16_t>(0xBF00 | x << 4 | op), Operand::kNone, Operand::kByteAddress);
    }
    for (uint16_t first : {0xF8, 0xF9, 0xFC, 0xFD, 0xB8, 0xB9, 0xBC, 0xBD})
        add(static_cast<uint16_t>(first << 8), Operand::kAnyByte, Operand::kNone);
    for (uint16_t w : {0x4100, 0x4900, 0x5100, 0x6837, 0x6847, 0x6857}) add(w, Operand::kNone, Operand::kNone);
    for (uint16_t w : {0x6834, 0x6844, 0x6854}) add(w, Operand::kNone, Operand::kAnyWord);
    for (uint16_t w : {0x6836, 0x6846, 0x6856}) add(w, Operand::kNone, Operand::kLimit);
    for (int weight = 0; weight < 3; ++weight)
        for (uint16_t w : {0xBA00, 0xBB00, 0xFFF1, 0xFFF3, 0xFFF4, 0xFFF5, 0xBF00, 0xFB00})
            add(w, Operand::kNone, Operand::kNone);
    return forms;
}
constexpr std::array<Form, kBitFormCount> kBitForms = MakeBitForms();

// --- Peripheral area: forms and devices -------------------------------------------------

// The direct peripheral loads and transfers: short forms (72, 7A, 73, 7B)
// with their address in the second byte, then 7E, BA, BB and BE with every
// width, pointer source and address register.
constexpr size_t kPeripheralFormCount = 4 + 2 * 3 * (1 + 2 + 4);
constexpr std::array<Form, kPeripheralFormCount> MakePeripheralForms() {
    std::array<Form, kPeripheralFormCount> forms{};
    size_t i = 0;
    for (uint16_t first : {0x72, 0x7A, 0x73, 0x7B})
        forms[i++] = {static_cast<uint16_t>(first << 8), Operand::kAnyByte, Operand::kNone};
    for (uint16_t transfer : {0, 4}) {
        for (uint16_t width = 1; width <= 3; ++width) {
            const auto b1 = static_cast<uint16_t>(width + transfer);
            forms[i++] = {static_cast<uint16_t>(0x7E00 | b1), Operand::kNone, Operand::kAnyWord};
            for (uint16_t ar2 : {0x00, 0x08})
                forms[i++] = {static_cast<uint16_t>(0xBE00 | b1 | ar2), Operand::kNone, Operand::kAnyWord};
            for (uint16_t source = 3; source <= 6; ++source) {
                const auto code = static_cast<uint16_t>((source + 2 * transfer) << 4 | (width == 3 ? 8 : 0));
                const uint16_t first = width == 1 ? 0xBA00 : 0xBB00;
                forms[i++] = {static_cast<uint16_t>(first | code), Operand::kNone, Operand::kByteAddress};
            }
        }
    }
    return forms;
}
constexpr std::array<Form, kPeripheralFormCount> kPeripheralForms = MakePeripheralForms();

// A board-like window [600, 664) whose every access fails and leaves a
// fieldbus fault report, behind the onboard module's default windows.
class FailingWindow final : public FieldDevice {
public:
    SimulatedIoFaults* faults = nullptr;
    PeripheralRead ReadInput(uint32_t address, PeripheralWidth width) override {
        return {Take(address, width), 0};
    }
    PeripheralOutcome WriteOutput(uint32_t address, PeripheralWidth width, uint32_t) override {
        return Take(address, width);
    }

private:
    PeripheralOutcome Take(uint32_t address, PeripheralWidth width) {
        if (address < 600 || uint64_t{address} + width > 664) return PeripheralOutcome::NotPresent;
        if (faults != nullptr) faults->RaiseFieldbus();
        return PeripheralOutcome::Failed;
    }
};

PeripheralIo& FieldDevices(SimulatedIoFaults& faults) {
    static OnboardModule module([] {
        OnboardModuleSetup setup;
        static Semaphore ioLock(1, 1);
        setup.ioLock = &ioLock;
        return setup;
    }());
    static FailingWindow failing;
    static FieldPeripherals devices = [] {
        module.ResetEnableMaps();
        return FieldPeripherals({&failing, &module});
    }();
    failing.faults = &faults;
    return devices;
}

// Every family's forms.
constexpr std::array<std::span<const Form>, 10> kVocabulary{{kCallForms, kJumpForms, kValueForms, kAreaForms,
                                                             kArithForms, kCoilForms, kEdgeForms, kCountForms,
                                                             kBitForms, kPeripheralForms}};

uint16_t Draw(FuzzedDataProvider& in, Operand kind, bool byte) {
    static constexpr uint16_t kNumbers[] = {1, 2, 1, 2, 0, 3, 99, 121, 255, 256, 8191, 8192};
    static constexpr uint16_t kAddresses[] = {0, 2, 4, 6, 14, 16, 62, 16382, 16383};
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    if (how >= 0xF0) return byte ? in.ConsumeIntegral<uint8_t>() : in.ConsumeIntegral<uint16_t>();
    switch (kind) {
    case Operand::kNone:
        return 0;
    case Operand::kBlockNumber:
        return kNumbers[how % std::size(kNumbers)] & (byte ? 0xFF : 0xFFFF);
    case Operand::kByteAddress:
        return kAddresses[how % std::size(kAddresses)];
    case Operand::kWordIndex:
        return how % 10;
    case Operand::kDisplacement: {
        const auto d = static_cast<int16_t>(how % 17) - 8;
        return byte ? static_cast<uint8_t>(d) : static_cast<uint16_t>(d);
    }
    case Operand::kCount:
        return how % 5;
    case Operand::kAnyByte:
        return how;
    case Operand::kAnyWord:
        return static_cast<uint16_t>(how << 8 | in.ConsumeIntegral<uint8_t>());
    case Operand::kCountNumber: {
        static constexpr uint16_t kCountNumbers[] = {0, 1, 2, 3, 255, 256, 2047, 2048, 65535};
        return kCountNumbers[how % std::size(kCountNumbers)];
    }
    case Operand::kTimeValue: {
        // 10 ms to 10 s bases, 0, 999 units, a digit above 9, bits 15-12 set.
        static constexpr uint16_t kValues[] = {0x2005, 0x1010, 0x0000, 0x3999, 0x0001, 0x00A0, 0xF123, 0x0F00};
        return kValues[how % std::size(kValues)];
    }
    case Operand::kAreaPointer:
    case Operand::kLimit:
        break;
    }
    return 0;
}

// Integer limits of both widths, special REALs (zeros, denormals, the
// normal bounds, infinities, NaNs, halves, the RND range's edges) and BCD
// words with and without invalid digits.
uint32_t DrawLimit(FuzzedDataProvider& in) {
    static constexpr uint32_t kLimits[] = {
        0x00000000, 0x00000001, 0xFFFFFFFF, 0x00007FFF, 0x00008000, 0xFFFF8000, 0x0000FFFF, 0x7FFFFFFF, 0x80000000,
        0x00000002, 0xFFFFFFFE, 0x3F800000, 0xBF800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x00800000, 0x80800000,
        0x80000001, 0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001, 0x3F000000, 0x40200000, 0xC0200000,
        0x4EFFFFFF, 0x4F000000, 0xCF000000, 0xCF000001, 0x00000999, 0x0000F999, 0x99999999, 0x00000A00, 0xF0A00000};
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    return how >= 0xF0 ? in.ConsumeIntegral<uint32_t>() : kLimits[how % std::size(kLimits)];
}

// An area pointer's two words: mostly an area the CPU knows, near its start
// or its bounds.
uint32_t DrawAreaPointer(FuzzedDataProvider& in) {
    static constexpr uint32_t kBitAddresses[] = {0, 8, 16, 0x7FFF8, 16383 * 8, 16384 * 8, 32767 * 8, 0x7FFFF};
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    const uint32_t area = how >= 0xF0 ? in.ConsumeIntegral<uint8_t>() : 0x80u + how % 9;
    return area << 24 | kBitAddresses[in.ConsumeIntegral<uint8_t>() % std::size(kBitAddresses)];
}

void EmitForm(FuzzedDataProvider& in, const Form& f, Mc7Encoder& code) {
    const uint16_t low = f.secondByte == Operand::kNone ? 0 : Draw(in, f.secondByte, true);
    code.raw(static_cast<uint16_t>(f.word | (low & 0xFF)));
    if (f.operand == Operand::kAreaPointer || f.operand == Operand::kLimit) {
        const uint32_t k = f.operand == Operand::kAreaPointer ? DrawAreaPointer(in) : DrawLimit(in);
        code.raw({static_cast<uint16_t>(k >> 16), static_cast<uint16_t>(k)});
    } else if (f.operand != Operand::kNone) {
        code.raw(Draw(in, f.operand, false));
    }
}

// --- System functions: calls, watched handlers, device windows, data directory -------------
//
// Every registered SFC and SFB is reached: a system call is a CALL SFC with
// a list built from the SFC's interface (testing/sfc_interfaces.h) and the
// POINTER and ANY records the program itself writes into its local data
// first, now and then with drawn pointers, a drawn number or a list cut
// short; or OPN DI, LAR2 and UC SFB on a drawn instance. Each production
// handler runs watched: I, Q, M, the caller's local data and the DBs' data
// may change only inside the spans the resolver granted during the call
// (unless an error OB ran inside it; a STOP asked for during the call
// clears I and Q). Fieldbus boards with drawn windows stand behind the P
// area; the image files of XCODE go into a temporary directory of the
// process; XCODE's FUNC 2 sleeps on the harness's manual
// tick, which each 1 ms slice moves on at once, so its wait is bounded by
// ARG slices of no real time, or by the watchdog's stop.

// Writes `value` into the caller's local data at `at` (LD, or LW for the
// last two bytes of a 6- or 10-byte record).
void StoreLocal(Mc7Encoder& code, uint16_t at, uint32_t value, bool word) {
    if (word) code.L16(0x00, static_cast<uint16_t>(value)).T(testing::mc7::LW(at));
    else code.L32(0x06, value).T(testing::mc7::LD(at));
}

uint32_t DrawRecordPointer(FuzzedDataProvider& in) {
    static constexpr uint16_t kBytes[] = {0, 10, 100, 16380, 16383, 16384, 32767};
    if (in.ConsumeIntegral<uint8_t>() < 0x40) return DrawAreaPointer(in);
    const uint8_t area = in.ConsumeBool() ? 0x83 : static_cast<uint8_t>(0x84 + in.ConsumeIntegral<uint8_t>() % 4);
    return Mc7Encoder::AreaPointer(area, kBytes[in.ConsumeIntegral<uint8_t>() % std::size(kBytes)],
                                   in.ConsumeIntegral<uint8_t>() & 7);
}
uint16_t DrawRecordDb(FuzzedDataProvider& in) {
    static constexpr uint16_t kDbs[] = {0, 1, 2, 0, 3, 8192, 65535};
    return kDbs[in.ConsumeIntegral<uint8_t>() % std::size(kDbs)];
}

// The SFB numbers the runtime registers.
std::span<const uint16_t> RegisteredSfbs() {
    static const std::vector<uint16_t> numbers = [] {
        std::vector<uint16_t> n;
        for (uint32_t i = 0; i < SystemFunctions::kSfbSlots; ++i)
            if (ProductionSystemFunctions().Sfb(i) != nullptr) n.push_back(static_cast<uint16_t>(i));
        return n;
    }();
    return numbers;
}

// Parameter k's record stands at L 10 k.
void EmitSystemCall(FuzzedDataProvider& in, Mc7Encoder& code) {
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    if (how < 0x40) {
        // An SFB on the instance at DI + AR2.
        static constexpr uint16_t kInstanceBytes[] = {0, 2, 8, 10, 12, 14, 20, 22, 24};
        const uint16_t di = in.ConsumeBool() ? static_cast<uint16_t>(in.ConsumeBool() ? 1 : 2)
                                             : Draw(in, Operand::kBlockNumber, false);
        const uint16_t byte = kInstanceBytes[in.ConsumeIntegral<uint8_t>() % std::size(kInstanceBytes)];
        code.OPN_DI(di).LAR2_P(Mc7Encoder::AreaPointer(0x84, byte, 0));
        const std::span<const uint16_t> sfbs = RegisteredSfbs();
        code.UC_SFB(how < 0x3C && !sfbs.empty() ? sfbs[in.ConsumeIntegral<uint8_t>() % sfbs.size()]
                                                : in.ConsumeIntegral<uint8_t>());
        return;
    }
    const std::span<const testing::SfcInterface> interfaces = testing::SfcInterfaces();
    Mc7Encoder::ParamList list;
    uint16_t number = 0;
    if (how < 0xF0) {
        const testing::SfcInterface& sfc = interfaces[in.ConsumeIntegral<uint8_t>() % interfaces.size()];
        number = sfc.number;
        const std::span<const testing::SfcParam> params = sfc.Params();
        // Mostly the whole list; now and then one cut short.
        const size_t count = in.ConsumeIntegral<uint8_t>() < 0xE0 ? params.size()
                                                                    : in.ConsumeIntegralInRange<size_t>(0, params.size());
        for (size_t k = 0; k < count; ++k) {
            const auto at = static_cast<uint16_t>(10 * k);
            const bool drawn = in.ConsumeIntegral<uint8_t>() < 0x10;
            switch (params[k].type) {
            case testing::SfcType::kAny: {
                static constexpr uint8_t kTypes[] = {kTypeByte, kTypeByte, kTypeWord, kTypeDword, kTypeBool,
                                                     kTypeReal, kTypeNil,  kTypeAny,  kTypeChar,  kTypeDateAndTime,
                                                     kTypeTimer};
                static constexpr uint16_t kCounts[] = {8, 1, 0, 2, 10, 84, 100, 65535, 16384};
                const uint8_t type = kTypes[in.ConsumeIntegral<uint8_t>() % std::size(kTypes)];
                const uint8_t syntax = in.ConsumeIntegral<uint8_t>() < 0x08 ? 0x11 : kAnySyntaxId;
                const uint16_t n = kCounts[in.ConsumeIntegral<uint8_t>() % std::size(kCounts)];
                // A nested record names one of the records in V.
                const auto nested = static_cast<uint16_t>(10 * in.ConsumeIntegralInRange<uint32_t>(0, 7));
                const uint32_t pointer =
                    type == kTypeAny ? Mc7Encoder::AreaPointer(0x87, nested, 0) : DrawRecordPointer(in);
                StoreLocal(code, at, uint32_t{syntax} << 24 | uint32_t{type} << 16 | n, false);
                StoreLocal(code, static_cast<uint16_t>(at + 4), uint32_t{DrawRecordDb(in)} << 16 | pointer >> 16,
                           false);
                StoreLocal(code, static_cast<uint16_t>(at + 8), pointer & 0xFFFF, true);
                list.Pointer(drawn ? DrawAreaPointer(in) : Mc7Encoder::AreaPointer(0x87, at, 0));
                break;
            }
            case testing::SfcType::kDateAndTime:
            case testing::SfcType::kPointer:
            case testing::SfcType::kStruct: {
                const uint32_t pointer = DrawRecordPointer(in);
                StoreLocal(code, at, uint32_t{DrawRecordDb(in)} << 16 | pointer >> 16, false);
                StoreLocal(code, static_cast<uint16_t>(at + 4), pointer & 0xFFFF, true);
                list.Pointer(drawn ? DrawAreaPointer(in) : Mc7Encoder::AreaPointer(0x87, at, 0));
                break;
            }
            default:
                list.Pointer(drawn ? DrawAreaPointer(in) : DrawRecordPointer(in));
                break;
            }
        }
    } else {
        number = in.ConsumeIntegral<uint8_t>();
        for (size_t k = in.ConsumeIntegralInRange<size_t>(0, 8); k > 0; --k) list.Pointer(DrawAreaPointer(in));
    }
    code.CALL_SFC(number, list);
}

// --- Bodies ----------------------------------------------------------------------------------

// `straight` (when given) turns false once a raw word, a call or a jump is
// emitted: such a body may loop or leave, a straight one must end within
// its word count.
Mc7Encoder Body(FuzzedDataProvider& in, bool* straight = nullptr) {
    Mc7Encoder code;
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 48);
    for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        const uint8_t pick = in.ConsumeIntegral<uint8_t>();
        if (pick >= 0xF8) {
            EmitSystemCall(in, code);
            if (straight != nullptr) *straight = false;
            continue;
        }
        if (pick < 24) {
            code.raw(in.ConsumeIntegral<uint16_t>());
            if (straight != nullptr) *straight = false;
            continue;
        }
        const std::span<const Form> family = kVocabulary[pick % kVocabulary.size()];
        if (straight != nullptr && (family.data() == kCallForms.data() || family.data() == kJumpForms.data()))
            *straight = false;
        const Form& f = family[in.ConsumeIntegral<uint8_t>() % family.size()];
        EmitForm(in, f, code);
    }
    // Mostly a block end, so that most programs return.
    if (in.ConsumeBool()) code.BE();
    return code;
}

// --- Test SFCs and SFB ---------------------------------------------------------------------

// Numbers the runtime leaves empty, among those the call forms draw.
constexpr uint16_t kReaderNumber = 99;
constexpr uint16_t kStopperNumber = 255;

// Reads its parameters through the checked accessor; writes a byte of V
// within its bound; the first word picks the result, ACCU1 and the RLO.
// Entered as an SFC and as an SFB.
int32_t ReadParameters(SystemFunctionCall& call) {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        if (const std::optional<uint16_t> w = call.ParamWord(k)) sum += *w;
        if (const std::optional<uint32_t> d = call.ParamDword(k)) sum ^= *d;
    }
    const std::span<uint8_t> v = call.PreviousLocalData();
    if (!v.empty()) v[sum % v.size()] = static_cast<uint8_t>(sum);
    CpuContext& cpu = call.Cpu();
    const std::optional<uint16_t> first = call.ParamWord(0);
    cpu.accu1 = first.value_or(0);
    cpu.status[kRlo] = static_cast<uint8_t>(sum & 1);
    return static_cast<int32_t>(sum % 3);
}
int32_t ParameterReaderSfc(SfcCall& call) { return ReadParameters(call); }
int32_t ParameterReaderSfb(SfbCall& call) { return ReadParameters(call); }

// As the reader, and a stop of the CPU when its first word asks for one.
int32_t Stopper(SfcCall& call) {
    const std::optional<uint32_t> d = call.ParamDword(0);
    if (d && (*d & 0xFF) == 0x5A) call.Services().RequestStop();
    return d ? 0 : -1;
}

// --- Watchdog -----------------------------------------------------------------------------------

// One thread for the process: armed around each run, it sets the stop
// request once the budget is spent. Every arm and disarm starts a new
// generation, so a disarm that the thread did not see still ends its wait.
class Watchdog {
public:
    static constexpr auto kBudget = std::chrono::milliseconds(5);

    Watchdog() : thread_([this] { Loop(); }) { thread_.detach(); }

    void Arm(CpuContext& cpu, std::chrono::milliseconds budget = kBudget) {
        std::lock_guard lock(mutex_);
        cpu_ = &cpu;
        ++generation_;
        fired_ = false;
        deadline_ = std::chrono::steady_clock::now() + budget;
        changed_.notify_one();
    }
    // True when it fired during the run.
    bool Disarm() {
        std::lock_guard lock(mutex_);
        cpu_ = nullptr;
        ++generation_;
        changed_.notify_one();
        return fired_;
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return cpu_ != nullptr; });
            const uint64_t run = generation_;
            const auto deadline = deadline_;
            if (changed_.wait_until(lock, deadline, [&] { return generation_ != run; })) continue;
            cpu_->SetStopRequest();
            fired_ = true;
            changed_.wait(lock, [&] { return generation_ != run; });
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    CpuContext* cpu_ = nullptr;
    uint64_t generation_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    bool fired_ = false;
    std::thread thread_;
};

// --- Oracles --------------------------------------------------------------------------------------

struct RunResult {
    CpuContext& cpu;
    const MemoryImage& image;
    bool watchdogFired;
    uint32_t localHighWater;  // the end of the highest local data any block had
};

using Oracle = const char* (*)(const RunResult&);

// The calls and jumps: the stack unwound, and RUN or a STOP with a reason.
const char* BlockStackUnwound(const RunResult& r) {
    if (r.cpu.Depth() != 0 || r.cpu.LocalDataUsed() != 0) return "the block stack was not unwound";
    if (r.cpu.DbRegister() || r.cpu.DiRegister()) return "data block registers left open at depth 0";
    return nullptr;
}
const char* RunOrStopWithAReason(const RunResult& r) {
    const bool stopped = (r.cpu.RunFlags() & RUN_STOP_REQUEST) != 0;
    const uint32_t marker = r.image.Load(layout::kSnapshotMarker);
    if (stopped && marker == 0 && !r.watchdogFired) return "STOP without a recorded reason";
    if (!stopped && (marker != 0 || r.cpu.FaultFlags() != 0)) return "a fault without STOP";
    return nullptr;
}
const char* MaskedErrorsOnly(const RunResult& r) {
    return (r.cpu.progErrorRegister & ~r.cpu.progErrorMask) != 0 ? "an unmasked bit in the error register" : nullptr;
}

// The loads and transfers: nothing written past a DB's data or past the
// local data any block was given.
constexpr uint8_t kCanary = 0xC5;
constexpr size_t kDbCanaryBytes = 8;
const char* DataBlockCanaries(const RunResult& r);
const char* LocalDataCanary(const RunResult& r) {
    const std::span<uint8_t> stack = r.cpu.LocalStack();
    for (size_t i = r.localHighWater; i < stack.size(); ++i)
        if (stack[i] != kCanary) return "a write past the local data";
    return nullptr;
}

// The bit writes, edges and the MCR: the depth stays 0 to 8; no byte
// changes where no program may write (P, the OB directory, the enable maps
// and the code blocks are compared with their bytes before the run); a
// straight OB 1 (no jump, call or raw word; OB 121 tiny or absent, no OB
// 122) ends: OB 121 runs at most once per word, and the watchdog, given a
// budget no straight body comes near, never has to stop it (unless the
// thread lost the processor rather than spent the budget).
const char* McrDepthInRange(const RunResult& r) {
    return r.cpu.mcrDepth < kMcrStackSize ? nullptr : "the MCR depth left 0 to 8";
}
struct ImageRegion {
    uint32_t offset, size;
};
std::vector<ImageRegion> gForbidden;
std::vector<uint8_t> gForbiddenBytes;
void SnapshotForbidden(const MemoryImage& image) {
    gForbiddenBytes.clear();
    for (const ImageRegion& region : gForbidden) {
        const std::span<uint8_t> bytes = image.Bytes(region.offset, region.size);
        gForbiddenBytes.insert(gForbiddenBytes.end(), bytes.begin(), bytes.end());
    }
}
bool SystemFunctionMayHaveWritten(uint32_t imageOffset);
const char* ForbiddenBytesUnchanged(const RunResult& r) {
    size_t at = 0;
    for (const ImageRegion& region : gForbidden) {
        const std::span<uint8_t> bytes = r.image.Bytes(region.offset, region.size);
        for (uint32_t i = 0; i < region.size; ++i)
            if (bytes[i] != gForbiddenBytes[at + i] && !SystemFunctionMayHaveWritten(region.offset + i))
                return "a byte changed outside the writable areas";
        at += region.size;
    }
    return nullptr;
}
// OB 1's word count when it is straight, else 0; the OB 121 runs and the
// thread's CPU time of the run.
uint32_t gOb1Words = 0;
uint32_t gOb121Runs = 0;
constexpr std::chrono::milliseconds kStraightBudget{250};
double gRunCpuNs = 0;
double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}
const char* StraightBodyEnds(const RunResult& r) {
    if (gOb1Words == 0) return nullptr;
    if (gOb121Runs > gOb1Words) return "a body without jumps ran OB 121 more often than it has words";
    const bool spent = gRunCpuNs >= 0.8 * std::chrono::duration<double, std::nano>(kStraightBudget).count();
    return r.watchdogFired && spent ? "a body without jumps ran until the watchdog stopped it" : nullptr;
}

// The nesting stack: no frame's depth ever leaves 0 to 8 (looked at in
// every frame whenever a block starts).
bool gNestingOutOfRange = false;
void WatchNesting(const CpuContext& cpu) {
    for (uint32_t d = 1; d <= cpu.Depth(); ++d)
        if (cpu.FrameAt(d).nestingDepth > 8) gNestingOutOfRange = true;
}
const char* NestingDepthInRange(const RunResult&) {
    return gNestingOutOfRange ? "a block's nesting depth left 0 to 8" : nullptr;
}

// Ends the process with the oracle's finding, if it has one.
void Check(const char* failure) {
    if (failure == nullptr) return;
    std::fprintf(stderr, "oracle: %s\n", failure);
    std::abort();
}

// Every family's checks.
constexpr std::array<Oracle, 9> kOracles{BlockStackUnwound, RunOrStopWithAReason, MaskedErrorsOnly,
                                         DataBlockCanaries, LocalDataCanary,
                                         McrDepthInRange, ForbiddenBytesUnchanged, StraightBodyEnds,
                                         NestingDepthInRange};

// The probes step one instruction alone: FC 3 holds it and BE and is
// entered at depth 1 with every error masked. False when it cannot be.
constexpr uint16_t kProbeFc = 3;
bool EnterProbe(CpuHarness& h, Mc7Encoder code) {
    code.BE();
    if (h.store.InstallBlock(BLOCK_FC, kProbeFc, BlockBuilder(BLOCK_FC, kProbeFc).Body(code.Code()).Build()) == nullptr)
        return false;
    const EntryRef entry = h.store.LookupBlock(BLOCK_FC, kProbeFc);
    const std::optional<ConstBlockView> block = h.image.Block(entry);
    h.cpu.ResetRegisters();
    if (!block || !h.cpu.PushFrame({block->Type(), block->Number(), 0, entry, block->body})) return false;
    h.cpu.progErrorMask = 0xFFFFFFFF;
    return true;
}
// Runs the probe's instruction and leaves FC 3 (registers and status stay
// as the instruction left them); the instruction pointer it left.
uint32_t StepProbe(CpuHarness& h) {
    const uint8_t* word = h.cpu.Code();
    h.table.Get(DispatchIndex(word[0], word[1]))(h.cpu);
    const uint32_t ip = h.cpu.ip;
    h.cpu.PopFrame();
    return ip;
}

// The arithmetic families one instruction at a time: a drawn form stepped
// alone, on drawn accumulators and status bits, advances by its length and
// never clears OS.
const char* StepOneArithForm(FuzzedDataProvider& in, CpuHarness& h) {
    Mc7Encoder code;
    EmitForm(in, kArithForms[in.ConsumeIntegral<uint8_t>() % kArithForms.size()], code);
    const auto length = static_cast<uint32_t>(code.Code().size() / 2);
    if (!EnterProbe(h, code)) return nullptr;
    for (uint32_t* accu : {&h.cpu.accu1, &h.cpu.accu2, &h.cpu.accu3, &h.cpu.accu4})
        *accu = in.ConsumeBool() ? DrawLimit(in) : in.ConsumeIntegral<uint32_t>();
    const uint16_t bits = in.ConsumeIntegral<uint16_t>();
    for (size_t b = 0; b < h.cpu.status.size(); ++b) h.cpu.status[b] = static_cast<uint8_t>(bits >> b & 1);
    const uint8_t osBefore = h.cpu.status[kOs];
    const uint32_t ip = StepProbe(h);
    const bool osCleared = osBefore == 1 && h.cpu.status[kOs] == 0;
    if (ip != length) return "an arithmetic instruction did not advance by its length";
    return osCleared ? "an arithmetic instruction cleared OS" : nullptr;
}


// The system timer's pass over the fuzzed image (its thread never starts).
SystemTimer& Passes(CpuHarness& h) {
    static CycleWatchdog& watchdog = *new CycleWatchdog(h.ticks);
    static SystemTimer& timer = *new SystemTimer({h.image, h.ticks, watchdog, [] { return -1; }, {}, {}, {}, {}});
    return timer;
}

// The timer and counter instructions one at a time: a drawn form with the
// number in the instruction or a parameter, stepped alone in FC 3 after a
// pass of a drawn elapsed time, on a drawn timer word, run-down counter,
// counter word, RLO and ACCU1, with every error masked. It advances by its
// length; when it wrote the run-down counter (a start or R), the value is
// at most 999 and the counter is value x factor; a counter instruction
// never changes bit 14 and never takes a value of 0 to 999 outside it.
const char* StepOneCountForm(FuzzedDataProvider& in, CpuHarness& h) {
    const size_t pick = in.ConsumeIntegral<uint8_t>() % kCountInstructionForms;
    const Form& f = kCountForms[pick / 7 * 7 + pick % 3];  // direct, number word or parameter
    const bool counter = kCountInstructions[pick / 7].counter;
    Mc7Encoder code;
    EmitForm(in, f, code);
    const std::vector<uint8_t> bytes = code.Code();
    const auto length = static_cast<uint32_t>(bytes.size() / 2);
    const uint32_t number =
        length == 1 ? bytes[1] : (f.operand == Operand::kCountNumber ? bytes[2] << 8 | bytes[3] : 0u);
    if (!EnterProbe(h, code)) return nullptr;
    const TimerInterface timers(h.image);
    const CounterWords counters(h.image);
    timers.Store(number % layout::kTimerCount, in.ConsumeIntegral<uint16_t>(),
                 in.ConsumeIntegralInRange<uint32_t>(0, 10'000'000));
    counters.Store(number % layout::kCounterCount, in.ConsumeIntegral<uint16_t>());
    Passes(h).UpdateTimers(in.ConsumeIntegralInRange<uint32_t>(0, 20'000));
    h.cpu.accu1 = in.ConsumeBool() ? Draw(in, Operand::kTimeValue, false) : in.ConsumeIntegral<uint32_t>();
    h.cpu.status[kRlo] = in.ConsumeBool() ? 1 : 0;
    const uint32_t n = number % layout::kTimerCount;
    const uint32_t counterBefore = timers.LoadCounter(n);
    const uint16_t countBefore = counters.Load(n);
    const uint32_t ip = StepProbe(h);
    if (ip != length) return "a timer or counter instruction did not advance by its length";
    if (!counter && timers.LoadCounter(n) != counterBefore) {
        static constexpr uint32_t kFactorMs[] = {10, 100, 1000, 10000};
        const uint16_t w = timers.LoadWord(n);
        const uint32_t value = w & 0x03FFu;
        if (value > 999 || timers.LoadCounter(n) != value * kFactorMs[(w >> 12) & 3])
            return "a timer start or reset left a value and run-down counter that do not match";
    }
    if (counter) {
        const uint16_t after = counters.Load(n);
        if ((after ^ countBefore) & 0x4000) return "a counter instruction changed bit 14";
        if ((countBefore & 0x03FF) <= 999 && (after & 0x03FF) > 999) return "a counter left 0 to 999";
    }
    return nullptr;
}

// --- The run --------------------------------------------------------------------------------------

struct Block {
    uint8_t type;
    uint16_t number;
};
constexpr std::array<Block, 6> kCodeBlocks{{
    {BLOCK_OB, 1}, {BLOCK_FC, 1}, {BLOCK_FC, 2}, {BLOCK_FB, 1}, {BLOCK_OB, 121}, {BLOCK_OB, 122},
}};
constexpr std::array<uint16_t, 2> kDataBlocks{1, 2};

const char* DataBlockCanaries(const RunResult& r) {
    for (uint16_t n : kDataBlocks) {
        const std::optional<ConstBlockView> db = r.image.Block(MemoryImage::Directory(BLOCK_DB, n));
        if (!db) continue;
        // The interface part follows the data: the canary bytes.
        const std::span<const uint8_t> after = db->bytes.subspan(layout::kHeaderSize + db->body.size(), kDbCanaryBytes);
        for (uint8_t b : after)
            if (b != kCanary) return "a write past a data block's data";
    }
    return nullptr;
}

// --- System functions (continued): the watched handlers, the boards, the data directory ---

// What the watched call may change: the spans granted while it ran.
struct GrantedSpan {
    PlcSpan::Memory memory;
    uint32_t offset, length;
};
struct CallWatch final : SpanObserver {
    void Granted(const PlcSpan& span, uint32_t length) override {
        spans.push_back({span.memory, span.offset, length});
    }
    bool Covers(PlcSpan::Memory memory, uint32_t offset) const {
        for (const GrantedSpan& g : spans)
            if (g.memory == memory && offset >= g.offset && offset - g.offset < g.length) return true;
        return false;
    }
    std::vector<GrantedSpan> spans;
};

// Counted at every block entry: an error OB that ran inside a system call
// may write anywhere a program may.
uint64_t gBlockEntries = 0;

// Every image span granted during a run: a parameter may name the image's
// P area, which no instruction writes, so the forbidden-bytes oracle
// allows those bytes.
std::vector<GrantedSpan> gRunGrants;
bool SystemFunctionMayHaveWritten(uint32_t imageOffset) {
    for (const GrantedSpan& g : gRunGrants)
        if (imageOffset >= g.offset && imageOffset - g.offset < g.length) return true;
    return false;
}

std::vector<std::pair<uint32_t, uint32_t>> WatchedImageRegions(const CpuContext& cpu) {
    std::vector<std::pair<uint32_t, uint32_t>> regions{{layout::kInputs.offset, layout::kInputs.size},
                                                       {layout::kOutputs.offset, layout::kOutputs.size},
                                                       {layout::kBitMemory.offset, layout::kBitMemory.size}};
    for (uint16_t n : kDataBlocks) {
        if (const std::optional<ConstBlockView> db = cpu.Image().Block(MemoryImage::Directory(BLOCK_DB, n)))
            regions.push_back({static_cast<uint32_t>(db->body.data() - cpu.Image().Base()),
                               static_cast<uint32_t>(db->body.size())});
    }
    return regions;
}

template <typename Call, typename Run>
int32_t Watched(Call& call, uint32_t number, const char* kind, Run run) {
    CpuContext& cpu = call.Cpu();
    const auto regions = WatchedImageRegions(cpu);
    static std::vector<uint8_t> before;
    before.clear();
    for (const auto& [offset, size] : regions) {
        const std::span<const uint8_t> bytes = cpu.Image().Bytes(offset, size);
        before.insert(before.end(), bytes.begin(), bytes.end());
    }
    const std::span<uint8_t> v = call.PreviousLocalData();
    const std::vector<uint8_t> vBefore(v.begin(), v.end());
    const uint64_t entries = gBlockEntries;
    const bool stoppedBefore = (cpu.RunFlags() & RUN_STOP_REQUEST) != 0;
    CallWatch watch;
    // Whatever way the handler leaves (it may throw), nobody watches after.
    struct Unwatch {
        ~Unwatch() { SetSpanObserver(nullptr); }
    } unwatch;
    SetSpanObserver(&watch);
    const int32_t result = run();
    for (const GrantedSpan& g : watch.spans)
        if (g.memory == PlcSpan::Memory::kImage) gRunGrants.push_back(g);
    if (gBlockEntries != entries) return result;
    // A STOP asked for during the call clears the process images.
    const bool stopped = !stoppedBefore && (cpu.RunFlags() & RUN_STOP_REQUEST) != 0;
    size_t at = 0;
    for (const auto& [offset, size] : regions) {
        const std::span<const uint8_t> bytes = cpu.Image().Bytes(offset, size);
        const bool image = offset == layout::kInputs.offset || offset == layout::kOutputs.offset;
        for (uint32_t i = 0; i < size; ++i, ++at) {
            if (bytes[i] != before[at] && !watch.Covers(PlcSpan::Memory::kImage, offset + i) &&
                !(stopped && image && bytes[i] == 0)) {
                std::fprintf(stderr, "oracle: %s %u wrote image byte 0x%X outside its granted spans\n", kind, number,
                             offset + i);
                std::abort();
            }
        }
    }
    const std::span<uint8_t> vAfter = call.PreviousLocalData();
    for (uint32_t i = 0; i < std::min(vAfter.size(), vBefore.size()); ++i) {
        if (vAfter[i] != vBefore[i] && !watch.Covers(PlcSpan::Memory::kPreviousLocal, i)) {
            std::fprintf(stderr, "oracle: %s %u wrote the caller's local byte %u outside its granted spans\n", kind,
                         number, i);
            std::abort();
        }
    }
    return result;
}

template <uint32_t N>
int32_t WatchedSfc(SfcCall& call) {
    return Watched(call, N, "SFC", [&] { return ProductionSystemFunctions().Sfc(N)(call); });
}
template <uint32_t N>
int32_t WatchedSfb(SfbCall& call) {
    return Watched(call, N, "SFB", [&] { return ProductionSystemFunctions().Sfb(N)(call); });
}
template <size_t... N>
void WatchSfcs(SystemFunctions& into, std::index_sequence<N...>) {
    ((ProductionSystemFunctions().Sfc(N) != nullptr ? void(into.SetSfc(N, WatchedSfc<N>)) : void()), ...);
}
template <size_t... N>
void WatchSfbs(SystemFunctions& into, std::index_sequence<N...>) {
    ((ProductionSystemFunctions().Sfb(N) != nullptr ? void(into.SetSfb(N, WatchedSfb<N>)) : void()), ...);
}

// Up to two fieldbus boards with drawn windows, ready or not, behind P.
testing::FakePeripherals& Boards() {
    static testing::FakePeripherals& boards = *new testing::FakePeripherals;
    return boards;
}
void DrawBoards(FuzzedDataProvider& in) {
    static constexpr uint32_t kStarts[] = {0, 0, 16, 256, 16376, 16380, 32760};
    static constexpr size_t kSizes[] = {8, 16, 64, 1, 0, 4};
    Boards().devices.clear();
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 2); n > 0; --n) {
        const uint32_t start = kStarts[in.ConsumeIntegral<uint8_t>() % std::size(kStarts)];
        const size_t size = kSizes[in.ConsumeIntegral<uint8_t>() % std::size(kSizes)];
        Boards().AddBoard(start, std::vector<uint8_t>(size, in.ConsumeIntegral<uint8_t>()), in.ConsumeBool());
    }
}

// The drawn boards first, then the onboard module and the failing window,
// as the runtime orders its devices; only boards take ranges.
class BoardsBeforeField final : public PeripheralIo {
public:
    PeripheralIo* field = nullptr;
    PeripheralRead Read(uint32_t address, PeripheralWidth width) override {
        const PeripheralRead board = Boards().Read(address, width);
        return board.outcome != PeripheralOutcome::NotPresent ? board : field->Read(address, width);
    }
    PeripheralOutcome Write(uint32_t address, PeripheralWidth width, uint32_t value) override {
        const PeripheralOutcome board = Boards().Write(address, width, value);
        return board != PeripheralOutcome::NotPresent ? board : field->Write(address, width, value);
    }
    uint32_t DeviceCount() const override { return Boards().DeviceCount(); }
    PeripheralOutcome ReadRange(uint32_t address, std::span<uint8_t> bytes) override {
        return Boards().ReadRange(address, bytes);
    }
    PeripheralOutcome WriteRange(uint32_t address, std::span<const uint8_t> bytes) override {
        return Boards().WriteRange(address, bytes);
    }
};

// The image files' directory: one of the process's own, removed at exit
// (the path lives on past the static destructors for that).
const std::filesystem::path& DataDirectory() {
    static const std::filesystem::path& dir = *[] {
        char name[] = "/tmp/fuzz_mc7_exec.XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(DataDirectory(), ignored);
        });
        return new std::filesystem::path(name);
    }();
    return dir;
}

CpuHarness& Harness() {
    static CpuHarness* h = [] {
        auto* harness =
            new CpuHarness(ProductionDispatchTable(), 1, testing::ImageBuffer::Backing::Heap, DataDirectory());
        // The runtime's system functions, each watched, and the test SFCs
        // and SFB in numbers the runtime leaves empty.
        WatchSfcs(harness->functions, std::make_index_sequence<SystemFunctions::kSfcSlots>{});
        WatchSfbs(harness->functions, std::make_index_sequence<SystemFunctions::kSfbSlots>{});
        harness->functions.SetSfc(kReaderNumber, ParameterReaderSfc);
        harness->functions.SetSfc(kStopperNumber, Stopper);
        harness->functions.SetSfb(kReaderNumber, ParameterReaderSfb);
        return harness;
    }();
    return *h;
}

// What one input may have changed, back to a fresh image.
void ResetImage(const MemoryImage& image) {
    for (const Block& b : kCodeBlocks) image.ClearEntry(MemoryImage::Directory(b.type, b.number));
    // Every DB: CREAT_DB may have made any number.
    for (uint16_t n = 0; n < 8192; ++n) image.ClearEntry(MemoryImage::Directory(BLOCK_DB, n));
    image.ClearEntry(MemoryImage::Directory(BLOCK_FC, kProbeFc));
    image.Store(layout::kHeapNextFree, 0);
    image.Store(layout::kSnapshotMarker, 0);
    image.Store(layout::kSavedStackDepth, 0);
    image.Store(layout::kDiagCount, 0);
    TimerInterface(image).ClearAll();
    const CounterWords counters(image);
    for (uint32_t n = 0; n < layout::kCounterCount; ++n) counters.Store(n, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both live for the process: the watchdog's thread never ends.
    static Watchdog& watchdog = *new Watchdog;
    CpuHarness& h = Harness();
    ResetImage(h.image);
    if (h.cpu.Initialize() != 0) std::abort();
    static BoardsBeforeField peripherals;
    peripherals.field = &FieldDevices(h.ioFaults);
    h.cpu.SetPeripherals(&peripherals);

    FuzzedDataProvider in(data, size);
    const uint32_t mask = in.ConsumeIntegral<uint32_t>();
    const uint32_t accessMask = in.ConsumeIntegral<uint8_t>() & 0x0C;
    // What OB 1 starts with: registers, and the MCR as MCRA and MCR( left it.
    std::array<uint32_t, 4> registers{};
    for (uint32_t& r : registers) r = in.ConsumeBool() ? DrawAreaPointer(in) : in.ConsumeIntegral<uint32_t>();
    const bool mcrActive = in.ConsumeBool();
    const uint32_t mcrDepth = in.ConsumeIntegralInRange<uint32_t>(0, kMcrStackSize - 1);
    const uint16_t mcrBits = in.ConsumeIntegral<uint16_t>();
    for (uint16_t n : kDataBlocks) {
        std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24));
        DbBuilder db(n);
        db.Data(std::move(bytes)).Interface(std::vector<uint8_t>(kDbCanaryBytes, kCanary));
        db.WriteProtected(in.ConsumeBool());
        h.store.InstallBlock(BLOCK_DB, n, db.Build());
    }
    // Random timer words, run-down counters and counter words where the
    // direct forms and the drawn numbers look.
    for (uint32_t n : {0u, 1u, 2u, 3u, 255u, 2047u}) {
        TimerInterface(h.image).Store(n, in.ConsumeIntegral<uint16_t>(),
                                      in.ConsumeIntegralInRange<uint32_t>(0, 10'000'000));
        CounterWords(h.image).Store(n, in.ConsumeIntegral<uint16_t>());
    }
    DrawBoards(in);
    const bool withOb121 = in.ConsumeBool();
    const bool withOb122 = in.ConsumeBool();
    // A tiny OB 121 (L 1, T MB 100, BE) that cannot fail itself.
    const bool tinyOb121 = in.ConsumeBool();
    // OB 1 may start with CALL FC 1 and a list of words and area pointers.
    Mc7Encoder::ParamList params;
    const bool call = in.ConsumeBool();
    for (size_t k = in.ConsumeIntegralInRange<size_t>(0, 4); call && k > 0; --k) {
        if (in.ConsumeBool()) params.Pointer(DrawAreaPointer(in));
        else params.Word(in.ConsumeIntegral<uint16_t>());
    }
    bool ob1Straight = !call;
    uint32_t ob1Words = 0;
    for (const Block& b : kCodeBlocks) {
        // Mostly small local data; now and then enough to fill the stack, or
        // more than it holds.
        const uint8_t how = in.ConsumeIntegral<uint8_t>();
        const uint16_t local = how < 0xC0   ? in.ConsumeIntegralInRange<uint16_t>(0, 64)
                               : how < 0xF8 ? in.ConsumeIntegralInRange<uint16_t>(0, 9000)
                                            : in.ConsumeIntegral<uint16_t>();
        const bool ob1 = b.type == BLOCK_OB && b.number == 1;
        std::vector<uint8_t> code = ob1 && call ? Mc7Encoder().CALL_FC(1, params).Code() : std::vector<uint8_t>{};
        const std::vector<uint8_t> body = b.number == 121 && tinyOb121
                                              ? Mc7Encoder().L8(1).T(testing::mc7::MB(100)).BE().Code()
                                              : Body(in, ob1 ? &ob1Straight : nullptr).Code();
        code.insert(code.end(), body.begin(), body.end());
        if (ob1) ob1Words = static_cast<uint32_t>(code.size() / 2);
        if ((b.number == 121 && !withOb121) || (b.number == 122 && !withOb122)) continue;
        h.store.InstallBlock(b.type, b.number, BlockBuilder(b.type, b.number).Body(code).LocalDataSize(local).Build());
    }

    // OB 1 is counted only when nothing but it can loop: no call, no jump,
    // no raw word, no OB 122, and OB 121 tiny or absent.
    gOb1Words = ob1Straight && !withOb122 && (!withOb121 || tinyOb121) ? std::max<uint32_t>(ob1Words, 1) : 0;
    gForbidden = {{layout::kPeripheral.offset, layout::kPeripheral.size},
                  {layout::kObDirectory.offset, layout::kObDirectory.size},
                  {layout::kInputEnableMap.offset, layout::kInputEnableMap.size},
                  {layout::kOutputEnableMap.offset, layout::kOutputEnableMap.size}};
    for (const Block& b : kCodeBlocks) {
        if (const std::optional<ConstBlockView> block = h.image.Block(MemoryImage::Directory(b.type, b.number)))
            gForbidden.push_back({block->offset, static_cast<uint32_t>(block->bytes.size())});
    }
    gNestingOutOfRange = false;
    uint32_t highWater = 0;
    h.owner.onBlockEntry = [&](CpuContext& cpu) {
        ++gBlockEntries;
        highWater = std::max(highWater, cpu.LocalOffset() + cpu.LocalDataSize());
        WatchNesting(cpu);
        // Timer passes inside the cycle too, between the instructions
        // before and after a call: the elapsed time comes from ACCU1, which
        // the program itself drew, so the input stream keeps its meaning.
        if ((cpu.accu1 & 0x10000) != 0) Passes(h).UpdateTimers(cpu.accu1 % 2001);
        gOb121Runs += cpu.Depth() == 2 ? 1 : 0;
        if (cpu.Depth() != 1) return;
        cpu.accu1 = registers[0];
        cpu.accu2 = registers[1];
        cpu.ar1 = registers[2];
        cpu.ar2 = registers[3];
        cpu.Frame().mcrActive = mcrActive ? 1 : 0;
        cpu.mcrDepth = mcrDepth;
        for (uint32_t i = 0; i < kMcrStackSize; ++i) cpu.mcrStack[i] = i == 0 || (mcrBits >> i & 1) != 0;
    };
    for (int cycle = 0; cycle < 2; ++cycle) {
        h.cpu.ResetRegisters();
        h.cpu.progErrorMask = mask;
        h.cpu.accessErrorMask = accessMask;
        const std::span<uint8_t> stack = h.cpu.LocalStack();
        std::fill(stack.begin(), stack.end(), kCanary);
        highWater = 0;
        gOb121Runs = 0;
        Passes(h).UpdateTimers(in.ConsumeIntegralInRange<uint32_t>(0, 2000));
        SnapshotForbidden(h.image);
        gRunGrants.clear();
        const double cpuStart = ThreadCpuNs();
        watchdog.Arm(h.cpu, gOb1Words != 0 ? kStraightBudget : Watchdog::kBudget);
        h.cpu.ExecuteOb(h.store.LookupBlock(BLOCK_OB, 1));
        const RunResult result{h.cpu, h.image, watchdog.Disarm(), highWater};
        gRunCpuNs = ThreadCpuNs() - cpuStart;
        for (Oracle oracle : kOracles) Check(oracle(result));
        if ((h.cpu.RunFlags() & RUN_STOP_REQUEST) != 0) break;
    }
    h.owner.onBlockEntry = nullptr;
    gOb1Words = 0;
    Check(StepOneArithForm(in, h));
    Check(StepOneCountForm(in, h));
    return 0;
}
