/*
 * Speaks a request and reply maintenance protocol with a station over one TCP socket. Each
 * Request* call writes a header (group, command, function, little-endian data length at offset 6)
 * and its data into the shared buffer_, Transact sends it and reads the reply back into the same
 * buffer, and DispatchReply hands the decoded reply to the OnlineView. fd_ and peer_ are the
 * shared connection state: OnlineConnect or AttachSocket set them, OnlineDisconnect clears fd_,
 * and Transact connects anew to peer_ at most once when the station has closed the connection.
 * Free helpers parse host and port text, decode ident and status replies, map status records to
 * table rows by local id, and describe the local user and machine.
 */
#include "configurator/core/online_module.h"

#include <charconv>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configurator/core/texts.h"
#include "configurator/stationfile/ansi_codec.h"
#include "platform/byte_order.h"
#include "platform/wsa_errors.h"

namespace vanrix::qox {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 16384;
constexpr size_t kIdentNameBytes = 64;
constexpr size_t kIdentVersionBytes = 256;
constexpr size_t kIdentMacOffset = kIdentNameBytes + kIdentVersionBytes;
constexpr size_t kIdentIpOffset = kIdentMacOffset + 6;
constexpr size_t kIdentMaskOffset = kIdentIpOffset + 4;
constexpr size_t kStatusRecordBytes = 12;

// Kinds of the status records and the table each goes to.
std::optional<ConnectionTable> TableOfKind(int32_t kind) {
    // Kinds 10, 11, 13, 20 and 21 all land in the TCP table; no kind yields Tp4, so TP4 rows never
    // receive a status.
    switch (kind) {
    case 10:
    case 11:
    case 13:
    case 20:
    case 21:
        return ConnectionTable::Tcp;
    case 40:
        return ConnectionTable::Serial;
    case 50:
        return ConnectionTable::EMail;
    default:
        return std::nullopt;
    }
}

// Match dereferences this result for tables from TableOfKind, which relies on TableOfKind never
// yielding Tp4, the only table without a slot.
std::optional<size_t> MatcherSlot(ConnectionTable table) {
    switch (table) {
    case ConnectionTable::Tcp:
        return 0;
    case ConnectionTable::Serial:
        return 1;
    case ConnectionTable::EMail:
        return 2;
    case ConnectionTable::Tp4:
        break;
    }
    return std::nullopt;
}

// The bytes of a NUL-terminated field of `width` bytes at `offset`; the
// whole width when it holds no NUL, less when the data end early.
std::string_view TextField(std::span<const uint8_t> data, size_t offset, size_t width) {
    // An offset at or past the end gives an empty field instead of a view outside the span.
    if (offset >= data.size()) return {};
    const size_t available = std::min(width, data.size() - offset);
    const auto* begin = reinterpret_cast<const char*>(data.data() + offset);
    const std::string_view field(begin, available);
    // With no NUL, find gives npos and substr keeps all of `available`: width 64 with ten bytes
    // and then a NUL gives those ten bytes.
    return field.substr(0, field.find('\0'));
}

// Bytes past the data read as 0, so a short ident reply shows zeros in its MAC and addresses.
uint8_t ByteAt(std::span<const uint8_t> data, size_t offset) {
    return offset < data.size() ? data[offset] : 0;
}

std::string DottedAt(std::span<const uint8_t> data, size_t offset) {
    return std::to_string(ByteAt(data, offset)) + "." + std::to_string(ByteAt(data, offset + 1)) + "." +
           std::to_string(ByteAt(data, offset + 2)) + "." + std::to_string(ByteAt(data, offset + 3));
}

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // find_last_not_of cannot be npos here, since `first` already found a character that is not
    // blank.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Milliseconds to wait: at most `wait`, and never past `deadline`.
int WaitMs(std::chrono::milliseconds wait, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // `left` turns negative once the deadline has passed; the clamp makes that 0, so poll returns
    // at once. With wait 10 ms and 4 ms left the result is 4.
    return static_cast<int>(std::clamp(std::min(wait, left).count(), int64_t{0}, int64_t{wait.count()}));
}

// True when `events` arrived on `fd` within `ms`.
bool PollFor(int fd, short events, int ms) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, ms);
        // A signal restarts poll with the full `ms`, not the time still left; a time-out (0) and
        // any other error both give false.
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    // When F_GETFL fails the descriptor keeps its blocking mode.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

