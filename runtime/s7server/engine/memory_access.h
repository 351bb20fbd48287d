#pragma once
// How an engine's item lists reach PLC memory consistently with the OB1
// cycle: the waits before (the cycle gate, the handling block's pulse) and
// the locks held while the items run (DataLock, the execution token).
#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "runtime/cpu/execution_token.h"
#include "runtime/image/image_holder.h"
#include "runtime/image/memory_image.h"
#include "runtime/s7server/engine/access_gate.h"

namespace vanrix {

class S7ServerEngine;

// Start flags.
inline constexpr uint32_t kWaitCycleGate = 0x10;       // memory access at OB1's control point
inline constexpr uint32_t kWaitHandlingBlock = 0x20;   // memory access at the handling block's pulse

// One engine's way to PLC memory; the engine fills it from its setup and
// its start flags. Null members are waits or locks the runtime lacks.
struct S7MemoryRoute {
    const ImageHolder* holder = nullptr;       // the image
    uint32_t flags = 0;                        // kWaitCycleGate, kWaitHandlingBlock
    AccessGate* gate = nullptr;
    Event* handlingBlockEvent = nullptr;
    Semaphore* dataLock = nullptr;             // null: the process's DataLock
    ExecutionToken* token = nullptr;
    const std::atomic<bool>* stopping = nullptr;  // the engine's stop ends every wait

    // The DataLock an access holds.
    Semaphore& DataLock() const;
    // Waits for the handling block's pulse where the flags ask for it;
    // false when the engine stops meanwhile.
    bool WaitForPulse() const;
};

// One item list's access to PLC memory: waits for the gate (start flag
// 0x10) or the handling block's pulse (0x20), then holds DataLock and the
// execution token until destroyed. At the gate it passes, takes DataLock
// and then claims its place; a claim refused because OB1 closed the gate
// meanwhile lets DataLock go and waits for the next opening. When
// Granted() is false (the engine stops, the token is closed) no item may
// be touched.
class S7MemoryAccess {
public:
    explicit S7MemoryAccess(const S7MemoryRoute& route);
    // The same from the engine's owner (its route).
    explicit S7MemoryAccess(const S7ServerEngine& engine);
    ~S7MemoryAccess();
    S7MemoryAccess(const S7MemoryAccess&) = delete;
    S7MemoryAccess& operator=(const S7MemoryAccess&) = delete;

    bool Granted() const { return granted_; }
    MemoryImage Image() const { return route_.holder->Image(); }

private:
    const S7MemoryRoute& route_;
    bool inGate_ = false;
    bool dataLocked_ = false;
    bool tokenHeld_ = false;
    bool granted_ = false;
};

// A read job's access to PLC memory. At the gate it does not hold OB1: Run
// passes, takes DataLock and the execution token, copies and keeps the copy
// only when OB1 did not close the gate meanwhile; a discarded copy is made
// again at the next opening. DataLock keeps readers apart from S7 writes
// and from block moves (compression takes it too). Without the gate flag a
// copy is made once, under the same locks as S7MemoryAccess.
class S7MemoryRead {
public:
    explicit S7MemoryRead(const S7MemoryRoute& route) : route_(route) {}
    S7MemoryRead(const S7MemoryRead&) = delete;
    S7MemoryRead& operator=(const S7MemoryRead&) = delete;

    // Calls `copy(image)` until one call's bytes are consistent with a cycle
    // boundary; `copy` writes only the job's own buffer and may be called
    // again. False when no item may be touched (the engine stops, the token
    // is closed).
    template <typename Copy>
    bool Run(Copy&& copy) {
        for (;;) {
            if (!Begin()) return false;
            copy(route_.holder->Image());
            if (End()) return true;
        }
    }

private:
    // Waits and locks as the route asks; false: nothing held, give up.
    bool Begin();
    // Lets the locks go; false: the copy is discarded.
    bool End();
    // Out of the gate (a copy `discarded` or not), then the token and
    // DataLock let go.
    void Leave(bool discarded);

    const S7MemoryRoute& route_;
    bool waited_ = false;     // the handling block's pulse came
    bool again_ = false;      // a copy was discarded
    bool inGate_ = false;
    bool tokenHeld_ = false;
    uint64_t sequence_ = 0;
};

}  // namespace vanrix
