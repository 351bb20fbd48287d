/*
 * Keeps a connection's status count in one atomic cell and reads it for the maintenance service by
 * the registry entry's type code. Add retries a compare-exchange whose sum is computed in 64 bits
 * and clamped to the int32 range. TakePositive swaps a positive value for 0 in one step.
 * GetConnectionStatus picks the read rule, reaches the endpoint through the entry's record and
 * reads that endpoint's status cell.
 */
#include "runtime/endpoints/connection_status.h"

#include <limits>
#include <memory>

namespace vanrix {
namespace {

enum class StatusRead { kNone, kTakePositive, kReadOnly };

StatusRead ReadRuleFor(int32_t typeCode) {
    if ((typeCode >= CONN_TYPE_SOCKET_SEND_RECEIVE && typeCode <= CONN_TYPE_RFC_S7) ||
        typeCode == CONN_TYPE_UDP_SEND_RECEIVE)
        return StatusRead::kTakePositive;
    if (typeCode >= CONN_TYPE_SER_ASCII && typeCode <= CONN_TYPE_SER_RK512) return StatusRead::kTakePositive;
    if (typeCode == CONN_TYPE_EMAIL) return StatusRead::kReadOnly;
    return StatusRead::kNone;
}

}  // namespace

void ConnectionStatus::Add(int32_t delta) {
    int32_t current = value_.load(std::memory_order_relaxed);
    int32_t next;
    do {
        // The wide sum cannot overflow. With current at INT32_MAX - 1 and delta 5, the cell stays
        // at INT32_MAX.
        const int64_t sum = int64_t{current} + delta;
        next = sum > std::numeric_limits<int32_t>::max()   ? std::numeric_limits<int32_t>::max()
               : sum < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                           : static_cast<int32_t>(sum);
    } while (!value_.compare_exchange_weak(current, next, std::memory_order_relaxed));
}

int32_t ConnectionStatus::TakePositive() {
    int32_t current = value_.load(std::memory_order_relaxed);
    // A failed compare-exchange reloads current, so the loop ends either with current at 0 or
    // below, returned with the cell untouched, or with the positive value that was swapped for 0.
    while (current > 0 && !value_.compare_exchange_weak(current, 0, std::memory_order_relaxed)) {
    }
    return current;
}

int32_t GetConnectionStatus(const VcEntry& entry) {
    const StatusRead rule = ReadRuleFor(entry.typeCode);
    if (rule == StatusRead::kNone || !entry.record) return kNoConnectionStatus;
    const std::shared_ptr<Endpoint> endpoint = entry.record->GetEndpoint();
    // An endpoint that does not derive from ConnectionStatusSource, or a null endpoint, has no
    // status cell.
    auto* source = dynamic_cast<ConnectionStatusSource*>(endpoint.get());
    if (!source) return kNoConnectionStatus;
    return rule == StatusRead::kTakePositive ? source->Status().TakePositive() : source->Status().Read();
}

}  // namespace vanrix
