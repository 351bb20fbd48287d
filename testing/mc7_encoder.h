#pragma once
// The test-side MC7 encoder: test programs are written as instructions, not
// byte dumps. Code words are written as they read in a listing, first code
// byte high: raw(0x6501) emits the bytes 65 01, whose dispatch index is
// 0x0165. Each instruction family adds its encodings here.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vanrix::testing {

class Mc7Encoder {
public:
    // A position in the code, bound once, usable before it is bound.
    struct Label {
        int id = -1;
    };

    // --- Core -------------------------------------------------------------------
    // Literal code words.
    Mc7Encoder& raw(uint16_t word);
    Mc7Encoder& raw(std::initializer_list<uint16_t> words);
    Label NewLabel();
    // Binds `label` to the next word emitted.
    Mc7Encoder& Bind(Label label);
    // Word index of the next word.
    uint32_t Here() const { return static_cast<uint32_t>(words_.size()); }
    // Two-word jump form: `opcode`, then the displacement to `target`
    // counted from the opcode's own word, signed 16-bit.
    Mc7Encoder& JumpLong(uint16_t opcode, Label target);
    // One-word jump form: `firstByte`, then the displacement as a signed
    // byte, counted from the instruction's own word.
    Mc7Encoder& JumpShort(uint8_t firstByte, Label target);
    // The code bytes; every label used must be bound and every displacement
    // must fit its form (std::logic_error otherwise).
    std::vector<uint8_t> Code() const;

    // --- Encodings --------------------------------------------------------------
    Mc7Encoder& NOP0() { return raw(0x0000); }
    Mc7Encoder& BE() { return raw(0x6500); }
    Mc7Encoder& BEU() { return raw(0x6501); }
    Mc7Encoder& BEC() { return raw(0x0500); }
    // UC FC n, one-word form (n below 256).
    Mc7Encoder& UC_FC(uint8_t n) { return raw(static_cast<uint16_t>(0x3D00 | n)); }
    // OPN DB n, one-word form (n below 256).
    Mc7Encoder& OPN_DB(uint8_t n) { return raw(static_cast<uint16_t>(0x2000 | n)); }
    // L MW a with a 16-bit address.
    Mc7Encoder& L_MW(uint16_t address) { return raw({0x7E32, address}); }
    // T MW a with a 16-bit address.
    Mc7Encoder& T_MW(uint16_t address) { return raw({0x7E36, address}); }
    // JU to a label: long form 70 0B.
    Mc7Encoder& JU(Label target) { return JumpLong(0x700B, target); }
    // JU, short form 2D.
    Mc7Encoder& JU_short(Label target) { return JumpShort(0x2D, target); }

private:
    struct Fixup {
        uint32_t at;      // word that holds the displacement
        uint32_t origin;  // the jump's first word
        int label;
        bool isShort;
    };

    std::vector<uint16_t> words_;
    std::vector<int64_t> labels_;  // bound word index, -1 while unbound
    std::vector<Fixup> fixups_;
};

}  // namespace vanrix::testing
