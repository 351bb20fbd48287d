/*
 * Speaks ISO-on-TCP to a server on loopback over one blocking socket. Connect opens TCP, Handshake
 * exchanges the connection request and confirm and learns the TPDU size, and Setup negotiates the
 * PDU size; Open runs the three in that order. SendPdu splits outgoing PDUs into data TPDUs sized
 * to tpduLimit_. ReceivePdu joins incoming ones from TPKTs that ReceiveTpkt cuts out of buffer_,
 * which Fill tops up under a poll deadline. Transact pairs a send with its answer, and Download
 * and Upload drive the block transfers on top of it.
 */
#pragma once
// A raw S7 client for the end-to-end tests and the benchmark: ISO-on-TCP
// framing written out by hand, so a test can send what no public client
// sends (short lengths, stray pieces, oversized frames). Blocking socket
// calls with poll() deadlines; every read is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vanrix::testing {

class RawS7Client {
public:
    using Bytes = std::vector<uint8_t>;

    RawS7Client() = default;
    ~RawS7Client() { Close(); }
    // Copying is deleted because the destructor closes fd_, so two copies would close the same
    // descriptor twice.
    RawS7Client(const RawS7Client&) = delete;
    RawS7Client& operator=(const RawS7Client&) = delete;

    // TCP to 127.0.0.1:port, from the loopback address `from` (host order;
    // 0: the kernel's choice). False when refused.
    bool Connect(uint16_t port, uint32_t from = 0) {
        // Closing first drops any earlier socket and its unread bytes before a new connection
        // starts.
        Close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (from != 0) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            // `from` is in host order; for example, 0x7F000002 binds 127.0.0.2.
            source.sin_addr.s_addr = htonl(from);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                Close();
                return false;
            }
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }
    int fd() const { return fd_; }

    // A connection request; `tpduCode` 0 leaves the size parameter out.
    static Bytes ConnectionRequest(const Bytes& localTsap, const Bytes& remoteTsap, uint8_t tpduCode = 0x0A) {
        // The seven bytes are LI (filled in below), code, two two-byte references and the class
        // byte.
        Bytes cotp{0x00, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00};
        // The size parameter holds an exponent that Handshake reads back as 1 << code, so 0x0A
        // asks for 1024 bytes.
        if (tpduCode != 0) cotp.insert(cotp.end(), {0xC0, 0x01, tpduCode});
        cotp.push_back(0xC1);
        cotp.push_back(static_cast<uint8_t>(localTsap.size()));
        cotp.insert(cotp.end(), localTsap.begin(), localTsap.end());
        cotp.push_back(0xC2);
        cotp.push_back(static_cast<uint8_t>(remoteTsap.size()));
        cotp.insert(cotp.end(), remoteTsap.begin(), remoteTsap.end());
        // LI counts the bytes after itself. With two two-byte TSAPs and the size parameter there
        // are 7 + 3 + 4 + 4 = 18 bytes, so LI is 17.
        cotp[0] = static_cast<uint8_t>(cotp.size() - 1);
        return Tpkt(cotp);
    }
    static Bytes Tpkt(const Bytes& payload, uint8_t version = 3) {
        // The TPKT length is big-endian and includes its own four-byte header.
        const size_t n = payload.size() + 4;
        Bytes out{version, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    // One data TPDU carrying `bytes`, with or without the end mark.
    static Bytes DataTpdu(const Bytes& bytes, bool last = true) {
        // These are LI 2, the data code, and the end mark in bit 0x80, which ReceivePdu tests.
        Bytes cotp{0x02, 0xF0, static_cast<uint8_t>(last ? 0x80 : 0x00)};
        cotp.insert(cotp.end(), bytes.begin(), bytes.end());
        return Tpkt(cotp);
    }

    // CR for rack 0 / slot 2 and the CC. True when a CC came.
    bool Handshake(uint8_t tpduCode = 0x0A, const Bytes& remoteTsap = {0x01, 0x02}) {
        // The local TSAP is 0x0100 and the remote TSAP defaults to 0x0102.
        if (!SendRaw(ConnectionRequest({0x01, 0x00}, remoteTsap, tpduCode))) return false;
        const std::optional<Bytes> cc = ReceiveTpkt(5000);
        if (!cc || cc->size() < 7 || (*cc)[1] != 0xD0) return false;
        // 128 stays in force when the confirm carries no size parameter.
        tpduLimit_ = 128;
        // Parameters follow LI, code, two references and the class byte.
        for (size_t i = 7; i + 2 < cc->size(); i += 2 + (*cc)[i + 1])
            if ((*cc)[i] == 0xC0 && (*cc)[i + 1] == 1) tpduLimit_ = size_t{1} << (*cc)[i + 2];
        return true;
    }
    // Setup communication; the negotiated PDU size, 0 on failure.
    uint16_t Setup(uint16_t pdu = 480, uint16_t jobs = 8) {
        // The job count is written twice, for both sides, and the requested PDU size comes last.
        const Bytes setup{0x32, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x08, 0x00, 0x00, 0xF0, 0x00,
                          static_cast<uint8_t>(jobs >> 8), static_cast<uint8_t>(jobs),
                          static_cast<uint8_t>(jobs >> 8), static_cast<uint8_t>(jobs),
                          static_cast<uint8_t>(pdu >> 8), static_cast<uint8_t>(pdu)};
        if (!SendPdu(setup)) return 0;
        const std::optional<Bytes> a = ReceivePdu(5000);
        // Only an answer of exactly 20 bytes counts. Its big-endian size is at bytes 18 and 19, so
        // 01 E0 gives 480.
        if (!a || a->size() != 20) return 0;
        pduSize_ = static_cast<uint16_t>((*a)[18] << 8 | (*a)[19]);
        return pduSize_;
    }
    // Connect, handshake and setup in one.
    bool Open(uint16_t port, uint16_t pdu = 480) { return Connect(port) && Handshake() && Setup(pdu) != 0; }

    bool SendRaw(const Bytes& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    // A PDU in data TPDUs no larger than the negotiated TPDU size.
    bool SendPdu(const Bytes& pdu) {
        // Seven bytes of each frame are the TPKT and COTP headers. With a limit of 1024, a
        // 2000-byte PDU goes as 1017 + 983 bytes, and only the second frame carries the end mark.
        const size_t room = tpduLimit_ > 7 ? tpduLimit_ - 7 : 1;
        Bytes frames;
        // The loop body runs at least once, so an empty PDU still goes out as one frame with the
        // end mark.
        for (size_t at = 0;;) {
            const size_t n = std::min(room, pdu.size() - at);
            const Bytes dt = DataTpdu(Bytes(pdu.begin() + at, pdu.begin() + at + n), at + n == pdu.size());
            frames.insert(frames.end(), dt.begin(), dt.end());
            at += n;
            if (at == pdu.size()) break;
        }
        // All frames go in one SendRaw, so they leave back to back.
        return SendRaw(frames);
    }

    // One TPKT's payload (the COTP part), or nothing on time-out or close.
    std::optional<Bytes> ReceiveTpkt(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!Fill(4, deadline)) return std::nullopt;
        const size_t length = size_t{buffer_[2]} << 8 | buffer_[3];
        // A length below 4 cannot hold the header. Bytes past `length` stay in buffer_ for the
        // next call.
        if (length < 4 || !Fill(length, deadline)) return std::nullopt;
        Bytes out(buffer_.begin() + 4, buffer_.begin() + static_cast<long>(length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(length));
        return out;
    }
    // One PDU joined from data TPDUs up to the end mark.
    std::optional<Bytes> ReceivePdu(int timeoutMs) {
        Bytes pdu;
        for (;;) {
            const std::optional<Bytes> cotp = ReceiveTpkt(timeoutMs);
            // A non-data TPDU or a short one discards the partial PDU. Each TPKT gets its own full
            // time-out, so the total wait can exceed timeoutMs.
            if (!cotp || cotp->size() < 3 || (*cotp)[1] != 0xF0) return std::nullopt;
            pdu.insert(pdu.end(), cotp->begin() + 3, cotp->end());
            if ((*cotp)[2] & 0x80) return pdu;
        }
    }
    // A job and its answer.
    std::optional<Bytes> Transact(const Bytes& pdu, int timeoutMs = 5000) {
        if (!SendPdu(pdu)) return std::nullopt;
        return ReceivePdu(timeoutMs);
    }
    // True when the server closed the connection within the time-out.
    bool ClosedByPeer(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            // A poll time-out or error only loops back; the deadline check above ends the wait.
            if (::poll(&p, 1, left) <= 0) continue;
            uint8_t chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // An orderly close (0) or an error counts as closed. Data that arrives is thrown away
            // and the wait goes on.
            if (n <= 0) return true;
        }
    }

    size_t TpduLimit() const { return tpduLimit_; }
    // The PDU size the last Setup negotiated.
    uint16_t PduSize() const { return pduSize_; }

    // The controller-driven download of `image` as `name` ("_0A00005P"):
    // the request, then one piece per 0x1B job the server sends. True when
    // the closing 0x1C job reports no error.
    bool Download(const std::string& name, const Bytes& image) {
        // The load length is six decimal digits padded with zeros, so 1234 becomes "001234"; it is
        // sent twice.
        const std::string load = Digits(image.size(), 6);
        Bytes request{0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0x1A, 0x00, 0x01, 0x00,
                      0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(name.size())};
        request.insert(request.end(), name.begin(), name.end());
        request.insert(request.end(), {0x0D, 0x31});
        request.insert(request.end(), load.begin(), load.end());
        request.insert(request.end(), load.begin(), load.end());
        const std::optional<Bytes> answer = Transact(request);
        // The answer must be 13 bytes long with type 0x03 in byte 1.
        if (!answer || answer->size() != 13 || (*answer)[1] != 0x03) return false;
        // Each piece has 18 header bytes (see below), so a PDU of 480 leaves 462 bytes of data.
        // Before Setup, 240 gives 222.
        const size_t room = (pduSize_ != 0 ? pduSize_ : 240) - 18u;
        for (size_t at = 0;;) {
            const std::optional<Bytes> job = ReceivePdu(5000);
            if (!job || job->size() < 14 || (*job)[1] != 0x01) return false;
            const uint8_t function = (*job)[10];
            if (function == 0x1C) {
                // The acknowledgement echoes the job's reference from bytes 4 and 5.
                const Bytes ack{0x32, 0x03, 0x00, 0x00, (*job)[4], (*job)[5], 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x1C};
                SendPdu(ack);
                // The download succeeds only when the job's error bytes 12 and 13 are both zero.
                return (*job)[12] == 0 && (*job)[13] == 0;
            }
            if (function != 0x1B) return false;
            // For a 500-byte image with room 462, the first job gets 462 bytes with more = 1 and
            // the second gets 38 with more = 0. Any later 0x1B job gets an empty piece.
            const size_t n = std::min(room, image.size() - at);
            const bool more = at + n < image.size();
            // Bytes 8 and 9 hold the data length n + 4. Then come function 0x1B, the more flag, n,
            // and 00 FB.
            Bytes piece{0x32, 0x03, 0x00, 0x00, (*job)[4], (*job)[5], 0x00, 0x02,
                        static_cast<uint8_t>((n + 4) >> 8), static_cast<uint8_t>(n + 4), 0x00, 0x00,
                        0x1B, static_cast<uint8_t>(more ? 1 : 0), static_cast<uint8_t>(n >> 8),
                        static_cast<uint8_t>(n), 0x00, 0xFB};
            piece.insert(piece.end(), image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + n));
            if (!SendPdu(piece)) return false;
            at += n;
        }
    }
    // The whole block `name` ("_0A00005A") through start, pieces and end.
    std::optional<Bytes> Upload(const std::string& name) {
        Bytes start{0x32, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x12, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x07, static_cast<uint8_t>(name.size())};
        start.insert(start.end(), name.begin(), name.end());
        const std::optional<Bytes> started = Transact(start);
        // The start answer must be exactly 28 bytes with type 0x03.
        if (!started || started->size() != 28 || (*started)[1] != 0x03) return std::nullopt;
        Bytes block;
        for (;;) {
            const std::optional<Bytes> piece =
                Transact({0x32, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x07});
            // A nonzero byte 10 aborts the upload. The data starts after 18 bytes, and byte 13 set
            // to zero marks the last piece.
            if (!piece || piece->size() < 18 || (*piece)[10] != 0) return std::nullopt;
            block.insert(block.end(), piece->begin() + 18, piece->end());
            if ((*piece)[13] == 0) break;
        }
        // The end job's answer is not checked; the collected block is returned either way.
        Transact({0x32, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x07});
        return block;
    }

private:
    static std::string Digits(size_t value, size_t width) {
        std::string s = std::to_string(value);
        // A value wider than `width` is returned whole, not cut.
        return s.size() >= width ? s : std::string(width - s.size(), '0') + s;
    }
    // Appends to buffer_ until it holds `want` bytes. It returns false on deadline, poll error or
    // close, and bytes already read stay buffered.
    bool Fill(size_t want, std::chrono::steady_clock::time_point deadline) {
        while (buffer_.size() < want) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, left);
            // An interrupted poll retries with the time left recomputed.
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            uint8_t chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
        return true;
    }

    int fd_ = -1;
    // Stays 128 until a confirm names another size; Close does not reset it.
    size_t tpduLimit_ = 128;
    // Zero until a Setup succeeds; Download then falls back to 240.
    uint16_t pduSize_ = 0;
    // Bytes received but not yet taken as a whole TPKT by ReceiveTpkt.
    Bytes buffer_;
};

}  // namespace vanrix::testing
