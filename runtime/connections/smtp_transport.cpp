/*
 * Sends one message to one SMTP server through a libcurl multi handle driven in the calling
 * thread, so that Cancel from another thread can break in. Send builds the URL, envelope and
 * options, then alternates perform and poll until the transfer ends or cancelled_ is seen.
 * ReadBody feeds the message from a Transfer record, and Trace records the current command and the
 * server's reply for the failure log. OpenSocket and CloseSocket keep socket_ current under
 * mutex_, so Cancel can shut the live socket down.
 */
#include "runtime/connections/smtp_transport.h"

#include <algorithm>
#include <cstdio>
#include <curl/curl.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace vanrix {
namespace {

// Logged replies and stages are cut to this many bytes, and Trace stops appending once the reply
// reaches it.
constexpr size_t kLoggedReply = 200;
// The longest single poll. A cancel ends it early through curl_multi_wakeup, and the loop checks
// cancelled_ after each poll.
constexpr int kPollMs = 1000;

// Runs curl_global_init once per process, whichever transport is built first.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Rounds up to whole seconds with a minimum of 1: 1500 ms gives (1500 + 999) / 1000 = 2, and 0 ms
// gives 0, raised to 1.
long Seconds(std::chrono::milliseconds limit) {
    return std::max<long>(1, static_cast<long>((limit.count() + 999) / 1000));
}

// Makes text printable for the log: control and non-ASCII bytes become \xHH, so CR LF becomes
// \x0D\x0A.
std::string Escaped(std::string_view text) {
    std::string out;
    for (const char ch : text.substr(0, kLoggedReply)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

// The address is in network order, so its bytes in memory are already in dotted order and b[0] is
// the first octet.
std::string AddressText(uint32_t address) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// What a transfer sends and what the dialogue showed, for the log.
struct Transfer {
    SmtpTransport* transport = nullptr;
    std::string_view message;
    size_t offset = 0;
    std::string stage = "connect";
    std::string reply;
};

// libcurl's read callback copies the next piece of the message. Once offset reaches the end it
// returns 0, which tells libcurl the body is complete.
size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = std::min(size * count, t->message.size() - t->offset);
    std::copy_n(t->message.data() + t->offset, n, buffer);
    t->offset += n;
    return n;
}

// libcurl's debug callback, called because CURLOPT_VERBOSE is set; it always returns 0.
int Trace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        // The command's verb names the stage ("MAIL", "RCPT", "DATA").
        t->stage = std::string(text.substr(0, std::min(text.find_first_of(" :\r\n"), size_t{16})));
        // A new command clears the reply, so the log shows the reply to the last command sent.
        t->reply.clear();
    } else if (type == CURLINFO_HEADER_IN) {
        if (t->reply.size() < kLoggedReply) t->reply += text;
    } else if (type == CURLINFO_DATA_OUT) {
        // Body bytes are leaving, so a failure from here on is logged as happening at "message".
        t->stage = "message";
    }
    return 0;
}

}  // namespace

// Checks cancelled_ under mutex_ after creating the socket, so a Cancel that came earlier is never
// missed: the socket is closed and the connection fails.
curl_socket_t SmtpTransport::OpenSocket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
    auto* self = static_cast<Transfer*>(user)->transport;
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->cancelled_) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    self->socket_ = fd;
    return fd;
}

// Clears socket_ under the same lock before closing, so Cancel never shuts down a descriptor
// number that has since been reused.
int SmtpTransport::CloseSocket(void* user, curl_socket_t fd) {
    auto* self = static_cast<Transfer*>(user)->transport;
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->socket_ == fd) self->socket_ = -1;
    return ::close(fd);
}

SmtpTransport::SmtpTransport(std::chrono::milliseconds connectLimit, std::chrono::milliseconds replyLimit,
                             LogSink log)
    : connectLimit_(connectLimit), replyLimit_(replyLimit), log_(std::move(log)) {
    GlobalInit();
}

SmtpTransport::~SmtpTransport() = default;

