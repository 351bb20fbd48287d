// Item access for the variable services and the cyclic reads.
#include "runtime/s7server/services/read_write.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/byte_order.h"
#include "runtime/image/conversions.h"
#include "runtime/image/timer_interface.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {
namespace {

// What one element of a transport size is and how many bytes it moves.
enum class Element : uint8_t { None, Bit, Bytes, Counter, Timer };
struct Transport {
    Element kind = Element::None;
    uint8_t size = 0;
};

constexpr std::array<Transport, 256> kTransports = [] {
    std::array<Transport, 256> t{};
    t[0x01] = {Element::Bit, 1};
    for (uint8_t ts : {0x02, 0x03, 0x13}) t[ts] = {Element::Bytes, 1};
    for (uint8_t ts : {0x04, 0x05, 0x09, 0x0C, 0x17, 0x18, 0x19, 0x1A}) t[ts] = {Element::Bytes, 2};
    for (uint8_t ts : {0x06, 0x07, 0x08, 0x0A, 0x0B}) t[ts] = {Element::Bytes, 4};
    t[0x0E] = {Element::Bytes, 8};
    t[0x1C] = {Element::Counter, 2};
    t[0x1D] = {Element::Timer, 2};
    return t;
}();

// An item is the any-pointer form: item mark 0x12, ten bytes after
// the length byte, syntax id 0x10. Nothing else is read as an address.
constexpr uint8_t kItemMark = 0x12;
constexpr uint8_t kAnyPointerLength = 0x0A;
constexpr uint8_t kSyntaxAny = 0x10;
constexpr uint8_t kAreaCounters = 0x1C;
constexpr uint8_t kAreaTimers = 0x1D;
constexpr uint8_t kAreaDb = 0x84;
constexpr uint8_t kAreaDi = 0x85;

// Data transport sizes of the answer.
constexpr uint8_t kDataBit = 0x03;
constexpr uint8_t kDataBytesInBits = 0x04;
constexpr uint8_t kDataOctets = 0x09;

// The fields of a variable's 12-byte address item.
struct Item {
    uint8_t mark;
    uint8_t length;
    uint8_t syntax;
    Transport transport;
    uint16_t count;
    uint16_t db;
    uint8_t area;
    uint32_t address;  // bit address, or the counter or timer number

    explicit Item(std::span<const uint8_t> s)
        : mark(s[0]),
          length(s[1]),
          syntax(s[2]),
          transport(kTransports[s[3]]),
          count(load_be16(&s[4])),
          db(load_be16(&s[6])),
          area(s[8]),
          address(uint32_t{s[9]} << 16 | uint32_t{s[10]} << 8 | s[11]) {}

