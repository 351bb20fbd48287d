// The handling blocks (SFC 244 to 249) and the communication blocks (SFB 8,
// 9, 12 to 16) against a registry of fake connections of every kind they
// know, on an exact-size heap image, so any access outside it is caught.
//
// The input, in order: the state byte and the job flags byte of ids 1 to
// 14 (28 bytes), bit memory 0 to 255 (the parameters: interface and job
// numbers, letters, ANY records, status words), the first 96 bytes of the
// instance DBs 1 and 2, then calls of two or more bytes: the block (low
// nibble, and bit 7 the RLO of an SFC's call) and one byte per parameter:
// bit 7 clear, the even M byte it points at; set, an even byte of OB 1's
// local data 20 to 58, which holds a copy of M 20 to 59 (ANY parameters
// are read from the caller's local data). An SFB takes one byte: its
// instance DB, 1 or 2.
//
// After the cycle, every fake's pool holds what it held less what was
// posted (no message lost or taken twice), and every job went to one of
// the connection's own two ids with a command the connections know.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "runtime/endpoints/connection_jobs.h"
#include "runtime/image/memory_layout.h"
#include "runtime/instructions/installers.h"
#include "runtime/sysfunc/registrar.h"
#include "runtime/tasks/cycle_host.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/mc7_encoder.h"

namespace {

using namespace vanrix;
using testing::BlockBuilder;
using testing::Mc7Encoder;

constexpr int kPool = 2;
constexpr uint16_t kInstanceBytes = 96;

// A connection that keeps its jobs instead of serving them.
class FakeConnection final : public Endpoint, public JobChannels {
public:
    FakeConnection(int32_t code, int32_t id) : code_(code), id_(id) {}
    int32_t TypeCode() const override { return code_; }
    void Stop() override {}
    JobChannels* Jobs() override { return this; }
    std::unique_ptr<Message> TakeJobMessage() override {
        if (free_ == 0) return nullptr;
        --free_;
        return std::make_unique<Message>();
    }
    void ReturnJobMessage(std::unique_ptr<Message> message) override {
        if (!message) std::abort();
        ++free_;
    }
    void PostJob(std::unique_ptr<Message> message, const JobPost& post) override {
        if (!message) std::abort();
        if (post.id != id_ && post.id != id_ + 1) std::abort();
        if (post.command != 0x81 && post.command != 0x82 && post.command != 0x83) std::abort();
        if (post.dataLength > post.data.size()) std::abort();
        ++posted_;
    }
    void PostAbort(int32_t id) override {
        if (id != id_ && id != id_ + 1) std::abort();
    }
    void Reset() {
        free_ = kPool;
        posted_ = 0;
    }
    void Check() const {
        if (free_ < 0 || free_ + posted_ != kPool) std::abort();
    }

private:
    const int32_t code_;
    const int32_t id_;
    int free_ = kPool;
    int posted_ = 0;
};

class JobHost final : public CycleHost {
public:
    explicit JobHost(const ConnectionJobs& jobs) : jobs_(jobs) {}
    const ConnectionJobs* Jobs() override { return &jobs_; }

private:
    const ConnectionJobs& jobs_;
};

struct Block {
    bool sfb;
    uint16_t number;
    int params;  // SFCs: parameters in their list
};
constexpr Block kBlocks[] = {
    {false, 244, 6}, {false, 246, 7}, {false, 247, 4}, {false, 248, 3}, {false, 249, 3}, {true, 8, 0},
    {true, 9, 0},    {true, 12, 0},   {true, 13, 0},   {true, 14, 0},   {true, 15, 0},   {true, 16, 0},
};

// Ids 1, 3, ..., 13: every kind the blocks tell apart, and a PUT/GET line.
constexpr int32_t kKinds[] = {CONN_TYPE_SOCKET_SEND_RECEIVE, CONN_TYPE_SOCKET_FETCH_WRITE, CONN_TYPE_RFC_SEND_RECEIVE,
                              CONN_TYPE_RFC_FETCH_WRITE,     CONN_TYPE_UDP_SEND_RECEIVE,   CONN_TYPE_SOCKET_PUT_GET,
                              CONN_TYPE_SER_RK512};

struct Rig {
    Rig() {
        h.functions = ProductionSystemFunctions();
        h.owner.cycleHost = &host;
        for (size_t k = 0; k < std::size(kKinds); ++k) {
            const auto id = static_cast<int32_t>(2 * k + 1);
            auto fake = std::make_shared<FakeConnection>(kKinds[k], id);
            auto record = std::make_shared<VcRecord>();
            record->SetTypeCode(kKinds[k]);
            record->SetEndpoint(fake);
            registry.SetEntry(id, VcEntry{kKinds[k], 0, record});
            registry.SetEntry(id + 1, VcEntry{kKinds[k], 0, record});
            fakes.push_back(std::move(fake));
        }
    }

