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
};

// One item list's access to PLC memory: waits for the gate (start flag
// 0x10) or the handling block's pulse (0x20), then holds DataLock and the
// execution token until destroyed. At the gate it passes, takes DataLock
// and then claims its place; a claim refused because OB1 closed the gate
// meanwhile lets DataLock go and waits for the next opening. When Granted() is false (the engine
// stops, the token is closed) no item may be touched.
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
    Semaphore& DataLock() const;

    const S7MemoryRoute& route_;
    bool inGate_ = false;
    bool dataLocked_ = false;
    bool tokenHeld_ = false;
    bool granted_ = false;
};

}  // namespace vanrix
