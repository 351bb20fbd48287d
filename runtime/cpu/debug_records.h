#pragma once
// The records an S7 server session keeps for program status, variable
// tables and breakpoints, in the one layout that its services and the
// kernel's capture both use. Dependency-free: the kernel includes this
// and nothing else of the server.
//
// Guard: the execution token. The kernel touches a session's records only
// while it executes (it holds the token); the session creates, activates,
// arms, deletes and reads them holding the token too. The flags the other
// side polls are atomics all the same.
#include <array>
#include <atomic>
#include <cstdint>

namespace vanrix {

inline constexpr int kDebugSessionSlots = 5;
inline constexpr int kVariableTableRecords = 10;
inline constexpr int kBlockStatusRecords = 10;
inline constexpr int kBreakpointEntries = 100;  // 1 to 99 handed out
inline constexpr int kDebugJobSlots = 22;       // 1 to 21 handed out
inline constexpr int kStatusLines = 256;
inline constexpr int kItemsPerJob = 128;
inline constexpr int kItemValueBytes = 1024;
inline constexpr int kCallPathEntries = 3;

// Message codes: the low 16 bits of a queued job (0x10000 - kind).
inline constexpr uint16_t kCodeBlockStatus = 0xFFFF;          // kind 1, first form
inline constexpr uint16_t kCodeBlockStatusExtended = 0xFFED;  // kind 19, second form
inline constexpr uint16_t kCodeMonitor = 0xFFFE;              // kind 2
inline constexpr uint16_t kCodeModify = 0xFFF8;               // kind 8
inline constexpr uint16_t kCodeBreakpoint = 0xFFF6;           // kind 10

// Line-word high byte bit: the line records no status (first form).
inline constexpr uint32_t kLineWithoutStatus = 0x8000;

// A variable reference: code (area << 12 | width << 8 | count or bit), DB
// number, byte address (or timer/counter number).
struct DebugItem {
    uint16_t code = 0;
    uint16_t dbNumber = 0;
    uint16_t address = 0;
};

// What the kernel captures of an instruction.
struct CapturedRegisters {
    uint32_t accu1 = 0, accu2 = 0, ar1 = 0, ar2 = 0;
    std::array<uint8_t, 9> status{};  // /FC, RLO, STA, OR, OS, OV, CC0, CC1, BR
    uint16_t dbNumber = 0, diNumber = 0;
};

struct VariableTableRecord {
    uint32_t slot = 0;  // 0: free
    uint32_t itemCount = 0;
    std::array<DebugItem, kItemsPerJob> items{};
    std::array<uint8_t, kItemValueBytes> values{};
    uint32_t valueLength = 0;
    uint16_t mode = 0;  // 1 once, 2 at every matching trigger
    uint32_t trigger = 0;
};

struct StatusLine {
    std::atomic<uint8_t> captured{0};
    // Low byte: register selection; high byte: number of items.
    uint32_t lineWord = 0;
    uint32_t lineAddress = 0;  // second form: the address the line captures
    uint32_t itemCount = 0;
    std::array<DebugItem, kItemsPerJob> items{};
    CapturedRegisters registers;
    uint32_t address = 0;  // of the instruction captured
};

struct BlockStatusRecord {
    uint32_t slot = 0;  // 0: free
    uint32_t messageCode = 0;  // kCodeBlockStatus or kCodeBlockStatusExtended
    uint32_t returnAddressCount = 0;  // count A: non-zero checks return addresses
    uint32_t callingBlockCount = 0;   // count B
    std::array<std::array<uint16_t, 2>, kCallPathEntries> callingBlocks{};  // header type code, number
    std::array<uint16_t, kCallPathEntries> returnAddresses{};
    uint8_t dbCondition = 0, diCondition = 0;  // 0x0A: the open DB (DI) must be the number below
    uint16_t dbNumber = 0, diNumber = 0;
    // Header type code, number and start byte address of the watched block.
    std::array<uint32_t, 3> blockId{};
    uint32_t filledLines = 0;
    uint32_t lineCount = 0;
    std::atomic<uint8_t> capturing{0};
    std::atomic<uint8_t> active{0};
    std::array<StatusLine, kStatusLines> lines{};
};

struct BreakpointEntry {
    std::atomic<uint32_t> number{0};  // 0: free
    uint16_t code = kCodeBreakpoint;
    std::array<uint16_t, 3> place{};     // header type code, number, byte address
    std::array<uint16_t, 3> position{};  // where the kernel last looked
    std::atomic<uint8_t> armed{0};
    CapturedRegisters registers;
};

// One session's program-status jobs and breakpoints, as the kernel sees
// them.
struct DebugRecords {
    std::array<BlockStatusRecord, kBlockStatusRecords> status{};
    std::array<BreakpointEntry, kBreakpointEntries> breakpoints{};
};

}  // namespace vanrix
