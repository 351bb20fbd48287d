#pragma once
// The status value of a configured connection as the maintenance service
// reports it: -1 no link, 0 linked, n transfers since the last report.
// Connection threads count up while the service reads and resets, so every
// change is one atomic step and no count is lost between read and reset.
#include <atomic>
#include <cstdint>

#include "runtime/endpoints/vc_registry.h"

namespace vanrix {

// The value GetConnectionStatus gives for an id without a status.
inline constexpr int32_t kNoConnectionStatus = -2;

class ConnectionStatus {
public:
    explicit ConnectionStatus(int32_t initial = -1) : value_(initial) {}
    ConnectionStatus(const ConnectionStatus&) = delete;
    ConnectionStatus& operator=(const ConnectionStatus&) = delete;

    void Set(int32_t value) { value_.store(value, std::memory_order_relaxed); }
    // Saturates at the largest value instead of turning into "no link".
    void Add(int32_t delta);
    int32_t Read() const { return value_.load(std::memory_order_relaxed); }
    // The value, reset to 0 in the same step when it is positive.
    int32_t TakePositive();

private:
    std::atomic<int32_t> value_;
};

// The one interface through which a connection object shows its status
// cell. Connection objects derive from Endpoint and from this.
class ConnectionStatusSource {
public:
    virtual ConnectionStatus& Status() = 0;

protected:
    ~ConnectionStatusSource() = default;
};

// The status of a registry entry by its type code: TCP, RFC 1006 and UDP
// kinds (13-20, 31) and the serial tasks (40-43) hand out a positive count
// once; the e-mail task (50) is read without reset; any other code, a free
// entry, or an endpoint without a status cell gives kNoConnectionStatus.
// The caller holds RegistryLock, as every deletion of a connection does.
int32_t GetConnectionStatus(const VcEntry& entry);

}  // namespace vanrix
