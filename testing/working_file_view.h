#pragma once
// Reads a working file or image file from outside the runtime, by the
// published layout of the working area. It deliberately uses its own
// literal offsets, never the runtime's constants, so a wrong constant in the
// runtime shows up as a test failure instead of agreeing with itself.
//
// Every call reads the file afresh (pread), so a test sees what a running
// runtime has just written through its shared mapping.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vanrix::testing {

// One diagnostic entry, fields as stored (big-endian in the file).
struct DiagEntryView {
    uint16_t eventId;
    uint8_t priorityClass;
    uint8_t obNumber;
    uint16_t datId;
    uint16_t info1;
    uint16_t info2High;
    uint16_t info2Low;
    std::vector<uint8_t> time;  // 8 BCD bytes
};

class WorkingFileView {
public:
    // "WORK@ST.S7D": the area begins at file offset 0x100000.
    static WorkingFileView WorkingFile(const std::filesystem::path& dataDir);
    // "IMAGE@ST.S7D": the area begins at file offset 0.
    static WorkingFileView ImageFile(const std::filesystem::path& dataDir);
    WorkingFileView(std::filesystem::path file, uint64_t areaOffset);

    const std::filesystem::path& Path() const { return file_; }

    // Area bytes; short (or empty) where the file ends.
    std::vector<uint8_t> Read(uint32_t offset, uint32_t length) const;
    // Writes area bytes into the file (a running runtime sees them at once).
    void Write(uint32_t offset, std::span<const uint8_t> bytes) const;

    uint32_t Le32(uint32_t offset) const;
    uint16_t Be16(uint32_t offset) const;

    uint32_t OperatingState() const;  // 0xC5EF4C
    uint32_t FlagWord() const;        // 0xC5ED6D
    uint32_t ValidityMark() const;    // 0xC5EF44
    uint32_t RetentivityWord() const; // 0xC5EF54

    // Diagnostic buffer (count at 0xC5E404, 20-byte entries at 0xC5E408).
    std::vector<DiagEntryView> DiagEntries() const;  // newest first
    std::vector<uint16_t> DiagEventIdsOldestFirst() const;

    uint8_t InputByte(uint32_t n) const;   // 0x409000 + n
    void SetInputByte(uint32_t n, uint8_t value) const;
    uint8_t OutputByte(uint32_t n) const;  // 0x40D000 + n
    void SetOutputByte(uint32_t n, uint8_t value) const;
    uint8_t BitMemoryByte(uint32_t n) const;  // 0xC20000 + n
    void SetBitMemoryByte(uint32_t n, uint8_t value) const;
    uint16_t TimerWord(uint32_t n) const;     // 0xC25000 + 2n
    uint16_t CounterWord(uint32_t n) const;   // 0xC24000 + 2n

    // Directory entries (8 bytes, header offset first, little-endian).
    uint32_t ObHeader(uint32_t n) const;  // 0xC26000 + 8n
    uint32_t DbHeader(uint32_t n) const;  // 0xC46400 + 8n
    // A DB's data (header + 36, length from header bytes 34-35); nullopt
    // when the entry is empty.
    std::optional<std::vector<uint8_t>> DbData(uint32_t n) const;

private:
    std::filesystem::path file_;
    uint64_t areaOffset_;
};

}  // namespace vanrix::testing
