#pragma once
// The one way a system function reaches PLC memory through its parameters.
// A user program's parameters are outside input: every location is bound to
// an area with its size before a byte is read or written, and a parameter
// naming memory the program does not own fails, so the worker writes
// nothing but its failure code.
//
// Two layers:
//  - DecodeAny is pure: the 10 bytes of an ANY record in, its fields and
//    its byte length out, or why it does not decode.
//  - BindArea maps (area byte, DB number, byte, bytes wanted) to a PlcSpan:
//    which memory (the image, or V, the caller's local data), the offset in
//    it, the bytes from there to the area's end and the bit. It never hands
//    out a pointer; Bytes() reaches the memory at each access, during the
//    call.
// The resolvers below (ResolveAreaPointer ... DecodeAnyPointer) are thin
// adapters over the two, one per parameter form, with the codes their
// callers report. Data blocks are found only through the block store's
// LookupBlock or the DB and DI registers.
//
// Sizes: P 32,768 bytes; I, Q, M 16,384; DB and DI the data length of the
// named DB (number 0: the one open in the DB or DI register; 8,192 and above
// or not loaded: failure); L 0 (a system function has no local data of its
// own); V the caller's local data.
#include <array>
#include <cstdint>
#include <span>

#include "runtime/cpu/system_function_call.h"