    testing::CpuHarness h{ProductionDispatchTable()};
    VcRegistry registry;
    ConnectionStateTable states;
    Semaphore statusLock{1, 1};
    Event sendPulse{true, false};
    Event receivePulse{true, false};
    ConnectionJobs jobs{&registry, &states, &statusLock, &sendPulse, &receivePulse, nullptr};
    JobHost host{jobs};
    std::vector<std::shared_ptr<FakeConnection>> fakes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once: the production tables cost more to install than a run.
    static Rig* rig = new Rig;
    constexpr size_t kHead = 28 + 256 + 2 * kInstanceBytes;
    if (size < kHead) return 0;
    std::span<const uint8_t> in(data, size);
    for (int32_t id = 1; id <= 14; ++id) {
        rig->states.SetState(id, in[static_cast<size_t>(id - 1)]);
        rig->states.SetJobFlags(id, in[static_cast<size_t>(13 + id)]);
    }
    std::span<uint8_t> m = rig->h.image.Area(ImageArea::BitMemory, 0, 256);
    std::copy_n(in.begin() + 28, 256, m.begin());
    for (uint16_t db : {1, 2}) {
        const auto from = in.begin() + 284 + (db - 1) * kInstanceBytes;
        const std::vector<uint8_t> instance(from, from + kInstanceBytes);
        rig->h.Install(BLOCK_DB, db, testing::DbBuilder(db).Data(instance).Build());
    }
    for (const auto& fake : rig->fakes) fake->Reset();

    Mc7Encoder code;
    for (uint16_t l = 20; l < 60; l += 4) code.L(testing::mc7::MD(l)).T(testing::mc7::LD(l));
    size_t at = kHead;
    for (int calls = 0; calls < 8 && at < size; ++calls) {
        const uint8_t op = in[at++];
        const Block& b = kBlocks[(op & 0x0F) % std::size(kBlocks)];
        if (b.sfb) {
            const uint16_t di = at < size ? static_cast<uint16_t>(1 + in[at++] % 2) : 1;
            code.OPN_DI(di).LAR2_P(Mc7Encoder::AreaPointer(0x84, 0, 0)).CLR().UC_SFB(b.number);
            continue;
        }
        Mc7Encoder::ParamList list;
        for (int p = 0; p < b.params; ++p) {
            const uint8_t byte = at < size ? in[at++] : 0;
            if (byte & 0x80) {
                list.Pointer(Mc7Encoder::AreaPointer(0x87, static_cast<uint16_t>(20 + (byte & 0x7F) % 20 * 2), 0));
            } else {
                list.Pointer(Mc7Encoder::AreaPointer(0x83, static_cast<uint16_t>(byte * 2), 0));
            }
        }
        if (op & 0x80) code.SET();
        else code.CLR();
        code.CALL_SFC(b.number, list);
    }
    // An OB 1 larger than the one before takes new heap space, and the old
    // one's stays used until the memory is compressed, as after a download.
    const std::vector<uint8_t> ob1 = BlockBuilder(BLOCK_OB, 1).Body(code.BE().Code()).LocalDataSize(60).Build();
    if (rig->h.store.InstallBlock(BLOCK_OB, 1, ob1) == nullptr) {
        if (rig->h.store.CompressMemory(false) != 0) std::abort();
        rig->h.Install(BLOCK_OB, 1, ob1);
    }
    rig->h.RunOb(1);
    for (const auto& fake : rig->fakes) fake->Check();
    return 0;
}
