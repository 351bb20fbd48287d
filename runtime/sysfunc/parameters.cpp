/*
 * Binds system-function parameters to PLC memory. Each resolver reads parameter k's area pointer
 * from the call, maps its area byte to an extent (an image region, a data block's body, or the
 * caller's local data V), checks the wanted bytes against that extent and returns a PlcSpan whose
 * bytes Bytes() reaches at each access. ANY records are decoded by the pure DecodeAny, followed
 * once when they name a further ANY record in V, then bound with their length cut at the area's
 * end. Spans handed to callers pass through Grant and reach the thread's observer;
 * ResolveParameters runs the per-kind resolvers in list order and writes RET_VAL last.
 */
#include "runtime/sysfunc/parameters.h"

#include <algorithm>
#include <optional>

#include "platform/byte_order.h"

namespace vanrix {
namespace {

// Set per thread by SetSpanObserver; while it is null, Grant reports nothing.
thread_local SpanObserver* gObserver = nullptr;

// One area as the binding sees it: which memory, where it starts, its size.
struct AreaExtent {
    PlcSpan::Memory memory;
    uint32_t base;
    uint32_t size;
};

// DB numbers 0 to 8191 are looked up; 8192 and above fail before any lookup.
constexpr uint32_t kDbNumbers = 8192;

std::optional<AreaExtent> ImageRegion(layout::Region r) {
    return AreaExtent{PlcSpan::Memory::kImage, r.offset, r.size};
}

// Number 0 takes the register matching the area: the DB register for kAreaDb, the DI register
// otherwise. A ref that is empty, not a DB, or whose block has no writable view gives no extent.
std::optional<AreaExtent> DataBlock(const SystemFunctionCall& call, uint8_t area, uint16_t db) {
    if (db >= kDbNumbers) return std::nullopt;
    CpuContext& cpu = call.Cpu();
    EntryRef ref;
    if (db != 0) ref = cpu.Store().LookupBlock(BLOCK_DB, db);
    else ref = area == kAreaDb ? call.DbRegister() : call.DiRegister();
    if (!ref || ref.type != BLOCK_DB) return std::nullopt;
    const std::optional<BlockView> block = cpu.Image().WritableBlock(ref);
    if (!block) return std::nullopt;
    // The base is the body's offset from the image start, so spans into a DB are image offsets
    // like those of the fixed regions, and Bytes() reaches both the same way.
    return AreaExtent{PlcSpan::Memory::kImage, static_cast<uint32_t>(block->body.data() - cpu.Image().Base()),
                      static_cast<uint32_t>(block->body.size())};
}

std::optional<AreaExtent> ExtentOf(const SystemFunctionCall& call, uint8_t area, uint16_t db) {
    switch (area) {
    case kAreaP:
        return ImageRegion(layout::kPeripheral);
    case kAreaI:
        return ImageRegion(layout::kInputs);
    case kAreaQ:
        return ImageRegion(layout::kOutputs);
    case kAreaM:
        return ImageRegion(layout::kBitMemory);
    case kAreaDb:
    case kAreaDi:
        return DataBlock(call, area, db);
    case kAreaL: {
        // The function's own local data: empty, right behind V.
        const auto v = static_cast<uint32_t>(call.PreviousLocalData().size());
        // With size 0, any request for one byte or more fails; a zero-byte kCut request at byte 0
        // binds an empty span at V's end.
        return AreaExtent{PlcSpan::Memory::kPreviousLocal, v, 0};
    }
    case kAreaV:
        return AreaExtent{PlcSpan::Memory::kPreviousLocal, 0, static_cast<uint32_t>(call.PreviousLocalData().size())};
    default:
        return std::nullopt;
    }
}

// BindArea without telling the observer: for the records a resolver reads.
PlcSpan Bind(const SystemFunctionCall& call, uint8_t area, uint16_t db, uint32_t byte, uint8_t bit, uint32_t wanted,
             Fit fit) {
    const std::optional<AreaExtent> extent = ExtentOf(call, area, db);
    if (!extent) return {};
    // The sum is taken in 64 bits so a large byte address plus length cannot wrap past the check.
    const uint64_t end = uint64_t{byte} + wanted;
    // Example with Q (16,384 bytes): kWhole at byte 16380 passes for 4 bytes and fails for 5; kCut
    // at byte 16380 for 10 bytes binds with 4 available, and at byte 16384 binds only when 0 bytes
    // are wanted.
    if (fit == Fit::kWhole ? end > extent->size : (byte >= extent->size && wanted != 0)) return {};
    // Clamping keeps available from underflowing when kCut lets a zero-byte request start past the
    // end: byte 20000 in Q gives start 16384 and available 0.
    const uint32_t start = std::min(byte, extent->size);
    return {extent->memory, extent->base + start, extent->size - start, static_cast<uint8_t>(bit & 7)};
}

// Only non-empty spans are reported; `length` is the part the caller may touch, which can be less
// than the span's available bytes.
PlcSpan Grant(PlcSpan span, uint32_t length) {
    if (span && gObserver != nullptr) gObserver->Granted(span, length);
    return span;
}

// A record of `size` bytes at `byte` of V, read only.
std::span<const uint8_t> RecordInV(const SystemFunctionCall& call, uint32_t byte, uint32_t size) {
    const PlcSpan span = Bind(call, kAreaV, 0, byte, 0, size, Fit::kWhole);
    if (!span) return {};
    return Bytes(call, span, size);
}

// The ANY record that parameter k names in V, a record of type ANY followed
// once to a record inside V. Status 0, -10 or -1.
struct AnyLookup {
    int32_t status = kParamFailed;
    DecodedAny any;
};

// Returns the default status -1 when the outer pointer does not name V, the inner record does not
// fit inside V, or the inner record is itself of type ANY.
AnyLookup FollowNested(const SystemFunctionCall& call, const DecodedAny& outer) {
    const AreaPointer next = DecodeAreaPointer(outer.pointer);
    if (next.area != kAreaV) return {};
    const std::span<const uint8_t> bytes = RecordInV(call, next.byte, kAnyRecordSize);
    if (bytes.empty()) return {};
    const DecodedAny inner = DecodeAny(bytes.first<kAnyRecordSize>());
    if (inner.reason == AnyReason::kSyntax) return {kAnySyntax, inner};
    // One level only: a record naming itself would never end.
    if (inner.type == kTypeAny) return {};
    return {0, inner};
}

// A syntax error yields -10 with the record; type ANY is followed; any other record is returned
// unchanged with status 0.
AnyLookup LookUpAny(const SystemFunctionCall& call, const DecodedAny& record) {
    if (record.reason == AnyReason::kSyntax) return {kAnySyntax, record};
    if (record.type == kTypeAny) return FollowNested(call, record);
    return {0, record};
}

// Type 0 resolves with status 0 and nothing bound; an unsized type or an area that cannot be bound
// gives -1.
Resolved BindAny(const SystemFunctionCall& call, const AnyLookup& found) {
    if (found.status != 0) return {found.status, {}, 0};
    const DecodedAny& d = found.any;
    if (d.type == kTypeNil) return {0, {}, 0};
    if (d.reason != AnyReason::kDecoded) return {};
    const PlcSpan span = Bind(call, d.area, d.db, d.byte, d.bit, d.length, Fit::kCut);
    if (!span) return {};
    // Example: WORD count 10 is 20 bytes; at M byte 16380 only 4 are available, so 4 are granted.
    const uint32_t length = std::min(d.length, span.available);
    return {0, Grant(span, length), length};
}

std::optional<AreaPointer> ParameterPointer(const SystemFunctionCall& call, uint32_t k) {
    // Parameter k's area pointer is the dword at index 2k; past the parameter list there is no
    // pointer and the resolvers fail with -1.
    const std::optional<uint32_t> p = call.ParamDword(2 * k);
    if (!p) return std::nullopt;
    return DecodeAreaPointer(*p);
}

}  // namespace

// --- The pure layer ------------------------------------------------------------------

uint32_t ElementSize(uint8_t type) {
    switch (type) {
    case kTypeBool:
    case kTypeByte:
    case kTypeChar:
    case kTypeString:
        return 1;
    case kTypeWord:
    case kTypeInt:
    case kTypeDate:
    case kTypeS5Time:
    case kTypeBlockFb:
    case kTypeBlockFc:
    case kTypeBlockDb:
    case kTypeBlockSdb:
    case kTypeCounter:
    case kTypeTimer:
        return 2;
    case kTypeDword:
    case kTypeDint:
    case kTypeReal:
    case kTypeTimeOfDay:
    case kTypeTime:
        return 4;
    case kTypeDateAndTime:
        return 8;
    default:
        return 0;
    }
}

// Layout: byte 0 syntax id, byte 1 type, bytes 2-3 count, 4-5 DB number, 6-9 area pointer, all
// big-endian. Examples: BOOL count 10 gives (10 + 7) / 8 = 2 bytes; INT count 3 gives 3 x 2 = 6.
// Type 0 and type ANY return before sizing, with length 0 and reason kDecoded.
DecodedAny DecodeAny(std::span<const uint8_t, kAnyRecordSize> record) {
    DecodedAny d;
    if (record[0] != kAnySyntaxId) {
        d.reason = AnyReason::kSyntax;
        return d;
    }
    d.type = record[1];
    d.count = load_be16(record.data() + 2);
    d.db = load_be16(record.data() + 4);
    d.pointer = load_be32(record.data() + 6);
    const AreaPointer p = DecodeAreaPointer(d.pointer);
    d.area = p.area;
    d.byte = p.byte;
    d.bit = p.bit;
    if (d.type == kTypeNil || d.type == kTypeAny) return d;
    d.elementSize = ElementSize(d.type);
    if (d.elementSize == 0) d.reason = AnyReason::kUnsized;
    else if (d.type == kTypeBool) d.length = (uint32_t{d.count} + 7) / 8;
    else d.length = uint32_t{d.count} * d.elementSize;
    return d;
}

// --- The area binding ------------------------------------------------------------------

PlcSpan BindArea(const SystemFunctionCall& call, uint8_t area, uint16_t db, uint32_t byte, uint8_t bit,
                 uint32_t wanted, Fit fit) {
    const PlcSpan span = Bind(call, area, db, byte, bit, wanted, fit);
    // With kWhole a bound span holds all wanted bytes, so this grants `wanted`; with kCut it
    // grants only what lies inside the area.
    return Grant(span, std::min(wanted, span.available));
}

std::span<uint8_t> Bytes(const SystemFunctionCall& call, const PlcSpan& span, uint32_t n) {
    // A request larger than the span yields empty, so callers test emptiness instead of bounds.
    if (n > span.available) return {};
    switch (span.memory) {
    case PlcSpan::Memory::kImage:
        return call.Cpu().Image().Bytes(span.offset, n);
    case PlcSpan::Memory::kPreviousLocal: {
        const std::span<uint8_t> v = call.PreviousLocalData();
        // V's size is checked again at access time, in 64 bits, before taking the subspan.
        if (uint64_t{span.offset} + n > v.size()) return {};
        return v.subspan(span.offset, n);
    }
    case PlcSpan::Memory::kNone:
        break;
    }
    return {};
}

bool ReadBit(const SystemFunctionCall& call, const PlcSpan& span) {
    const std::span<uint8_t> b = Bytes(call, span, 1);
    return !b.empty() && ((b[0] >> span.bit) & 1) != 0;
}

uint8_t ReadByte(const SystemFunctionCall& call, const PlcSpan& span) {
    const std::span<uint8_t> b = Bytes(call, span, 1);
    return b.empty() ? 0 : b[0];
}

uint16_t ReadWord(const SystemFunctionCall& call, const PlcSpan& span) {
    const std::span<uint8_t> b = Bytes(call, span, 2);
    return b.empty() ? 0 : load_be16(b.data());
}

uint32_t ReadDword(const SystemFunctionCall& call, const PlcSpan& span) {
    const std::span<uint8_t> b = Bytes(call, span, 4);
    return b.empty() ? 0 : load_be32(b.data());
}

void WriteBit(const SystemFunctionCall& call, const PlcSpan& span, bool value) {
    const std::span<uint8_t> b = Bytes(call, span, 1);
    if (b.empty()) return;
    const auto mask = static_cast<uint8_t>(1u << span.bit);
    b[0] = static_cast<uint8_t>(value ? b[0] | mask : b[0] & ~mask);
}

void WriteByte(const SystemFunctionCall& call, const PlcSpan& span, uint8_t value) {
    const std::span<uint8_t> b = Bytes(call, span, 1);
    if (!b.empty()) b[0] = value;
}

void WriteWord(const SystemFunctionCall& call, const PlcSpan& span, uint16_t value) {
    const std::span<uint8_t> b = Bytes(call, span, 2);
    if (!b.empty()) store_be16(b.data(), value);
}

void WriteDword(const SystemFunctionCall& call, const PlcSpan& span, uint32_t value) {
    const std::span<uint8_t> b = Bytes(call, span, 4);
    if (!b.empty()) store_be32(b.data(), value);
}

// --- The adapters: SFC parameters ------------------------------------------------------

Resolved ResolveAreaPointer(const SystemFunctionCall& call, uint32_t k, uint32_t width) {
    const std::optional<AreaPointer> p = ParameterPointer(call, k);
    if (!p) return {};
    // DB number 0 is passed, so a DB or DI operand is reached through the matching register.
    const PlcSpan span = Bind(call, p->area, 0, p->byte, p->bit, width, Fit::kWhole);
    if (!span) return {};
    return {0, Grant(span, width), width};
}

PointerFields ReadPointerFields(const SystemFunctionCall& call, uint32_t k) {
    const std::optional<AreaPointer> p = ParameterPointer(call, k);
    // The POINTER record must lie in V; any other area, or a record running past V's end, gives
    // -1.
    if (!p || p->area != kAreaV) return {};
    const std::span<const uint8_t> record = RecordInV(call, p->byte, kPointerRecordSize);
    if (record.empty()) return {};
    // The record holds the DB number at byte 0 and the area pointer at byte 2.
    return {0, load_be16(record.data()), load_be32(record.data() + 2)};
}

Resolved ResolvePointerParam(const SystemFunctionCall& call, uint32_t k, uint32_t width) {
    const PointerFields record = ReadPointerFields(call, k);
    if (record.status != 0) return {};
    const AreaPointer inner = DecodeAreaPointer(record.pointer);
    PlcSpan span;
    if (inner.area == 0) {
        // The record itself is the operand; ReadPointerFields found it in V.
        const uint32_t at = DecodeAreaPointer(call.ParamDword(2 * k).value_or(0)).byte;
        span = Bind(call, kAreaV, 0, at, 0, width, Fit::kWhole);
    } else {
        span = Bind(call, inner.area, record.db, inner.byte, inner.bit, width, Fit::kWhole);
    }
    if (!span) return {};
    return {0, Grant(span, width), width};
}

Resolved ResolveStructPointer(const SystemFunctionCall& call, uint32_t k, uint32_t width) {
    const std::optional<AreaPointer> p = ParameterPointer(call, k);
    if (!p) return {};
    // The record may lie in any bindable area; if binding fails the span is empty, Bytes() returns
    // empty and the parameter fails.
    const PlcSpan at = Bind(call, p->area, 0, p->byte, 0, kPointerRecordSize, Fit::kWhole);
    const std::span<uint8_t> record = Bytes(call, at, kPointerRecordSize);
    if (record.empty()) return {};
    const AreaPointer inner = DecodeAreaPointer(load_be32(record.data() + 2));
    // The target uses the DB number stored in the record rather than a register.
    const PlcSpan span = Bind(call, inner.area, load_be16(record.data()), inner.byte, inner.bit, width, Fit::kWhole);
    if (!span) return {};
    return {0, Grant(span, width), width};
}

Resolved ResolveAnyPointer(const SystemFunctionCall& call, uint32_t k) {
    const std::optional<AreaPointer> p = ParameterPointer(call, k);
    if (!p || p->area != kAreaV) return {};
    const std::span<const uint8_t> record = RecordInV(call, p->byte, kAnyRecordSize);
    if (record.empty()) return {};
    return BindAny(call, LookUpAny(call, DecodeAny(record.first<kAnyRecordSize>())));
}

AnyFields ReadAnyFields(const SystemFunctionCall& call, uint32_t k) {
    const std::optional<AreaPointer> p = ParameterPointer(call, k);
    if (!p) return {kParamFailed};
    // Unlike the other resolvers, a parameter outside V is told apart (-11) from one with no
    // memory behind it (-1).
    if (p->area != kAreaV) return {kAnyNotInV};
    const std::span<const uint8_t> record = RecordInV(call, p->byte, kAnyRecordSize);
    if (record.empty()) return {kParamFailed};
    const AnyLookup found = LookUpAny(call, DecodeAny(record.first<kAnyRecordSize>()));
    if (found.status != 0) return {found.status};
    return {0, found.any.type, found.any.count, found.any.db, found.any.pointer};
}

// --- The adapters: SFB parameters ---------------------------------------------------------

Resolved ResolveInstance(const SystemFunctionCall& call, uint32_t length) {
    // The instance offset is AR2's bits 18-3, the same field as an area pointer's byte address; a
    // failure here reports -10, not -1.
    const PlcSpan span = Bind(call, kAreaDi, 0, (call.Ar2() >> 3) & 0xFFFF, 0, length, Fit::kWhole);
    if (!span) return {kNoInstance, {}, 0};
    return {0, Grant(span, length), length};
}

Resolved ResolveAnyArea(const SystemFunctionCall& call, std::span<const uint8_t, kAnyRecordSize> record) {
    return BindAny(call, LookUpAny(call, DecodeAny(record)));
}

int32_t DecodeAnyPointer(std::span<const uint8_t, kAnyRecordSize> record, JobAddress& out) {
    // Only the tag survives; every other field is zeroed before any return, so each failure leaves
    // the record cleared.
    out = JobAddress{out.tag, 0, 0, 0, 0};
    const DecodedAny d = DecodeAny(record);
    if (d.reason == AnyReason::kSyntax) return kAnySyntax;
    if (d.type == kTypeNil) return 0;
    switch (d.area) {
    case kAreaP:
        out.areaCode = kJobAreaP;
        break;
    case kAreaI:
        out.areaCode = kJobAreaI;
        break;
    case kAreaQ:
        out.areaCode = kJobAreaQ;
        break;
    case kAreaM:
        out.areaCode = kJobAreaM;
        break;
    case kAreaDb:
    case kAreaDi:
        out.areaCode = kJobAreaDb;
        break;
    case kAreaCounters:
    case kAreaTimers:
        // Counters and timers count elements: the number is the pointer's
        // low 16 bits, the length the count.
        if (d.reason != AnyReason::kDecoded || d.type == kTypeAny) return kAnyUnsized;
        out.areaCode = d.area == kAreaCounters ? kJobAreaCounters : kJobAreaTimers;
        out.byte = static_cast<uint16_t>(d.pointer);
        out.length = d.count;
        return 0;
    default:
        return kAnyLocalArea;
    }
    // A length above 65,535 would not fit the 16-bit field, so it is reported as -30 rather than
    // cut.
    if (d.reason != AnyReason::kDecoded || d.type == kTypeAny || d.length > 0xFFFF) return kAnyUnsized;
    out.db = d.db;
    out.byte = static_cast<uint16_t>(d.byte);
    out.length = static_cast<uint16_t>(d.length);
    return 0;
}

// --- The common shape ----------------------------------------------------------------------

Resolved ResolveParameter(const SystemFunctionCall& call, uint32_t k, ParamSpec spec) {
    switch (spec.kind) {
    case ParamKind::kElementary:
        return ResolveAreaPointer(call, k, spec.width);
    case ParamKind::kPointer:
        return ResolvePointerParam(call, k, spec.width);
    case ParamKind::kStruct:
        return ResolveStructPointer(call, k, spec.width);
    case ParamKind::kAny:
        return ResolveAnyPointer(call, k);
    case ParamKind::kNotRead:
        return {0, {}, 0};
    }
    return {};
}

// Every parameter is resolved even after one fails, so out[] is filled for all of them. Statuses
// are ORed, so the result is nonzero when any non-RET_VAL parameter failed; with -1 among them it
// is -1.
int32_t ResolveParameters(const SystemFunctionCall& call, std::span<const ParamSpec> specs, std::span<Resolved> out,
                          uint32_t retVal, uint16_t failCode) {
    int32_t status = 0;
    // Only as many parameters as both spans hold are resolved.
    for (uint32_t k = 0; k < specs.size() && k < out.size(); ++k) {
        out[k] = ResolveParameter(call, k, specs[k]);
        if (k != retVal) status |= out[k].status;
    }
    // RET_VAL gets its code only when it resolved itself; a `retVal` index outside `out` writes
    // nothing.
    if (retVal < out.size() && out[retVal].ok()) WriteWord(call, out[retVal].span, status != 0 ? failCode : 0);
    return status;
}

void SetSpanObserver(SpanObserver* observer) { gObserver = observer; }

}  // namespace vanrix
