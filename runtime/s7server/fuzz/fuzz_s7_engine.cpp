// The engine fed a sequence of PDUs per input, with the shipped services
// over a block store, so that downloads, uploads, listings and cyclic reads
// reach their later states. Records of the input: a 16-bit length and that
// many PDU bytes; the lengths 0xFFFF (one cyclic tick), 0xFFFE (the
// connection ends), 0xFFFD (a state push, state in the next byte), 0xFFFC
// (the cycle jobs at the trigger in the next byte) and 0xFFFB (a pass of
// the program as the kernel records it: every status job's lines captured
// with registers from the next byte, every armed breakpoint reached) are
// events instead. The engine takes cycle jobs, as a session's does.
// Everything the engine queues is taken off at once, as a session's send
// thread would.
#include <algorithm>
#include <atomic>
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
#include "runtime/cpu/debug_records.h"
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
        s.takesCycleJobs = true;
        s.debugActivity = &debugActivity;
        return s;
    }
    // What the kernel leaves after a whole pass of each watched block, and
    // the breakpoints it reached.
    void ScriptedPass(uint8_t seed) {
        DebugRecords& records = engine.Debug();
        for (BlockStatusRecord& job : records.status) {
            if (job.slot == 0) continue;
            const uint32_t lines = std::min<uint32_t>(job.lineCount, kStatusLines);
            for (uint32_t i = 0; i < lines; ++i) {
                StatusLine& line = job.lines[i];
                line.captured = 1;
                line.address = job.blockId[2] + 2 * i;
                line.registers.accu1 = seed * 0x01010101u + i;
                line.registers.status = {uint8_t(seed & 1), uint8_t(seed >> 1 & 1), uint8_t(seed >> 2 & 1), 0, 0, 0,
                                         0, 0, uint8_t(seed >> 7)};
            }
            job.filledLines = seed % 2 == 0 ? lines : lines / 2;
            job.active.store(0);
        }
        for (uint32_t e = 1; e < kBreakpointEntries; ++e) {
            BreakpointEntry& b = records.breakpoints[e];
            if (b.number.load() == 0 || b.armed.load() == 0) continue;
            b.position = b.place;
            b.registers.accu1 = seed;
            engine.NotifyBreakpoint(static_cast<int>(e));
        }
    }
    // As a connection's end: the SZL list and every debugging job and
    // breakpoint go.
    void CancelAll() {
        for (int kind : {255, 1, 2, 7, 8, 10, 19}) engine.CancelJobs(kind, 0);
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
    std::atomic<uint32_t> debugActivity{0};
    ManualTickSource ticks{0};
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1};
    BlockStore store;
    Mailbox send;
    S7ServerEngine engine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* h = new Harness();
    h->CancelAll();
    std::span<const uint8_t> in(data, size);
    while (in.size() >= 2) {
        const uint16_t length = static_cast<uint16_t>(in[0] << 8 | in[1]);
        in = in.subspan(2);
        if (length == 0xFFFF) {
            h->engine.Tick();
        } else if (length == 0xFFFE) {
            h->CancelAll();
        } else if (length == 0xFFFD) {
            if (in.empty()) break;
            h->engine.SetMessageService(true);
            h->engine.NotifyStateChange(in[0]);
            in = in.subspan(1);
        } else if (length == 0xFFFC) {
            if (in.empty()) break;
            h->engine.RunCycleJobs(in[0]);
            in = in.subspan(1);
        } else if (length == 0xFFFB) {
            if (in.empty()) break;
            h->ScriptedPass(in[0]);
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
    h->CancelAll();
    h->Drain();
    return 0;
}
