// The engine fed a sequence of PDUs per input, with the shipped services
// over a block store, so that downloads, uploads, listings and cyclic reads
// reach their later states. Records of the input: a 16-bit length and that
// many PDU bytes; the lengths 0xFFFF (one cyclic tick), 0xFFFE (the
// connection ends) and 0xFFFD (a state push, state in the next byte) are
// events instead. Everything the engine queues is taken off at once, as a
// session's send thread would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/image/memory_layout.h"
#include "runtime/s7server/engine/engine.h"

namespace {

using namespace vanrix;

struct Harness {
    Harness()
        : base(static_cast<uint8_t*>(std::aligned_alloc(4096, layout::kImageSize))),
          store(MemoryImage((std::memset(base, 0, layout::kImageSize), base), BuiltinImages()), StoreOptions()),
          engine(EngineSetup()) {
        SfcHeaderSet().Register(store);
        SfbHeaderSet().Register(store);
        if (engine.Start(kSessionMaxPdu, kSessionHeaderReserve, 0, 1) != 0) std::abort();
        engine.SetSendMailbox(&send);
    }

    BlockStoreOptions StoreOptions() {
        BlockStoreOptions o;
        o.locks = {&directory, &tick, &data};
        o.ticks = &ticks;
        // Saves fail at once: no image file is written while fuzzing.
        o.dataDir = "/nonexistent/vanrix-fuzz";
        return o;
    }
    S7EngineSetup EngineSetup() {
        S7EngineSetup s;
        s.base = base;
        s.store = &store;
        s.dataLock = &data;
        s.ticks = &ticks;
        s.dataDir = "/nonexistent/vanrix-fuzz";
        s.log = [](const std::string&) {};
        return s;
    }
    void Drain() {
        MailItem item;
        while (send.Receive(item, 0) == kMailOk) {
            std::unique_ptr<PduBuffer> pdu = TakePduBuffer(item);
            if (pdu && pdu->Length() > pdu->Capacity()) std::abort();
            PduBuffer::ReturnHome(std::move(pdu));
        }
    }

    uint8_t* base;
    ManualTickSource ticks{0};
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1};
    BlockStore store;
    Mailbox send;
    S7ServerEngine engine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* h = new Harness();
    h->engine.CancelJobs(255, 0);
    std::span<const uint8_t> in(data, size);
    while (in.size() >= 2) {
        const uint16_t length = static_cast<uint16_t>(in[0] << 8 | in[1]);
        in = in.subspan(2);
        if (length == 0xFFFF) {
            h->engine.Tick();
        } else if (length == 0xFFFE) {
            h->engine.CancelJobs(255, 0);
        } else if (length == 0xFFFD) {
            if (in.empty()) break;
            h->engine.SetMessageService(true);
            h->engine.NotifyStateChange(in[0]);
            in = in.subspan(1);
        } else {
            const size_t n = std::min<size_t>(length, in.size());
            // A copy of exactly the PDU's bytes, so ASan sees any read past it.
            std::unique_ptr<uint8_t[]> pdu(new uint8_t[n == 0 ? 1 : n]);
            std::memcpy(pdu.get(), in.data(), n);
            h->engine.HandleRequest(std::span<const uint8_t>(pdu.get(), n));
            in = in.subspan(n);
        }
        h->Drain();
    }
    h->engine.CancelJobs(255, 0);
    h->Drain();
    return 0;
}
