/*
 * Receive loops that fill posted receive requests from a link: SocketReceiveLoop reads raw stream
 * or datagram bytes, and RfcReceiveLoop reads RFC 1006 data segments. Each loop takes a request
 * from io, writes into the window its offset and length name, sets the received length and
 * delivers the request. On a read error the request goes home and the loop returns the error.
 */
#include "runtime/connections/receive_loops.h"

#include <algorithm>
#include <array>

#include "runtime/iso/iso_codec.h"

namespace vanrix {
namespace {

// The part of a request's data area its offset and length name, clipped to
// the area (a request never writes outside its own message).
std::span<uint8_t> Window(JobMessage& m) {
    // Offset and length are clamped in order: with capacity 100, offset 16 and length 200 give
    // bytes 16-99 (84 bytes), and offset 120 gives an empty window.
    const int64_t capacity = m.Capacity();
    const int64_t offset = std::clamp<int64_t>(m.job.offset, 0, capacity);
    const int64_t length = std::clamp<int64_t>(m.job.length, 0, capacity - offset);
    return m.Data().subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
}

}  // namespace

int32_t SocketReceiveLoop(ReceiveIo& io, bool datagram) {
    for (;;) {
        std::unique_ptr<JobMessage> request;
        if (int32_t r = io.NextRequest(request, 0)) return r;
        const std::span<uint8_t> into = Window(*request);
        int32_t r = 0;
        // Datagrams and partial requests take whatever one read returns, while all others are
        // filled exactly.
        if (datagram || request->partialFlag != 0) {
            size_t got = 0;
            r = datagram ? io.ReadDatagram(into, got) : io.ReadSome(into, got);
            if (r == 0) request->job.length = static_cast<int32_t>(got);
        } else {
            r = io.ReadExact(into);
            if (r == 0) request->job.length = static_cast<int32_t>(into.size());
        }
        if (r != 0) {
            io.SendHome(std::move(request));
            return r;
        }
        io.Deliver(std::move(request));
    }
}

int32_t RfcReceiveLoop(ReceiveIo& io, uint8_t code) {
    // Scratch holds the largest accepted size code, and drop reads surplus payload through it in
    // chunks.
    std::array<uint8_t, size_t{1} << kMaxAnnouncedSizeCode> scratch;
    std::unique_ptr<JobMessage> request;
    const auto fail = [&](int32_t r) {
        if (request) io.SendHome(std::move(request));
        return r;
    };
    const auto drop = [&](size_t n) -> int32_t {
        while (n > 0) {
            const size_t chunk = std::min(n, scratch.size());
            if (int32_t r = io.ReadRest({scratch.data(), chunk})) return r;
            n -= chunk;
        }
        return 0;
    };
    // Caps the size code before every header check.
    code = std::min(code, kMaxAnnouncedSizeCode);
    for (;;) {
        std::array<uint8_t, kDtHeaderLength> header;
        if (int32_t r = io.ReadExact(header)) return fail(r);
        size_t payload = 0;
        bool last = false;
        if (int32_t r = CheckDtHeader(header, code, payload, last)) return fail(r);
        // An empty segment that is not the last is skipped, while an empty last one still delivers
        // with endFlag 1.
        if (payload == 0 && !last) continue;
        if (!request) {
            // The request is null here, so an error returns without sending anything home; the
            // payload size goes to NextRequest.
            if (int32_t r = io.NextRequest(request, payload)) return r;
        }
        // A skipToEnd request is fed segments until the last one, then delivered with length 0.
        if (request->skipToEnd) {
            if (int32_t r = drop(payload)) return fail(r);
            if (!last) continue;
            request->job.length = 0;
        } else {
            const std::span<uint8_t> window = Window(*request);
            const size_t take = std::min(payload, window.size());
            if (int32_t r = io.ReadRest(window.first(take))) return fail(r);
            // Payload beyond the window is read and dropped so that the next header is found.
            if (int32_t r = drop(payload - take)) return fail(r);
            request->job.length = static_cast<int32_t>(take);
        }
        request->endFlag = last ? 1 : 0;
        // Each segment with data delivers its own request, with endFlag set on the segment marked
        // last.
        io.Deliver(std::move(request));
    }
}

}  // namespace vanrix
