#pragma once
// An engine in process over a heap image with its own block store, locks
// and manual time, and the PDUs the service tests send: requests go in
// through HandleRequest, answers come out of the send mailbox.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/byte_order.h"
#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/s7server/engine/engine.h"
#include "runtime/s7server/services/services.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// A 12-byte variable address item.
inline Bytes Item(uint8_t transport, uint16_t count, uint16_t db, uint8_t area, uint32_t address,
                  uint8_t syntax = 0x10) {
    return {0x12, 0x0A, syntax, transport, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count),
            static_cast<uint8_t>(db >> 8), static_cast<uint8_t>(db), area, static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}
// A job PDU (ROSCTR 1).
inline Bytes Job(uint16_t reference, const Bytes& parameter, const Bytes& data = {}) {
    Bytes pdu{0x32, 0x01, 0x00, 0x00};
    for (const Bytes& b : {Be16(reference), Be16(static_cast<uint16_t>(parameter.size())),
                           Be16(static_cast<uint16_t>(data.size()))})
        pdu.insert(pdu.end(), b.begin(), b.end());
    return Concat({pdu, parameter, data});
}
// An ack-data PDU (ROSCTR 3), as a tool answers the engine's jobs.
inline Bytes AckData(uint16_t reference, const Bytes& parameter, const Bytes& data = {}) {
    Bytes pdu = Job(reference, {}, {});
    pdu[1] = 0x03;
    pdu.resize(12, 0);
    store_be16(&pdu[6], static_cast<uint16_t>(parameter.size()));
    store_be16(&pdu[8], static_cast<uint16_t>(data.size()));
    return Concat({pdu, parameter, data});
}
// A user-data request (ROSCTR 7) of `group` and `subfunction` with its
// data part (return code, transport size, length, payload).
inline Bytes UserData(uint16_t reference, uint8_t group, uint8_t subfunction, uint8_t sequence,
                      const Bytes& payload, uint8_t returnCode = 0xFF) {
    const Bytes parameter{0x00, 0x01, 0x12, 0x04, 0x11, static_cast<uint8_t>(0x40 | group), subfunction, sequence};
    const Bytes data = Concat({{returnCode, 0x09}, Be16(static_cast<uint16_t>(payload.size())), payload});
    Bytes pdu = Job(reference, parameter, data);
    pdu[1] = 0x07;
    return pdu;
}
// Read and write jobs over item lists.
inline Bytes ReadJob(uint16_t reference, const std::vector<Bytes>& items, int announced = -1) {
    Bytes p{0x04, static_cast<uint8_t>(announced >= 0 ? announced : static_cast<int>(items.size()))};
    for (const Bytes& i : items) p.insert(p.end(), i.begin(), i.end());
    return Job(reference, p);
}
inline Bytes WriteJob(uint16_t reference, const std::vector<Bytes>& items, const Bytes& data) {
    Bytes p{0x05, static_cast<uint8_t>(items.size())};
    for (const Bytes& i : items) p.insert(p.end(), i.begin(), i.end());
    return Job(reference, p, data);
}
// A data item of a write: return code 0, transport size, length field, value.
inline Bytes DataItem(uint8_t transport, uint16_t lengthField, const Bytes& value) {
    return Concat({{0x00, transport}, Be16(lengthField), value});
}

class ServiceRig {
public:
    // `cycleJobs`: the engine takes cycle jobs, as a server session's does.
    // `token`: the CPU's, held while items run and records change.
    explicit ServiceRig(uint32_t flags = 0, bool cycleJobs = false, ExecutionToken* token = nullptr)
        : ServiceRig(flags, cycleJobs, token, {}) {}
    // `customize` changes the engine's setup before the engine is built.
    ServiceRig(uint32_t flags, const std::function<void(S7EngineSetup&)>& customize)
        : ServiceRig(flags, false, nullptr, customize) {}
    ServiceRig(uint32_t flags, bool cycleJobs, ExecutionToken* token,
               const std::function<void(S7EngineSetup&)>& customize)
        : cycleJobs_(cycleJobs),
          token_(token),
          store_(MemoryImage(buffer_.base(), BuiltinImages()), StoreOptions()), engine_(EngineSetup(customize)) {
        SfcHeaderSet().Register(store_);
        SfbHeaderSet().Register(store_);
        EXPECT_EQ(engine_.Start(kSessionMaxPdu, kSessionHeaderReserve, flags, 1), 0);
        engine_.SetSendMailbox(&send_);
    }
    ~ServiceRig() { engine_.Stop(); }

