/*
 * Fills in the service call's out-of-line parts. FollowUp hands out at most two PDU buffers, one
 * per empty slot. Once the service has served, the engine queues each non-empty one behind the
 * answer and sends empty ones back to their pool. LogChange names a missing peer, and TakeControl
 * polls the job mailbox without waiting.
 */
#include "runtime/s7server/engine/service_call.h"

namespace vanrix {

PduBuffer* S7ServiceCall::FollowUp() {
    for (std::unique_ptr<PduBuffer>& slot : followUps_) {
        if (slot) continue;
        slot = scope_.buffers.Take(kInfinite);
        return slot.get();
    }
    return nullptr;
}

void S7ServiceCall::QueueFollowUps() {
    for (std::unique_ptr<PduBuffer>& slot : followUps_) {
        if (!slot) continue;
        if (slot->Length() > 0) {
            scope_.buffers.QueueAnswer(std::move(slot));
        } else {
            PduBuffer::ReturnHome(std::move(slot));
        }
    }
}

void S7ServiceCall::ReturnFollowUps() {
    for (std::unique_ptr<PduBuffer>& slot : followUps_) PduBuffer::ReturnHome(std::move(slot));
}

void S7ServiceCall::LogChange(const std::string& what, const std::string& outcome) const {
    const std::string& peer = scope_.connection.peer;
    const std::string line = "S7 server: " + what + " from " + (peer.empty() ? "an unknown peer" : peer) + ": " + outcome;
    if (scope_.log) {
        scope_.log(line);
    } else {
        LogLine(line);
    }
}

int32_t S7TickCall::TakeControl() const {
    MailItem item;
    // Items that are not control values are taken off and dropped while searching.
    while (scope_.jobs.Receive(item, 0) == kMailOk) {
        if (item.IsControl()) return item.value;
    }
    return 0;
}

}  // namespace vanrix
