// Encodings of the timer and counter contacts, from the opcode tables of the
// instruction set: short forms F8, F9, FC, FD (timers) and B8, B9, BC, BD
// (counters) for A, O, AN, ON; FB E y / F y with the number, FB A y / B y
// with a parameter word, BF x y with a number word (x = 3 M, 4 DB, 5 DI,
// 6 L; counters 8 more); y is the operation.
#include <stdexcept>
#include <string>

#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

using mc7::CountKind;
using mc7::CountOperand;
using mc7::OpArea;
using mc7::OpForm;

[[noreturn]] void Refuse(const char* why) { throw std::logic_error(std::string("Mc7Encoder: ") + why); }

constexpr uint16_t Word(uint8_t b0, uint8_t b1) { return static_cast<uint16_t>(b0 << 8 | b1); }

// First bytes of the short forms by operation; 0 where there is none.
constexpr uint8_t kTimerShort[6] = {0xF8, 0xFC, 0xF9, 0xFD, 0, 0};
constexpr uint8_t kCounterShort[6] = {0xB8, 0xBC, 0xB9, 0xBD, 0, 0};

uint8_t NumberWordArea(OpArea area) {
    switch (area) {
    case OpArea::M:
        return 0x3;
    case OpArea::DB:
        return 0x4;
    case OpArea::DI:
        return 0x5;
    case OpArea::L:
        return 0x6;
    default:
        Refuse("a timer or counter number word is MW, DBW, DIW or LW");
    }
}

}  // namespace

Mc7Encoder& Mc7Encoder::CountContact(uint8_t y, const CountOperand& op) {
    const bool counter = op.kind == CountKind::Counter;
    const uint8_t shortForm = (counter ? kCounterShort : kTimerShort)[y];
    switch (op.form) {
    case OpForm::Auto:
        if (shortForm != 0 && op.number < 256) return raw(Word(shortForm, static_cast<uint8_t>(op.number)));
        [[fallthrough]];
    case OpForm::Long:
        return raw({Word(0xFB, static_cast<uint8_t>((counter ? 0xF0 : 0xE0) | y)), op.number});
    case OpForm::Parameter:
        return raw({Word(0xFB, static_cast<uint8_t>((counter ? 0xB0 : 0xA0) | y)), op.word});
    case OpForm::MemoryIndirect: {
        const uint8_t x = static_cast<uint8_t>(NumberWordArea(op.source) + (counter ? 8 : 0));
        return raw({Word(0xBF, static_cast<uint8_t>(x << 4 | y)), op.word});
    }
    default:
        Refuse("no such timer or counter form");
    }
}

Mc7Encoder& Mc7Encoder::A(const CountOperand& op) { return CountContact(0, op); }
Mc7Encoder& Mc7Encoder::AN(const CountOperand& op) { return CountContact(1, op); }
Mc7Encoder& Mc7Encoder::O(const CountOperand& op) { return CountContact(2, op); }
Mc7Encoder& Mc7Encoder::ON(const CountOperand& op) { return CountContact(3, op); }
Mc7Encoder& Mc7Encoder::X(const CountOperand& op) { return CountContact(4, op); }
Mc7Encoder& Mc7Encoder::XN(const CountOperand& op) { return CountContact(5, op); }

}  // namespace vanrix::testing