namespace vanrix {

// --- Area bytes of S7 area pointers -----------------------------------------------
inline constexpr uint8_t kAreaP = 0x80;
inline constexpr uint8_t kAreaI = 0x81;
inline constexpr uint8_t kAreaQ = 0x82;
inline constexpr uint8_t kAreaM = 0x83;
inline constexpr uint8_t kAreaDb = 0x84;
inline constexpr uint8_t kAreaDi = 0x85;
inline constexpr uint8_t kAreaL = 0x86;
inline constexpr uint8_t kAreaV = 0x87;
// The area bytes of counter and timer operands in an ANY record.
inline constexpr uint8_t kAreaCounters = 0x1C;
inline constexpr uint8_t kAreaTimers = 0x1D;

// --- Data types of ANY records ------------------------------------------------------
inline constexpr uint8_t kTypeNil = 0x00;  // the parameter is not in use
inline constexpr uint8_t kTypeBool = 0x01;
inline constexpr uint8_t kTypeByte = 0x02;
inline constexpr uint8_t kTypeChar = 0x03;
inline constexpr uint8_t kTypeWord = 0x04;
inline constexpr uint8_t kTypeInt = 0x05;
inline constexpr uint8_t kTypeDword = 0x06;
inline constexpr uint8_t kTypeDint = 0x07;
inline constexpr uint8_t kTypeReal = 0x08;
inline constexpr uint8_t kTypeDate = 0x09;
inline constexpr uint8_t kTypeTimeOfDay = 0x0A;
inline constexpr uint8_t kTypeTime = 0x0B;
inline constexpr uint8_t kTypeS5Time = 0x0C;
inline constexpr uint8_t kTypeDateAndTime = 0x0E;
inline constexpr uint8_t kTypeString = 0x13;
inline constexpr uint8_t kTypeAny = 0x16;  // the record names a further ANY record
inline constexpr uint8_t kTypeBlockFb = 0x17;
inline constexpr uint8_t kTypeBlockFc = 0x18;
inline constexpr uint8_t kTypeBlockDb = 0x19;
inline constexpr uint8_t kTypeBlockSdb = 0x1A;
inline constexpr uint8_t kTypeCounter = 0x1C;
inline constexpr uint8_t kTypeTimer = 0x1D;

inline constexpr uint8_t kAnySyntaxId = 0x10;
inline constexpr uint32_t kAnyRecordSize = 10;
inline constexpr uint32_t kPointerRecordSize = 6;

// --- Statuses of the resolvers --------------------------------------------------------
inline constexpr int32_t kParamFailed = -1;    // no memory behind the parameter
inline constexpr int32_t kAnySyntax = -10;     // syntax id other than 16#10
inline constexpr int32_t kAnyNotInV = -11;     // ReadAnyFields: the parameter is not in V
inline constexpr int32_t kAnyUnsized = -30;    // DecodeAnyPointer: a type without size, or above 65,535 bytes
inline constexpr int32_t kAnyLocalArea = -40;  // DecodeAnyPointer: L, V or no area
inline constexpr int32_t kNoInstance = -10;    // an SFB without its instance data

// --- The pure layer ------------------------------------------------------------------

// bits 31-24 area byte, 18-3 byte address, 2-0 bit; 23-19 ignored.
struct AreaPointer {
    uint8_t area = 0;
    uint32_t byte = 0;
    uint8_t bit = 0;
    friend bool operator==(const AreaPointer&, const AreaPointer&) = default;
};
constexpr AreaPointer DecodeAreaPointer(uint32_t p) {
    return {static_cast<uint8_t>(p >> 24), (p >> 3) & 0xFFFF, static_cast<uint8_t>(p & 7)};
}

// Bytes per element of an ANY data type: 1 for BOOL (whose elements are
// bits), 0 for a type without size (type 0 and ANY included).
uint32_t ElementSize(uint8_t type);

enum class AnyReason : uint8_t { kDecoded, kSyntax, kUnsized };

struct DecodedAny {
    AnyReason reason = AnyReason::kDecoded;
    uint8_t type = 0;
    uint32_t elementSize = 0;
    // count x element size; BOOL: count / 8 rounded up. 0 for type 0 and
    // for a nested record (type ANY).
    uint32_t length = 0;
    uint16_t count = 0;
    uint8_t area = 0;
    uint16_t db = 0;
    uint32_t byte = 0;
    uint8_t bit = 0;
    // The raw area pointer: for type ANY, where the next record lies.
    uint32_t pointer = 0;
    friend bool operator==(const DecodedAny&, const DecodedAny&) = default;
};

// Type 0 (not in use) and type ANY decode; any other type without a size
// is kUnsized.
DecodedAny DecodeAny(std::span<const uint8_t, kAnyRecordSize> record);

// --- The area binding ------------------------------------------------------------------

// Where a parameter's bytes lie. No pointer: Bytes() reaches them through
// the call, so a span never outlives what it names.
struct PlcSpan {
    enum class Memory : uint8_t { kNone, kImage, kPreviousLocal };
    Memory memory = Memory::kNone;
    uint32_t offset = 0;     // image offset, or offset into V
    uint32_t available = 0;  // bytes from offset to the end of its area
    uint8_t bit = 0;
    constexpr explicit operator bool() const { return memory != Memory::kNone; }
    friend bool operator==(const PlcSpan&, const PlcSpan&) = default;
};

enum class Fit : uint8_t {
    kWhole,  // all bytes wanted must lie inside the area
    kCut,    // what lies past the end is cut; the start must lie inside
             // unless nothing is wanted
};

// An empty span when the area byte is unknown, the DB cannot be used or the
// bytes do not fit as `fit` asks.
PlcSpan BindArea(const SystemFunctionCall& call, uint8_t area, uint16_t db, uint32_t byte, uint8_t bit,
                 uint32_t wanted, Fit fit);

// The `n` bytes at `span`, valid until the system function returns; empty
// when the span does not hold them.
std::span<uint8_t> Bytes(const SystemFunctionCall& call, const PlcSpan& span, uint32_t n);

// The field `offset` bytes into `span` (bit `bit`), as bound as the span
// itself: past its end the field holds nothing.
constexpr PlcSpan Field(const PlcSpan& span, uint32_t offset, uint8_t bit = 0) {
    if (!span || offset > span.available) return {};
    return {span.memory, span.offset + offset, span.available - offset, static_cast<uint8_t>(bit & 7)};
}

// Big-endian reads and writes of a resolved span; a span that does not
// hold the width reads 0 and takes no write.
bool ReadBit(const SystemFunctionCall& call, const PlcSpan& span);
uint8_t ReadByte(const SystemFunctionCall& call, const PlcSpan& span);
uint16_t ReadWord(const SystemFunctionCall& call, const PlcSpan& span);
uint32_t ReadDword(const SystemFunctionCall& call, const PlcSpan& span);
// Only the span's bit changes.
void WriteBit(const SystemFunctionCall& call, const PlcSpan& span, bool value);
void WriteByte(const SystemFunctionCall& call, const PlcSpan& span, uint8_t value);
void WriteWord(const SystemFunctionCall& call, const PlcSpan& span, uint16_t value);
void WriteDword(const SystemFunctionCall& call, const PlcSpan& span, uint32_t value);

// --- The adapters: SFC parameters ------------------------------------------------------
// Parameter k is the area pointer at words 2k and 2k + 1 of the call's
// parameter list; one past the list fails with -1.

struct Resolved {
    int32_t status = kParamFailed;
    PlcSpan span;
    uint32_t length = 0;  // bytes granted at span
    bool ok() const { return status == 0; }
};

// Elementary parameters (BOOL ... TIME): the operand itself, `width` bytes
// (a BOOL's byte: 1), all inside the area.
Resolved ResolveAreaPointer(const SystemFunctionCall& call, uint32_t k, uint32_t width);
// DATE_AND_TIME and POINTER parameters: a 6-byte POINTER record in V
// {DB number, area pointer}; its target holds `width` bytes. Inner area 0:
// the target is the record itself.
Resolved ResolvePointerParam(const SystemFunctionCall& call, uint32_t k, uint32_t width);
struct PointerFields {
    int32_t status = kParamFailed;
    uint16_t db = 0;
    uint32_t pointer = 0;
};
// The raw fields of a POINTER parameter's record: -1 when the parameter is
// not in V or the record does not lie inside V.
PointerFields ReadPointerFields(const SystemFunctionCall& call, uint32_t k);
// STRUCT parameters: a POINTER record in any area (DB and DI through the
// registers); its target, with the record's DB number, holds `width` bytes.
Resolved ResolveStructPointer(const SystemFunctionCall& call, uint32_t k, uint32_t width);
// ANY parameters: a 10-byte ANY record in V; a record of type ANY is
// followed once, to a record inside V. Type 0: status 0 and nothing bound.
// -10 syntax, -1 otherwise.
Resolved ResolveAnyPointer(const SystemFunctionCall& call, uint32_t k);

struct AnyFields {
    int32_t status = kAnyNotInV;
    uint8_t type = 0;
    uint16_t count = 0;
    uint16_t db = 0;
    uint32_t pointer = 0;
};
// The raw fields of an ANY parameter's record (a record of type ANY
// followed as above): -11 when the parameter is not in V, -10 syntax, -1
// when the record does not lie inside V.
AnyFields ReadAnyFields(const SystemFunctionCall& call, uint32_t k);

// --- The adapters: SFB parameters ---------------------------------------------------------

// The SFB's instance: the data of the DB in the DI register from byte
// (AR2 >> 3) AND 16#FFFF, `length` bytes, all inside the DB. -10 without a
// DI or when the instance does not fit.
Resolved ResolveInstance(const SystemFunctionCall& call, uint32_t length);
// An ANY record standing in instance data: 0 (type 0: nothing bound), -10
// syntax, -1 no memory behind it. The length is cut at the area's end.
Resolved ResolveAnyArea(const SystemFunctionCall& call, std::span<const uint8_t, kAnyRecordSize> record);

// The job address record of the communication blocks (host order; byte 0
// is the caller's job tag and stays as it was).
struct JobAddress {
    uint8_t tag = 0;
    uint8_t areaCode = 0;  // 1 DB (and DI), 2 M, 3 I, 4 Q, 5 P
    uint16_t db = 0;
    uint16_t byte = 0;
    uint16_t length = 0;
    friend bool operator==(const JobAddress&, const JobAddress&) = default;
};
inline constexpr uint8_t kJobAreaDb = 1;
inline constexpr uint8_t kJobAreaM = 2;
inline constexpr uint8_t kJobAreaI = 3;
inline constexpr uint8_t kJobAreaQ = 4;
inline constexpr uint8_t kJobAreaP = 5;
inline constexpr uint8_t kJobAreaCounters = 6;
inline constexpr uint8_t kJobAreaTimers = 7;
// Binds no memory. 0 (type 0: the record cleared), -10 syntax, -30 a type
// without size or a length above 65,535, -40 an area other than P, I, Q, M,
// DB, DI, C and T. C and T give the element number (the pointer's low 16
// bits) and the count. Fields 1-7 are cleared first.
int32_t DecodeAnyPointer(std::span<const uint8_t, kAnyRecordSize> record, JobAddress& out);

// --- The common shape of an SFC -------------------------------------------------------------

// kNotRead: a parameter the function never reads (I_GET's CONT, for one);
// it holds its place in the list and always resolves, to nothing.
enum class ParamKind : uint8_t { kElementary, kPointer, kStruct, kAny, kNotRead };
struct ParamSpec {
    ParamKind kind;
    uint8_t width;  // bytes at the target; ANY: unused
};
Resolved ResolveParameter(const SystemFunctionCall& call, uint32_t k, ParamSpec spec);

// Resolves parameter k of `specs` into out[k]. When RET_VAL (parameter
// `retVal`) resolves it gets `failCode` if another parameter failed, else 0.
// The result is the OR of the other parameters' statuses: 0 when all
// resolved, and then the worker goes on.
int32_t ResolveParameters(const SystemFunctionCall& call, std::span<const ParamSpec> specs, std::span<Resolved> out,
                          uint32_t retVal, uint16_t failCode = 0xFFFF);

// --- Observation ----------------------------------------------------------------------------

// Sees every span the binding grants on this thread, with the bytes
// granted: the MC7 fuzz target checks that nothing is written elsewhere.
class SpanObserver {
public:
    virtual void Granted(const PlcSpan& span, uint32_t length) = 0;

protected:
    ~SpanObserver() = default;
};
// Null: nobody watches (the runtime).
void SetSpanObserver(SpanObserver* observer);

}  // namespace vanrix
