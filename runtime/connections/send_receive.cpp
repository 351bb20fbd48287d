#include "runtime/connections/send_receive.h"

#include "platform/byte_order.h"

namespace vanrix {
namespace {

constexpr uint8_t kSendDone = 4;
constexpr uint8_t kReceiveDone = 5;
constexpr uint8_t kSendRefused = 200;
constexpr uint8_t kReceiveRefused = 201;
// The consistency waits a line's flags word asks of every transfer.
constexpr uint32_t kTransferWaits = kJobWaitBlockEvent | kJobWaitPointEvent;

// The PLC area of a job's address block into its record.
void AddressOf(JobMessage& job) {
    const std::array<uint8_t, 8>& b = job.addressBlock;
    job.job.area = b[1];
    job.job.dbNumber = static_cast<uint16_t>(b[2] | b[3] << 8);
    job.job.start = load_be16(&b[4]);
}

}  // namespace

std::unique_ptr<JobMessage> SendReceiveConnection::WithRoom(std::unique_ptr<JobMessage> job, int32_t bytes) {
    if (job->Capacity() >= bytes) return job;
    return job->Grown(bytes);
}

void SendReceiveConnection::Finish(int channel, std::unique_ptr<JobMessage> job, uint8_t state) {
    SendHome(std::move(job));
    States().SetState(Id(channel), state);
}

int32_t SendReceiveConnection::ServeChannel(int channel, Link& link) {
    return channel == 10 ? ServeSend(link) : ServeReceive(link);
}

int32_t SendReceiveConnection::NextJob(int channel, Link& link, std::unique_ptr<JobMessage>& job) {
    if (channel == 11 && !waiting_.empty()) {
        job = std::move(waiting_.front());
        waiting_.pop_front();
        return 0;
    }
    return NextJobFrom(ChannelMailbox(channel), &link, job);
}

int32_t SendReceiveConnection::ServeSend(Link& link) {
    for (;;) {
        std::unique_ptr<JobMessage> job;
        if (int32_t r = NextJob(10, link, job)) return r;
        const ImageUser* image = Setup().image.get();
        const int32_t n = image ? ClampLength(image->Image(), *job) : 0;
        // Only a send job is sent: anything else routed here is refused.
        if (n == 0 || job->job.kind != kCommandSend) {
            Finish(10, std::move(job), kSendRefused);
            continue;
        }
        job = WithRoom(std::move(job), n);
        if (!job) {
            Log("channel 10: no memory for a job of " + std::to_string(n) + " bytes");
            return kStopped;
        }
        AddressOf(*job);
        job->job.offset = 0;
        job->job.length = n;
        Setup().image->TransferJobData(job->job, JOB_DIR_READ, Record().flags & kTransferWaits, &link.AbortFlag());
        if (job->job.result == kJobResultCutShort) {
            SendHome(std::move(job));
            return kLinkWoken;
        }
        if (job->job.result != kJobResultDone) {
            Finish(10, std::move(job), kSendRefused);
            continue;
        }
        const std::span<const uint8_t> bytes = job->Data().first(static_cast<size_t>(n));
        const int32_t r = Kind().rfc ? link.SendDtMessage(bytes) : link.SendMessage(bytes);
        if (r != 0) {
            SendHome(std::move(job));
            return r;
        }
        // Counted before the job goes home, so whoever sees it done sees it counted.
        Status().Add(1);
        Finish(10, std::move(job), kSendDone);
    }
}

int32_t SendReceiveConnection::Receive(Link& link, std::unique_ptr<JobMessage>& request) {
    const int32_t r = ReceiveThrough12(link, request, RequestDeadline(), [this](std::unique_ptr<Message> other) {
        // A new job waits for its turn; anything else is dropped.
        if (auto* j = dynamic_cast<JobMessage*>(other.get())) {
            other.release();
            waiting_.emplace_back(j);
        }
    });
    if (r == kWsaEtimedout) return PartnerLate(link, "a message begun and not completed in time");
    return r;
}

int32_t SendReceiveConnection::ServeReceive(Link& link) {
    for (;;) {
        std::unique_ptr<JobMessage> job;
        if (int32_t r = NextJob(11, link, job)) return r;
        const ImageUser* image = Setup().image.get();
        if (job->job.kind != kCommandReceive || image == nullptr) {
            Finish(11, std::move(job), kReceiveRefused);
            continue;
        }
        const int32_t n = ClampLength(image->Image(), *job);
        if (n == 0) {
            Finish(11, std::move(job), kReceiveRefused);
            continue;
        }
        job = WithRoom(std::move(job), n);
        if (!job) {
            Log("channel 11: no memory for a job of " + std::to_string(n) + " bytes");
            return kStopped;
        }
        int32_t received = 0;
        if (!Kind().rfc) {
            job->job.offset = 0;
            job->job.length = n;
            job->skipToEnd = false;
            if (int32_t r = Receive(link, job)) return r;
            received = job->job.length;
        } else {
            // A message in DTs until its end bit; when the area fills first,
            // the rest of that message is read and dropped, so the next
            // RECEIVE starts with the next message. Once its first DT came,
            // the others are due within the frame limit.
            job->endFlag = 0;
            job->skipToEnd = false;
            RequestComplete();
            while (job->endFlag == 0) {
                job->job.offset = received;
                job->job.length = n - received;
                job->skipToEnd = received == n;
                if (int32_t r = Receive(link, job)) return r;
                RequestBegun();
                received += job->skipToEnd ? 0 : job->job.length;
            }
            job->skipToEnd = false;
        }
        AddressOf(*job);
        job->job.offset = 0;
        job->job.length = received;
        Setup().image->TransferJobData(job->job, JOB_DIR_WRITE, Record().flags & kTransferWaits, &link.AbortFlag());
        if (job->job.result == kJobResultCutShort) {
            SendHome(std::move(job));
            return kLinkWoken;
        }
        // Counted before the job goes home, so whoever sees it done sees it counted.
        Status().Add(1);
        Finish(11, std::move(job), kReceiveDone);
    }
}

}  // namespace vanrix