void SmtpTransport::Log(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        LogLine(line);
    }
}

// Sets the flag first, so any transfer not yet connected is refused in OpenSocket and any later
// Send skips its loop.
void SmtpTransport::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    // Every wait of libcurl ends on the dead socket, the blocking ones (a
    // QUIT at the end) included; the socket is closed only under mutex_.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

int SmtpTransport::Send(const MailEnvelope& envelope, std::string_view message) {
    const std::string server = AddressText(envelope.server) + ":" + std::to_string(envelope.port);
    if (envelope.server == 0 || envelope.server == 0xFFFF'FFFFu) {
        Log("mail: no server address (" + AddressText(envelope.server) + "), nothing sent");
        return kSmtpNoServer;
    }
    std::string helo;
    // The HELO name becomes the URL path, so the brackets of an address literal are
    // percent-encoded.
    for (const char c : envelope.helo) {
        if (c == '[' || c == ']') {
            helo += c == '[' ? "%5B" : "%5D";
        } else {
            helo += c;
        }
    }
    const std::string url = "smtp://" + server + "/" + helo;
    const std::string from = "<" + envelope.from + ">";
    curl_slist* recipients = nullptr;
    for (const std::string& to : envelope.to) {
        recipients = curl_slist_append(recipients, ("<" + to + ">").c_str());
    }
    Transfer t;
    t.transport = this;
    t.message = message;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    int result = kSmtpFailed;
    // With no recipients nothing is sent, and the result stays kSmtpFailed.
    if (easy != nullptr && multi != nullptr && recipients != nullptr) {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp");
        // An empty proxy string keeps libcurl from using a proxy set in the environment.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, Trace);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &t);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit_.count()));
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(replyLimit_));
        // Together with LOW_SPEED_TIME, a transfer moving under 1 byte/s for replyLimit seconds is
        // aborted.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, Seconds(replyLimit_));
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &SmtpTransport::OpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &SmtpTransport::CloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &t);
        curl_multi_add_handle(multi, easy);

        // multi_ is published only when not already cancelled, so Cancel wakes only a live handle.
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled = cancelled_;
            if (!cancelled) multi_ = multi;
        }
        CURLcode code = CURLE_OK;
        int running = cancelled ? 0 : 1;
        while (running > 0) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running == 0) break;
            curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
            std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_) {
                cancelled = true;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            multi_ = nullptr;
            // A cancel may have ended the transfer through its socket first.
            cancelled = cancelled || cancelled_;
        }
        int left = 0;
        bool finished = false;
        // Drains every queued message; only CURLMSG_DONE carries the transfer's result.
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                code = m->data.result;
                finished = true;
            }
        }
        long reply = 0;
        // The last SMTP reply code received, or 0 if there was none.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply);
        // Order matters: a cancel wins over any error it caused, and curl's timeout and connect
        // codes come before a 4xx/5xx reply code, which is returned as it stands (550 gives 550).
        if (cancelled) {
            result = kSmtpCancelled;
        } else if (finished && code == CURLE_OK) {
            result = 0;
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            result = kSmtpTimedOut;
        } else if (code == CURLE_COULDNT_CONNECT) {
            result = kSmtpConnectFailed;
        } else if (reply >= 400 && reply <= 599) {
            result = static_cast<int>(reply);
        } else if (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR ||
                   code == CURLE_SEND_ERROR || code == CURLE_PARTIAL_FILE) {
            result = kSmtpBadReply;
        } else {
            result = kSmtpFailed;
        }
        if (result != 0) {
            Log("mail to " + server + ": " + (cancelled ? std::string("stopped") : curl_easy_strerror(code)) +
                " at " + Escaped(t.stage) + " (" + std::to_string(result) + ")" +
                (t.reply.empty() ? std::string() : ", server said \"" + Escaped(t.reply) + "\""));
        }
        // The easy handle is removed from the multi handle before either is cleaned up.
        curl_multi_remove_handle(multi, easy);
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(recipients);
    return result;
}

}  // namespace vanrix
