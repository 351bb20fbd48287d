#pragma once
// What the OB cycle reaches of the S7 server: the table of the five server
// sessions (the cycle jobs and pushes go to the busy ones) and the access
// gate, which the cycle's control point opens.
#include <array>
#include <atomic>
#include <mutex>

#include "runtime/s7server/engine/access_gate.h"
#include "runtime/tasks/control_point.h"

namespace vanrix {

class S7Session;

inline constexpr int kS7SessionSlots = 5;

class S7ServerHub final : public OnlineSessions {
public:
    explicit S7ServerHub(GateLimits limits = {}) : gate_(limits) {}

    AccessGate& AccessGateRef() { return gate_; }

    // A session enters its slot when it starts and leaves it when it stops.
    void Attach(int slot, S7Session* session);
    void Detach(int slot, S7Session* session);

    void RunCycleJobs(int trigger) override;
    void NotifyStateChange(int32_t state) override;
    bool ActiveBreakpoint() override;
    // The kernel's look at a session, once per instruction in the status
    // and breakpoint modes: without the table's lock.
    DebugRecords* OnlineRecords(int slot) override;
    void BreakpointReached(int slot, int entry) override;
    void Gate(TickSource& ticks, uint32_t pauseMs) override { gate_.Open(ticks, pauseMs); }

private:
    template <class F>
    void ForEachBusy(F&& f);

    AccessGate gate_;
    std::mutex mutex_;
    // Changed under mutex_; the kernel reads them without it.
    std::array<std::atomic<S7Session*>, kS7SessionSlots> sessions_{};
};

}  // namespace vanrix