    // The any-pointer form with a transport size the server knows and a
    // count that fits it: one bit, or at least one element.
    bool WellFormed() const {
        if (mark != kItemMark || length != kAnyPointerLength || syntax != kSyntaxAny)
            return false;
        if (transport.kind == Element::None) return false;
        return transport.kind == Element::Bit ? count == 1 : count >= 1;
    }
    // Bytes the item moves.
    uint32_t Bytes() const {
        if (transport.kind == Element::Bit) return 1;
        return uint32_t{count} * transport.size;
    }
};

// Data transport sizes of a write's value and the unit of its length.
constexpr uint8_t kValueBit = 0x03;
bool LengthInBits(uint8_t dataTransport) { return dataTransport >= 0x03 && dataTransport <= 0x05; }
// A value agrees with its item when a bit comes as one bit (0x03) and
// everything else as bytes, words or octets of exactly the item's size.
bool ValueAgrees(const Item& item, uint8_t dataTransport, uint32_t lengthField, size_t bytes) {
    if (item.transport.kind == Element::Bit) return dataTransport == kValueBit && lengthField == 1;
    switch (dataTransport) {
        case 0x04:
        case 0x05: return lengthField % 8 == 0 && lengthField / 8 == bytes;
        case 0x06:
        case 0x07:
        case 0x09: return lengthField == bytes;
        default: return false;
    }
}

// Where an item's bytes lie, once area and range were checked.
struct Target {
    uint8_t code = kItemOk;
    std::span<uint8_t> bytes;  // exactly the bytes the item moves
    uint32_t first = 0;        // counter or timer number
};

// The bytes of one DB's data, or empty when the DB is not loaded.
std::span<uint8_t> DbData(const MemoryImage& image, uint32_t number) {
    if (number >= 8192) return {};
    const auto block = image.WritableBlock(MemoryImage::Directory(BLOCK_DB, number));
    return block ? block->body : std::span<uint8_t>{};
}

Target Resolve(const MemoryImage& image, const Item& item) {
    Target t;
    if (item.mark != kItemMark || item.length != kAnyPointerLength ||
        item.syntax != kSyntaxAny)
        return {kItemInvalid, {}, 0};
    const Element kind = item.transport.kind;
    // Counter and timer words are reached only as counters and timers, so
    // the conversions and the timer guard always apply to them.
    const bool counterArea = item.area == kAreaCounters, timerArea = item.area == kAreaTimers;
    std::span<uint8_t> area;
    switch (item.area) {
        case kAreaCounters: area = image.Area(ImageArea::CounterWords); break;
        case kAreaTimers: area = image.Area(ImageArea::TimerWords); break;
        case 0x80: area = image.Area(ImageArea::Peripheral); break;
        case 0x81: area = image.Area(ImageArea::Inputs); break;
        case 0x82: area = image.Area(ImageArea::Outputs); break;
        case 0x83: area = image.Area(ImageArea::BitMemory); break;
        case kAreaDb:
        case kAreaDi:
            area = DbData(image, item.db);
            if (area.empty()) return {kItemMissing, {}, 0};
            break;
        default: return {kItemMissing, {}, 0};
    }
    if (!item.WellFormed()) return {kItemInvalid, {}, 0};
    if ((counterArea != (kind == Element::Counter)) || (timerArea != (kind == Element::Timer)))
        return {kItemInvalid, {}, 0};
    uint64_t start = 0;
    if (counterArea || timerArea) {
        if (uint64_t{item.address} + item.count > layout::kTimerCount) return {kItemMissing, {}, 0};
        start = uint64_t{item.address} * 2;
        t.first = item.address;
    } else {
        start = item.address >> 3;
    }
    const uint32_t length = item.Bytes();
    if (start + length > area.size()) return {kItemMissing, {}, 0};
    t.bytes = area.subspan(static_cast<size_t>(start), length);
    return t;
}

void Preset(std::span<uint8_t> out, uint8_t code) {
    out[0] = code;
    out[1] = 0;
    out[2] = 0;
    out[3] = 0;
}

}  // namespace

uint32_t ItemDataBytes(std::span<const uint8_t> item) {
    if (item.size() < kItemSize) return 0;
    const Item it(item);
    return it.WellFormed() ? it.Bytes() : 0;
}

uint32_t ReadItem(const MemoryImage& image, std::span<const uint8_t> item, std::span<uint8_t> out,
                  bool lengthInBits) {
    if (out.size() < kItemHeader) return 0;
    Preset(out, kItemInvalid);
    if (item.size() < kItemSize) return kItemHeader;
    const Item it(item);
    const Target t = Resolve(image, it);
    if (t.code != kItemOk) {
        out[0] = t.code;
        return kItemHeader;
    }
    if (out.size() < kItemHeader + t.bytes.size()) {
        out[0] = kItemMissing;
        return kItemHeader;
    }
    uint8_t* data = out.data() + kItemHeader;
    uint8_t transport = kDataBytesInBits;
    uint32_t length = static_cast<uint32_t>(t.bytes.size());
    switch (it.transport.kind) {
        case Element::Bit:
            data[0] = (t.bytes[0] >> (it.address & 7)) & 1;
            transport = kDataBit;
            break;
        case Element::Counter:
            for (uint32_t i = 0; i < it.count; ++i) {
                const uint16_t w = load_be16(&t.bytes[2 * i]);
                store_be16(data + 2 * i, BinToBcdWord(w & 0x3FF));
            }
            transport = kDataOctets;
            break;
        case Element::Timer: {
            const TimerInterface timers(image);
            for (uint32_t i = 0; i < it.count; ++i) {
                const uint16_t w = timers.LoadWord(t.first + i);
                store_be16(data + 2 * i, static_cast<uint16_t>((w & 0x3000) + BinToBcdWord(w & 0x3FF)));
            }
            transport = kDataOctets;
            break;
        }
        default: std::memcpy(data, t.bytes.data(), t.bytes.size()); break;
    }
    // Counters and timers count bytes whatever the caller asks for.
    uint32_t reported = length;
    if (transport == kDataBit) reported = 1;
    else if (transport == kDataBytesInBits && lengthInBits) reported = length * 8;
    out[0] = kItemOk;
    out[1] = transport;
    store_be16(&out[2], static_cast<uint16_t>(reported));
    return kItemHeader + length;
}

