#pragma once
// The tasks of the serial lines on one skeleton: a pool of job messages,
// the mailboxes of channels 10 (send), 11 (receive) and 12 (control), a
// thread per channel, the state bytes of ids n and n + 1 and the served-job
// counter. The line itself is a SerialLineOps (the termios driver, or a
// fake in tests); it posts MSG_START to channels 10 and 11 once open, STX
// (2) to channel 11 for each block or frame, MSG_HALT to channel 12 when
// the line is lost. AsciiTask, StxEtxTask, Procedure3964Task and Rk512Task
// are the kinds on it.
#include <array>
#include <deque>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "runtime/base/log.h"
#include "runtime/base/mailbox.h"
#include "runtime/connections/job_message.h"
#include "runtime/connections/serial_jobs.h"
#include "runtime/connections/serial_line.h"
#include "runtime/connections/serial_line_driver.h"
#include "runtime/endpoints/connection_jobs.h"
#include "runtime/endpoints/connection_status.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {

// State bytes of the serial tasks.
inline constexpr uint8_t kSerialNoLink = 170;
inline constexpr uint8_t kSerialSending = 8;
inline constexpr uint8_t kSerialReceiving = 9;
inline constexpr uint8_t kSerialSent = 4;
inline constexpr uint8_t kSerialReceived = 5;
inline constexpr uint8_t kSerialSendFailed = 0xB8;
inline constexpr uint8_t kSerialReceiveFailed = 0xB9;
inline constexpr uint8_t kSerialNothingReceived = 0x99;
inline constexpr uint8_t kSerialRefused = 201;
inline constexpr uint8_t kSerialThreadEnded = 250;
// The passive side of an RK512 line waits for the partner's telegrams.
inline constexpr uint8_t kRk512Passive = 234;
// The sub-code of a partner's reaction telegram handed to channel 10.
inline constexpr uint8_t kRk512ReactionCode = 0x61;

// Posts a value to channel 10, 11 or 12 of a task.
using SerialPost = std::function<void(int channel, int32_t value)>;
// Makes the line of a record; the default opens the device of the port map.
using SerialLineFactory =
    std::function<std::unique_ptr<SerialLineOps>(const SerialConnectionRecord& record, SerialPost post)>;

struct SerialTaskSetup {
    VcRegistry* registry = nullptr;
    ConnectionStateTable* states = nullptr;
    Semaphore* statusLock = nullptr;  // null: the process's StatusLock
    // The PLC memory; null: every job is refused.
    std::shared_ptr<ImageUser> image;
    // VANRIX_SERIAL_PORTS, parsed; used by the default factory.
    std::map<int32_t, std::string> ports;
    SerialLineFactory makeLine;
    // The SYSPARAM DB and DX offsets of RK512's addressing mode 1.
    int32_t dbOffset = 0;
    int32_t dxOffset = 256;
    LogSink log;
};