namespace {

// Only spaces are trimmed, not tabs; from_chars must consume every remaining character, so " 502 "
// gives 502 while "+502", "0" and "70000" give nothing.
std::optional<uint16_t> ParsePort(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

RemoteTarget ParseRemoteTarget(std::string_view text, uint16_t default_port) {
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        if (const auto port = ParsePort(text.substr(colon + 1))) return {std::string(text.substr(0, colon)), *port};
    }
    return {std::string(text), default_port};
}

uint16_t ResolveMaintenancePort(const char* environment, uint16_t configured) {
    if (environment != nullptr) {
        // The environment value wins only when it is a valid port; otherwise the configured port
        // is used.
        if (const auto port = ParsePort(environment)) return *port;
    }
    return configured;
}

// The trailing () zero-fills the transfer buffer.
TOnlineModule::TOnlineModule(OnlineView& view, uint16_t port, OnlineTimeouts timeouts)
    : view_(view), port_(port), timeouts_(timeouts), buffer_(new uint8_t[kTransferBufferSize]()) {}

TOnlineModule::~TOnlineModule() {
    OnlineDisconnect();
}

int TOnlineModule::OnlineConnect(std::string_view address) {
    // Any open connection is closed first; the address may carry surrounding spaces or tabs but
    // must be dotted IPv4 text, which is all inet_pton accepts for AF_INET.
    OnlineDisconnect();
    const std::string text(Trim(address));
    in_addr remote{};
    int code = 0;
    if (::inet_pton(AF_INET, text.c_str(), &remote) != 1) {
        code = text::kAddressInvalid;
    } else if (remote.s_addr == INADDR_ANY) {
        // Linux would connect to this machine, and a download would replace
        // the local runtime's station file.
        code = kWsaEaddrnotavail;
    } else {
        code = ConnectTo(remote.s_addr);
    }
    // Both the view and the caller receive the same code; on failure fd_ stays -1.
    if (code != 0) {
        view_.OnlineError(code);
        return code;
    }
    view_.OnlineConnected();
    return 0;
}

int TOnlineModule::ConnectTo(uint32_t address) {
    // The socket is non-blocking, so connect normally returns EINPROGRESS and the outcome is
    // awaited with poll for at most the connect time-out.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return WsaFromErrno(errno);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port_);
    peer.sin_addr.s_addr = address;
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // The poll timing out keeps ETIMEDOUT; once the socket turns writable, SO_ERROR holds
            // the real outcome, 0 meaning connected.
            error = ETIMEDOUT;
            if (PollFor(fd, POLLOUT, static_cast<int>(timeouts_.connect.count()))) {
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            }
        }
    }
    if (error != 0) {
        ::close(fd);
        return error == ETIMEDOUT ? kWsaEtimedout : WsaFromErrno(error);
    }
    // Failures of these two options are ignored; the connection is used anyway.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fd_ = fd;
    // Kept so Reconnect can reach the same station again.
    peer_ = address;
    return 0;
}

