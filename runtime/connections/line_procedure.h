#pragma once
// The character-level procedures of a serial line without any I/O: 3964 and
// 3964R blocks (which also carry RK512 telegrams) with their STX/DLE
// handshake, DLE doubling, block check, time-outs, attempts and collisions,
// and the ASCII and STX/ETX frames. Bytes and the time come in; bytes to
// write, the next deadline, finished sends and received blocks come out.
// So every rule is a row of a table test and the driver only moves bytes.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vanrix {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kDle = 0x10;
inline constexpr uint8_t kNak = 0x15;

// The longest block or frame taken from the line (data bytes); a longer
// one is refused (3964: NAK) and dropped.
inline constexpr size_t kMaxLineBlock = 4096;
// Received blocks and frames waiting for a receive: when this many wait, a
// partner's STX gets NAK and a frame is dropped.
inline constexpr size_t kLineQueueDepth = 8;

// The block check character of 3964R over data bytes: the XOR of every
// byte the line carries from the first data byte to ETX (DLE doubled).
uint8_t Bcc3964(std::span<const uint8_t> data);
// The data as the line carries them after the handshake: DLE doubled, then
// DLE ETX and, with `bcc`, the check character (sent once, never doubled).
std::vector<uint8_t> EncodeBlock3964(std::span<const uint8_t> data, bool bcc);

enum class LineMode { k3964, kAscii, kStxEtx };

struct LineProcedureConfig {
    LineMode mode = LineMode::k3964;
    bool bcc = false;           // 3964R
    bool highPriority = false;  // priority field non-zero
    // The port marks parity and framing errors as FF 00 x and a real FF as
    // FF FF (PARMRK).
    bool parityMarks = false;
    // Milliseconds; negative ones count as 0.
    int32_t zvzMs = 200;  // the largest gap between received characters
    int32_t qvzMs = 500;  // the wait for DLE after STX and after the block end
    int32_t bwzMs = 10000;  // the wait for a repeat after our NAK
    int32_t setupAttempts = 3;  // STX; 0 or below count as 1
    std::vector<uint8_t> startChars;  // STX/ETX frames
    std::vector<uint8_t> endChars;
    size_t maxBlock = kMaxLineBlock;
    size_t queueDepth = kLineQueueDepth;
};

class LineProcedure {
public:
    using Millis = int64_t;

    explicit LineProcedure(LineProcedureConfig config);

    // Bytes read from the line at `now`.
    void Feed(std::span<const uint8_t> bytes, Millis now);
    // The time has reached `now`: time-outs due by then act.
    void Tick(Millis now);
    // Starts sending a 3964 block of data (framing is added here) with up
    // to `transmissions` attempts (0 or below: 1). False while a send is
    // unfinished; in the frame modes the bytes go out as they are and the
    // send is finished at once.
    bool StartSend(std::span<const uint8_t> data, int32_t transmissions, Millis now);
    // The line is gone or stopping: the send (if any) fails, any block in
    // reception is dropped, the queue stays.
    void Reset();

    // The bytes to write now, taken.
    std::vector<uint8_t> TakeOutput();
    // When Tick must come next; none: nothing is timed.
    std::optional<Millis> Deadline() const;
    // The outcome of the last send once finished (true accepted), taken.
    std::optional<bool> TakeSendResult();
    bool Sending() const { return sending_; }
    // A block or frame is on the line (the driver's line lock is held).
    bool BlockOnLine() const { return state_ != State::kIdle && state_ != State::kWaitRepeat; }
    // Received blocks or frames, oldest first.
    bool HasReceived() const { return !received_.empty(); }
    size_t ReceivedCount() const { return received_.size(); }
    std::optional<std::vector<uint8_t>> TakeReceived();
    // Log lines about dropped blocks and frames, taken.
    std::vector<std::string> TakeNotes();

private:
    enum class State {
        kIdle,
        kSendWaitDle,   // STX sent
        kSendWaitAck,   // block sent
        kReceive,       // DLE sent for the partner's STX
        kReceiveBcc,    // DLE ETX received, the check character next
        kWaitRepeat,    // NAK sent, waiting up to BWZ for the repeat
        kFrame,         // frame modes: inside a frame
    };

    void FeedByte(uint8_t b, Millis now);
    void Feed3964(uint8_t b, Millis now);
    void FeedFrame(uint8_t b, Millis now);
    void MarkedError(Millis now);
    void StartSetup(Millis now);
    void SetupFailed(Millis now);
    void TransmissionFailed(Millis now);
    void FinishSend(bool ok);
    void AcceptStx(Millis now);
    void ReceiveFailed(const std::string& why, Millis now);
    void ReceiveDone(Millis now);
    void FrameDone(const char* how);
    void AfterIdle(Millis now);
    void Emit(uint8_t b) { output_.push_back(b); }
    void Note(std::string line) { notes_.push_back(std::move(line)); }
    bool QueueFull() const { return received_.size() >= config_.queueDepth; }
    static Millis After(Millis now, int32_t ms) { return now + (ms < 0 ? 0 : ms); }

    LineProcedureConfig config_;
    State state_ = State::kIdle;
    std::optional<Millis> deadline_;
    // Send side.
    bool sending_ = false;
    bool sendWaits_ = false;  // the send starts once the line is idle
    std::vector<uint8_t> sendData_;
    int32_t setupsLeft_ = 0;
    int32_t transmissionsLeft_ = 0;
    bool resendAfterReceive_ = false;
    std::optional<bool> sendResult_;
    // Receive side.
    std::vector<uint8_t> block_;
    bool afterDle_ = false;
    uint8_t bcc_ = 0;
    size_t startMatched_ = 0;
    bool frameOverrun_ = false;
    // PARMRK decoding: bytes seen after FF.
    int markState_ = 0;
    std::deque<std::vector<uint8_t>> received_;
    std::vector<uint8_t> output_;
    std::vector<std::string> notes_;
};

}  // namespace vanrix
