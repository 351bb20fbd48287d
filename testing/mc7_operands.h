#pragma once
// The operand model of the test-side MC7 encoder: every memory operand of
// every area, width and addressing form, written as in a listing:
//
//   MW(10)                      direct; the short form when the address fits
//   MW(10).lng()                the 16-bit address form (7E) even so
//   IB.at(MD(20))               memory-indirect: L IB [MD 20]
//   DBW.at(AR1, P(2, 0))        register-indirect: L DBW [AR1,P#2.0]
//   B.at(AR2, P(0, 4))          area-crossing: L B [AR2,P#0.4]
//   D.at(Par(3))                through the pointer in parameter words 3-4
//   I(0, 0), DBX(2, 3)          bit operands (for the bit families)
//   T(5), C.at(DIW(4)), T.at(Par(1)), T(5).lng()   timer and counter numbers
//
// The encodings are written from the opcode tables of the instruction set,
// never from the runtime's: this file includes no runtime header, so the
// encoder and the installers cannot agree on a wrong encoding by sharing
// it. Pointer sources follow one formula (loads 3 M, 4 DB, 5 DI, 6 L;
// transfers 8 more), never a table's column order.
//
// Bring the names in with `using namespace vanrix::testing::mc7;`.
#include <cstdint>
#include <string>
#include <vector>

namespace vanrix::testing::mc7 {

// A code word from its two bytes, first byte high.
constexpr uint16_t Word(uint8_t b0, uint8_t b1) { return static_cast<uint16_t>(b0 << 8 | b1); }
// The encoders' one answer to an operand or count that has no form:
// std::logic_error "Mc7Encoder: <why>".
[[noreturn]] void Refuse(const std::string& why);

// Area numbers of the opcode tables (the high nibble of 7E and BE second
// bytes); V has no load or transfer form of its own.
enum class OpArea : uint8_t { P = 0, I = 1, Q = 2, M = 3, DB = 4, DI = 5, L = 6, V = 7, Crossing = 0xF };
// Width codes of the load forms (transfers add 4).
enum class OpWidth : uint8_t { Bit = 0, Byte = 1, Word = 2, Dword = 3 };

enum class OpForm : uint8_t {
    Auto,              // direct: one-word form when there is one and the address fits
    Long,              // direct: the 16-bit address form, forced
    MemoryIndirect,    // [MD n], [DBD n], [DID n], [LD n]
    RegisterIndirect,  // [AR1,P#x.y] within the operand's own area
    AreaCrossing,      // [AR1,P#x.y] in the area the register names
    Parameter,         // through the area pointer in the parameter list
};

enum class Register : uint8_t { AR1, AR2 };
inline constexpr Register AR1 = Register::AR1;
inline constexpr Register AR2 = Register::AR2;

// P#byte.bit as an offset in bits.
constexpr uint16_t P(uint16_t byte, uint8_t bit) { return static_cast<uint16_t>(byte * 8 + (bit & 7)); }

// A word index into the running block's actual-parameter list.
struct Parameter {
    uint16_t index;
};
constexpr Parameter Par(uint16_t k) { return {k}; }

struct Operand {
    OpArea area = OpArea::M;
    OpWidth width = OpWidth::Byte;
    OpForm form = OpForm::Auto;
    bool peripheralOutput = false;  // P: the outputs (PQ) rather than the inputs (PI)
    uint16_t byte = 0;              // Auto and Long: the byte address
    uint8_t bit = 0;                // bit operands
    OpArea source = OpArea::M;      // MemoryIndirect: where the pointer lies
    // MemoryIndirect: the pointer's location; RegisterIndirect and
    // AreaCrossing: the offset in bits; Parameter: the word index.
    uint16_t word = 0;
    Register reg = Register::AR1;

