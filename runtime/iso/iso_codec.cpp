/*
 * Encodes and decodes the RFC 1006 frames of the ISO transport link: a TPKT header whose
 * big-endian length covers the whole frame, then a COTP TPDU whose LI byte counts the bytes after
 * itself, so LI is always length - 5. The passive side parses a connection request and writes the
 * confirm from it, and the active side writes its own request and parses the peer's confirm.
 * Arriving data is read either through DtJoiner, which keeps the partial header, the bytes still
 * due and the joined PDU across Feed calls, or through WholeTpduBytes and CheckDtHeader. Sending
 * uses WriteDtHeader for each segment that SegmentCount gives.
 */
#include "runtime/iso/iso_codec.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/byte_order.h"

namespace vanrix {

namespace {

// The TPDU kind sits in the high nibble of the code byte, so CR, CC and DR are compared after &
// 0xF0; kEndOfTpdu has the same value but is a flag bit in the byte behind the DT code.
constexpr uint8_t kCodeCr = 0xE0;
constexpr uint8_t kCodeCc = 0xD0;
constexpr uint8_t kCodeDt = 0xF0;
constexpr uint8_t kCodeDr = 0x80;
constexpr uint8_t kEndOfTpdu = 0x80;
constexpr uint8_t kParamTpduSize = 0xC0;
constexpr uint8_t kParamCalling = 0xC1;
constexpr uint8_t kParamCalled = 0xC2;

}  // namespace

size_t TpktLength(std::span<const uint8_t> header) {
    // Fewer than four bytes, a version other than 3 or a reserved byte other than 0 all yield 0.
    if (header.size() < kTpktHeaderLength || header[0] != 0x03 || header[1] != 0x00) return 0;
    return load_be16(&header[2]);
}

bool ParseConnectionRequest(std::span<const uint8_t> frame, ConnectionRequest& out) {
    out = ConnectionRequest{};
    const size_t length = TpktLength(frame);
    // A length of at least 11 guarantees the seven fixed COTP bytes read below (11 - 4 = 7), so
    // cotp[6] is in range.
    if (length < kMinConnectionRequest || length > kMaxConnectionRequest || length != frame.size()) return false;
    const std::span<const uint8_t> cotp = frame.subspan(kTpktHeaderLength);
    // For example, a 30-byte frame must carry LI 25.
    if (cotp[0] != length - 5) return false;
    if ((cotp[1] & 0xF0) != kCodeCr) return false;
    // cotp[2..3], the destination reference, is not read.
    out.sourceReference = load_be16(&cotp[4]);
    out.classOptions = cotp[6] & 0x7F;
    // Parameters fill the rest: code, length, value, each inside LI.
    size_t at = 7;
    while (at < cotp.size()) {
        if (cotp.size() - at < 2) return false;
        const uint8_t code = cotp[at];
        const size_t n = cotp[at + 1];
        // Written as a subtraction so a large length byte cannot overflow the bound; the check
        // above keeps cotp.size() - at at least 2.
        if (cotp.size() - at - 2 < n) return false;
        const std::span<const uint8_t> value = cotp.subspan(at + 2, n);
        switch (code) {
            case kParamTpduSize:
                if (n != 1) return false;
                // A size code outside 7..13 is not an error: it falls back to 7.
                out.tpduSizeCode = value[0] >= 7 && value[0] <= 13 ? value[0] : kDefaultTpduSizeCode;
                break;
            case kParamCalling:
            case kParamCalled: {
                if (n > kMaxTsapLength) return false;
                auto& field = code == kParamCalling ? out.calling : out.called;
                // Zeroing first clears what an earlier parameter of the same code left, so a NUL
                // stays behind the bytes.
                field.fill(0);
                std::copy(value.begin(), value.end(), field.begin());
                (code == kParamCalling ? out.callingLength : out.calledLength) = static_cast<uint8_t>(n);
                (code == kParamCalling ? out.hasCalling : out.hasCalled) = true;
                break;
            }
            default:
                // Unknown parameters are skipped by their length.
                break;
        }
        at += 2 + n;
    }
    return true;
}

uint8_t AnnouncedSizeCode(uint8_t requestedCode) { return std::min(requestedCode, kMaxAnnouncedSizeCode); }

// For example, code 8 gives 256 and code 13 gives 512.
size_t SegmentLimit(uint8_t requestedCode) { return size_t{1} << AnnouncedSizeCode(requestedCode); }

size_t WriteConnectionConfirm(const ConnectionRequest& cr, std::span<uint8_t> out) {
    uint8_t* p = out.data();
    // The TPKT header and LI are filled in last, once n is known; without TSAPs the confirm is 14
    // bytes with LI 9, and with two 21-byte TSAPs it is 60.
    size_t n = kTpktHeaderLength;
    p[n++] = 0;  // LI, below
    p[n++] = kCodeCc;
    // The request's source reference goes into both the destination and the source reference.
    store_be16(p + n, cr.sourceReference);
    store_be16(p + n + 2, cr.sourceReference);
    n += 4;
    p[n++] = 0x00;
    p[n++] = kParamTpduSize;
    p[n++] = 1;
    // A request for 13 is answered with 9; one for 8 keeps 8.
    p[n++] = AnnouncedSizeCode(cr.tpduSizeCode);
    const auto tsap = [&](uint8_t code, std::span<const uint8_t> bytes) {
        p[n++] = code;
        p[n++] = static_cast<uint8_t>(bytes.size());
        std::memcpy(p + n, bytes.data(), bytes.size());
        n += bytes.size();
    };
    if (cr.hasCalling) tsap(kParamCalling, cr.Calling());
    if (cr.hasCalled) tsap(kParamCalled, cr.Called());
    p[0] = 0x03;
    p[1] = 0x00;
    store_be16(p + 2, static_cast<uint16_t>(n));
    p[kTpktHeaderLength] = static_cast<uint8_t>(n - 5);
    return n;
}

// --- Joining ---------------------------------------------------------------------------

DtJoiner::DtJoiner(size_t segmentLimit, std::span<uint8_t> storage) : limit_(segmentLimit), storage_(storage) {}

// isDt_ and last_ are left as they are; StartTpdu sets both before either is read.
void DtJoiner::Reset() {
    headerHave_ = 0;
    dataLeft_ = 0;
    inData_ = false;
    delivered_ = false;
    pduLength_ = 0;
}

DtJoiner::Step DtJoiner::StartTpdu() {
    const size_t total = TpktLength(header_);
    if (total == 0 || total < kDtHeaderLength) return Step::kClose;
    const size_t data = total - kDtHeaderLength;
    // With a limit of 512, a TPKT length of 519 passes and 520 closes.
    if (data > limit_) return Step::kClose;
    isDt_ = (header_[5] & 0xF0) == kCodeDt;
    last_ = (header_[6] & kEndOfTpdu) != 0;
    // Only DT data is stored, so only it counts against storage; a TPDU of another kind is skipped
    // without touching pduLength_.
    if (isDt_ && pduLength_ + data > storage_.size()) return Step::kClose;
    dataLeft_ = data;
    inData_ = true;
    return Step::kNeedMore;
}

DtJoiner::Step DtJoiner::Feed(std::span<const uint8_t> in, size_t& used) {
    used = 0;
    // The PDU handed out last is dropped only here, which keeps Pdu() valid until the next Feed.
    if (delivered_) {
        delivered_ = false;
        pduLength_ = 0;
    }
    for (;;) {
        if (!inData_) {
            // kNeedMore is returned only once every byte of in is taken; kPdu can leave bytes for
            // the next call.
            if (used == in.size()) return Step::kNeedMore;
            const size_t take = std::min(kDtHeaderLength - headerHave_, in.size() - used);
            // A header can arrive split across calls; headerHave_ keeps what has come so far.
            std::memcpy(header_.data() + headerHave_, in.data() + used, take);
            headerHave_ += take;
            used += take;
            if (headerHave_ < kDtHeaderLength) return Step::kNeedMore;
            if (StartTpdu() == Step::kClose) return Step::kClose;
        }
        // A TPDU with no data ends in this same pass with take 0.
        const size_t take = std::min(dataLeft_, in.size() - used);
        if (isDt_) {
            std::memcpy(storage_.data() + pduLength_, in.data() + used, take);
            pduLength_ += take;
        }
        used += take;
        dataLeft_ -= take;
        if (dataLeft_ != 0) return Step::kNeedMore;
        // The TPDU is complete.
        inData_ = false;
        headerHave_ = 0;
        // A DT without the end flag keeps adding to pduLength_, and the loop goes on with the next
        // TPDU in the rest of in.
        if (!isDt_ || !last_) continue;
        if (pduLength_ == 0) continue;  // an empty PDU is nothing to serve
        delivered_ = true;
        return Step::kPdu;
    }
}

// --- Segmenting ---------------------------------------------------------------------------

void WriteDtHeader(std::span<uint8_t, kDtHeaderLength> out, size_t length, bool last) {
    out[0] = 0x03;
    out[1] = 0x00;
    // For example, 512 data bytes give a TPKT length of 519.
    store_be16(&out[2], static_cast<uint16_t>(length + kDtHeaderLength));
    out[4] = 0x02;
    out[5] = kCodeDt;
    out[6] = last ? kEndOfTpdu : 0x00;
}

size_t SegmentCount(size_t length, size_t limit) {
    // An empty PDU still goes out as one DT, which carries the end flag.
    if (length == 0) return 1;
    // Rounds up: 1000 bytes at 512 give 2 segments, the second one of 488 bytes.
    return (length + limit - 1) / limit;
}

size_t WriteConnectionRequest(std::span<const uint8_t> calling, std::span<const uint8_t> called,
                              std::span<uint8_t> out) {
    if (calling.size() > kMaxTsapLength || called.size() > kMaxTsapLength) return 0;
    // The 18 bytes are TPKT, LI, code, two references, class, the size parameter and two parameter
    // headers; TSAPs of 2 and 10 bytes give 30 bytes and LI 25.
    const size_t length = 18 + calling.size() + called.size();
    if (out.size() < length) return 0;
    uint8_t* p = out.data();
    p[0] = 0x03;
    p[1] = 0x00;
    store_be16(p + 2, static_cast<uint16_t>(length));
    p[4] = static_cast<uint8_t>(length - 5);
    p[5] = kCodeCr;
    p[6] = 0x00;  // destination reference
    p[7] = 0x00;
    // Written low byte first, unlike the big-endian TPKT length.
    p[8] = static_cast<uint8_t>(kOwnSourceReference & 0xFF);
    p[9] = static_cast<uint8_t>(kOwnSourceReference >> 8);
    p[10] = 0x00;  // class 0, no options
    p[11] = kParamTpduSize;
    p[12] = 0x01;
    p[13] = kRequestedSizeCode;
    size_t at = 14;
    // Both TSAP parameters are always written, an empty one as a code followed by length 0.
    for (const auto& [code, tsap] : {std::pair{kParamCalling, calling}, std::pair{kParamCalled, called}}) {
        p[at++] = code;
        p[at++] = static_cast<uint8_t>(tsap.size());
        std::copy(tsap.begin(), tsap.end(), p + at);
        at += tsap.size();
    }
    return at;
}

bool ParseConnectionConfirm(std::span<const uint8_t> frame, uint8_t& sendCode) {
    // Set before any check, so a rejected confirm also leaves 9.
    sendCode = kRequestedSizeCode;
    const size_t length = TpktLength(frame);
    if (length < kMinConnectionRequest || length > kMaxTakenConfirm || length != frame.size()) return false;
    const std::span<const uint8_t> cotp = frame.subspan(kTpktHeaderLength);
    if (cotp[0] != length - 5 || (cotp[1] & 0xF0) != kCodeCc) return false;
    uint8_t code = kRequestedSizeCode;
    size_t at = 7;
    while (at < cotp.size()) {
        if (cotp.size() - at < 2) return false;
        const uint8_t param = cotp[at];
        const size_t n = cotp[at + 1];
        if (cotp.size() - at - 2 < n) return false;
        // Each value is compared with the code so far, so the smallest valid one wins: 0x08, then
        // 0x0A, then 0x07 yields 7. Values below 7 are ignored.
        if (param == kParamTpduSize && n == 1 && cotp[at + 2] >= 7 && cotp[at + 2] < code) code = cotp[at + 2];
        at += 2 + n;
    }
    sendCode = code;
    return true;
}

size_t WholeTpduBytes(std::span<const uint8_t> stream) {
    size_t at = 0;
    while (stream.size() - at >= kTpktHeaderLength) {
        const size_t length = TpktLength(stream.subspan(at));
        // A bad header gives length 0 and also ends the walk; 519 + 519 + 3 bytes count 1038.
        if (length < kDtHeaderLength || length > stream.size() - at) break;
        at += length;
    }
    return at;
}

int32_t CheckDtHeader(std::span<const uint8_t, kDtHeaderLength> header, uint8_t code, size_t& payload, bool& last) {
    // Zeroed first, so every error return leaves payload 0 and last false.
    payload = 0;
    last = false;
    const size_t length = TpktLength(header);
    // A disconnect is known by its nibble alone on any valid TPKT header, before the DT rules are
    // checked.
    if (length != 0 && (header[5] & 0xF0) == kCodeDr) return kWsaEnotconn;
    // Here the whole code byte must be 0xF0, which is stricter than the nibble test in StartTpdu.
    if (length < kDtHeaderLength || header[4] != 2 || header[5] != kCodeDt) return kFrameError;
    payload = length - kDtHeaderLength;
    // Codes above 13 count as 13; at code 9, a payload of 512 passes and 513 fails.
    if (payload > (size_t{1} << std::min<uint8_t>(code, 13))) {
        payload = 0;
        return kFrameError;
    }
    last = (header[6] & kEndOfTpdu) != 0;
    return 0;
}

}  // namespace vanrix
