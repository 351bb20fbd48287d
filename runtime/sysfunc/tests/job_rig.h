#pragma once
// The fixture of the handling-block and communication-block tests: a
// registry, a state table and fake connections that record what is posted
// to them, with OB 1 calling the runtime's own SFCs and SFBs.
#include <memory>
#include <vector>

#include "runtime/endpoints/connection_jobs.h"
#include "runtime/tasks/cycle_host.h"
#include "runtime/sysfunc/tests/sysfunc_call_rig.h"

namespace vanrix::testing {

// A connection that keeps its jobs instead of serving them.
class FakeConnection final : public Endpoint, public JobChannels {
public:
    FakeConnection(int32_t code, int pool) : free(pool), code_(code) {}
    int32_t TypeCode() const override { return code_; }
    void Stop() override {}
    JobChannels* Jobs() override { return this; }
    std::unique_ptr<Message> TakeJobMessage() override {
        if (free == 0) return nullptr;
        --free;
        return std::make_unique<Message>();
    }
    void ReturnJobMessage(std::unique_ptr<Message>) override { ++free; }
    void PostJob(std::unique_ptr<Message>, const JobPost& post) override { posts.push_back(post); }
    void PostAbort(int32_t id) override { aborts.push_back(id); }

    int free;
    std::vector<JobPost> posts;
    std::vector<int32_t> aborts;

private:
    int32_t code_;
};

// An ANY record: syntax 16#10, type, count, DB, area pointer.
inline Bytes Any(uint8_t type, uint16_t count, uint16_t db, uint32_t pointer) {
    return {0x10,
            type,
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count),
            static_cast<uint8_t>(db >> 8),
            static_cast<uint8_t>(db),
            static_cast<uint8_t>(pointer >> 24),
            static_cast<uint8_t>(pointer >> 16),
            static_cast<uint8_t>(pointer >> 8),
            static_cast<uint8_t>(pointer)};
}

// A cycle host that only hands out the connections.
class JobHost final : public CycleHost {
public:
    explicit JobHost(const ConnectionJobs& jobs) : jobs_(jobs) {}
    const ConnectionJobs* Jobs() override { return &jobs_; }

private:
    const ConnectionJobs& jobs_;
};

class JobRig {
public:
    JobRig() {
        jobs.onboardFaults = &rig.r.h.ioFaults;
        rig.r.h.owner.cycleHost = &host;
    }

    // Ids n and n + 1 of one fake connection of kind `code`.
    std::shared_ptr<FakeConnection> Register(int32_t id, int32_t code, int pool = 2) {
        auto connection = std::make_shared<FakeConnection>(code, pool);
        auto record = std::make_shared<VcRecord>();
        record->SetTypeCode(code);
        record->SetEndpoint(connection);
        registry.SetEntry(id, VcEntry{code, 0, record});
        registry.SetEntry(id + 1, VcEntry{code, 0, record});
        return connection;
    }

    // OB 1: SET or CLR, CALL SFC n with `params`, A BR, = M 100.0. BR.
    bool CallSfc(uint16_t n, const std::vector<uint32_t>& params, bool rlo = true) {
        Mc7Encoder::ParamList list;
        for (uint32_t p : params) list.Pointer(p);
        Mc7Encoder code;
        if (rlo) code.SET();
        else code.CLR();
        code.CALL_SFC(n, list).A(Mc7Encoder::Condition::BR).ASSIGN(mc7::M(100, 0)).BE();
        rig.r.Code(BLOCK_OB, 1, code, kCallerLocal);
        rig.r.h.RunOb(1);
        return (rig.M(100, 1)[0] & 1) != 0;
    }
    // OB 1: OPN DI `di`, CLR, UC SFB n, A BR, = M 100.0. BR.
    bool CallSfb(uint16_t n, uint16_t di) {
        Mc7Encoder code;
        if (di != 0) code.OPN_DI(di).LAR2_P(Mc7Encoder::AreaPointer(0x84, 0, 0));
        code.CLR().UC_SFB(n).A(Mc7Encoder::Condition::BR).ASSIGN(mc7::M(100, 0)).BE();
        rig.r.Code(BLOCK_OB, 1, code, kCallerLocal);
        rig.r.h.RunOb(1);
        return (rig.M(100, 1)[0] & 1) != 0;
    }

    VcRegistry registry;
    ConnectionStateTable states;
    Semaphore statusLock{1, 1};
    Event sendPulse{true, false};
    Event receivePulse{true, false};
    ConnectionJobs jobs{&registry, &states, &statusLock, &sendPulse, &receivePulse};
    JobHost host{jobs};
    SfcCallRig rig;
};

}  // namespace vanrix::testing