    // The 16-bit address form even when a short form would do.
    constexpr Operand lng() const {
        Operand o = *this;
        if (o.form == OpForm::Auto) o.form = OpForm::Long;
        return o;
    }
};

// An area and width, waiting for its address: MW(10), MW.at(...).
class AreaOperand {
public:
    constexpr AreaOperand(OpArea area, OpWidth width, bool peripheralOutput = false)
        : area_(area), width_(width), output_(peripheralOutput) {}

    // Byte, word and double word operands.
    constexpr Operand operator()(uint16_t byte) const { return Base(OpForm::Auto, byte, 0); }
    // Bit operands.
    constexpr Operand operator()(uint16_t byte, uint8_t bit) const { return Base(OpForm::Auto, byte, bit); }
    // Memory-indirect through MD, DBD, DID or LD n (a direct double word of
    // M, DB, DI or L; anything else is refused when encoded).
    constexpr Operand at(const Operand& pointer) const {
        Operand o = Base(OpForm::MemoryIndirect, 0, 0);
        o.source = pointer.width == OpWidth::Dword && pointer.form == OpForm::Auto ? pointer.area : OpArea::Crossing;
        o.word = pointer.byte;
        return o;
    }
    // Register-indirect (an area operand) or area-crossing (B, W, D, X).
    constexpr Operand at(Register reg, uint16_t offsetBits) const {
        Operand o = Base(area_ == OpArea::Crossing ? OpForm::AreaCrossing : OpForm::RegisterIndirect, 0, 0);
        o.reg = reg;
        o.word = offsetBits;
        return o;
    }
    // Through a pointer parameter (B, W, D, X only).
    constexpr Operand at(Parameter p) const {
        Operand o = Base(OpForm::Parameter, 0, 0);
        o.word = p.index;
        return o;
    }

private:
    constexpr Operand Base(OpForm form, uint16_t byte, uint8_t bit) const {
        Operand o;
        o.area = area_;
        o.width = width_;
        o.form = form;
        o.peripheralOutput = output_;
        o.byte = byte;
        o.bit = bit;
        return o;
    }

    OpArea area_;
    OpWidth width_;
    bool output_;
};

// Bytes, words, double words.
inline constexpr AreaOperand IB{OpArea::I, OpWidth::Byte}, IW{OpArea::I, OpWidth::Word}, ID{OpArea::I, OpWidth::Dword};
inline constexpr AreaOperand QB{OpArea::Q, OpWidth::Byte}, QW{OpArea::Q, OpWidth::Word}, QD{OpArea::Q, OpWidth::Dword};
inline constexpr AreaOperand MB{OpArea::M, OpWidth::Byte}, MW{OpArea::M, OpWidth::Word}, MD{OpArea::M, OpWidth::Dword};
inline constexpr AreaOperand LB{OpArea::L, OpWidth::Byte}, LW{OpArea::L, OpWidth::Word}, LD{OpArea::L, OpWidth::Dword};
inline constexpr AreaOperand DBB{OpArea::DB, OpWidth::Byte}, DBW{OpArea::DB, OpWidth::Word},
    DBD{OpArea::DB, OpWidth::Dword};
inline constexpr AreaOperand DIB{OpArea::DI, OpWidth::Byte}, DIW{OpArea::DI, OpWidth::Word},
    DID{OpArea::DI, OpWidth::Dword};
inline constexpr AreaOperand VB{OpArea::V, OpWidth::Byte}, VW{OpArea::V, OpWidth::Word}, VD{OpArea::V, OpWidth::Dword};
// Peripheral inputs (loads) and outputs (transfers).
inline constexpr AreaOperand PIB{OpArea::P, OpWidth::Byte}, PIW{OpArea::P, OpWidth::Word},
    PID{OpArea::P, OpWidth::Dword};
inline constexpr AreaOperand PQB{OpArea::P, OpWidth::Byte, true}, PQW{OpArea::P, OpWidth::Word, true},
    PQD{OpArea::P, OpWidth::Dword, true};
// Bits.
inline constexpr AreaOperand I{OpArea::I, OpWidth::Bit}, Q{OpArea::Q, OpWidth::Bit}, M{OpArea::M, OpWidth::Bit};
inline constexpr AreaOperand L{OpArea::L, OpWidth::Bit}, DBX{OpArea::DB, OpWidth::Bit}, DIX{OpArea::DI, OpWidth::Bit};
inline constexpr AreaOperand V{OpArea::V, OpWidth::Bit};
// Area-crossing: the area comes from the pointer (X bit, B, W, D).
inline constexpr AreaOperand X{OpArea::Crossing, OpWidth::Bit}, B{OpArea::Crossing, OpWidth::Byte},
    W{OpArea::Crossing, OpWidth::Word}, D{OpArea::Crossing, OpWidth::Dword};

// --- Timer and counter numbers ------------------------------------------------

enum class CountKind : uint8_t { Timer, Counter };

struct CountOperand {
    CountKind kind = CountKind::Timer;
    OpForm form = OpForm::Auto;   // Auto, Long, MemoryIndirect (number word), Parameter
    uint16_t number = 0;          // Auto and Long
    OpArea source = OpArea::M;    // MemoryIndirect: the number word's area (M, DB, DI, L)
    uint16_t word = 0;            // MemoryIndirect: its location; Parameter: the word index