uint8_t WriteItem(const MemoryImage& image, std::span<const uint8_t> item, std::span<const uint8_t> data,
                  size_t& position) {
    if (position > data.size() || data.size() - position < kItemHeader) {
        position = data.size();
        return kItemMissing;
    }
    // The data item's own length decides where the next one begins, so a
    // failed item never shifts the values of the items after it.
    const uint8_t ownTransport = data[position + 1];
    const uint32_t lengthField = load_be16(&data[position + 2]);
    const uint32_t own = LengthInBits(ownTransport) ? (lengthField + 7) / 8 : lengthField;
    if (data.size() - position - kItemHeader < own) {
        position = data.size();
        return kItemMissing;
    }
    const std::span<const uint8_t> value = data.subspan(position + kItemHeader, own);
    position += (kItemHeader + own + 1) & ~size_t{1};

    if (item.size() < kItemSize) return kItemInvalid;
    const Item it(item);
    const Target t = Resolve(image, it);
    if (t.code != kItemOk) return t.code;
    if (!ValueAgrees(it, ownTransport, lengthField, t.bytes.size())) return kItemLengthMismatch;

    switch (it.transport.kind) {
        case Element::Bit: {
            const uint8_t mask = static_cast<uint8_t>(1u << (it.address & 7));
            if (value[0] != 0) t.bytes[0] |= mask;
            else t.bytes[0] &= static_cast<uint8_t>(~mask);
            break;
        }
        case Element::Counter:
        case Element::Timer: {
            // Every element is checked before anything is written.
            for (uint32_t i = 0; i < it.count; ++i)
                if (BcdWordToBin(load_be16(&value[2 * i]) & 0x0FFF) < 0) return kItemInvalid;
            if (it.transport.kind == Element::Counter) {
                // Bits 14-10 stay; bit 15 follows the new count, since the
                // counter's status (A C) reads it: a count of 0 reads 0.
                for (uint32_t i = 0; i < it.count; ++i) {
                    const uint16_t old = load_be16(&t.bytes[2 * i]);
                    const auto bin = static_cast<uint16_t>(BcdWordToBin(load_be16(&value[2 * i]) & 0x0FFF));
                    store_be16(&t.bytes[2 * i], static_cast<uint16_t>((old & 0x7C00) + (bin != 0 ? 0x8000 : 0) + bin));
                }
                break;
            }
            // The system timer counts the same words down: change word and
            // run-down counter together under its guard.
            const TimerInterface timers(image);
            for (uint32_t i = 0; i < it.count; ++i) {
                const uint16_t v = load_be16(&value[2 * i]);
                timers.Modify(t.first + i, [v](uint16_t& word, uint32_t& counter) {
                    const auto bin = static_cast<uint16_t>(BcdWordToBin(v & 0x0FFF));
                    word = static_cast<uint16_t>((word & 0xCC00) + (v & 0x3000) + bin);
                    counter = static_cast<uint32_t>(word & 0x3FF) *
                              static_cast<uint32_t>(TimeBaseFactor(((word >> 12) & 3u) + 1));
                });
            }
            break;
        }
        default: std::memcpy(t.bytes.data(), value.data(), value.size()); break;
    }
    return kItemOk;
}

uint32_t ReadListBytes(std::span<const uint8_t> items, uint32_t count) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count && (i + 1) * kItemSize <= items.size(); ++i) {
        if (total & 1) ++total;
        total += kItemHeader + ItemDataBytes(items.subspan(i * kItemSize, kItemSize));
    }
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