    S7ServerEngine& engine() { return engine_; }
    BlockStore& store() { return store_; }
    MemoryImage image() const { return buffer_.image(); }
    uint8_t* base() const { return buffer_.base(); }
    ManualTickSource& ticks() { return ticks_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Serves one PDU; the result of HandleRequest.
    int Send(const Bytes& pdu) { return engine_.HandleRequest(pdu); }
    // The next PDU queued for sending; empty when none is waiting.
    Bytes Next(int32_t timeoutMs = 0) {
        MailItem item;
        if (send_.Receive(item, timeoutMs) != kMailOk) return {};
        std::unique_ptr<PduBuffer> buffer = TakePduBuffer(item);
        if (!buffer) return {};
        Bytes out(buffer->Filled().begin(), buffer->Filled().end());
        PduBuffer::ReturnHome(std::move(buffer));
        return out;
    }
    // Serves one PDU and returns its answer (empty: none).
    Bytes Ask(const Bytes& pdu) {
        EXPECT_EQ(Send(pdu), 0);
        return Next();
    }
    int32_t Queued() const { return send_.Count(); }
    // The engine's share of the runtime's debug activity.
    uint32_t DebugActivity() const { return debugActivity_.load(); }
    // The engine's log lines so far, and forgets them.
    std::vector<std::string> TakeLog() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return std::exchange(logged_, {});
    }
    // One pass of the cyclic reads' tick on this thread (the engine's Tick).
    int32_t Tick() { return engine_.Tick(); }
    // Negotiates `size` bytes.
    void Setup(uint16_t size) {
        const Bytes answer = Ask(Job(1, Concat({{0xF0, 0x00, 0x00, 0x01, 0x00, 0x01}, Be16(size)})));
        ASSERT_EQ(answer.size(), 20u);
    }

    // PLC memory by area, big-endian as the image holds it.
    std::span<uint8_t> Area(ImageArea area) const { return image().Area(area); }
    // Installs a DB whose data are `data`.
    void InstallDb(uint16_t number, const Bytes& data) {
        ASSERT_NE(store_.InstallBlock(BLOCK_DB, number, DbBuilder(number).Data(data).Build()), nullptr);
    }
    std::span<uint8_t> DbData(uint16_t number) const {
        const auto b = image().WritableBlock(MemoryImage::Directory(BLOCK_DB, number));
        return b ? b->body : std::span<uint8_t>{};
    }

private:
    BlockStoreOptions StoreOptions() {
        BlockStoreOptions o;
        o.locks = {&directory_, &tick_, &data_};
        o.ticks = &ticks_;
        o.dataDir = dir_.path();
        return o;
    }
    S7EngineSetup EngineSetup(const std::function<void(S7EngineSetup&)>& customize) {
        S7EngineSetup s;
        s.base = buffer_.base();
        s.store = &store_;
        s.dataLock = &data_;
        s.ticks = &ticks_;
        s.dataDir = dir_.path();
        s.takesCycleJobs = cycleJobs_;
        s.token = token_;
        s.debugActivity = &debugActivity_;
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            logged_.push_back(line);
        };
        if (customize) customize(s);
        return s;
    }

    bool cycleJobs_;
    ExecutionToken* token_;
    std::mutex logMutex_;
    std::vector<std::string> logged_;
    TempDir dir_;
    ImageBuffer buffer_;
    ManualTickSource ticks_{0, ManualTickSource::Mode::kAutoAdvance};
    Semaphore directory_{1, 1}, tick_{1, 1}, data_{1, 1};
    BlockStore store_;
    Mailbox send_;
    std::atomic<uint32_t> debugActivity_{0};
    S7ServerEngine engine_;
};

}  // namespace vanrix::testing