void TOnlineModule::OnlineDisconnect() {
    // Calling it again, or without a connection, does nothing; fd_ of -1 marks no connection.
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

void TOnlineModule::AttachSocket(int fd) {
    OnlineDisconnect();
    // The module owns `fd` from here on: OnlineDisconnect and the destructor close it.
    SetNonBlocking(fd);
    fd_ = fd;
    peer_ = 0;  // nothing to connect to anew
}

int TOnlineModule::Request(uint8_t group, uint8_t command, uint8_t function, std::span<const uint8_t> data) {
    if (fd_ < 0) return kWsaEnotconn;
    // The size is checked before anything is copied into the buffer; zeroing the header sends byte
    // 3 and the result bytes 4 and 5 as 0.
    if (data.size() > kMaxTransferData) return text::kTooLarge;
    uint8_t* buffer = buffer_.get();
    std::memset(buffer, 0, kMaintenanceHeaderSize);
    buffer[0] = group;
    buffer[1] = command;
    buffer[2] = function;
    store_le32(buffer + 6, static_cast<uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(buffer + kMaintenanceHeaderSize, data.data(), data.size());
    return Transact(kMaintenanceHeaderSize + data.size());
}

int TOnlineModule::RequestState() {
    return Request(GROUP_STATE, 0x01, 0x01);
}

int TOnlineModule::RequestIdent() {
    // Clearing name_check_ sends the reply to ShowIdent instead of the name comparison.
    name_check_.reset();
    return Request(GROUP_QUERY, 0x02, 0x01);
}

int TOnlineModule::RequestIdentCheck(std::string_view station_name) {
    // name_check_ lives only for this one transaction: DispatchReply then returns 0 or
    // kConnectionsInvalid without calling ShowIdent, and it is reset whatever the result.
    name_check_ = std::string(station_name);
    const int result = Request(GROUP_QUERY, 0x02, 0x01);
    name_check_.reset();
    return result;
}

int TOnlineModule::RequestUpload() {
    return Request(GROUP_FILE, 0x01, 0x01);
}

int TOnlineModule::RequestDownload(std::span<const uint8_t> file) {
    return Request(GROUP_FILE, 0x01, 0x02, file);
}

int TOnlineModule::RequestClear() {
    return Request(GROUP_FILE, 0x01, 0x03);
}

int TOnlineModule::RequestConnStatus(bool start) {
    // DispatchReply decodes status records for either command pair, and for 0x01/0x02 and
    // 0x06/0x01 as well.
    return start ? Request(GROUP_QUERY, 0x06, 0x02) : Request(GROUP_QUERY, 0x01, 0x01);
}

int TOnlineModule::Transact(size_t length) {
    if (fd_ < 0) return kWsaEnotconn;
    // A length above the buffer is cut to it.
    length = std::min(length, kTransferBufferSize);
    uint8_t request[3];
    // The reply overwrites buffer_, so the request's group, command and function are kept for the
    // check after the exchange.
    std::memcpy(request, buffer_.get(), sizeof request);

    // The station ends a connection that stays idle (the engineer edits for
    // a while): that is no failure of the network, so connect anew, once.
    bool fresh = false;
    // Checked before sending, so an idle connection the station has closed is replaced before the
    // request goes out.
    if (PeerClosed()) {
        if (const int code = Reconnect(); code != 0) return code;
        fresh = true;
    }
    for (;;) {
        // Each attempt gets its own full deadline.
        const auto deadline = Clock::now() + timeouts_.transaction;
        Exchange exchange = Send(length, deadline);
        if (exchange == Exchange::Done) exchange = ReadReply(deadline);
        if (exchange == Exchange::Done) break;
        // Closed as the request went out: the station never read it.
        if (exchange != Exchange::Closed || fresh) return Fail();
        if (const int code = Reconnect(); code != 0) return code;
        fresh = true;
    }
    // A reply for another request means the stream is out of step.
    if (std::memcmp(request, buffer_.get(), sizeof request) != 0) return Fail();
    return DispatchReply();
}

// A zero-byte peek means the peer closed in order; pending data or EAGAIN means the connection is
// open; any other error, such as a reset, counts as closed.
bool TOnlineModule::PeerClosed() const {
    if (fd_ < 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) return n == 0;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

int TOnlineModule::Reconnect() {
    OnlineDisconnect();
    // An attached socket has no peer_, so it cannot be connected anew and reports kWsaEnotconn as
    // unreachable.
    const int code = peer_ != 0 ? ConnectTo(peer_) : kWsaEnotconn;
    if (code != 0) {
        view_.OnlineUnreachable(code);
    } else {
        view_.OnlineReconnected();
    }
    return code;
}

TOnlineModule::Exchange TOnlineModule::Send(size_t length, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL makes a closed peer show as EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd_, buffer_.get() + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait lasts at most timeouts_.wait and never past the deadline; no readiness in
            // time fails the exchange.
            if (!PollFor(fd_, POLLOUT, WaitMs(timeouts_.wait, deadline))) return Exchange::Failed;
        } else {
            // EPIPE and ECONNRESET come back as Closed so that Transact may connect anew; a zero
            // return is treated as a failure.
            return n < 0 && (errno == EPIPE || errno == ECONNRESET) ? Exchange::Closed : Exchange::Failed;
        }
    }
    return Exchange::Done;
}

TOnlineModule::Exchange TOnlineModule::ReadReply(Clock::time_point deadline) {
    uint8_t* buffer = buffer_.get();
    size_t wanted = kMaintenanceHeaderSize;
    size_t received = 0;
    bool header = false;
    // A close before any reply byte; later, the reply is cut off.
    const auto ended = [&received] { return received == 0 ? Exchange::Closed : Exchange::Failed; };
    // The header is read first and then `wanted` grows by its data length, for example header plus
    // 100 bytes; `ask` never exceeds what is still wanted, so bytes after this reply stay in the
    // socket.
    while (received < wanted) {
        // Silence until the wait ends is a failure, not a close.
        if (!PollFor(fd_, POLLIN, WaitMs(timeouts_.wait, deadline))) return Exchange::Failed;
        const size_t ask = std::min(kReadChunk, wanted - received);
        const ssize_t n = ::recv(fd_, buffer + received, ask, 0);
        if (n == 0) return ended();
        if (n < 0) {
            // A spurious wake-up or a signal just polls again.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return errno == ECONNRESET ? ended() : Exchange::Failed;
        }
        received += static_cast<size_t>(n);
        if (!header && received >= kMaintenanceHeaderSize) {
            header = true;
            const uint32_t data_length = load_le32(buffer + 6);
            // A length over kMaxTransferData is refused before any data byte is read.
            if (data_length > kMaxTransferData) return Exchange::Failed;
            wanted = kMaintenanceHeaderSize + data_length;
        }
    }
    return Exchange::Done;
}

// Every failure, whatever its cause, closes the connection and is reported once as a time-out.
int TOnlineModule::Fail() {
    OnlineDisconnect();
    view_.OnlineError(kWsaEtimedout);
    return kWsaEtimedout;
}

int TOnlineModule::DispatchReply() {
    const uint8_t* buffer = buffer_.get();
    const uint8_t group = buffer[0];
    const uint8_t command = buffer[1];
    const uint8_t function = buffer[2];
    // The result is the 16-bit little-endian value at offset 4, so it lies in 0 to 65535.
    const int result = load_le16(buffer + 4);
    // The length is capped so the span stays inside the buffer's data part.
    const size_t length = std::min<size_t>(load_le32(buffer + 6), kTransferBufferSize - kMaintenanceHeaderSize);
    const std::span<const uint8_t> data(buffer + kMaintenanceHeaderSize, length);

    const auto is = [&](uint8_t g, uint8_t c, uint8_t f) { return group == g && command == c && function == f; };
    if (is(GROUP_STATE, 0x01, 0x01)) {
        // The station state is the header's byte 3.
        view_.ShowStationState(buffer[3]);
    } else if (is(GROUP_QUERY, 0x02, 0x01)) {
        // With a name check pending, the reply's result code is replaced by the comparison outcome
        // and the view hears nothing.
        if (name_check_) return NameMatches(data) ? 0 : text::kConnectionsInvalid;
        view_.ShowIdent(DecodeIdent(data));
    } else if (is(GROUP_FILE, 0x01, 0x01)) {
        view_.UploadReceived(data, result);
    } else if (is(GROUP_FILE, 0x01, 0x02)) {
        view_.DownloadDone(result);
    } else if (is(GROUP_FILE, 0x01, 0x03)) {
        view_.ClearDone(result);
    } else if (is(GROUP_QUERY, 0x01, 0x01) || is(GROUP_QUERY, 0x01, 0x02) || is(GROUP_QUERY, 0x06, 0x01) ||
               is(GROUP_QUERY, 0x06, 0x02)) {
        const std::vector<ConnectionStatusRecord> records = DecodeStatusRecords(data);
        view_.ConnStatusReceived(records, result);
    }
    // A reply of any other triple reaches no view method, but its result is still returned.
    return result;
}

bool TOnlineModule::NameMatches(std::span<const uint8_t> data) const {
    // A name with characters that cannot be converted never matches; otherwise its first 64 bytes
    // are compared with the reply's name field up to its NUL.
    const auto field = Utf8ToAnsi(*name_check_);
    if (!field) return false;
    return std::string_view(*field).substr(0, kIdentNameBytes) == TextField(data, 0, kIdentNameBytes);
}

IdentInfo DecodeIdent(std::span<const uint8_t> data) {
    IdentInfo ident;
    ident.name = AnsiToUtf8(TextField(data, 0, kIdentNameBytes));
    ident.version = AnsiToUtf8(TextField(data, kIdentNameBytes, kIdentVersionBytes));
    // Thirteen bytes hold twelve hex digits and the terminating NUL.
    char mac[13];
    std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", ByteAt(data, kIdentMacOffset),
                  ByteAt(data, kIdentMacOffset + 1), ByteAt(data, kIdentMacOffset + 2),
                  ByteAt(data, kIdentMacOffset + 3), ByteAt(data, kIdentMacOffset + 4),
                  ByteAt(data, kIdentMacOffset + 5));
    ident.mac = mac;
    ident.ip = DottedAt(data, kIdentIpOffset);
    ident.mask = DottedAt(data, kIdentMaskOffset);
    return ident;
}

