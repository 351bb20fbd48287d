#pragma once
// The client of the station's maintenance service (TCP port 7777): one
// socket with bounded waits, one transfer buffer, one transaction at a time. Replies
// are outside input: every length is checked, every wait is bounded.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/core/checks.h"

namespace vanrix::qox {

inline constexpr uint16_t kMaintenancePort = 7777;
inline constexpr size_t kTransferBufferSize = 0xFFFF;
inline constexpr size_t kMaintenanceHeaderSize = 10;

inline constexpr uint8_t GROUP_STATE = 0x60;
inline constexpr uint8_t GROUP_FILE = 0x61;
inline constexpr uint8_t GROUP_QUERY = 0x62;

// Connection kinds of the status records, and which table shows them.
struct ConnectionStatusRecord {
    int32_t kind = 0;
    int32_t id = 0;
    int32_t status = 0;
    bool operator==(const ConnectionStatusRecord&) const = default;
};

// The identification reply as the window shows it.
struct IdentInfo {
    std::string name;     // UTF-8, up to the first NUL within 64 bytes
    std::string version;  // UTF-8, up to the first NUL within 256 bytes
    std::string mac;      // 12 upper-case hexadecimal digits
    std::string ip;       // "a.b.c.d"
    std::string mask;
    bool operator==(const IdentInfo&) const = default;
};

// What the main window does with the replies.
class OnlineView {
public:
    virtual ~OnlineView() = default;
    virtual void OnlineConnected() = 0;
    // Also after the module has closed its socket; the window shows the
    // code's text and ends the online state.
    virtual void OnlineError(int code) = 0;
    // The station closed the connection (it ends one that stays idle) and a
    // new one could not be made: `code` says why. The window ends the online
    // state as for OnlineError.
    virtual void OnlineUnreachable(int code) { OnlineError(code); }
    // A new connection took the place of one the station had closed, before
    // the request went out on it.
    virtual void OnlineReconnected() {}
    virtual void ShowStationState(int state) = 0;
    virtual void ShowIdent(const IdentInfo& ident) = 0;
    virtual void UploadReceived(std::span<const uint8_t> data, int result) = 0;
    virtual void DownloadDone(int result) = 0;
    virtual void ClearDone(int result) = 0;
    // Whole 12-byte records only.
    virtual void ConnStatusReceived(std::span<const ConnectionStatusRecord> records, int result) = 0;
};

// The remote address box: an address, optionally followed by ":" and a port
// 1-65535, which then replaces `default_port`. A text whose part after the
// last ":" is no such port is all address (and refused by the connect).
struct RemoteTarget {
    std::string address;
    uint16_t port = kMaintenancePort;
    bool operator==(const RemoteTarget&) const = default;
};
RemoteTarget ParseRemoteTarget(std::string_view text, uint16_t default_port);

// The maintenance port: VANRIX_MAINT_PORT when it holds a port 1-65535
// (`environment` is its value, null when unset), else `configured`.
uint16_t ResolveMaintenancePort(const char* environment, uint16_t configured);

struct OnlineTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds wait{5000};          // each wait for reply bytes
    std::chrono::milliseconds transaction{15000};  // a whole transaction
};

class TOnlineModule {
public:
    explicit TOnlineModule(OnlineView& view, uint16_t port = kMaintenancePort, OnlineTimeouts timeouts = {});
    ~TOnlineModule();
    TOnlineModule(const TOnlineModule&) = delete;
    TOnlineModule& operator=(const TOnlineModule&) = delete;

    // Connects to a dotted IPv4 address (blanks around it ignored). 0 after
    // OnlineConnected; otherwise the code also given to OnlineError: 928 for
    // an address that is not one, 10049 for "0.0.0.0", 10060 when the
    // connect does not finish in time, the socket's own code else.
    int OnlineConnect(std::string_view address);
    void OnlineDisconnect();
    bool Connected() const { return fd_ >= 0; }
    // The socket, for a window that watches the idle connection; -1 without one.
    int Socket() const { return fd_; }
    // True when the station has closed the connection (it ends one that stays
    // idle); the next request then connects anew.
    bool PeerClosed() const;
    // The port of the next OnlineConnect.
    void SetPort(uint16_t port) { port_ = port; }
    uint16_t Port() const { return port_; }

