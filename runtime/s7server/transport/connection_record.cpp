/*
 * Builds TSAP values from bytes or text, and tests a requested TSAP against a configured one. A
 * length of 0 matches any request, a negative length marks text compared up to its NUL, and a
 * positive length needs exactly that many equal bytes. A connection record keeps its hand-over
 * endpoint in a shared_ptr guarded by a mutex.
 */
#include "runtime/s7server/transport/connection_record.h"

#include <algorithm>
#include <cstring>

namespace vanrix {

Tsap Tsap::Bytes(std::span<const uint8_t> value) {
    Tsap t;
    // Input longer than kMaxTsapLength is cut off without any error.
    const size_t n = std::min(value.size(), kMaxTsapLength);
    std::copy_n(value.begin(), n, t.bytes.begin());
    t.length = static_cast<int32_t>(n);
    return t;
}

Tsap Tsap::Text(const char* text) {
    Tsap t;
    const size_t n = std::min(std::strlen(text), kMaxTsapLength);
    std::memcpy(t.bytes.data(), text, n);
    // The length is -1 here whatever the text's length; TsapMatches finds the end of the text by
    // its NUL.
    t.length = -1;
    return t;
}

bool TsapMatches(const Tsap& configured, std::span<const uint8_t> requested) {
    if (configured.length == 0) return true;
    if (configured.length < 0) {
        // Text: the configured bytes up to their NUL against the request's
        // bytes up to theirs (a request without a NUL ends at its length).
        const auto textEnd = std::find(configured.bytes.begin(), configured.bytes.end() - 1, uint8_t{0});
        const size_t textLength = static_cast<size_t>(textEnd - configured.bytes.begin());
        const auto reqEnd = std::find(requested.begin(), requested.end(), uint8_t{0});
        const size_t reqLength = static_cast<size_t>(reqEnd - requested.begin());
        return textLength == reqLength && std::equal(requested.begin(), reqEnd, configured.bytes.begin());
    }
    // A configured length above kMaxTsapLength compares only kMaxTsapLength bytes, so a request
    // must be exactly that long.
    const size_t n = std::min(static_cast<size_t>(configured.length), kMaxTsapLength);
    return requested.size() == n && std::equal(requested.begin(), requested.end(), configured.bytes.begin());
}

// Returns a copy of the pointer taken under the lock, so the caller keeps the endpoint alive even
// if SetHandOver replaces it.
std::shared_ptr<IsoHandOver> ConnectionRecord::HandOver() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handOver_;
}

void ConnectionRecord::SetHandOver(std::shared_ptr<IsoHandOver> endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    handOver_ = std::move(endpoint);
}

}  // namespace vanrix
