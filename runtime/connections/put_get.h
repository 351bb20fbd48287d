#pragma once
// PUT/GET over TCP (17) and RFC 1006 (18): the partner reads and writes this
// station's memory, and this station's GET and PUT jobs read and write the
// partner's. Type 18 speaks the FETCH/WRITE frames over RFC 1006 with its
// own units and length rule; type 17 speaks 16-byte PutGetHeaders.
//
// Both take the FETCH/WRITE job layout the GET and PUT blocks post: bytes
// 0-7 source block, 8-15 destination block, command 0x83 GET or 0x81 PUT,
// the message's own block the local area.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "runtime/connections/fetch_write.h"

namespace vanrix {

inline constexpr uint8_t kPutGetAnswer = 0;
inline constexpr uint8_t kPutGetRead = 14;
inline constexpr uint8_t kPutGetWrite = 15;
inline constexpr size_t kPutGetHeaderSize = 16;
// The state byte of a type 17 job refused before anything was sent.
inline constexpr uint8_t kStateJobRefused = 200;

using AddressBlock8 = std::array<uint8_t, 8>;

// The 16 bytes in front of every type 17 frame: two address blocks, the
// first byte of block A the request code, the first of block B the result
// of an answer (0 done, 6 refused; requests carry 0). DB numbers are
// little-endian, start and length big-endian.
struct PutGetHeader {
    struct Block {
        uint8_t lead = 0;  // A: the request code; B: the result
        uint8_t area = 0;
        uint16_t db = 0;
        uint16_t start = 0;
        uint16_t length = 0;

        AddressBlock8 Bytes() const;
        static Block Of(const AddressBlock8& bytes);
        bool operator==(const Block&) const = default;
    };
    Block a;
    Block b;

    uint8_t Code() const { return a.lead; }
    uint8_t Result() const { return b.lead; }
    std::array<uint8_t, kPutGetHeaderSize> Encode() const;
    void EncodeTo(uint8_t* out) const;
    static PutGetHeader Decode(const uint8_t* in);
    bool operator==(const PutGetHeader&) const = default;
};

// The data bytes an address block moves (C and T count elements of two);
// an explicit length is not compared with the area. 0xFFFF: up to the end
// of the area (a DB's loaded length). An area outside 1-7 gives -1 for
// type 17 and 0 for type 18 (which also names DX, 10). Without an image
// a DB to its end has no bytes.
int32_t PutGetLength(const MemoryImage* image, const AddressBlock8& block, int32_t typeCode);

// The type 17 request of a GET or PUT job in the FETCH/WRITE layout (the
// command and the first 16 data bytes): GET reads with block A = the
// partner's source and block B zero, PUT writes with block A = the local
// source and block B = the partner's destination. Nothing (state 200)
// for another command, an area outside 1-7, a length of 0 or 0xFFFF, or
// blocks whose byte counts differ.
std::optional<PutGetHeader> PutGetRequest(uint8_t command, const uint8_t* data16);

// Type 18: the FETCH/WRITE connection over RFC 1006 without DB or DX
// offsets, counting the partner's DB and DX in words when the flags word
// is 0 (both ways), with the PUT/GET length rule.
class RfcPutGetConnection final : public FetchWriteConnection {
public:
    RfcPutGetConnection(ConnectionSetup setup, ConnectionKind kind);

protected:
    FetchWriteUnits Units() const override;
    int32_t LengthOf(const MemoryImage& image, JobMessage& m) const override;
};

// Type 17: requester on channel 10, frame receiver on channel 11.
class SocketPutGetConnection final : public FetchWriteConnection {
public:
    SocketPutGetConnection(ConnectionSetup setup, ConnectionKind kind);

protected:
    int32_t ServeChannel(int channel, Link& link) override;

private:
    int32_t ServeJobs(Link& link);
    int32_t ServeHeaders(Link& link);
    // A frame whose header asks something of this station.
    int32_t ServeRead(Link& link, std::unique_ptr<JobMessage>& m, const PutGetHeader& h, int32_t bytes);
    int32_t ServeWrite(Link& link, std::unique_ptr<JobMessage>& m, const PutGetHeader& h, int32_t bytes);
    // The answer to this station's request goes to channel 10 when it is
    // the one awaited; any other is read to its end and dropped.
    int32_t TakeAnswer(Link& link, std::unique_ptr<JobMessage>& m, const PutGetHeader& h, int32_t bytes);
    void PutGetTransfer(JobMessage& m, Link& link, const AddressBlock8& block, int32_t length, int32_t direction);

    std::mutex awaitedMutex_;
    std::optional<AddressBlock8> awaited_;  // block A of the request in flight; guarded by awaitedMutex_
};

}  // namespace vanrix