class SerialTask : public Endpoint,
                   public ConnectionStatusSource,
                   public JobChannels,
                   public std::enable_shared_from_this<SerialTask> {
public:
    ~SerialTask() override;
    SerialTask(const SerialTask&) = delete;
    SerialTask& operator=(const SerialTask&) = delete;

    // Takes ids n and n + 1 (registered with a SerialConnectionRecord),
    // fills the pool, starts the three threads and the line. 0; -10 not
    // registered; -1 no pool message. A line whose parameters open no
    // device stays shut at 170 (logged).
    int32_t Start(int32_t id);

    int32_t TypeCode() const override { return code_; }
    // Wakes and joins every thread, stops the line, frees both ids.
    void Stop() override;
    ConnectionStatus& Status() override { return status_; }
    JobChannels* Jobs() override { return this; }

    std::unique_ptr<Message> TakeJobMessage() override;
    void ReturnJobMessage(std::unique_ptr<Message> message) override;
    void PostJob(std::unique_ptr<Message> message, const JobPost& post) override;
    void PostAbort(int32_t id) override;

    int32_t Id(int channel) const { return channel == 11 ? id_ + 1 : id_; }
    Mailbox& ChannelMailbox(int channel) { return channel == 10 ? channel10_ : channel == 11 ? channel11_ : channel12_; }

protected:
    SerialTask(SerialTaskSetup setup, int32_t code);

    // A send job on channel 10 (command byte 0x81, address shifted, n > 0
    // bytes): the kind's state byte for it.
    virtual uint8_t Send(JobMessage& job, int32_t n) = 0;
    // The room a send or receive job needs beyond its n bytes.
    virtual int32_t SendExtra() const { return 0; }
    virtual int32_t ReceiveExtra() const { return 0; }
    // Whether finished jobs count in the status (3964 and RK512 do).
    virtual bool CountsJobs() const { return false; }
    // Whether the send job that just ended with `state` counts: it reached
    // the line.
    virtual bool SendCounts(uint8_t state) const {
        return CountsJobs() && (state == kSerialSent || state == kSerialSendFailed);
    }
    // The command bytes a channel takes; others go home with 201.
    virtual bool TakesCommand(uint8_t command, int channel) const;
    virtual SerialAddressing Addressing() const;
    // The state byte of channel 11 while it serves.
    virtual uint8_t ReceiveState() const { return kSerialReceiving; }
    // Fills a posted job's data from the post (a fetch or write job's two
    // address blocks).
    virtual void TakeData(JobMessage& job, const JobPost& post);
    // Channel 11's work period: receive jobs served from the line until a
    // control value ends it (returned).
    virtual int32_t ServeReceive();

    // A control value that ends a work period (MSG_START does not).
    static bool EndsWork(int32_t value) { return value < -999 && value != MSG_START; }
    static void SendHome(std::unique_ptr<Message> message);
    // The job prepared: command checked, address shifted, room made (the
    // job's data up to its length kept); n bytes, or 0 with the job sent
    // home refused.
    int32_t Prepare(std::unique_ptr<JobMessage>& job, int channel, int32_t extra);
    void Finish(int channel, std::unique_ptr<JobMessage> job, uint8_t state);
    void SetState(int channel, uint8_t state) { setup_.states->SetState(Id(channel), state); }
    void Log(const std::string& line) const;
    const SerialTaskSetup& Setup() const { return setup_; }

    SerialLineOps& Line() { return *line_; }
    const SerialConnectionRecord& Record() const { return *record_; }
    ImageUser& Image() { return *setup_.image; }
    const std::atomic<bool>& CancelFlag() const { return stopping_; }

private:
    int32_t ServeSend();
    void ChannelMain(int channel);
    void ControlMain();
    // A control value to channel 10, 11 or 12, as the line and channel 12
    // post them. The start of channel 10 shows the line as up first, so a
    // transfer either channel counts right away is never reset by it.
    void Post(int channel, int32_t value);
    // MSG_START or MSG_STOP; job messages meanwhile go home.
    int32_t WaitForStart(Mailbox& box);
    void CloseChannels();
    Semaphore& StatusLock() const;

    SerialTaskSetup setup_;
    const int32_t code_;
    std::shared_ptr<SerialConnectionRecord> record_;
    std::unique_ptr<SerialLineOps> line_;
    Mailbox pool_;
    Mailbox channel10_;
    Mailbox channel11_;
    Mailbox channel12_;
    int32_t id_ = 0;
    ConnectionStatus status_{-1};
    std::atomic<bool> stopping_{false};
    std::mutex runMutex_;
    std::condition_variable runChanged_;
    std::array<bool, 2> serving_{};  // channels 10 and 11; guarded by runMutex_
    std::mutex stopMutex_;
    bool stopped_ = false;  // guarded by stopMutex_
    std::thread thread10_;
    std::thread thread11_;
    std::thread thread12_;
};

// ASCII lines: jobs' bytes raw, frames ended by ZVZ silence.
class AsciiTask final : public SerialTask {
public:
    explicit AsciiTask(SerialTaskSetup setup) : SerialTask(std::move(setup), CONN_TYPE_SER_ASCII) {}

protected:
    uint8_t Send(JobMessage& job, int32_t n) override;
};

// STX/ETX lines: the line's start and end characters around each job.
class StxEtxTask final : public SerialTask {
public:
    explicit StxEtxTask(SerialTaskSetup setup) : SerialTask(std::move(setup), CONN_TYPE_SER_STX_ETX) {}

protected:
    uint8_t Send(JobMessage& job, int32_t n) override;
    int32_t SendExtra() const override;
    int32_t ReceiveExtra() const override;
};

