#pragma once
// FETCH/WRITE over TCP (14) and RFC 1006 (16): the partner reads and writes
// this station's memory with 16-byte request headers, and this station's
// jobs read and write the partner's. Channel 10 sends the own requests and
// waits for their answers in the answer mailbox; channel 11 reads every
// frame through channel 12, serves the partner's requests and hands the
// answers to channel 10.
//
// Units on the wire: the S7 flavour (flags low nibble 1) counts bytes, C
// and T elements; the S5 flavour counts DB and DX start and length in
// words. Jobs and the address blocks in this station count bytes (C and T
// elements) in both.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "runtime/connections/connection_task.h"

namespace vanrix {

inline constexpr uint8_t kCommandWrite = 0x81;
inline constexpr uint8_t kCommandFetch = 0x83;

inline constexpr uint8_t kFrameWrite = 0x03;
inline constexpr uint8_t kFrameWriteAnswer = 0x04;
inline constexpr uint8_t kFrameFetch = 0x05;
inline constexpr uint8_t kFrameFetchAnswer = 0x06;
inline constexpr size_t kFrameHeader = 16;
// The state byte of a request refused before it left (e = 6).
inline constexpr uint8_t kStateRequestRefused = 0x68;

// The address of a frame header (bytes 8 to 13) in the partner's units.
struct FrameAddress {
    uint8_t area = 0;
    uint16_t db = 0;
    uint16_t start = 0;
    uint16_t length = 0;
};

// How a connection maps frame addresses to this station's memory.
struct FetchWriteUnits {
    bool s7 = false;  // flags low nibble 1
    int32_t dbOffset = 0;
    int32_t dxOffset = 0;
};

// The address block in this station of a partner's request (offsets of the
// S7 flavour added, S5 DB and DX words turned into bytes); nothing when it
// cannot name memory here (a DB number of 8192 or more, a byte address past
// 65535): the request is answered with error 6.
std::optional<std::array<uint8_t, 8>> LocalBlockOf(const FrameAddress& a, const FetchWriteUnits& u);
// The data bytes on the wire behind a WRITE request or a FETCH answer of
// `a`'s length (0xFFFF: not known, -1).
int32_t WireBytes(const FrameAddress& a, const FetchWriteUnits& u);
// The frame address for the partner of a job's partner block (bytes 1 to 7
// of a job's address block), `bytes` long (0xFFFF: to the end); nothing
// when the partner's units cannot carry it (a DB above 255, an odd DB or DX
// byte start or length in the S5 flavour, an odd C or T byte count).
std::optional<FrameAddress> PartnerAddressOf(const std::array<uint8_t, 8>& block, uint32_t bytes,
                                             const FetchWriteUnits& u);
// A job's block in this station with the S7 flavour's offset added; nothing
// for a DB number of 8192 or more.
std::optional<std::array<uint8_t, 8>> OwnBlockOf(const std::array<uint8_t, 8>& block, const FetchWriteUnits& u);
// Request and acknowledgement headers.
void WriteRequestHeader(uint8_t operation, const FrameAddress& a, uint8_t* out);
void WriteAnswerHeader(uint8_t operation, uint8_t error, const uint8_t* request, uint8_t* out);
bool HeaderMagicOk(const uint8_t* header);

class FetchWriteConnection : public ConnectionTask {
public:
    FetchWriteConnection(ConnectionSetup setup, ConnectionKind kind);

protected:
    // Before a link's first request: sends home what the answer mailbox still
    // holds from the link before; kStopped, kLinkWoken when this link has
    // already ended, else 0.
    int32_t DropStaleAnswers(Link& link);
    int32_t ServeChannel(int channel, Link& link) override;
    // The units of the partner's frames, and the bytes a block moves
    // (ClampLength): the PUT/GET kinds count otherwise.
    virtual FetchWriteUnits Units() const;
    virtual int32_t LengthOf(const MemoryImage& image, JobMessage& m) const { return ClampLength(image, m); }
    // Channel 10 is done with a job, whatever became of it (refused, sent
    // and answered, or its link ended).
    virtual void RequestEnded(bool /*fetch*/) {}
    // Asked right before a request goes out (a WRITE's data already read):
    // false drops it unsent, with no state, as if it had never been queued.
    virtual bool StillWanted(const JobMessage& /*job*/) const { return true; }

    // Channel 11: a receive request through channel 12 and the wait for it.
    // Once a frame's first bytes came, its rest is due within the frame
    // limit: a partner that lets it pass loses the link (kWsaEtimedout).
    int32_t Receive(Link& link, std::unique_ptr<JobMessage>& m, int32_t offset, int32_t length, bool partial,
                    bool skip = false);
    // The first `bytes` of a frame over TCP, in the message from its start:
    // whatever one receive gives, then the rest.
    int32_t ReceiveHead(Link& link, std::unique_ptr<JobMessage>& m, int32_t bytes);
    // Reads `bytes` over TCP behind the header and drops them.
    int32_t Drain(Link& link, std::unique_ptr<JobMessage>& m, int64_t bytes);
    // Hands an answer to channel 10 and waits until it comes back.
    int32_t HandOverAnswer(Link& link, std::unique_ptr<JobMessage>& m);
    int32_t SendFrame(Link& link, std::span<const uint8_t> frame);

private:
    // What channel 10 waits for: the answer to its request in flight.
    struct Pending {
        uint8_t operation = 0;  // kFrameWrite or kFrameFetch; 0: none
        int32_t wireBytes = 0;  // a FETCH's data behind the answer (-1: to the end bit)
    };

    int32_t ServeRequests(Link& link);
    int32_t ServeFrames(Link& link);
    // RFC 1006: DTs into the message from `have` bytes up to its end bit,
    // growing it up to `want` bytes; the rest of a longer message is dropped
    // (`whole` false). Returns 0 or the control value or error.
    int32_t ReadMessage(Link& link, std::unique_ptr<JobMessage>& m, int32_t& have, int32_t want, bool& whole);
    int32_t ServePartner(Link& link, std::unique_ptr<JobMessage>& m, int32_t have);
    void Transfer(JobMessage& m, Link& link, int32_t direction);
    std::optional<Pending> TakePending(uint8_t answer);

    std::mutex pendingMutex_;
    Pending pending_;  // guarded by pendingMutex_
};

}  // namespace vanrix
