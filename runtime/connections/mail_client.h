#pragma once
// The e-mail connections of the station file: one MailClient per
// [EMail-Connections] line, registered under its id with type code 50. Its
// one thread takes send jobs from its job mailbox, copies the job's data
// (and the data block the line attaches) out of PLC memory and hands one
// mail per job to the mail transport, which it waits for.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "runtime/base/log.h"
#include "runtime/base/mailbox.h"
#include "runtime/base/settings.h"
#include "runtime/config/profile_file.h"
#include "runtime/connections/job_message.h"
#include "runtime/connections/mail_message.h"
#include "runtime/connections/smtp_transport.h"
#include "runtime/endpoints/connection_jobs.h"
#include "runtime/endpoints/connection_status.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/s7server/engine/body_thread.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {

// A line whose sender or recipients are not plain addresses sends nothing.
inline constexpr int kMailBadAddress = -7;

// The texts of one e-mail line as the registry keeps them.
class MailConnectionRecord final : public VcRecord {
public:
    static constexpr size_t kNameLength = 47;
    static constexpr size_t kTextLength = 255;

    std::string name;
    uint8_t command = 0x81;
    std::string domain;
    std::string sender;
    std::string recipient;
    std::string subject;
    std::string text;
    std::string attachment;
};

// A line takes one id, and the registry's last id is 256.
inline constexpr int32_t kMaxMailId = 256;

// The eight fields of a line, split at 0x7F; missing fields are empty.
struct MailLine {
    std::string name;
    int32_t id = 0;
    // Why the id is not usable (not a number, outside 1 to kMaxMailId); empty: it is.
    std::string idFault;
    std::string domain;
    std::string sender;
    std::string recipient;
    std::string subject;
    std::string text;
    std::string attachment;
};
MailLine ParseMailLine(std::string_view value);

// The data block an Anhang text names ("DB" and a decimal number), or
// nothing.
std::optional<uint16_t> AttachedDb(std::string_view attachment);

// What every e-mail connection of a runtime shares.
struct MailSetup {
    VcRegistry* registry = nullptr;
    ConnectionStateTable* states = nullptr;
    Semaphore* statusLock = nullptr;  // null: the process's StatusLock
    const ProfileFile* profile = nullptr;
    // The PLC memory of the jobs and attachments; null: every job fails.
    std::shared_ptr<ImageUser> image;
    // SYSPARAM's mail server of the first interface (network order, 0 none).
    std::function<uint32_t()> parameterServer;
    uint16_t port = kDefaultSmtpPort;
    std::chrono::milliseconds connectLimit{10000};
    std::chrono::milliseconds replyLimit{30000};
    // One transport per connection; empty: an SmtpTransport.
    std::function<std::unique_ptr<MailTransport>()> transport;
    // The Date header's clock; empty: the system clock.
    std::function<std::time_t()> clock;
    LogSink log;
};

class MailClient final : public Endpoint,
                         public ConnectionStatusSource,
                         public JobChannels,
                         public std::enable_shared_from_this<MailClient> {
public:
    static constexpr uint8_t kIdle = 170;
    static constexpr uint8_t kRunning = 9;
    static constexpr uint8_t kSent = 4;
    static constexpr uint8_t kFailed = 200;

    // Stops the connections of the e-mail list, then reads the e-mail lines
    // and starts one connection per usable line; the caller holds
    // RegistryLock. 0 one line or more registered; 1 not a K2 file; 2 no
    // lines; n lines but none registered; -12 no memory; -4 for an id below
    // 0 or above 256 (the registry's refusal), which ends the reading.
    static int32_t Configure(const MailSetup& setup);

    explicit MailClient(MailSetup setup);
    ~MailClient() override;
    MailClient(const MailClient&) = delete;
    MailClient& operator=(const MailClient&) = delete;

    // Takes the id's registry entry, fills the pool and starts the thread.
    // 0; -10 the id is not registered or no pool message; -11 no second one.
    int32_t Start(int32_t id);

    // The mail server: SYSPARAM's when set, else (with reload) the station
    // file's EMailServerAdr, cached; network order, 0 none.
    uint32_t GetServerAddress(bool reload);
    // The mail of one job (its data, the line's texts, the attachment) to
    // the transport. 0 handed over; else the transport's or a local failure.
    int Compose(std::span<const uint8_t> jobData);

    // Endpoint: wakes the thread from any wait (the transport included) and
    // joins it; frees the id under StatusLock.
    int32_t TypeCode() const override { return CONN_TYPE_EMAIL; }
    void Stop() override;
    ConnectionStatus& Status() override { return status_; }
    JobChannels* Jobs() override { return this; }

    std::unique_ptr<Message> TakeJobMessage() override;
    void ReturnJobMessage(std::unique_ptr<Message> message) override;
    void PostJob(std::unique_ptr<Message> message, const JobPost& post) override;
    void PostAbort(int32_t id) override;

    Mailbox& JobBox() { return job_; }
    Mailbox& Pool() { return pool_; }
    int32_t Id() const { return id_; }

private:
    int32_t Body();
    int32_t JobLoop();
    void Serve(std::unique_ptr<JobMessage> job);
    std::optional<MailAttachment> CopyAttachment();
    void SetState(uint8_t state);
    void Finish(uint8_t state);
    Semaphore& StatusLock() const;
    void Log(const std::string& line) const;

    MailSetup setup_;
    std::shared_ptr<MailConnectionRecord> record_;
    std::unique_ptr<MailTransport> transport_;
    Mailbox pool_;
    Mailbox spare_;
    Mailbox job_;
    std::unique_ptr<BodyThread> thread_;
    int32_t id_ = 0;
    uint32_t cachedServer_ = 0;
    std::optional<uint16_t> attachedDb_;
    ConnectionStatus status_{-1};
    std::atomic<bool> stopping_{false};
    std::mutex stopMutex_;
    bool stopped_ = false;  // guarded by stopMutex_
};

}  // namespace vanrix
