#pragma once
// The test-side MC7 encoder: test programs are written as instructions, not
// byte dumps. Code words are written as they read in a listing, first code
// byte high: raw(0x6501) emits the bytes 65 01, whose dispatch index is
// 0x0165. Each instruction family adds its encodings here.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "testing/mc7_operands.h"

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

    // --- Arithmetic, comparisons, conversions, REAL functions, accumulator -------
    // Two-operand arithmetic (ACCU2 op ACCU1, stack pull).
    Mc7Encoder& ADD_I() { return raw(0x7900); }
    Mc7Encoder& SUB_I() { return raw(0x5900); }
    Mc7Encoder& MUL_I() { return raw(0x6004); }
    Mc7Encoder& DIV_I() { return raw(0x6000); }
    Mc7Encoder& ADD_D() { return raw(0x600D); }
    Mc7Encoder& SUB_D() { return raw(0x6009); }
    Mc7Encoder& MUL_D() { return raw(0x600A); }
    Mc7Encoder& DIV_D() { return raw(0x600E); }
    Mc7Encoder& MOD() { return raw(0x6001); }
    Mc7Encoder& ADD_R() { return raw(0x600F); }
    Mc7Encoder& SUB_R() { return raw(0x600B); }
    Mc7Encoder& MUL_R() { return raw(0x6007); }
    Mc7Encoder& DIV_R() { return raw(0x6003); }
    Mc7Encoder& NEGR() { return raw(0x6006); }
    Mc7Encoder& ABS() { return raw(0x6002); }
    // + constant to ACCU1: 8-bit (50 xx), 16-bit (58 00 k), 32-bit (60 05 hi lo).
    Mc7Encoder& ADD8(int8_t k) { return raw(static_cast<uint16_t>(0x5000 | static_cast<uint8_t>(k))); }
    Mc7Encoder& ADD16(int16_t k) { return raw({0x5800, static_cast<uint16_t>(k)}); }
    Mc7Encoder& ADD32(int32_t k) { return DoubleConstant(0x6005, static_cast<uint32_t>(k)); }
    // +AR1, +AR2: ACCU1-L (FE 06, FE 0E) or an offset (FE 02 w, FE 0A w).
    Mc7Encoder& ADD_AR1() { return raw(0xFE06); }
    Mc7Encoder& ADD_AR2() { return raw(0xFE0E); }
    Mc7Encoder& ADD_AR1(int16_t offset) { return raw({0xFE02, static_cast<uint16_t>(offset)}); }
    Mc7Encoder& ADD_AR2(int16_t offset) { return raw({0xFE0A, static_cast<uint16_t>(offset)}); }
    // Comparisons: the relation is the second byte (16#80 equal, 16#40 less,
    // 16#20 greater); INT 21, DINT 39, REAL 31.
    enum class Cmp : uint8_t { EQ = 0x80, NE = 0x60, LT = 0x40, LE = 0xC0, GT = 0x20, GE = 0xA0 };
    Mc7Encoder& CMP_I(Cmp r) { return raw(static_cast<uint16_t>(0x2100 | static_cast<uint8_t>(r))); }
    Mc7Encoder& CMP_D(Cmp r) { return raw(static_cast<uint16_t>(0x3900 | static_cast<uint8_t>(r))); }
    Mc7Encoder& CMP_R(Cmp r) { return raw(static_cast<uint16_t>(0x3100 | static_cast<uint8_t>(r))); }
    // Conversions and complements. RND has two codes: 68 02 and 68 5C.
    Mc7Encoder& BTI() { return raw(0x680C); }
    Mc7Encoder& BTD() { return raw(0x680E); }
    Mc7Encoder& ITB() { return raw(0x6808); }
    Mc7Encoder& DTB() { return raw(0x680A); }
    Mc7Encoder& ITD() { return raw(0x681E); }
    Mc7Encoder& DTR() { return raw(0x6806); }
    Mc7Encoder& RND() { return raw(0x6802); }
    Mc7Encoder& RND_5C() { return raw(0x685C); }
    Mc7Encoder& RND_PLUS() { return raw(0x685E); }
    Mc7Encoder& RND_MINUS() { return raw(0x685D); }
    Mc7Encoder& TRUNC() { return raw(0x685F); }
    Mc7Encoder& INVI() { return raw(0x0100); }
    Mc7Encoder& INVD() { return raw(0x680D); }
    Mc7Encoder& NEGI() { return raw(0x0900); }
    Mc7Encoder& NEGD() { return raw(0x6807); }
    // REAL functions of ACCU1.
    Mc7Encoder& SQRT() { return raw(0x6014); }
    Mc7Encoder& SQR() { return raw(0x601C); }
    Mc7Encoder& LN() { return raw(0x6013); }
    Mc7Encoder& EXP() { return raw(0x601B); }
    Mc7Encoder& SIN() { return raw(0x6010); }
    Mc7Encoder& COS() { return raw(0x6011); }
    Mc7Encoder& TAN() { return raw(0x6012); }
    Mc7Encoder& ASIN() { return raw(0x6018); }
    Mc7Encoder& ACOS() { return raw(0x6019); }
    Mc7Encoder& ATAN() { return raw(0x601A); }
    // Accumulator and status operations.
    Mc7Encoder& CAW() { return raw(0x681A); }
    Mc7Encoder& CAD() { return raw(0x681B); }
    Mc7Encoder& TAK() { return raw(0x7002); }
    Mc7Encoder& PUSH() { return raw(0x682E); }
    Mc7Encoder& POP() { return raw(0x683E); }
    Mc7Encoder& ENT() { return raw(0x6008); }
    Mc7Encoder& LEAVE() { return raw(0x684E); }
    Mc7Encoder& INC(uint8_t k) { return raw(static_cast<uint16_t>(0x1100 | k)); }
    Mc7Encoder& DEC(uint8_t k) { return raw(static_cast<uint16_t>(0x1900 | k)); }
    Mc7Encoder& NOP1() { return raw(0xFFFF); }
    Mc7Encoder& BLD(uint8_t k) { return raw(static_cast<uint16_t>(0x1000 | k)); }
    Mc7Encoder& CLR() { return raw(0x681C); }
    Mc7Encoder& SET() { return raw(0x681D); }
    Mc7Encoder& NOT() { return raw(0x682D); }
    Mc7Encoder& SAVE() { return raw(0x682C); }
    // A REAL constant: 38 01 with the value's bits, high word first.
    Mc7Encoder& L_REAL(float value) { return L32(0x01, std::bit_cast<uint32_t>(value)); }

    // --- Loads and transfers of memory operands (mc7_operands.h) ---------------
    // L and T in every area, width and form of the operand model, peripheral
    // forms included.
    Mc7Encoder& L(const mc7::Operand& op) { return words(mc7::EncodeLoad(op)); }
    Mc7Encoder& T(const mc7::Operand& op) { return words(mc7::EncodeTransfer(op)); }
    Mc7Encoder& words(const std::vector<uint16_t>& code) {
        words_.insert(words_.end(), code.begin(), code.end());
        return *this;
    }

    // --- Constants, parameter words, registers, timer and counter values ---------
    // (mc7_value_forms.cpp). 8-bit constant: 28 v.
    Mc7Encoder& L8(uint8_t value) { return raw(static_cast<uint16_t>(0x2800 | value)); }
    // 16- and 32-bit constants: 30 nn v, 38 nn hi lo; nn is the notation
    // (30: 00, 02-0A, 0C; 38: 01-07, 09, 0B).
    Mc7Encoder& L16(uint8_t notation, uint16_t value) {
        return raw({static_cast<uint16_t>(0x3000 | notation), value});
    }
    Mc7Encoder& L32(uint8_t notation, uint32_t value) {
        return DoubleConstant(static_cast<uint16_t>(0x3800 | notation), value);
    }
    // Parameter word / double word k of the actual-parameter list: FB CA, FB CB.
    Mc7Encoder& L_PARW(uint16_t k) { return raw({0xFBCA, k}); }
    Mc7Encoder& L_PARD(uint16_t k) { return raw({0xFBCB, k}); }
    Mc7Encoder& L_DBNO() { return raw(0xFB4C); }
    Mc7Encoder& L_DINO() { return raw(0xFB4D); }
    Mc7Encoder& L_DBLG() { return raw(0xFB3C); }
    Mc7Encoder& L_DILG() { return raw(0xFB3D); }
    // L T, L C (binary) and LC T, LC C (BCD) of a timer or counter operand:
    // T(5), T(5).lng(), T.at(MW(20)), C.at(Par(2)).
    Mc7Encoder& L(const mc7::CountOperand& op);
    Mc7Encoder& LC(const mc7::CountOperand& op);
    // LAR1, LAR2 from ACCU1; from MD, DBD, DID, LD or VD n; from a pointer
    // constant (FE 03, FE 0B); LAR1 AR2.
    Mc7Encoder& LAR1() { return raw(0xFE04); }
    Mc7Encoder& LAR2() { return raw(0xFE0C); }
    Mc7Encoder& LAR1(const mc7::Operand& dword) { return AddressRegisterMemory(0x3, dword); }
    Mc7Encoder& LAR2(const mc7::Operand& dword) { return AddressRegisterMemory(0xB, dword); }
    Mc7Encoder& LAR1_P(uint32_t pointer) { return DoubleConstant(0xFE03, pointer); }
    Mc7Encoder& LAR2_P(uint32_t pointer) { return DoubleConstant(0xFE0B, pointer); }
    Mc7Encoder& LAR1_AR2() { return raw(0xFE01); }
    // TAR1, TAR2 into ACCU1; into MD, DBD, DID or LD n; TAR1 AR2; CAR.
    Mc7Encoder& TAR1() { return raw(0xFE05); }
    Mc7Encoder& TAR2() { return raw(0xFE0D); }
    Mc7Encoder& TAR1(const mc7::Operand& dword) { return AddressRegisterMemory(0x7, dword); }
    Mc7Encoder& TAR2(const mc7::Operand& dword) { return AddressRegisterMemory(0xF, dword); }
    Mc7Encoder& TAR1_AR2() { return raw(0xFE09); }
    Mc7Encoder& CAR() { return raw(0xFE08); }
    // L STW (70 06), T STW (70 07).
    Mc7Encoder& L_STW() { return raw(0x7006); }
    Mc7Encoder& T_STW() { return raw(0x7007); }

    // --- Brackets, timer and counter contacts, word logic (mc7_logic_forms.cpp) ---
    // A(, AN(, O(, ON(, X(, XN( and ); O alone (ORs AND terms).
    Mc7Encoder& A_() { return raw(0xBA00); }
    Mc7Encoder& AN_() { return raw(0xFFF1); }
    Mc7Encoder& O_() { return raw(0xBB00); }
    Mc7Encoder& ON_() { return raw(0xFFF3); }
    Mc7Encoder& X_() { return raw(0xFFF4); }
    Mc7Encoder& XN_() { return raw(0xFFF5); }
    Mc7Encoder& Close() { return raw(0xBF00); }
    Mc7Encoder& O() { return raw(0xFB00); }
    // A T n ... XN C n in every number form: T(5) (short where there is
    // one), T(5).lng(), C.at(MW(20)), T.at(Par(2)).
    Mc7Encoder& A(const mc7::CountOperand& op);
    Mc7Encoder& AN(const mc7::CountOperand& op);
    Mc7Encoder& O(const mc7::CountOperand& op);
    Mc7Encoder& ON(const mc7::CountOperand& op);
    Mc7Encoder& X(const mc7::CountOperand& op);
    Mc7Encoder& XN(const mc7::CountOperand& op);
    // AW, OW, XOW with ACCU2-L or a 16-bit constant; AD, OD, XOD with ACCU2
    // or a 32-bit constant (high word first).
    Mc7Encoder& AW() { return raw(0x4100); }
    Mc7Encoder& OW() { return raw(0x4900); }
    Mc7Encoder& XOW() { return raw(0x5100); }
    Mc7Encoder& AW(uint16_t k) { return raw({0x6834, k}); }
    Mc7Encoder& OW(uint16_t k) { return raw({0x6844, k}); }
    Mc7Encoder& XOW(uint16_t k) { return raw({0x6854, k}); }
    Mc7Encoder& AD() { return raw(0x6837); }
    Mc7Encoder& OD() { return raw(0x6847); }
    Mc7Encoder& XOD() { return raw(0x6857); }
    Mc7Encoder& AD(uint32_t k) { return DoubleConstant(0x6836, k); }
    Mc7Encoder& OD(uint32_t k) { return DoubleConstant(0x6846, k); }
    Mc7Encoder& XOD(uint32_t k) { return DoubleConstant(0x6856, k); }

    // --- Coils and the master control relay (mc7_coil_forms.cpp) ------------------
    // S, R and = of a bit operand in every form: Q(0, 0) (short where there
    // is one), I(16384, 0), L(2, 0), DBX.at(MD(4)), I.at(AR1, P(0, 0)),
    // X.at(AR1, P(0, 3)), X.at(Par(2)). ASSIGN is =.
    Mc7Encoder& S(const mc7::Operand& bit) { return Coil(0, bit); }
    Mc7Encoder& R(const mc7::Operand& bit) { return Coil(1, bit); }
    Mc7Encoder& ASSIGN(const mc7::Operand& bit) { return Coil(2, bit); }
    Mc7Encoder& MCRA() { return raw(0x683A); }
    Mc7Encoder& MCRD() { return raw(0x683B); }
    // MCR( and )MCR.
    Mc7Encoder& MCR_OPEN() { return raw(0x683C); }
    Mc7Encoder& MCR_CLOSE() { return raw(0x683D); }

    // --- Contacts on bits and status conditions (mc7_bit_forms.cpp) --------------
    // A ... XN of a bit operand in every form of mc7_operands.h: I(0, 0)
    // (short where there is one), M(10, 3).lng(), DBX.at(MD(20)),
    // L.at(AR2, P(4, 0)), X.at(AR1, P(0, 3)), X.at(Par(2)).
    Mc7Encoder& A(const mc7::Operand& bit) { return BitContact(0, bit); }
    Mc7Encoder& AN(const mc7::Operand& bit) { return BitContact(1, bit); }
    Mc7Encoder& O(const mc7::Operand& bit) { return BitContact(2, bit); }
    Mc7Encoder& ON(const mc7::Operand& bit) { return BitContact(3, bit); }
    Mc7Encoder& X(const mc7::Operand& bit) { return BitContact(4, bit); }
    Mc7Encoder& XN(const mc7::Operand& bit) { return BitContact(5, bit); }
    // Status conditions: FF (condition x 16 + operation).
    enum class Condition : uint8_t {
        OS = 0x0, OV = 0x1, GT0 = 0x2, LT0 = 0x4, UO = 0x5, NE0 = 0x6, EQ0 = 0x8, GE0 = 0xA, LE0 = 0xC, BR = 0xE,
    };
    Mc7Encoder& A(Condition c) { return ConditionContact(0, c); }
    Mc7Encoder& AN(Condition c) { return ConditionContact(1, c); }
    Mc7Encoder& O(Condition c) { return ConditionContact(2, c); }
    Mc7Encoder& ON(Condition c) { return ConditionContact(3, c); }
    Mc7Encoder& X(Condition c) { return ConditionContact(4, c); }
    Mc7Encoder& XN(Condition c) { return ConditionContact(5, c); }

    // --- Edges (mc7_edge_forms.cpp) ------------------------------------------------
    // FP and FN of an edge bit: I(0, 0) (the 49 form), M.at(MD(4)),
    // DBX.at(AR1, P(0, 3)), X.at(AR2, P(1, 0)), X.at(Par(2)).
    Mc7Encoder& FP(const mc7::Operand& bit) { return Edge(0, bit); }
    Mc7Encoder& FN(const mc7::Operand& bit) { return Edge(1, bit); }

    // --- Block calls and data block registers ------------------------------------
    // Where an FB xy form takes its block number: the high digit x.
    enum class From : uint8_t {
        kConstant = 0x7,   // the operand word itself
        kMW = 0x3,         // the M word at the operand's byte address
        kLW = 0x6,         // the local-data word
        kDBW = 0x4,        // the word of the DB in the DB register
        kDIW = 0x5,        // the word of the DB in the DI register
        kParameter = 0xD,  // word w of the actual-parameter list
    };
    // One-word forms with the number in the second byte.
    Mc7Encoder& CC_FC(uint8_t n) { return raw(static_cast<uint16_t>(0x1D00 | n)); }
    Mc7Encoder& UC_FB(uint8_t n) { return raw(static_cast<uint16_t>(0x7500 | n)); }
    Mc7Encoder& CC_FB(uint8_t n) { return raw(static_cast<uint16_t>(0x5500 | n)); }
    // FB xy w: y is the operation, the low digit of the second byte.
    Mc7Encoder& UC_FC(From from, uint16_t w) { return FbForm(0x0, from, w); }
    Mc7Encoder& CC_FC(From from, uint16_t w) { return FbForm(0x1, from, w); }
    Mc7Encoder& UC_FB(From from, uint16_t w) { return FbForm(0x2, from, w); }
    Mc7Encoder& CC_FB(From from, uint16_t w) { return FbForm(0x3, from, w); }
    Mc7Encoder& UC_SFC(From from, uint16_t w) { return FbForm(0x4, from, w); }
    Mc7Encoder& CC_SFC(From from, uint16_t w) { return FbForm(0x5, from, w); }
    Mc7Encoder& UC_SFB(From from, uint16_t w) { return FbForm(0x6, from, w); }
    Mc7Encoder& CC_SFB(From from, uint16_t w) { return FbForm(0x7, from, w); }
    Mc7Encoder& OPN_DB(From from, uint16_t w) { return FbForm(0x8, from, w); }
    Mc7Encoder& OPN_DI(From from, uint16_t w) { return FbForm(0x9, from, w); }
    // The constant forms of the numbers that have no one-word form.
    Mc7Encoder& UC_SFC(uint16_t n) { return UC_SFC(From::kConstant, n); }
    Mc7Encoder& CC_SFC(uint16_t n) { return CC_SFC(From::kConstant, n); }
    Mc7Encoder& UC_SFB(uint16_t n) { return UC_SFB(From::kConstant, n); }
    Mc7Encoder& CC_SFB(uint16_t n) { return CC_SFB(From::kConstant, n); }
    Mc7Encoder& OPN_DI(uint16_t n) { return OPN_DI(From::kConstant, n); }
    // CDB: FB 7C.
    Mc7Encoder& CDB() { return raw(0xFB7C); }

    // An actual-parameter list: one word per block, timer or counter number,
    // two per area pointer.
    class ParamList {
    public:
        ParamList& Word(uint16_t w);
        ParamList& Pointer(uint32_t areaPointer);
        const std::vector<uint16_t>& Words() const { return words_; }

    private:
        std::vector<uint16_t> words_;
    };
    // P#area byte.bit: area 0x80 P, 0x81 I, 0x82 Q, 0x83 M, 0x84 DB, 0x85 DI,
    // 0x86 L, 0x87 V.
    static constexpr uint32_t AreaPointer(uint8_t area, uint16_t byte, uint8_t bit) {
        return uint32_t{area} << 24 | uint32_t{byte} << 3 | (bit & 7u);
    }
    // Calls with parameters, laid out as the project's tools emit them. FC
    // and FB: UC at p, JU over the list at p+1 (list words 0-1), the
    // parameters from p+3 (list word 2). SFC: UC SFC at p, JU over the list
    // at p+2, the parameters from p+4 (list word 0).
    Mc7Encoder& CALL_FC(uint8_t n, const ParamList& params);
    Mc7Encoder& CALL_FB(uint8_t n, const ParamList& params);
    Mc7Encoder& CALL_SFC(uint16_t n, const ParamList& params);

    // --- Jumps -------------------------------------------------------------------
    // Long forms: the displacement in the operand word (JU_short above).
    Mc7Encoder& JC(Label target) { return JumpLong(0xFFF8, target); }
    Mc7Encoder& JCN(Label target) { return JumpLong(0xFFB8, target); }
    Mc7Encoder& JCB(Label target) { return JumpLong(0xFFD8, target); }
    Mc7Encoder& JNB(Label target) { return JumpLong(0xFF98, target); }
    Mc7Encoder& JBI(Label target) { return JumpLong(0xFFE8, target); }
    Mc7Encoder& JNBI(Label target) { return JumpLong(0xFF78, target); }
    Mc7Encoder& JO(Label target) { return JumpLong(0xFF18, target); }
    Mc7Encoder& JOS(Label target) { return JumpLong(0xFF08, target); }
    Mc7Encoder& JUO(Label target) { return JumpLong(0xFF58, target); }
    Mc7Encoder& JZ(Label target) { return JumpLong(0xFF88, target); }
    Mc7Encoder& JP(Label target) { return JumpLong(0xFF28, target); }
    Mc7Encoder& JM(Label target) { return JumpLong(0xFF48, target); }
    Mc7Encoder& JN(Label target) { return JumpLong(0xFF68, target); }
    Mc7Encoder& JMZ(Label target) { return JumpLong(0xFFC8, target); }
    Mc7Encoder& JPZ(Label target) { return JumpLong(0xFFA8, target); }
    Mc7Encoder& LOOP(Label target) { return JumpLong(0x7008, target); }
    // JL: 70 09 n, then one JU per entry; the word after the list is the
    // target for ACCU1-L-L >= n.
    Mc7Encoder& JL(std::initializer_list<Label> entries);

    // --- Shifts and rotations (mc7_timer_forms.cpp) -------------------------------
    // With the count in the instruction (word forms 0-15, double-word forms
    // 0-32; std::logic_error beyond), or without it: the count is ACCU2-L-L.
    Mc7Encoder& SLW(uint8_t n);
    Mc7Encoder& SRW(uint8_t n);
    Mc7Encoder& SSI(uint8_t n);
    Mc7Encoder& SLD(uint8_t n);
    Mc7Encoder& SRD(uint8_t n);
    Mc7Encoder& SSD(uint8_t n);
    Mc7Encoder& RLD(uint8_t n);
    Mc7Encoder& RRD(uint8_t n);
    Mc7Encoder& SLW() { return raw(0x6812); }
    Mc7Encoder& SRW() { return raw(0x6822); }
    Mc7Encoder& SSI() { return raw(0x6824); }
    Mc7Encoder& SLD() { return raw(0x6813); }
    Mc7Encoder& SRD() { return raw(0x6823); }
    Mc7Encoder& SSD() { return raw(0x6825); }
    Mc7Encoder& RLD() { return raw(0x6817); }
    Mc7Encoder& RRD() { return raw(0x6827); }
    Mc7Encoder& RLDA() { return raw(0x6818); }
    Mc7Encoder& RRDA() { return raw(0x6828); }

    // --- S7 timers and counters (mc7_timer_forms.cpp) ------------------------------
    // Every operand form of mc7_operands.h: SP(T(5)), SD(T.at(MW(20))),
    // CU(C(5).lng()), R(C.at(Par(2))). A timer operation refuses a counter
    // and the reverse (std::logic_error); FR and R take either.
    Mc7Encoder& SP(const mc7::CountOperand& timer);
    Mc7Encoder& SE(const mc7::CountOperand& timer);
    Mc7Encoder& SD(const mc7::CountOperand& timer);
    Mc7Encoder& SS(const mc7::CountOperand& timer);
    Mc7Encoder& SF(const mc7::CountOperand& timer);
    Mc7Encoder& FR(const mc7::CountOperand& op);
    Mc7Encoder& R(const mc7::CountOperand& op);
    Mc7Encoder& S(const mc7::CountOperand& counter);
    Mc7Encoder& CU(const mc7::CountOperand& counter);
    Mc7Encoder& CD(const mc7::CountOperand& counter);

