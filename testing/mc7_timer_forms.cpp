// Encodings of the shifts and rotations and of the S7 timer and counter
// instructions, from the opcode tables of the instruction set.
#include <string>
#include <vector>

#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

using mc7::CountKind;
using mc7::CountOperand;
using mc7::Refuse;
using mc7::Word;

uint8_t Counted(const char* name, uint8_t n, uint8_t limit) {
    if (n > limit) Refuse(std::string(name) + " takes a count of 0 to " + std::to_string(limit));
    return n;
}

// One instruction's seven forms, as the table lists them.
struct CountForms {
    const char* name;
    CountKind kind;
    mc7::CountFormCodes codes;
};
constexpr CountForms kSP{"SP", CountKind::Timer, {0x34, 0xEE, 0xAE, 0x3E, 0x4E, 0x5E, 0x6E}};
constexpr CountForms kSE{"SE", CountKind::Timer, {0x1C, 0xEB, 0xAB, 0x3B, 0x4B, 0x5B, 0x6B}};
constexpr CountForms kSD{"SD", CountKind::Timer, {0x24, 0xEC, 0xAC, 0x3C, 0x4C, 0x5C, 0x6C}};
constexpr CountForms kSS{"SS", CountKind::Timer, {0x2C, 0xED, 0xAD, 0x3D, 0x4D, 0x5D, 0x6D}};
constexpr CountForms kSF{"SF", CountKind::Timer, {0x14, 0xEA, 0xAA, 0x3A, 0x4A, 0x5A, 0x6A}};
constexpr CountForms kFRTimer{"FR", CountKind::Timer, {0x04, 0xE8, 0xA8, 0x38, 0x48, 0x58, 0x68}};
constexpr CountForms kRTimer{"R", CountKind::Timer, {0x3C, 0xEF, 0xAF, 0x3F, 0x4F, 0x5F, 0x6F}};
constexpr CountForms kS{"S", CountKind::Counter, {0x5C, 0xFB, 0xBB, 0xBB, 0xCB, 0xDB, 0xEB}};
constexpr CountForms kRCounter{"R", CountKind::Counter, {0x7C, 0xFF, 0xBF, 0xBF, 0xCF, 0xDF, 0xEF}};
constexpr CountForms kCU{"CU", CountKind::Counter, {0x6C, 0xFD, 0xBD, 0xBD, 0xCD, 0xDD, 0xED}};
constexpr CountForms kCD{"CD", CountKind::Counter, {0x54, 0xFA, 0xBA, 0xBA, 0xCA, 0xDA, 0xEA}};
constexpr CountForms kFRCounter{"FR", CountKind::Counter, {0x44, 0xF8, 0xB8, 0xB8, 0xC8, 0xD8, 0xE8}};

std::vector<uint16_t> Encode(const CountForms& f, const CountOperand& op) {
    if (op.kind != f.kind)
        Refuse(std::string(f.name) + (f.kind == CountKind::Timer ? " takes a timer" : " takes a counter"));
    return mc7::EncodeCountForm(f.codes, op);
}

}  // namespace

Mc7Encoder& Mc7Encoder::SLW(uint8_t n) { return raw(Word(0x61, Counted("SLW", n, 15))); }
Mc7Encoder& Mc7Encoder::SRW(uint8_t n) { return raw(Word(0x69, Counted("SRW", n, 15))); }
Mc7Encoder& Mc7Encoder::SSI(uint8_t n) { return raw(Word(0x68, static_cast<uint8_t>(Counted("SSI", n, 15) << 4 | 1))); }
Mc7Encoder& Mc7Encoder::SLD(uint8_t n) { return raw(Word(0x29, Counted("SLD", n, 32))); }
Mc7Encoder& Mc7Encoder::SRD(uint8_t n) { return raw(Word(0xFE, static_cast<uint8_t>(0xC0 + Counted("SRD", n, 32)))); }
Mc7Encoder& Mc7Encoder::SSD(uint8_t n) { return raw(Word(0x71, Counted("SSD", n, 32))); }
Mc7Encoder& Mc7Encoder::RLD(uint8_t n) { return raw(Word(0x64, Counted("RLD", n, 32))); }
Mc7Encoder& Mc7Encoder::RRD(uint8_t n) { return raw(Word(0x74, Counted("RRD", n, 32))); }

Mc7Encoder& Mc7Encoder::SP(const CountOperand& timer) { return words(Encode(kSP, timer)); }
Mc7Encoder& Mc7Encoder::SE(const CountOperand& timer) { return words(Encode(kSE, timer)); }
Mc7Encoder& Mc7Encoder::SD(const CountOperand& timer) { return words(Encode(kSD, timer)); }
Mc7Encoder& Mc7Encoder::SS(const CountOperand& timer) { return words(Encode(kSS, timer)); }
Mc7Encoder& Mc7Encoder::SF(const CountOperand& timer) { return words(Encode(kSF, timer)); }
Mc7Encoder& Mc7Encoder::FR(const CountOperand& op) {
    return words(Encode(op.kind == CountKind::Timer ? kFRTimer : kFRCounter, op));
}
Mc7Encoder& Mc7Encoder::R(const CountOperand& op) {
    return words(Encode(op.kind == CountKind::Timer ? kRTimer : kRCounter, op));
}
Mc7Encoder& Mc7Encoder::S(const CountOperand& counter) { return words(Encode(kS, counter)); }
Mc7Encoder& Mc7Encoder::CU(const CountOperand& counter) { return words(Encode(kCU, counter)); }
Mc7Encoder& Mc7Encoder::CD(const CountOperand& counter) { return words(Encode(kCD, counter)); }

}  // namespace vanrix::testing
