#pragma once
// Block bytes for tests, built field by field from the block header layout:
// 36-byte header, body (code or data), interface, following part, 36-byte
// trailer. By default every length field is derived from the parts, so
// Build() gives a block that BlockStore::InstallBlock accepts; each header
// field can be overridden on its own to make a broken one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vanrix::testing {

class BlockBuilder {
public:
    // `directoryType` is BLOCK_OB, BLOCK_FC, ... ; the header's type byte
    // follows from it.
    BlockBuilder(uint8_t directoryType, uint16_t number);

    // Parts.
    BlockBuilder& Body(std::vector<uint8_t> bytes);  // MC7 code or data
    BlockBuilder& Interface(std::vector<uint8_t> bytes);
    BlockBuilder& Following(std::vector<uint8_t> bytes);
    BlockBuilder& Author(std::string text);  // trailer bytes 0-7
    BlockBuilder& Family(std::string text);  // trailer bytes 8-15
    BlockBuilder& Name(std::string text);    // trailer bytes 16-23
    BlockBuilder& TrailerByte(uint32_t index, uint8_t value);

    // Header fields, each on its own.
    BlockBuilder& Signature(uint8_t b0, uint8_t b1);
    BlockBuilder& Attributes(uint8_t b2, uint8_t b3, uint8_t b4);
    BlockBuilder& TypeByte(uint8_t type);
    BlockBuilder& Number(uint16_t number);
    BlockBuilder& TotalLength(uint32_t length);       // default: the real length
    BlockBuilder& HeaderBytes12(uint32_t value);      // bytes 12-15, normally 0
    BlockBuilder& CodeStamp(uint32_t ms, uint16_t days);
    BlockBuilder& InterfaceStamp(uint32_t ms, uint16_t days);
    BlockBuilder& InterfaceLength(uint16_t length);   // default: the interface's size
    BlockBuilder& FollowingLength(uint16_t length);   // default: the following part's size
    BlockBuilder& LocalDataSize(uint16_t size);       // bytes 32-33
    BlockBuilder& WriteProtected(bool on);            // byte 33 bit 0 (data blocks)
    BlockBuilder& BodyLength(uint16_t length);        // default: the body's size
    // Bytes appended after the trailer (counted in the default total).
    BlockBuilder& Padding(uint32_t count);

    // Header bytes 0-35 as they will be built.
    std::vector<uint8_t> Header() const;
    std::vector<uint8_t> Build() const;

private:
    uint32_t RealLength() const;

    uint8_t sig0_ = 0x70, sig1_ = 0x70;
    uint8_t attr_[3] = {0x01, 0x01, 0x01};
    uint8_t type_;
    uint16_t number_;
    std::optional<uint32_t> total_;
    uint32_t bytes12_ = 0;
    uint32_t codeMs_ = 0, ifaceMs_ = 0;
    uint16_t codeDays_ = 0, ifaceDays_ = 0;
    std::optional<uint16_t> ifaceLength_, followingLength_, bodyLength_;
    uint16_t localData_ = 0;
    bool writeProtected_ = false;
    std::vector<uint8_t> body_, interface_, following_;
    std::vector<uint8_t> trailer_ = std::vector<uint8_t>(36, 0);
    uint32_t padding_ = 0;
};

// A data block: BlockBuilder with the data as body and the attribute bytes
// the runtime gives the data blocks it creates.
class DbBuilder : public BlockBuilder {
public:
    explicit DbBuilder(uint16_t number);
    DbBuilder& Data(std::vector<uint8_t> bytes);
};

}  // namespace vanrix::testing
