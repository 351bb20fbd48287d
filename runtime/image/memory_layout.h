#pragma once
// Layout of the working area. The image is also the image file's format, so
// every offset here is fixed. Offsets are from the working-area base.
//
// Byte order: system words (pointers, counts, state, flags) are
// little-endian; PLC data (process images, bit memory, timer and counter
// words, block headers and bodies) are big-endian. Stored references are
// 32-bit offsets from the base, never addresses.
#include <array>
#include <cstdint>

namespace vanrix {

inline constexpr uint32_t IMAGE_VALID_MAGIC = 0x55AA55AAu;

// Directory type codes of the block store.
inline constexpr uint8_t BLOCK_OB = 0x38;
inline constexpr uint8_t BLOCK_DB = 0x41;
inline constexpr uint8_t BLOCK_SDB = 0x42;
inline constexpr uint8_t BLOCK_FC = 0x43;
inline constexpr uint8_t BLOCK_SFC = 0x44;
inline constexpr uint8_t BLOCK_FB = 0x45;
inline constexpr uint8_t BLOCK_SFB = 0x46;

namespace layout {

// A byte range of the image.
struct Region {
    uint32_t offset;
    uint32_t size;
    constexpr uint32_t end() const { return offset + size; }
    // True when [off, off + length) lies inside; safe for any input.
    constexpr bool Contains(uint32_t off, uint32_t length) const {
        return off >= offset && uint64_t{off} + length <= uint64_t{end()};
    }
};

// Typed little-endian system words, read and written through
// MemoryImage::Load/Store. Big-endian fields are Regions instead, so they
// cannot be stored in the wrong order by mistake.
struct Word8 {
    uint32_t offset;
    static constexpr uint32_t size = 1;
    constexpr Region region() const { return {offset, size}; }
};
struct Word16 {
    uint32_t offset;
    static constexpr uint32_t size = 2;
    constexpr Region region() const { return {offset, size}; }
};
struct Word32 {
    uint32_t offset;
    static constexpr uint32_t size = 4;
    constexpr Region region() const { return {offset, size}; }
};

inline constexpr uint32_t kImageSize = 0xC60000;

// --- Code memory, directories of the built-ins, process images -----------
inline constexpr Region kCodeMemory{0x000000, 0x400000};
// Offset 0 means "not loaded" in every entry, so allocation starts here.
inline constexpr uint32_t kCodeStart = 0x10;
inline constexpr Word32 kCodeNextFree{0x400000};
inline constexpr Region kSfcDirectory{0x400004, 256 * 8};
inline constexpr Region kSfbDirectory{0x400804, 128 * 8};
inline constexpr Region kPeripheral{0x401000, 32768};
inline constexpr Region kInputs{0x409000, 16384};
inline constexpr Region kOutputs{0x40D000, 16384};

// --- Saved block stack of the last fault ----------------------------------
inline constexpr Word32 kSavedStackDepth{0x411000};
inline constexpr uint32_t kSavedFrameSize = 100;
inline constexpr uint32_t kSavedFrameCount = 65;
inline constexpr Region kSavedStackFrames{0x411004, kSavedFrameCount * kSavedFrameSize};

// --- Timers, cycle words, interrupt control -------------------------------
inline constexpr uint32_t kTimerCount = 2048;
inline constexpr uint32_t kCounterCount = 2048;
// Remaining milliseconds per S7 timer, 32-bit little-endian.
inline constexpr Region kTimerRunDown{0x412968, kTimerCount * 4};
inline constexpr Region kCycleTimes{0x414968, 5 * 2};
inline constexpr Word16 kCycleTimeMin{0x414968};
inline constexpr Word16 kCycleTimeMax{0x41496A};
inline constexpr Word16 kCycleTimeLast{0x41496C};
inline constexpr Word16 kCycleTimeLongest{0x41496E};
inline constexpr Word16 kCycleTimeShortest{0x414970};
inline constexpr Word32 kInterruptDisableMask{0x414974};
inline constexpr Word32 kInhibitWord{0x414978};
inline constexpr Word32 kInterruptDelayCounter{0x41497C};
inline constexpr Region kReservedTransient{0x414980, 1536};
inline constexpr Region kRestartStartInfo{0x414FB0, 12};

// --- Block heap and PLC data ---------------------------------------------
inline constexpr Region kBlockHeap{0x420000, 0x800000};
inline constexpr Region kBitMemory{0xC20000, 16384};
// Word n of both areas at offset 2n, big-endian.
inline constexpr Region kCounterWords{0xC24000, kCounterCount * 2};
inline constexpr Region kTimerWords{0xC25000, kTimerCount * 2};

// --- Directories of the image-resident blocks -----------------------------
inline constexpr uint32_t kEntrySize = 8;
inline constexpr Region kObDirectory{0xC26000, 128 * kEntrySize};
inline constexpr Region kFcDirectory{0xC26400, 8192 * kEntrySize};
inline constexpr Region kFbDirectory{0xC36400, 8192 * kEntrySize};
inline constexpr Region kDbDirectory{0xC46400, 8192 * kEntrySize};
inline constexpr Region kSdbDirectory{0xC56400, 4096 * kEntrySize};
inline constexpr Word32 kHeapNextFree{0xC5E400};

// --- Diagnostic buffer ----------------------------------------------------
inline constexpr Word32 kDiagCount{0xC5E404};
inline constexpr uint32_t kDiagEntrySize = 20;
inline constexpr uint32_t kDiagEntryCount = 120;
inline constexpr Region kDiagEntries{0xC5E408, kDiagEntryCount * kDiagEntrySize};

// --- System area (cleared by a memory reset) -------------------------------
inline constexpr Word8 kMovedFlag{0xC5ED68};
inline constexpr Word32 kSnapshotMarker{0xC5ED69};
// Unaligned; its bits change through atomic operations on their bytes.
inline constexpr Word32 kFlagWord{0xC5ED6D};
inline constexpr Region kSnapshot{0xC5ED71, 38};
inline constexpr Region kSnapshotRegisters{0xC5ED71, 6 * 4};  // ACCU1-4, AR1, AR2, big-endian
inline constexpr Region kSnapshotStatusWord{0xC5ED89, 2};     // big-endian
inline constexpr Region kSnapshotReserved{0xC5ED8B, 8};
inline constexpr Word32 kSnapshotInstructionPointer{0xC5ED93};
inline constexpr Region kFaultRecord{0xC5ED97, 22};
inline constexpr Word32 kFaultBlockType{0xC5ED97};
inline constexpr Region kFaultBlockNumber{0xC5ED9B, 4};  // header's two big-endian bytes, then 0, 0
inline constexpr Word32 kFaultCodeAddress{0xC5ED9F};
inline constexpr Word32 kFaultErrorAddress{0xC5EDA3};
inline constexpr Region kFaultEventId{0xC5EDA7, 2};  // big-endian
inline constexpr Word8 kFaultAreaWidth{0xC5EDA9};
inline constexpr Word8 kFaultTaskOb{0xC5EDAA};  // OB number of the task whose frames are saved
inline constexpr Region kFaultStopEventId{0xC5EDAB, 2};  // big-endian
inline constexpr Region kInputEnableMap{0xC5EDAD, 64};
inline constexpr Region kOutputEnableMap{0xC5EDED, 64};
inline constexpr Word32 kIoFlagWord{0xC5EE30};  // bit 0: I/O off
inline constexpr Region kIdentVersion{0xC5EE34, 192};
inline constexpr Region kIdentAltera{0xC5EEF4, 16};
inline constexpr Region kIdentQuick{0xC5EF04, 16};
inline constexpr Region kIdentIdent{0xC5EF14, 16};
inline constexpr Region kIdentIpAddr{0xC5EF24, 16};
inline constexpr Region kIdentMac{0xC5EF34, 16};
inline constexpr Word32 kValidityMark{0xC5EF44};
// Base for which stored references are valid; always 0, since they are offsets.
inline constexpr Word32 kStoredBase{0xC5EF48};
inline constexpr Word32 kOperatingState{0xC5EF4C};
inline constexpr Word32 kModeWord{0xC5EF50};
inline constexpr Word32 kRetentivityWord{0xC5EF54};
inline constexpr Region kIndicators{0xC5EF58, 7};
enum Indicator : uint32_t {
    kIndicatorSF = 0,
    kIndicatorINTF,
    kIndicatorEXTF,
    kIndicatorRUN,
    kIndicatorSTOP,
    kIndicatorFRCE,
    kIndicatorBATF,
};
// The system area a memory reset clears: moved flag up to the last indicator.
inline constexpr Region kMemoryResetRange{0xC5ED68, 0xC5EF5F - 0xC5ED68};

// Flag-word bits.
inline constexpr uint32_t kFlagRetentive = 0x01;
inline constexpr uint32_t kFlagStarted = 0x02;
inline constexpr uint32_t kFlagNotRun = 0x08;
inline constexpr uint32_t kFlagImageUnusable = 0x10;
inline constexpr uint32_t kFlagResetAtStartup = 0x20;
inline constexpr uint32_t kFlagParamIncomplete = 0x100;
inline constexpr uint32_t kFlagSyncError = 0x200;
inline constexpr uint32_t kFlagIoError = 0x400;

// Areas a validity check clears on every start and restart.
inline constexpr std::array<Region, 6> kTransientAreas{{
    {0x400004, 3072},   // SFC and SFB directories
    {0x409000, 32768},  // both process images
    {0x411000, 6504},   // saved block stack with its depth
    {0x412968, 8192},   // timer run-down counters
    {0x414968, 10},     // cycle-time words
    {0x414980, 1536},   // reserved
}};
// Areas a memory reset clears besides the transient ones.
inline constexpr std::array<Region, 6> kMemoryResetAreas{{
    {0xC20000, 24576},     // bit memory, counter and timer words
    {0x420000, 0x800000},  // block heap
    {0xC26000, 230404},    // directories and the heap next-free pointer
    {0xC5E404, 2404},      // diagnostic buffer with its count
    kMemoryResetRange,     // system area
    {0x000000, 0x400004},  // code memory and its next-free pointer
}};

// --- Block directories ----------------------------------------------------
struct DirectoryInfo {
    uint8_t type;        // directory type code (BLOCK_OB ...)
    uint8_t headerType;  // type byte 5 of the block's header
    uint32_t offset;     // first entry
    uint32_t count;      // numbers 0 to count - 1
    constexpr Region region() const { return {offset, count * kEntrySize}; }
};
inline constexpr std::array<DirectoryInfo, 7> kDirectories{{
    {BLOCK_OB, 0x08, kObDirectory.offset, 128},
    {BLOCK_DB, 0x0A, kDbDirectory.offset, 8192},
    {BLOCK_SDB, 0x0B, kSdbDirectory.offset, 4096},
    {BLOCK_FC, 0x0C, kFcDirectory.offset, 8192},
    {BLOCK_SFC, 0x0D, kSfcDirectory.offset, 256},
    {BLOCK_FB, 0x0E, kFbDirectory.offset, 8192},
    {BLOCK_SFB, 0x0F, kSfbDirectory.offset, 128},
}};
// The directory of a type code, or null for an unknown code. Every block
// call looks a directory up, so this is one index into a table of the
// codes 0x38 to 0x46 rather than a search.
inline constexpr uint8_t kFirstTypeCode = 0x38;
inline constexpr std::array<int8_t, 15> kDirectoryOfType = [] {
    std::array<int8_t, 15> index{};
    index.fill(-1);
    for (size_t i = 0; i < kDirectories.size(); ++i)
        index[kDirectories[i].type - kFirstTypeCode] = static_cast<int8_t>(i);
    return index;
}();
constexpr const DirectoryInfo* FindDirectory(uint8_t type) {
    const unsigned slot = static_cast<unsigned>(type) - kFirstTypeCode;
    if (slot >= kDirectoryOfType.size() || kDirectoryOfType[slot] < 0) return nullptr;
    return &kDirectories[static_cast<size_t>(kDirectoryOfType[slot])];
}
// Header type byte for a directory type code; 0 for an unknown code.
constexpr uint8_t HeaderTypeFor(uint8_t type) {
    const DirectoryInfo* d = FindDirectory(type);
    return d ? d->headerType : 0;
}
// SFC and SFB entries name a built-in header instead of an image offset.
constexpr bool IsBuiltinDirectory(uint8_t type) { return type == BLOCK_SFC || type == BLOCK_SFB; }

// Built-in entries hold bit 31 set and the built-in table index below it.
inline constexpr uint32_t kBuiltinTag = 0x80000000u;

// --- Block header (36 bytes, big-endian fields) -----------------------------
inline constexpr uint32_t kHeaderSize = 36;
inline constexpr uint32_t kTrailerSize = 36;
inline constexpr uint8_t kSignatureByte = 0x70;  // bytes 0 and 1
inline constexpr uint32_t kHdrAttributes = 2;    // 3 bytes
inline constexpr uint32_t kHdrType = 5;
inline constexpr uint32_t kHdrNumber = 6;            // 16 bits
inline constexpr uint32_t kHdrTotalLength = 8;       // 32 bits
inline constexpr uint32_t kHdrCodeStamp = 16;        // ms since midnight (32), days since 1984 (16)
inline constexpr uint32_t kHdrInterfaceStamp = 22;   // same format
inline constexpr uint32_t kHdrInterfaceLength = 28;  // 16 bits
inline constexpr uint32_t kHdrFollowingLength = 30;  // 16 bits
inline constexpr uint32_t kHdrLocalDataSize = 32;    // 16 bits
inline constexpr uint32_t kHdrWriteProtect = 33;     // bit 0, data blocks
inline constexpr uint32_t kHdrBodyLength = 34;       // 16 bits
// Cleared when a block is removed: signature up to the high half of the length.
inline constexpr uint32_t kHdrRemovedBytes = 10;

// --- Compile-time checks of what the accessors rely on ---------------------
static_assert(kSfcDirectory.end() == kSfbDirectory.offset);
static_assert(kSavedStackFrames.end() == kTimerRunDown.offset);
static_assert(kFaultRecord.end() == kInputEnableMap.offset);
static_assert(kIndicators.end() == kMemoryResetRange.end());
// Image-resident entries are read and written as one 64-bit atomic.
static_assert(kObDirectory.offset % 8 == 0 && kFcDirectory.offset % 8 == 0 &&
              kFbDirectory.offset % 8 == 0 && kDbDirectory.offset % 8 == 0 &&
              kSdbDirectory.offset % 8 == 0);
// Built-in entries are 32-bit atomics.
static_assert(kSfcDirectory.offset % 4 == 0 && kSfbDirectory.offset % 4 == 0);
static_assert(kOperatingState.offset % 4 == 0 && kDiagCount.offset % 4 == 0);

}  // namespace layout
}  // namespace vanrix
