#pragma once
// The mail transport: one message to one SMTP server over libcurl (EHLO or
// HELO, MAIL FROM, one RCPT TO per recipient, DATA, QUIT). It runs in the
// calling thread; Cancel from another thread ends a transfer at once and
// every later one before it connects.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "runtime/base/log.h"

namespace vanrix {

// Local results of a transport (a refusing server gives its reply code).
inline constexpr int kSmtpNoServer = -1;      // address 0 or 255.255.255.255: no connection tried
inline constexpr int kSmtpConnectFailed = -2;
inline constexpr int kSmtpTimedOut = -3;
inline constexpr int kSmtpCancelled = -4;
inline constexpr int kSmtpBadReply = -5;      // a reply SMTP does not know, or the server hung up
inline constexpr int kSmtpFailed = -6;        // anything else (memory, socket errors)

struct MailEnvelope {
    uint32_t server = 0;  // IPv4, network order
    uint16_t port = 25;
    std::string helo;
    std::string from;
    std::vector<std::string> to;
};

class MailTransport {
public:
    virtual ~MailTransport() = default;
    // 0 when the server answered the end of data with 250; else a local
    // code above or the reply code that refused the mail.
    virtual int Send(const MailEnvelope& envelope, std::string_view message) = 0;
    // Ends the transfer now running and refuses every later one.
    virtual void Cancel() = 0;
};

class SmtpTransport final : public MailTransport {
public:
    // `connectLimit` bounds the connection; `replyLimit` each reply and each
    // stretch of a send that moves nothing.
    SmtpTransport(std::chrono::milliseconds connectLimit, std::chrono::milliseconds replyLimit, LogSink log = {});
    ~SmtpTransport() override;
    SmtpTransport(const SmtpTransport&) = delete;
    SmtpTransport& operator=(const SmtpTransport&) = delete;

    int Send(const MailEnvelope& envelope, std::string_view message) override;
    void Cancel() override;

private:
    void Log(const std::string& line) const;
    // libcurl's socket opens and closes: the transport knows its socket, so
    // Cancel can shut it down from another thread.
    static curl_socket_t OpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int CloseSocket(void* user, curl_socket_t fd);

    const std::chrono::milliseconds connectLimit_;
    const std::chrono::milliseconds replyLimit_;
    LogSink log_;
    std::mutex mutex_;
    void* multi_ = nullptr;  // the running transfer's multi handle; guarded by mutex_
    bool cancelled_ = false;  // guarded by mutex_
    int socket_ = -1;         // the transfer's socket; guarded by mutex_
};

}  // namespace vanrix
