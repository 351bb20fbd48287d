#pragma once
// Thread with a start gate.
//
// The POSIX thread is created at construction and waits at a gate; Resume()
// opens it and the thread calls the owner's Run(). An owner stops its thread
// by giving its own stop indication (a flag, a mailbox message), waking the
// thread from whatever it waits on, and calling Join(). A thread whose gate
// never opened is released by Join() without running its body.
//
// The owner must join its thread before its own members are destroyed: the
// base destructor can only release a thread that never started.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>

namespace vanrix {

class Thread {
public:
    // Exit code of a thread whose body has not returned yet.
    static constexpr uint32_t kStillActive = 259;
    // Stack sizes are minimums and never below this.
    static constexpr size_t kMinStack = 256 * 1024;

    Thread(std::string name, size_t stackSize, int priority);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread body; its result becomes the exit code.
    virtual int32_t Run() { return 1; }

    // False when the operating system refused to create the thread.
    bool Created() const { return created_; }
    // Counts a suspension; only possible before the gate opened (1 after).
    int Suspend();
    // Takes back suspensions until none is left, then opens the gate. 0.
    int Resume();
    // Keeps the logical priority; under real-time scheduling also applies it.
    int SetPriority(int priority);
    int GetPriority() const { return priority_.load(std::memory_order_relaxed); }
    uint32_t ExitCode() const { return exitCode_.load(std::memory_order_acquire); }
    // Applied only under real-time scheduling; returns the previous mask, 0
    // on failure.
    uint64_t SetAffinity(uint64_t mask);
    // Waits until the body returned (or releases a thread never started).
    // Calling it from the thread itself returns at once.
    void Join();
    bool Started() const;
    const std::string& Name() const { return name_; }

    static void Sleep(uint32_t ms);

    // Real-time scheduling for all runtime threads (off by default). Logical
    // priorities map in order onto SCHED_FIFO; a refusal is logged once.
    static void EnableRealtime(bool on);
    static bool RealtimeEnabled();
    // Where the thread layer reports (refused scheduling, escaped exceptions).
    static void SetLogger(std::function<void(const std::string&)> logger);
    static void Log(const std::string& line);

private:
    static void* Entry(void* self);
    void ApplySchedulingLocked();

    std::string name_;
    pthread_t handle_{};
    bool created_ = false;
    std::atomic<int> priority_;
    std::atomic<uint32_t> exitCode_{kStillActive};

    mutable std::mutex gateMutex_;
    std::condition_variable gateCv_;
    int suspendCount_ = 1;  // created suspended
    bool gateOpen_ = false;
    bool abandoned_ = false;
    bool joined_ = false;
    std::mutex joinMutex_;
};

}  // namespace vanrix
