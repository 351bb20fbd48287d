#pragma once
// Image files for tests, built by the kernel's own block store from blocks
// of the test-side encoder, so a fixture is exactly what a running CPU would
// have saved. The default program: OB1 = 65 00 (BE), DB1 with DBW0 = 1234,
// DB5 with 64 data bytes, and a parameter DB with the text
//   SYSPARAM / SDP: WD 500 MZ 10 TM 100 ; / CLP: CLK DB5DBW10 ; / END
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vanrix::testing {

// The lines of the default parameter text.
std::vector<std::string> DefaultParameterLines();

// A parameter text as a DB's data: one S7 STRING element per line (maximum
// length = the line's length, a fill byte after an odd one).
std::vector<uint8_t> ParameterText(const std::vector<std::string>& lines);

// A block installed as it is, besides the default program.
struct FixtureBlock {
    uint8_t type;  // BLOCK_OB, BLOCK_DB, ...
    uint16_t number;
    std::vector<uint8_t> bytes;  // e.g. BlockBuilder(...).Build()
};

struct ImageFixture {
    std::vector<uint8_t> ob1Code{0x65, 0x00};  // empty: no OB1
    bool withDb1 = true;
    uint16_t db1Word0 = 1234;
    uint16_t db5Length = 64;  // 0: no DB5
    uint16_t parameterDb = 10;
    std::vector<std::string> parameterLines = DefaultParameterLines();  // empty: no parameter DB
    uint32_t retentivityWord = 2;  // 1: the retentive ranges survive restarts
    uint32_t operatingState = 8;
    std::vector<FixtureBlock> extraBlocks;
};

// The working area as the block store leaves it after a memory reset and
// the installs: exactly 0xC60000 bytes with the validity mark set.
std::vector<uint8_t> BuildImage(const ImageFixture& fixture = {});

// Writes `dir`/"IMAGE@ST.S7D" through BlockStore::SaveImageFile; returns
// the file's path.
std::filesystem::path WriteImageFile(const std::filesystem::path& dir, const ImageFixture& fixture = {});
// The same for bytes built (and perhaps broken) by the test.
std::filesystem::path WriteImageFile(const std::filesystem::path& dir, const std::vector<uint8_t>& image);

}  // namespace vanrix::testing
