#pragma once
// The parameter record of an endpoint the port-102 listener may serve, and
// the hand-over interface every passive ISO-on-TCP endpoint offers it: the
// five server sessions now, the configured RFC 1006 connections (types 15,
// 16, 18, 20) and the partner-CPU couplings (21) later.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "runtime/endpoints/vc_registry.h"
#include "runtime/iso/iso_codec.h"

namespace vanrix {

// A TSAP as configured: length 0 matches any TSAP, a negative length means
// NUL-terminated text, a positive one counts bytes (at most kMaxTsapLength).
struct Tsap {
    int32_t length = 0;
    std::array<uint8_t, kMaxTsapLength + 1> bytes{};  // the bytes and a NUL

    static Tsap Bytes(std::span<const uint8_t> value);
    static Tsap Text(const char* text);
};

// The rule of the listener: does `configured` accept the request's TSAP?
bool TsapMatches(const Tsap& configured, std::span<const uint8_t> requested);

// What the listener needs of a passive ISO-on-TCP endpoint. Every call is
// safe from the listener's thread at any time, also while the endpoint
// stops: an endpoint that is gone refuses the claim or the socket.
class IsoHandOver {
public:
    virtual ~IsoHandOver() = default;
    virtual int32_t TypeCode() const = 0;
    // The record's A/P: an active endpoint connects itself and is never
    // handed a socket.
    virtual bool Active() const = 0;
    virtual bool Busy() const = 0;
    // The busy byte's test-and-set: true when it was free and is now taken.
    virtual bool TryClaim() = 0;
    // Gives a claim back (the confirm could not be sent).
    virtual void Unclaim() = 0;
    // Whether a request from `peer` (IPv4, network order) may be handed
    // over; a coupling takes only the partner its record names.
    virtual bool AcceptsPeer(uint32_t /*peer*/) const { return true; }
    // Takes the accepted socket and the request's TPDU size code. False when
    // the endpoint is gone; the caller then still owns the socket.
    virtual bool TakeSocket(int fd, uint8_t tpduSizeCode) = 0;
    // MSG_START to the endpoint's control mailbox.
    virtual void PostStart() = 0;
    // Sessions only: milliseconds since the peer last sent (-1: not
    // serving), and the request to end that connection for a newcomer.
    virtual int64_t SilenceMs() const { return -1; }
    virtual void GiveWay() {}
};

// Connection line values (the configured connections fill them; a session
// keeps the defaults and two 2-byte TSAPs of zeros).
class ConnectionRecord final : public VcRecord {
public:
    ConnectionRecord() = default;

    std::array<char, 41> name{};
    uint8_t spare = 0;
    uint8_t spareByte = 2;
    char ap = 'P';
    int32_t time = 0;
    bool blockingMode = false;
    bool nagle = false;
    int32_t keepAlive = 0;
    int32_t retries = 0;
    int32_t retryTime = 0;
    int32_t delayAck = 0;
    uint32_t flags = 0;
    int32_t bufferSize = 256;
    int32_t socketType = 1;
    uint16_t localPort = 0;          // network order
    uint16_t remotePort = 0;         // network order
    uint32_t remoteAddress = 0;      // network order
    Tsap localTsap;
    Tsap remoteTsap;

    bool Active() const { return ap == 'A'; }

    // The endpoint as the listener reaches it; null until the endpoint has
    // started, and again once it stopped.
    std::shared_ptr<IsoHandOver> HandOver() const;
    void SetHandOver(std::shared_ptr<IsoHandOver> endpoint);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<IsoHandOver> handOver_;  // guarded by mutex_
};

}  // namespace vanrix