    constexpr CountOperand lng() const {
        CountOperand o = *this;
        if (o.form == OpForm::Auto) o.form = OpForm::Long;
        return o;
    }
};

class CountArea {
public:
    explicit constexpr CountArea(CountKind kind) : kind_(kind) {}
    constexpr CountOperand operator()(uint16_t number) const { return {kind_, OpForm::Auto, number, OpArea::M, 0}; }
    // The number in MW, DBW, DIW or LW n (a direct word; anything else is
    // refused when encoded).
    constexpr CountOperand at(const Operand& numberWord) const {
        const bool word = numberWord.width == OpWidth::Word && numberWord.form == OpForm::Auto;
        return {kind_, OpForm::MemoryIndirect, 0, word ? numberWord.area : OpArea::Crossing, numberWord.byte};
    }
    constexpr CountOperand at(Parameter p) const { return {kind_, OpForm::Parameter, 0, OpArea::M, p.index}; }

private:
    CountKind kind_;
};

inline constexpr CountArea T{CountKind::Timer}, C{CountKind::Counter};

// --- Encodings of the load and transfer forms -----------------------------------

// The code words of L and T of a memory operand, first code byte high
// (std::logic_error for an operand that has no such form: a short address
// forced past its range, V, a PQ load, a PI transfer, a bit, a pointer
// that is no double word of M, DB, DI or L).
std::vector<uint16_t> EncodeLoad(const Operand& op);
std::vector<uint16_t> EncodeTransfer(const Operand& op);

// The area code of a bit operand (I, Q, M, DBX, DIX or L) and the pointer
// location of a memory-indirect bit operand (MD, DBD, DID or LD), as the
// bit instructions' second code bytes carry them; std::logic_error for
// anything else, naming `role` ("a contact", "a coil", "an edge").
uint8_t BitAreaCode(OpArea area, const char* role);
uint8_t BitPointerLocation(OpArea source);

// One timer or counter operation's second code bytes, as the opcode tables
// list them: the short form (the number in the second byte), FB xx with
// the number or the parameter word, and BF xx with the number word.
struct CountFormCodes {
    uint8_t shortForm;  // first byte; 0: no short form, every number takes FB xx
    uint8_t longForm;
    uint8_t parameter;
    uint8_t mw, dbw, diw, lw;
};

// The code words of one such operation on `op` (std::logic_error for a
// number word that is no direct MW, DBW, DIW or LW).
std::vector<uint16_t> EncodeCountForm(const CountFormCodes& codes, const CountOperand& op);

}  // namespace vanrix::testing::mc7