uint32_t ReadItemList(const MemoryImage& image, std::span<const uint8_t> items, uint32_t count,
                      std::span<uint8_t> out, bool lengthInBits) {
    size_t at = 0;
    for (uint32_t i = 0; i < count && (i + 1) * kItemSize <= items.size(); ++i) {
        if (at & 1) {
            if (at >= out.size()) break;
            out[at++] = 0x00;
        }
        if (at >= out.size()) break;
        at += ReadItem(image, items.subspan(i * kItemSize, kItemSize), out.subspan(at), lengthInBits);
    }
    return static_cast<uint32_t>(at);
}

// --- Jobs 0x04 and 0x05 ------------------------------------------------------

namespace {

constexpr uint8_t kFunctionRead = 0x04;
constexpr uint8_t kFunctionWrite = 0x05;
constexpr size_t kAnswerParameterAt = 12;
constexpr size_t kAnswerDataAt = 14;

// An item list the server cannot serve: ack data 0x85 0x00 with the
// function code and the item count, and no data.
int RefuseItemList(S7ServiceCall& call, uint8_t function, uint8_t count) {
    std::span<uint8_t> out = call.Answer();
    WriteAckDataHeader(out, call.Request().Reference(), 2, 0, 0x85, 0x00);
    out[kAnswerParameterAt] = function;
    out[kAnswerParameterAt + 1] = count;
    call.SetAnswerLength(kAnswerDataAt);
    return 0;
}

// The items of a read or write job when the count is not 0 and the
// parameter holds exactly that many items; empty otherwise.
std::span<const uint8_t> ItemsOf(std::span<const uint8_t> parameter, uint8_t& count) {
    count = parameter.size() >= 2 ? parameter[1] : 0;
    if (count == 0 || parameter.size() - 2 != size_t{count} * kItemSize) return {};
    return parameter.subspan(2, size_t{count} * kItemSize);
}

}  // namespace

int ReadVariables(S7ServiceCall& call) {
    uint8_t count = 0;
    const std::span<const uint8_t> items = ItemsOf(call.Request().Parameter(), count);
    if (items.empty()) return RefuseItemList(call, kFunctionRead, count);
    // Sized from the items as requested, before any memory is read.
    const std::span<uint8_t> out = call.Answer();
    const uint64_t length = kAnswerDataAt + uint64_t{ReadListBytes(items, count)};
    if (length > call.NegotiatedPdu() || length > out.size()) return RefuseItemList(call, kFunctionRead, count);

    uint32_t data = 0;
    S7MemoryRead read(call.Memory());
    if (!read.Run([&](const MemoryImage& image) {
            data = ReadItemList(image, items, count, out.subspan(kAnswerDataAt), true);
        }))
        return -1;
    WriteAckDataHeader(out, call.Request().Reference(), 2, static_cast<uint16_t>(data));
    out[kAnswerParameterAt] = kFunctionRead;
    out[kAnswerParameterAt + 1] = count;
    call.SetAnswerLength(kAnswerDataAt + data);
    return 0;
}

int WriteVariables(S7ServiceCall& call) {
    uint8_t count = 0;
    const std::span<const uint8_t> items = ItemsOf(call.Request().Parameter(), count);
    if (items.empty()) return RefuseItemList(call, kFunctionWrite, count);
    const std::span<uint8_t> out = call.Answer();
    if (kAnswerDataAt + size_t{count} > out.size()) return RefuseItemList(call, kFunctionWrite, count);

    const std::span<const uint8_t> data = call.Request().Data();
    {
        S7MemoryAccess access(call.Memory());
        if (!access.Granted()) return -1;
        size_t position = 0;
        for (uint32_t i = 0; i < count; ++i)
            out[kAnswerDataAt + i] = WriteItem(access.Image(), items.subspan(i * kItemSize, kItemSize), data, position);
    }
    WriteAckDataHeader(out, call.Request().Reference(), 2, count);
    out[kAnswerParameterAt] = kFunctionWrite;
    out[kAnswerParameterAt + 1] = count;
    call.SetAnswerLength(kAnswerDataAt + count);
    return 0;
}

}  // namespace vanrix
