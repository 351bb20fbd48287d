// Sequences of block-store operations: installs of shaped and raw block
// bytes (built-in images included), removals, DB creation and deletion,
// compression and reorganisation with and without locks, memory totals.
// After every step the store's invariant checker must pass. The image is an
// exact-size heap buffer, so any access past it is caught.
//
// Input: a stream of operations, each an opcode byte and its operands; a
// missing operand byte reads as 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"

namespace {

using namespace vanrix;

constexpr uint8_t kTypes[] = {BLOCK_OB, BLOCK_FC, BLOCK_FB, BLOCK_DB, BLOCK_SDB, BLOCK_SFC, BLOCK_SFB, 0x40};
constexpr size_t kMaxSteps = 64;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> out(n, 0);
        for (size_t i = 0; i < n && at_ < size_; ++i) out[i] = data_[at_++];
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

uint8_t* Image() {
    static uint8_t* image = new uint8_t[layout::kImageSize]();
    return image;
}

// Block bytes shaped from a few operand bytes: mostly acceptable, with one
// header byte overwritten on request.
std::vector<uint8_t> ShapedBlock(Input& in, uint8_t type, uint16_t number) {
    const uint8_t mode = in.Byte();
    const uint32_t body = in.Word() % 700;
    const uint32_t iface = in.Byte();
    const uint32_t following = in.Byte() % 16;
    // Bit 2: a large tail, up to 4 MB, so regions fill up.
    const uint32_t padding = (mode & 0x04) != 0 ? uint32_t{in.Word()} << 6 : in.Byte();
    const uint32_t total = 36 + body + iface + following + 36 + padding;
    std::vector<uint8_t> b(total, 0);
    b[0] = b[1] = 0x70;
    b[5] = layout::HeaderTypeFor(type);
    store_be16(&b[6], number);
    store_be32(&b[8], total);
    store_be16(&b[28], static_cast<uint16_t>(iface));
    store_be16(&b[30], static_cast<uint16_t>(following));
    store_be16(&b[32], (mode & 0x08) != 0 ? in.Word() : 0);
    store_be16(&b[34], static_cast<uint16_t>(body));
    for (uint32_t i = 0; i < body && i < 16; ++i) b[36 + i] = in.Byte();
    if ((mode & 0x10) != 0) b[in.Byte() % 36] = in.Byte();
    return b;
}

void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* base = Image();
    ManualTickSource ticks(0);
    ManualWallClock wall(CivilTime{2026, 12, 13, 10, 20, 30, 456, 0});
    WallClockPlcTime time(wall);
    Semaphore directory(1, 1), tick(1, 1), dataLock(1, 1);
    BlockStoreOptions options;
    options.locks = {&directory, &tick, &dataLock};
    options.ticks = &ticks;
    options.time = &time;
    BlockStore store(MemoryImage(base, BuiltinImages()), options);
    const MemoryImage& image = store.Image();

    uint32_t codeHigh = layout::kCodeStart, heapHigh = layout::kBlockHeap.offset;
    auto noteHighWater = [&] {
        codeHigh = std::max(codeHigh, image.Load(layout::kCodeNextFree));
        heapHigh = std::max(heapHigh, image.Load(layout::kHeapNextFree));
    };

    Input in(data, size);
    for (size_t step = 0; step < kMaxSteps && !in.Empty(); ++step) {
        const uint8_t op = in.Byte();
        const uint8_t type = kTypes[in.Byte() % std::size(kTypes)];
        const uint16_t number = in.Byte() % 8;
        switch (op % 8) {
            case 0: {
                if (layout::IsBuiltinDirectory(type)) {
                    const size_t index = in.Byte() % kBuiltinCount;
                    store.InstallBlock(type, (in.Byte() & 1) != 0 ? number : BuiltinSpecs()[index].number,
                                       BuiltinImages()[index]);
                } else {
                    store.InstallBlock(type, number, ShapedBlock(in, type, number));
                }
                break;
            }
            case 1: {
                const std::vector<uint8_t> raw = in.Bytes(in.Word() % 1024);
                store.InstallBlock(type, number, raw);
                break;
            }
            case 2:
                store.RemoveBlock(type, number);
                break;
            case 3:
                store.CreateDb(number, in.Word());
                break;
            case 4:
                store.DeleteDb(number);
                break;
            case 5:
                if (store.CompressMemory((in.Byte() & 1) != 0) != 0) Fail("compression", "a block went bad");
                break;
            case 6:
                if (store.Reorganise((in.Byte() & 1) != 0) != 0) Fail("reorganisation", "a block went bad");
                break;
            default: {
                const uint32_t code = store.FreeCodeMemory(), dataFree = store.FreeDataMemory();
                if (code > 0x400000 || dataFree > 0x800000 || store.FreeHeap() > 0x800000 ||
                    store.UsedMemory() != (0x400000 - code) + (0x800000 - dataFree))
                    Fail("totals", "out of range");
                break;
            }
        }
        noteHighWater();
        const std::string broken = store.CheckInvariants();
        if (!broken.empty()) Fail("invariant", broken);
    }

    // Back to a zero image: directories, next-free pointers, flags and
    // whatever the regions received.
    std::memset(base, 0, std::min<uint32_t>(codeHigh, layout::kCodeMemory.end()));
    std::memset(base + layout::kCodeMemory.end(), 0, layout::kPeripheral.offset - layout::kCodeMemory.end());
    std::memset(base + layout::kBlockHeap.offset, 0,
                std::min(heapHigh, layout::kBlockHeap.end()) - layout::kBlockHeap.offset);
    std::memset(base + layout::kObDirectory.offset, 0, layout::kImageSize - layout::kObDirectory.offset);
    return 0;
}
