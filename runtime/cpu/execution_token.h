#pragma once
// The execution token: at most one OB executes at a time, and among the OBs
// that are ready the one of the highest logical priority runs.
//
// An OB task takes the token after its task lock when a top-level OB
// execution starts and returns it when the execution ends, before the lock
// is released; error OBs nest under the token of the OB they interrupt. A
// task that wants the token while a lower-priority OB holds it sets the
// holder's hand-over bit; the holder's dispatch loop calls the hand-over
// hook at the next instruction boundary, which passes the token on and
// waits to get it back.
//
// Threads that are not OBs (the S7 server, job transfers) may take DataLock
// and then the token, never the reverse. They never set the hand-over bit:
// they get the token when no OB holds it, in the order they asked for it.
// When the token becomes free, an OB's release serves the first of them,
// their release serves the highest waiting OB, so neither side starves.
//
// Closing the token (the run flag of the runtime cleared) wakes every
// waiter without the token; every later request fails.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vanrix {

class CpuContext;

class ExecutionToken {
public:
    ExecutionToken() = default;
    ExecutionToken(const ExecutionToken&) = delete;
    ExecutionToken& operator=(const ExecutionToken&) = delete;

    // --- OB tasks -------------------------------------------------------------
    // Takes the token for a top-level OB execution of the task whose
    // logical priority is `priority`; `cpu` is where hand-over requests
    // reach it. Clears the context's hand-over bit when granted. False once
    // the token is closed: the OB must not run.
    bool AcquireForOb(CpuContext& cpu, int priority);
    // Returns the token at the end of that execution.
    void ReleaseFromOb(CpuContext& cpu);
    // The hand-over hook: when a waiting OB has a higher priority than the
    // holder `cpu`, the token goes to it and the call waits until it comes
    // back. True with the token; false when the token was closed meanwhile
    // (the caller then holds nothing and must end its OB).
    bool HandOver(CpuContext& cpu);

    // --- Threads that are not OBs -------------------------------------------------
    // False once closed.
    bool Acquire();
    void Release();

    // Wakes every waiter, which returns false; later requests fail. The
    // holder keeps the token until it returns it.
    void Close();
    bool Closed() const;
    // Threads waiting now (tests and benchmarks wait for a known crowd).
    int Waiting() const;
    // True while an OB holds the token.
    bool HeldByOb() const;

private:
    struct Waiter {
        CpuContext* cpu;  // null: not an OB
        int priority;
        uint64_t ticket;
        bool granted = false;
    };
    enum class Holder : uint8_t { kNone, kOb, kOther };

    // Grants the token to `w`, which leaves the queue.
    void GrantLocked(Waiter* w);
    // The token became free: `afterOb` serves the first non-OB waiter first.
    void GrantNextLocked(bool afterOb);
    Waiter* HighestObLocked() const;
    Waiter* FirstOtherLocked() const;
    bool WaitLocked(std::unique_lock<std::mutex>& lock, Waiter& w);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool closed_ = false;
    Holder holder_ = Holder::kNone;
    CpuContext* holderCpu_ = nullptr;
    int holderPriority_ = 0;
    std::vector<Waiter*> waiters_;
    uint64_t nextTicket_ = 0;
};

// A hold of the token by a thread that is not an OB (taken after DataLock).
class TokenHold {
public:
    explicit TokenHold(ExecutionToken& token) : token_(token), held_(token.Acquire()) {}
    ~TokenHold() {
        if (held_) token_.Release();
    }
    TokenHold(const TokenHold&) = delete;
    TokenHold& operator=(const TokenHold&) = delete;
    // False when the token was closed: do nothing that needs it.
    bool Held() const { return held_; }

private:
    ExecutionToken& token_;
    bool held_;
};

// A hold of the token by an OB task outside its executions (OB1's refreshes
// and clears, a cyclic OB's overrun stop), as an OB of `priority`: an OB
// that becomes due meanwhile starts when the hold ends. Taken after the
// task lock, and only by a task that holds no token now: a second take on
// the same thread would wait for itself.
class ObTokenHold {
public:
    ObTokenHold(ExecutionToken& token, CpuContext& cpu, int priority)
        : token_(token), cpu_(cpu), held_(token.AcquireForOb(cpu, priority)) {}
    ~ObTokenHold() {
        if (held_) token_.ReleaseFromOb(cpu_);
    }
    ObTokenHold(const ObTokenHold&) = delete;
    ObTokenHold& operator=(const ObTokenHold&) = delete;
    // False when the token was closed (the runtime ends).
    bool Held() const { return held_; }

private:
    ExecutionToken& token_;
    CpuContext& cpu_;
    bool held_;
};

}  // namespace vanrix
