#pragma once
// How the handling blocks (SFC 244 to 249) and the communication blocks
// (SFB 8 to 16) reach the configured connections: the registry, the state
// table, the job-status lock and the two pulses of the handling blocks, and
// per endpoint its job channels. The system functions sit below the
// connections, so they see a job only as a JobPost and an opaque pool
// message; the connection builds its own message from them.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/sync.h"
#include "runtime/base/mailbox.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/image/io_fault.h"

namespace vanrix {

// One job as a system function hands it over.
struct JobPost {
    uint8_t command = 0;  // 0x81 send or write, 0x82 receive, 0x83 fetch
    int32_t id = 0;       // the registry id; its parity picks channel 10 or 11
    // byte 0 tag, 1 area code, 2-3 DB (host order), 4-5 start, 6-7 length
    // (big-endian).
    std::array<uint8_t, 8> addressBlock{};
    // byte 0 kind (1 bit memory, 2 DB, else none), 1-2 DB, 3-4 byte address (host
    // order).
    std::array<uint8_t, 5> statusWord{0xFF, 0, 0, 0, 0};
    // The job's own data (the two address blocks of a fetch or write).
    std::array<uint8_t, 16> data{};
    uint8_t dataLength = 0;
};

// The job side of an endpoint that serves jobs. The system functions take a
// message first and give it back when they refuse the job after all, so a
// refusal never costs the connection a pool message.
class JobChannels {
public:
    // A free message of the pool without waiting; null when none is free.
    virtual std::unique_ptr<Message> TakeJobMessage() = 0;
    virtual void ReturnJobMessage(std::unique_ptr<Message> message) = 0;
    // Fills `message` from `post` and sends it to the id's own channel (a TCP
    // or serial line: its first id to channel 10, its second to channel 11).
    virtual void PostJob(std::unique_ptr<Message> message, const JobPost& post) = 0;
    // MSG_ABORT, urgent, to the id's own channel.
    virtual void PostAbort(int32_t id) = 0;

protected:
    ~JobChannels() = default;
};

// What a CPU context's job interface works with. Null locks and events are
// the process's own (StatusLock, BlockReadEvent, BlockWriteEvent).
struct ConnectionJobs {
    VcRegistry* registry = nullptr;  // null: no connection is registered
    ConnectionStateTable* states = nullptr;
    Semaphore* statusLock = nullptr;
    Event* sendPulse = nullptr;     // SR S, RW W
    Event* receivePulse = nullptr;  // SR R, RW F
    // The fault bytes the CPU's error path takes from (CpuSetup::ioFaults):
    // the mailbox path clears the onboard one. Null: no I/O.
    IoFaultSource* onboardFaults = nullptr;
};

}  // namespace vanrix
