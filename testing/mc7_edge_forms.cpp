// Encodings of FP and FN, from the opcode tables of the instruction set
// (s: 0 FP, 1 FN):
//   16-bit address:    49, s x 80 + area x 10 + bit;
//   memory-indirect:   59, s x 80 + pointer location x 10 + 8 + area;
//   register-indirect: 79, (8 + area) x 10 + register x 8 + 4 + s;
//   area-crossing FB 24 + s (AR1), 2C + s (AR2); parameter FB 94 + s.
// Edges have no short form: an edge bit written I(0, 0) is the 49 form.

#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

using mc7::OpForm;
using mc7::OpWidth;
using mc7::Refuse;
using mc7::Word;

}  // namespace

Mc7Encoder& Mc7Encoder::Edge(uint8_t s, const mc7::Operand& op) {
    if (op.width != OpWidth::Bit) Refuse("an edge takes a bit operand");
    const uint8_t reg = op.reg == mc7::Register::AR2 ? 0x08 : 0x00;
    switch (op.form) {
    case OpForm::Auto:
    case OpForm::Long:
        return raw({Word(0x49, static_cast<uint8_t>(s * 0x80 + mc7::BitAreaCode(op.area, "an edge") * 0x10 + (op.bit & 7))), op.byte});
    case OpForm::MemoryIndirect: {
        const uint8_t location = mc7::BitPointerLocation(op.source);
        return raw({Word(0x59, static_cast<uint8_t>(s * 0x80 + location * 0x10 + 8 + mc7::BitAreaCode(op.area, "an edge"))), op.word});
    }
    case OpForm::RegisterIndirect:
        return raw({Word(0x79, static_cast<uint8_t>((8 + mc7::BitAreaCode(op.area, "an edge")) * 0x10 + reg + 4 + s)), op.word});
    case OpForm::AreaCrossing:
        return raw({Word(0xFB, static_cast<uint8_t>(0x24 + reg + s)), op.word});
    case OpForm::Parameter:
        return raw({Word(0xFB, static_cast<uint8_t>(0x94 + s)), op.word});
    }
    Refuse("no such edge form");
}

}  // namespace vanrix::testing