private:
    Mc7Encoder& FbForm(uint8_t operation, From from, uint16_t w) {
        return raw({static_cast<uint16_t>(0xFB00 | static_cast<uint8_t>(from) << 4 | operation), w});
    }
    // `call`, then JU over the list, then the list.
    Mc7Encoder& CallWithList(Mc7Encoder& call, const ParamList& params);
    // FE (area x 16 + low): LAR and TAR of a direct double word.
    Mc7Encoder& AddressRegisterMemory(uint8_t low, const mc7::Operand& dword);
    // An opcode and its 32-bit constant (a value, a pointer), high word first.
    Mc7Encoder& DoubleConstant(uint16_t opcode, uint32_t k) {
        return raw({opcode, static_cast<uint16_t>(k >> 16), static_cast<uint16_t>(k)});
    }
    // y: 0 S, 1 R, 2 =.
    Mc7Encoder& Coil(uint8_t y, const mc7::Operand& bit);
    // y: 0 A, 1 AN, 2 O, 3 ON, 4 X, 5 XN.
    Mc7Encoder& CountContact(uint8_t y, const mc7::CountOperand& op);

    // s: 0 FP, 1 FN.
    Mc7Encoder& Edge(uint8_t s, const mc7::Operand& bit);
    // y: 0 A, 1 AN, 2 O, 3 ON, 4 X, 5 XN.
    Mc7Encoder& BitContact(uint8_t y, const mc7::Operand& bit);
    Mc7Encoder& ConditionContact(uint8_t y, Condition c) {
        return raw(static_cast<uint16_t>(0xFF00 | static_cast<uint8_t>(c) << 4 | y));
    }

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
