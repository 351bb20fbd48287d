/*
 * Builds the CPU test fixture and its helpers: the constructor wires an image, a block store on
 * the harness's private locks and clocks, and one initialised CPU context. Blocks go in through
 * Install or InstallCode and run through RunOb, and results are read back from the diagnostic
 * buffer and bit memory.
 */
#include "testing/cpu_harness.h"

#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/byte_order.h"
#include "runtime/blocks/builtin_blocks.h"
#include "testing/block_builder.h"

namespace vanrix::testing {

std::vector<uint8_t> PinnedEntry(std::vector<uint8_t> head) {
    // kPinnedTime as DATE_AND_TIME: BCD fields, then milliseconds and weekday.
    static const uint8_t kStamp[] = {0x24, 0x05, 0x17, 0x12, 0x34, 0x56, 0x78, 0x96};
    // The 8 stamp bytes follow the 12 head bytes, giving the 20-byte entry that DiagEntry returns.
    head.insert(head.end(), std::begin(kStamp), std::end(kStamp));
    return head;
}

CpuHarness::CpuHarness(const DispatchTable& t, int obNumber, ImageBuffer::Backing backing,
                       std::filesystem::path dataDir)
    : buffer(backing),
      image(buffer.base(), BuiltinImages()),
      store(image, BlockStoreOptions{{&directoryLock, &tickLock, &dataLock}, &ticks, &time, {}, std::move(dataDir)}),
      runtime(ticks, relay),
      table(t),
      owner(obNumber),
      cpu(owner, Setup()) {
    // Members start in declaration order, so the store's locks, ticks and time, and everything
    // Setup() hands the context, exist before cpu. A nonzero Initialize result aborts construction
    // with an exception.
    if (const int r = cpu.Initialize(); r != 0)
        throw std::runtime_error("CpuContext::Initialize returned " + std::to_string(r));
}

EntryRef CpuHarness::Install(uint8_t type, uint16_t number, const std::vector<uint8_t>& bytes) {
    if (store.InstallBlock(type, number, bytes) == nullptr)
        throw std::runtime_error("InstallBlock refused block " + std::to_string(number));
    return store.LookupBlock(type, number);
}

EntryRef CpuHarness::InstallCode(uint8_t type, uint16_t number, const Mc7Encoder& code, uint16_t localSize) {
    return Install(type, number, BlockBuilder(type, number).Body(code.Code()).LocalDataSize(localSize).Build());
}

int CpuHarness::RunOb(uint16_t number) {
    // The registers are cleared first so that values from an earlier run do not carry into this
    // one.
    cpu.ResetRegisters();
    return cpu.ExecuteOb(store.LookupBlock(BLOCK_OB, number));
}

std::vector<uint8_t> CpuHarness::DiagEntry(uint32_t index) const {
    std::vector<uint8_t> entry(layout::kDiagEntrySize);
    if (DiagWriter(image).ReadEntries(entry, index, 1) != 1) return {};
    return entry;
}

uint32_t CpuHarness::DiagCount() const { return DiagWriter(image).GetCount(); }

uint16_t CpuHarness::MW(uint32_t address) const {
    // The word is read big-endian: MB 10 = 0x12 and MB 11 = 0x34 read as MW 10 = 0x1234.
    return load_be16(image.Area(ImageArea::BitMemory, address, 2).data());
}

void CpuHarness::SetMW(uint32_t address, uint16_t value) const {
    store_be16(image.Area(ImageArea::BitMemory, address, 2).data(), value);
}

}  // namespace vanrix::testing
