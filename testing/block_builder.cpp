/*
 * Assembles test blocks from separately set parts and header fields. Each setter only records a
 * value and returns *this, so calls chain in any order and nothing is laid out until Header() or
 * Build(). Header() writes the fields big-endian at the layout's offsets. Each length comes from
 * its override when one was set, and otherwise from the part's size. Build() appends body,
 * interface, following part, trailer and zero padding after that header. DbBuilder is the same
 * builder with data-block attribute bytes preset.
 */
#include "testing/block_builder.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "runtime/image/memory_layout.h"

namespace vanrix::testing {

BlockBuilder::BlockBuilder(uint8_t directoryType, uint16_t number)
    : type_(layout::HeaderTypeFor(directoryType)), number_(number) {}

BlockBuilder& BlockBuilder::Body(std::vector<uint8_t> bytes) {
    body_ = std::move(bytes);
    return *this;
}
BlockBuilder& BlockBuilder::Interface(std::vector<uint8_t> bytes) {
    interface_ = std::move(bytes);
    return *this;
}
BlockBuilder& BlockBuilder::Following(std::vector<uint8_t> bytes) {
    following_ = std::move(bytes);
    return *this;
}

namespace {
// Fills eight trailer bytes: longer text is cut at eight and shorter text is padded with 0, so
// "AB" gives 'A', 'B' and six zeros.
void PutText(std::vector<uint8_t>& trailer, size_t at, const std::string& text) {
    for (size_t i = 0; i < 8; ++i) trailer[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}
}  // namespace

BlockBuilder& BlockBuilder::Author(std::string text) {
    PutText(trailer_, 0, text);
    return *this;
}
BlockBuilder& BlockBuilder::Family(std::string text) {
    PutText(trailer_, 8, text);
    return *this;
}
BlockBuilder& BlockBuilder::Name(std::string text) {
    PutText(trailer_, 16, text);
    return *this;
}
BlockBuilder& BlockBuilder::TrailerByte(uint32_t index, uint8_t value) {
    // An index past the 36-byte trailer is ignored without an error.
    if (index < trailer_.size()) trailer_[index] = value;
    return *this;
}
BlockBuilder& BlockBuilder::Signature(uint8_t b0, uint8_t b1) {
    sig0_ = b0;
    sig1_ = b1;
    return *this;
}
BlockBuilder& BlockBuilder::Attributes(uint8_t b2, uint8_t b3, uint8_t b4) {
    attr_[0] = b2;
    attr_[1] = b3;
    attr_[2] = b4;
    return *this;
}
BlockBuilder& BlockBuilder::TypeByte(uint8_t type) {
    type_ = type;
    return *this;
}
BlockBuilder& BlockBuilder::Number(uint16_t number) {
    number_ = number;
    return *this;
}
BlockBuilder& BlockBuilder::TotalLength(uint32_t length) {
    total_ = length;
    return *this;
}
BlockBuilder& BlockBuilder::HeaderBytes12(uint32_t value) {
    bytes12_ = value;
    return *this;
}
BlockBuilder& BlockBuilder::CodeStamp(uint32_t ms, uint16_t days) {
    codeMs_ = ms;
    codeDays_ = days;
    return *this;
}
BlockBuilder& BlockBuilder::InterfaceStamp(uint32_t ms, uint16_t days) {
    ifaceMs_ = ms;
    ifaceDays_ = days;
    return *this;
}
BlockBuilder& BlockBuilder::InterfaceLength(uint16_t length) {
    ifaceLength_ = length;
    return *this;
}
BlockBuilder& BlockBuilder::FollowingLength(uint16_t length) {
    followingLength_ = length;
    return *this;
}
BlockBuilder& BlockBuilder::LocalDataSize(uint16_t size) {
    localData_ = size;
    return *this;
}
BlockBuilder& BlockBuilder::WriteProtected(bool on) {
    writeProtected_ = on;
    return *this;
}
BlockBuilder& BlockBuilder::BodyLength(uint16_t length) {
    bodyLength_ = length;
    return *this;
}
BlockBuilder& BlockBuilder::Padding(uint32_t count) {
    padding_ = count;
    return *this;
}

// The sum of every part the built vector holds, padding included. For example, a data block with
// 16 bytes and no other parts is kHeaderSize + 16 + 36.
uint32_t BlockBuilder::RealLength() const {
    return static_cast<uint32_t>(layout::kHeaderSize + body_.size() + interface_.size() + following_.size() +
                                 trailer_.size() + padding_);
}

std::vector<uint8_t> BlockBuilder::Header() const {
    std::vector<uint8_t> h(layout::kHeaderSize, 0);
    h[0] = sig0_;
    h[1] = sig1_;
    std::copy(std::begin(attr_), std::end(attr_), h.begin() + layout::kHdrAttributes);
    h[layout::kHdrType] = type_;
    store_be16(&h[layout::kHdrNumber], number_);
    // Without TotalLength() the field equals Build()'s size. An override is written as given, even
    // when it disagrees.
    store_be32(&h[layout::kHdrTotalLength], total_.value_or(RealLength()));
    store_be32(&h[12], bytes12_);
    store_be32(&h[layout::kHdrCodeStamp], codeMs_);
    store_be16(&h[layout::kHdrCodeStamp + 4], codeDays_);
    store_be32(&h[layout::kHdrInterfaceStamp], ifaceMs_);
    store_be16(&h[layout::kHdrInterfaceStamp + 4], ifaceDays_);
    store_be16(&h[layout::kHdrInterfaceLength], ifaceLength_.value_or(static_cast<uint16_t>(interface_.size())));
    store_be16(&h[layout::kHdrFollowingLength],
               followingLength_.value_or(static_cast<uint16_t>(following_.size())));
    store_be16(&h[layout::kHdrLocalDataSize], localData_);
    // OR'd into the zeroed header, so the byte's other bits stay 0.
    if (writeProtected_) h[layout::kHdrWriteProtect] |= 0x01;
    store_be16(&h[layout::kHdrBodyLength], bodyLength_.value_or(static_cast<uint16_t>(body_.size())));
    return h;
}

std::vector<uint8_t> BlockBuilder::Build() const {
    std::vector<uint8_t> out = Header();
    out.insert(out.end(), body_.begin(), body_.end());
    out.insert(out.end(), interface_.begin(), interface_.end());
    out.insert(out.end(), following_.begin(), following_.end());
    out.insert(out.end(), trailer_.begin(), trailer_.end());
    out.resize(out.size() + padding_, 0);
    return out;
}

// Sets the data-block attribute bytes at construction; a later Attributes() call still overwrites
// them.
DbBuilder::DbBuilder(uint16_t number) : BlockBuilder(BLOCK_DB, number) { Attributes(0x00, 0x01, 0x08); }

// Returns DbBuilder& so Data can start a chain on a DbBuilder.
DbBuilder& DbBuilder::Data(std::vector<uint8_t> bytes) {
    Body(std::move(bytes));
    return *this;
}

}  // namespace vanrix::testing
