// Encodings of the timer and counter contacts, from the opcode tables of the
// instruction set: short forms F8, F9, FC, FD (timers) and B8, B9, BC, BD
// (counters) for A, O, AN, ON; FB E y / F y with the number, FB A y / B y
// with a parameter word, BF x y with a number word (x = 3 M, 4 DB, 5 DI,
// 6 L; counters 8 more); y is the operation.
#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

using mc7::CountKind;
using mc7::CountOperand;

// First bytes of the short forms by operation; 0 where there is none.
constexpr uint8_t kTimerShort[6] = {0xF8, 0xFC, 0xF9, 0xFD, 0, 0};
constexpr uint8_t kCounterShort[6] = {0xB8, 0xBC, 0xB9, 0xBD, 0, 0};

// The code bytes of operation y on a timer or on a counter.
mc7::CountFormCodes ContactCodes(bool counter, uint8_t y) {
    const auto code = [y](unsigned high) { return static_cast<uint8_t>(high | y); };
    const unsigned counterWord = counter ? 0x80 : 0x00;  // BF: counters 8 more
    return {(counter ? kCounterShort : kTimerShort)[y], code(counter ? 0xF0 : 0xE0), code(counter ? 0xB0 : 0xA0),
            code(0x30 + counterWord), code(0x40 + counterWord), code(0x50 + counterWord),
            code(0x60 + counterWord)};
}

}  // namespace

Mc7Encoder& Mc7Encoder::CountContact(uint8_t y, const CountOperand& op) {
    return words(mc7::EncodeCountForm(ContactCodes(op.kind == CountKind::Counter, y), op));
}

Mc7Encoder& Mc7Encoder::A(const CountOperand& op) { return CountContact(0, op); }
Mc7Encoder& Mc7Encoder::AN(const CountOperand& op) { return CountContact(1, op); }
Mc7Encoder& Mc7Encoder::O(const CountOperand& op) { return CountContact(2, op); }
Mc7Encoder& Mc7Encoder::ON(const CountOperand& op) { return CountContact(3, op); }
Mc7Encoder& Mc7Encoder::X(const CountOperand& op) { return CountContact(4, op); }
Mc7Encoder& Mc7Encoder::XN(const CountOperand& op) { return CountContact(5, op); }

}  // namespace vanrix::testing