// 3964 and 3964R lines: one block per job.
class Procedure3964Task final : public SerialTask {
public:
    explicit Procedure3964Task(SerialTaskSetup setup) : SerialTask(std::move(setup), CONN_TYPE_SER_3964) {}

protected:
    uint8_t Send(JobMessage& job, int32_t n) override;
    bool CountsJobs() const override { return true; }
};

// RK512 and RK512R lines (3964 and 3964R framing). Channel 10 turns send
// and write jobs into SEND telegrams and fetch jobs into FETCH telegrams of
// at most 128 data bytes each and waits RKQVZ for each reaction; channel
// 11 answers the partner's SEND and FETCH telegrams from and into the PLC
// memory and hands reactions to channel 10.
class Rk512Task final : public SerialTask {
public:
    explicit Rk512Task(SerialTaskSetup setup) : SerialTask(std::move(setup), CONN_TYPE_SER_RK512) {}

protected:
    uint8_t Send(JobMessage& job, int32_t n) override;
    // The header in front of the first piece, and the reaction room.
    int32_t SendExtra() const override { return kRk512CommandHeader + 3; }
    bool CountsJobs() const override { return true; }
    bool SendCounts(uint8_t) const override { return reachedLine_; }
    bool TakesCommand(uint8_t command, int channel) const override;
    SerialAddressing Addressing() const override;
    uint8_t ReceiveState() const override { return kRk512Passive; }
    void TakeData(JobMessage& job, const JobPost& post) override;
    int32_t ServeReceive() override;

private:
    // Why a wait on channel 10 ended without a reaction.
    enum class Waited { kReaction, kTimeOut, kEnded };
    struct Passive;

    uint8_t SendJob(JobMessage& job, int32_t n, const std::array<uint8_t, 8>& partner);
    uint8_t FetchJob(JobMessage& job, int32_t n, const std::array<uint8_t, 8>& partner);
    // A telegram with up to `attempts` attempts, QVZ apart; false when none
    // was accepted or the job must end.
    bool SendTelegram(std::span<const uint8_t> telegram, int32_t attempts);
    // Waits up to `ms` on channel 10 for a reaction telegram (taken when
    // `take`, else dropped) or a control value that ends the job (kept for
    // the job loop). Jobs that come meanwhile wait for their turn.
    Waited WaitOnChannel10(int32_t ms, bool take, std::vector<uint8_t>& reaction);
    // Hands what waited during a job back to the front of channel 10.
    void RequeueWaiting();
    void RefuseJob(std::unique_ptr<Message> message);
    // One partner telegram served; a telegram met meanwhile that is still
    // to be served is returned. `ended` := a control value that ends the
    // work period.
    std::optional<std::vector<uint8_t>> ServeTelegram(std::vector<uint8_t> telegram, Passive& passive,
                                                      int32_t& ended);
    void ToChannel10(std::span<const uint8_t> telegram);
    void PassiveSend(const Rk512Command& command, std::span<const uint8_t> telegram, Passive& passive,
                     int32_t& ended);
    std::optional<std::vector<uint8_t>> PassiveFetch(const Rk512Command& command, Passive& passive, int32_t& ended);
    // The partner's next telegram within RKQVZ (reactions go to channel 10).
    std::optional<std::vector<uint8_t>> NextPartnerTelegram(int32_t& ended);
    bool Answer(std::span<const uint8_t> telegram);
    // The PLC side of a partner's header: its block shifted into `record`;
    // the bytes it moves.
    int32_t PassiveLength(const Rk512Command& command, JobRecord& record, Passive& passive);
    uint8_t Transfer(JobRecord& record, int32_t direction);

    std::mutex sendMutex_;  // one telegram on its way at a time
    // Channel 10 only.
    bool reachedLine_ = false;
    std::deque<MailItem> waiting_;
};

// The task of a type code (40, 41, 42, 43); null for others.
std::shared_ptr<SerialTask> MakeSerialTask(int32_t code, SerialTaskSetup setup);

// The procedure settings of a record's line.
LineProcedureConfig ProcedureOf(int32_t code, const SerialParameters& p);

}  // namespace vanrix
