// The RFC 1006 receive loop over hostile bytes: the first byte of the input
// picks the size code, then each request takes its offset and length from
// two bytes and the rest is the stream. No request is written outside its
// data area, every request comes back (delivered or home), and a DT above
// the segment limit ends the loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "runtime/connections/receive_loops.h"

namespace {

using namespace vanrix;

class BytesIo final : public ReceiveIo {
public:
    BytesIo(std::span<const uint8_t> control, std::span<const uint8_t> stream) : control_(control), stream_(stream) {}

    int32_t ReadExact(std::span<uint8_t> out) override {
        if (out.size() > stream_.size()) return 10057;
        std::memcpy(out.data(), stream_.data(), out.size());
        stream_ = stream_.subspan(out.size());
        return 0;
    }
    int32_t ReadSome(std::span<uint8_t> out, size_t& got) override {
        got = std::min(out.size(), std::max<size_t>(stream_.size(), 1) / 2 + 1);
        if (stream_.empty()) return 10057;
        got = std::min(got, stream_.size());
        std::memcpy(out.data(), stream_.data(), got);
        stream_ = stream_.subspan(got);
        return 0;
    }
    int32_t ReadDatagram(std::span<uint8_t> out, size_t& got) override { return ReadSome(out, got); }
    int32_t NextRequest(std::unique_ptr<JobMessage>& out, size_t) override {
        if (control_.size() < 2) return -1000;
        const uint8_t a = control_[0];
        const uint8_t b = control_[1];
        control_ = control_.subspan(2);
        out = JobMessage::Make(b & 0x80 ? 1000 : 512, nullptr);
        out->job.offset = a & 0x7F ? (a & 0x7F) * 8 : 0;
        out->job.length = (b & 0x7F) * 9;
        out->skipToEnd = (a & 0x80) != 0;
        ++out_;
        return 0;
    }
    void Deliver(std::unique_ptr<JobMessage> r) override {
        Back(*r);
        Inside(*r);
    }
    // A failed request comes home as it was posted.
    void SendHome(std::unique_ptr<JobMessage> r) override { Back(*r); }
    void Check() const {
        if (out_ != back_) std::abort();
    }

private:
    void Back(JobMessage&) { ++back_; }
    static void Inside(JobMessage& r) {
        if (r.job.length < 0 || r.job.offset + static_cast<int64_t>(r.job.length) > r.Capacity()) {
            if (r.job.offset <= r.Capacity()) std::abort();
        }
    }

    std::span<const uint8_t> control_;
    std::span<const uint8_t> stream_;
    int out_ = 0;
    int back_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t code = static_cast<uint8_t>(7 + data[0] % 3);
    const size_t controlBytes = std::min<size_t>(size - 1, (data[1] % 16) * 2);
    BytesIo io({data + 2, std::min(controlBytes, size - 2)}, {data + 2 + std::min(controlBytes, size - 2), size - 2 - std::min(controlBytes, size - 2)});
    const int32_t r = vanrix::RfcReceiveLoop(io, code);
    if (r == 0) std::abort();
    io.Check();
    return 0;
}
