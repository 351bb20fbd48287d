// Block status from set-up to push: an engine that takes cycle jobs gets a
// negotiated PDU size (240 or 480) and block-status set-ups (either form)
// whose bytes come from the input; each job it accepts is activated, the
// kernel's RecordBlockStatus follows a drawn trace of (block, address,
// registers) on a real context, and the cycle jobs push. Every push must
// fit the negotiated size.
//
// Input, read from the front, big-endian: a byte choosing the PDU size
// (bit 0: 480), then set-up records: a byte (bit 0: the extended form,
// bit 1: one more set-up follows), a 16-bit length and that many set-up
// bytes (request bytes 22 on); then trace steps of 12 bytes (type choice,
// number, address word, ACCU1, ACCU2's high half, status bits) with the
// cycle jobs run every eight steps and at the end.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "runtime/cpu/debug_records.h"
#include "runtime/instructions/installers.h"
#include "runtime/s7server/engine/engine.h"
#include "testing/cpu_harness.h"

namespace {

using namespace vanrix;
using Bytes = std::vector<uint8_t>;

Bytes Job(uint8_t rosctr, const Bytes& parameter, const Bytes& data) {
    Bytes pdu{0x32,
              rosctr,
              0x00,
              0x00,
              0x00,
              0x07,
              static_cast<uint8_t>(parameter.size() >> 8),
              static_cast<uint8_t>(parameter.size()),
              static_cast<uint8_t>(data.size() >> 8),
              static_cast<uint8_t>(data.size())};
    pdu.insert(pdu.end(), parameter.begin(), parameter.end());
    pdu.insert(pdu.end(), data.begin(), data.end());
    return pdu;
}
Bytes UserData(uint8_t subfunction, const Bytes& payload) {
    Bytes data{0xFF, 0x09, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    data.insert(data.end(), payload.begin(), payload.end());
    return Job(0x07, {0x00, 0x01, 0x12, 0x04, 0x11, 0x41, subfunction, 0x00}, data);
}

// The input, front to back; zeros once it is used up.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> in) : in_(in) {}
    size_t Left() const { return in_.size(); }
    uint8_t Byte() {
        if (in_.empty()) return 0;
        const uint8_t b = in_[0];
        in_ = in_.subspan(1);
        return b;
    }
    uint16_t Word() {
        const uint8_t high = Byte();
        return static_cast<uint16_t>(high << 8 | Byte());
    }
    uint32_t Double() {
        const uint32_t high = Word();
        return high << 16 | Word();
    }
    Bytes Take(size_t n) {
        n = std::min(n, in_.size());
        Bytes out(in_.begin(), in_.begin() + static_cast<long>(n));
        in_ = in_.subspan(n);
        return out;
    }

private:
    std::span<const uint8_t> in_;
};

struct Harness {
    Harness() : h(ProductionDispatchTable()), engine(Setup()) {
        if (engine.Start(kSessionMaxPdu, kSessionHeaderReserve, 0, 1) != 0) std::abort();
        engine.SetSendMailbox(&send);
    }
    S7EngineSetup Setup() {
        S7EngineSetup s;
        s.base = h.image.Base();
        s.store = &h.store;
        s.dataLock = &h.dataLock;
        s.ticks = &h.ticks;
        s.dataDir = "/nonexistent/vanrix-fuzz";
        s.log = [](const std::string&) {};
        s.takesCycleJobs = true;
        s.debugActivity = &h.runtime.DebugActivity();
        return s;
    }
    // Takes everything queued off; a PDU past the negotiated size stops
    // the run.
    void Drain(size_t pdu) {
        MailItem item;
        while (send.Receive(item, 0) == kMailOk) {
            std::unique_ptr<PduBuffer> b = TakePduBuffer(item);
            if (b && (b->Length() > b->Capacity() || b->Length() > pdu)) std::abort();
            PduBuffer::ReturnHome(std::move(b));
        }
    }
    void Ask(const Bytes& pdu, size_t size) {
        // A copy of exactly the PDU's bytes, so ASan sees any read past it.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[pdu.size()]);
        std::copy(pdu.begin(), pdu.end(), copy.get());
        engine.HandleRequest(std::span<const uint8_t>(copy.get(), pdu.size()));
        Drain(size);
    }

    testing::CpuHarness h;
    Mailbox send;
    S7ServerEngine engine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* f = new Harness();
    Reader in(std::span<const uint8_t>(data, size));
    const size_t pdu = (in.Byte() & 1) != 0 ? 480 : 240;
    f->Ask(Job(0x01, {0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, static_cast<uint8_t>(pdu >> 8), static_cast<uint8_t>(pdu)}, {}),
           480);

    for (bool more = true; more && in.Left() > 0;) {
        const uint8_t choice = in.Byte();
        more = (choice & 2) != 0;
        const Bytes setup = in.Take(in.Word());
        f->Ask(UserData((choice & 1) != 0 ? 0x13 : 0x01, setup), pdu);
    }
    // Every accepted job is activated.
    DebugRecords& records = f->engine.Debug();
    for (const BlockStatusRecord& job : records.status) {
        if (job.slot == 0) continue;
        const uint8_t kind = job.messageCode == kCodeBlockStatusExtended ? 0x13 : 0x01;
        Bytes pairs(28, 0);
        pairs[7] = 2;
        pairs.push_back(kind);
        pairs.push_back(static_cast<uint8_t>(job.slot));
        f->Ask(UserData(0x0E, pairs), pdu);
    }

    static constexpr uint16_t kTypes[] = {0x08, 0x0C, 0x0E};
    CpuContext& cpu = f->h.cpu;
    for (int step = 1; in.Left() > 0; ++step) {
        const uint16_t type = kTypes[in.Byte() % 3];
        const uint16_t number = in.Byte();
        const uint32_t word = in.Word();
        cpu.accu1 = in.Double();
        cpu.accu2 = static_cast<uint32_t>(in.Word()) << 16;
        const uint16_t bits = in.Word();
        for (size_t i = 0; i < cpu.status.size(); ++i) cpu.status[i] = static_cast<uint8_t>(bits >> i & 1);
        // As the kernel records one instruction on OB1's thread.
        for (BlockStatusRecord& job : records.status)
            if (job.slot != 0 && job.active.load() != 0) cpu.RecordBlockStatus(job, type, number, word);
        if (step % 8 == 0) {
            f->engine.RunCycleJobs(2);
            f->Drain(pdu);
        }
    }
    f->engine.RunCycleJobs(3);
    f->Drain(pdu);
    for (int kind : {1, 19}) f->engine.CancelJobs(kind, 0);
    f->Drain(pdu);
    return 0;
}
