#pragma once
// SEND/RECEIVE over TCP (13), UDP (31) and RFC 1006 (15): channel 10 sends
// the bytes of a PLC area, channel 11 receives into one. No header on the
// wire: a byte stream over TCP, one datagram per SEND over UDP, one
// message in DTs per SEND over RFC 1006.
#include <deque>
#include <memory>

#include "runtime/connections/connection_task.h"

namespace vanrix {

inline constexpr uint8_t kCommandSend = 0x81;
inline constexpr uint8_t kCommandReceive = 0x82;

class SendReceiveConnection final : public ConnectionTask {
public:
    using ConnectionTask::ConnectionTask;

protected:
    int32_t ServeChannel(int channel, Link& link) override;

private:
    int32_t ServeSend(Link& link);
    int32_t ServeReceive(Link& link);
    // The next item of `channel`'s mailbox: 0 with a job in `job`, or a
    // control value below -999 (MSG_ABORT has aborted the link by then).
    int32_t NextJob(int channel, Link& link, std::unique_ptr<JobMessage>& job);
    // Posts `request` to channel 12 and waits for it to come back; 0, or
    // the control value that ended the wait (the request is channel 12's
    // then, which sends it home). A message begun and not completed in time
    // ends the link (kWsaEtimedout).
    int32_t Receive(Link& link, std::unique_ptr<JobMessage>& request);
    // A message with room for `bytes`: the job itself or a grown copy;
    // null when the memory is not there.
    static std::unique_ptr<JobMessage> WithRoom(std::unique_ptr<JobMessage> job, int32_t bytes);
    void Finish(int channel, std::unique_ptr<JobMessage> job, uint8_t state);

    // Jobs that arrived on channel 11 while a RECEIVE waited for its data.
    std::deque<std::unique_ptr<JobMessage>> waiting_;
};

}  // namespace vanrix