std::vector<ConnectionStatusRecord> DecodeStatusRecords(std::span<const uint8_t> data) {
    // Records are 12 bytes each and a partial record at the end is dropped: 30 bytes give two
    // records.
    std::vector<ConnectionStatusRecord> records(data.size() / kStatusRecordBytes);
    for (size_t i = 0; i < records.size(); ++i) {
        const uint8_t* p = data.data() + i * kStatusRecordBytes;
        records[i] = {static_cast<int32_t>(load_le32(p)), static_cast<int32_t>(load_le32(p + 4)),
                      static_cast<int32_t>(load_le32(p + 8))};
    }
    return records;
}

std::string StatusCellText(int32_t status) {
    return "     " + std::to_string(status);
}

void StatusMatcher::SetLocalIds(ConnectionTable table, const std::vector<std::string>& local_ids) {
    const auto slot = MatcherSlot(table);
    if (!slot) return;
    auto& index = index_[*slot];
    index.clear();
    for (size_t row = 0; row < local_ids.size(); ++row) {
        // Rows whose id ParseLocalId rejects are left out; each entry keeps the row's position in
        // local_ids.
        if (const auto id = ParseLocalId(local_ids[row])) index.emplace_back(*id, row);
    }
    // Stable, so the first row of an id stays first.
    std::stable_sort(index.begin(), index.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::vector<StatusCell> StatusMatcher::Match(std::span<const ConnectionStatusRecord> records) const {
    std::vector<StatusCell> cells;
    for (const ConnectionStatusRecord& record : records) {
        const auto table = TableOfKind(record.kind);
        if (!table) continue;
        const auto& index = index_[*MatcherSlot(*table)];
        // lower_bound finds the first entry with this id, so when ids repeat only the first such
        // row receives the status.
        const auto found = std::lower_bound(index.begin(), index.end(), int64_t{record.id},
                                            [](const auto& entry, int64_t id) { return entry.first < id; });
        if (found == index.end() || found->first != record.id) continue;
        // Cells follow the order of the records; records of an unknown kind or with no matching
        // row produce no cell.
        cells.push_back({*table, found->second, StatusCellText(record.status)});
    }
    return cells;
}

LocalIdent LocalIdentification() {
    LocalIdent local;
    char name[256] = {};
    // The user comes from the login name, else from the password entry of the effective user, else
    // from USER, and otherwise stays empty.
    if (::getlogin_r(name, sizeof name) == 0) {
        local.user = name;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        char scratch[4096];
        if (::getpwuid_r(::geteuid(), &entry, scratch, sizeof scratch, &found) == 0 && found) {
            local.user = found->pw_name;
        } else if (const char* user = std::getenv("USER")) {
            local.user = user;
        }
    }
    char host[256] = {};
    // Passing one byte less than the zeroed array keeps the name terminated even when it is
    // truncated.
    if (::gethostname(host, sizeof host - 1) == 0) local.host = host;

    // Used when the host name is empty or has no IPv4 address; otherwise the first address
    // getaddrinfo returns is taken.
    local.ip = "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (!local.host.empty() && ::getaddrinfo(local.host.c_str(), nullptr, &hints, &list) == 0 && list) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) local.ip = text;
    }
    if (list) ::freeaddrinfo(list);
    return local;
}

}  // namespace vanrix::qox