    // Each returns the result of Transact; 10057 without a connection.
    int RequestState();
    int RequestIdent();
    // The identification request of the connection-status display: the
    // reply's name is compared with `station_name` (UTF-8); 0 when equal,
    // 934 when not, and nothing is shown.
    int RequestIdentCheck(std::string_view station_name);
    int RequestUpload();
    // 955 without sending when `file` is over kMaxTransferData bytes.
    int RequestDownload(std::span<const uint8_t> file);
    int RequestClear();
    // `start`: 62 06 02, which also resets the counters; else the poll 62 01 01.
    int RequestConnStatus(bool start);

    // Sends the first `length` bytes of the buffer and takes the reply:
    // 10060 for a failed, late, oversized or out-of-step reply (the socket is
    // then closed and OnlineError(10060) called); else DispatchReply's value.
    // A connection the station has closed (found before the request goes
    // out, or by a close before any reply byte) is made anew once and the
    // view hears OnlineReconnected; when that fails the code goes to
    // OnlineUnreachable.
    int Transact(size_t length);
    // Acts on the reply in the buffer; its result field, or the name check.
    int DispatchReply();

    // A connected socket for the module to use, as if OnlineConnect had
    // made it (tests and fuzzing over a socketpair). Takes ownership.
    void AttachSocket(int fd);

    std::span<uint8_t> Buffer() { return {buffer_.get(), kTransferBufferSize}; }

private:
    // How a send or a reply ended: done, the station closed the connection
    // before any reply byte, or anything else.
    enum class Exchange { Done, Closed, Failed };

    int ConnectTo(uint32_t address);
    int Request(uint8_t group, uint8_t command, uint8_t function, std::span<const uint8_t> data = {});
    int Reconnect();
    Exchange Send(size_t length, std::chrono::steady_clock::time_point deadline);
    Exchange ReadReply(std::chrono::steady_clock::time_point deadline);
    int Fail();
    bool NameMatches(std::span<const uint8_t> data) const;

    OnlineView& view_;
    uint16_t port_;
    OnlineTimeouts timeouts_;
    int fd_ = -1;
    // The station's address (network order) of the last connect, for a new
    // connection when the station has closed the last one.
    uint32_t peer_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    std::optional<std::string> name_check_;
};

// The local part of the identification window.
struct LocalIdent {
    std::string user;  // login name
    std::string host;  // gethostname
    std::string ip;    // first IPv4 of the host name, "127.0.0.1" when none
};
LocalIdent LocalIdentification();

// Decoding of reply data, shared with the tests and benchmarks.
IdentInfo DecodeIdent(std::span<const uint8_t> data);
std::vector<ConnectionStatusRecord> DecodeStatusRecords(std::span<const uint8_t> data);

// A status cell of column 0: five blanks, then the status in decimal.
std::string StatusCellText(int32_t status);

// Where each record goes: kinds 10, 11, 13, 20, 21 the TCP table, 40 the
// serial table, 50 the e-mail table, each the first row whose Local ID (grid
// column 3 for TCP, 2 for serial and e-mail) equals the id. Others nowhere.
struct StatusCell {
    ConnectionTable table;
    size_t row = 0;  // 0-based data row
    std::string text;
    bool operator==(const StatusCell&) const = default;
};
class StatusMatcher {
public:
    // The Local ID cells of the TCP, serial and e-mail data rows.
    void SetLocalIds(ConnectionTable table, const std::vector<std::string>& local_ids);
    std::vector<StatusCell> Match(std::span<const ConnectionStatusRecord> records) const;

private:
    // id -> first row, per table (TCP, serial, e-mail).
    std::array<std::vector<std::pair<int64_t, size_t>>, 3> index_;
};

}  // namespace vanrix::qox
