// SFB 3-5, the IEC timers TP, TON and TOF, on the process's one millisecond
// tick, read once per call, so an instance that two tasks run measures one
// time. Each works on a copy of its 22-byte instance and writes back only
// its state bits, start and end time, Q and ET.
//
// While a timer runs, (now - start) mod 2^32 is compared with PT, so a start
// shortly before the tick wraps times out as late as any other. State bit 2
// latches "run out" while IN holds the timer, so a timer held past 2^32 ms
// does not seem to run again.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "platform/byte_order.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

constexpr uint32_t kInstanceSize = 22;
// Byte 0: IN (bit 0); 2: PT; 6: Q (bit 0); 8: ET; 12: the state byte; 14:
// the end time; 18: the start time.
constexpr uint32_t kIn = 0, kPt = 2, kQ = 6, kEt = 8, kState = 12, kEnd = 14, kStart = 18;
constexpr uint8_t kActive = 0;   // the timer runs or holds
constexpr uint8_t kInWas1 = 1;   // TOF: IN was 1 at the last call
constexpr uint8_t kRunOut = 2;   // TP and TON: PT is over while IN holds

struct Timer {
    bool in = false;
    uint32_t pt = 0;
    bool q = false;
    uint32_t et = 0;
    uint8_t state = 0;
    uint32_t end = 0;
    uint32_t start = 0;

    bool Bit(uint8_t b) const { return ((state >> b) & 1) != 0; }
    void SetBit(uint8_t b, bool v) { state = static_cast<uint8_t>(v ? state | 1u << b : state & ~(1u << b)); }
    void Start(uint32_t now) {
        start = now;
        end = now + pt;
    }
    void Clear() { start = end = 0; }
    // The time since the start has not reached PT.
    bool Running(uint32_t now) const { return now - start < pt; }
};

struct Bound {
    Resolved instance;
    Timer t;
};

Bound Read(SfbCall& call) {
    Bound b{ResolveInstance(call, kInstanceSize), {}};
    if (!b.instance.ok()) return b;
    const std::span<uint8_t> bytes = Bytes(call, b.instance.span, kInstanceSize);
    std::array<uint8_t, kInstanceSize> copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    Timer& t = b.t;
    t.in = (copy[kIn] & 1) != 0;
    t.pt = load_be32(&copy[kPt]);
    t.q = (copy[kQ] & 1) != 0;
    t.et = load_be32(&copy[kEt]);
    t.state = copy[kState];
    t.end = load_be32(&copy[kEnd]);
    t.start = load_be32(&copy[kStart]);
    return b;
}

uint32_t Now(SfbCall& call) { return call.Cpu().Runtime().Ticks().NowMs(); }

// The state bits `bits` of the state byte, the times, Q and ET.
void WriteBack(SfbCall& call, const PlcSpan& instance, const Timer& t, std::initializer_list<uint8_t> bits) {
    for (uint8_t bit : bits) WriteBit(call, Field(instance, kState, bit), t.Bit(bit));
    WriteDword(call, Field(instance, kStart), t.start);
    WriteDword(call, Field(instance, kEnd), t.end);
    WriteBit(call, Field(instance, kQ, 0), t.q);
    WriteDword(call, Field(instance, kEt), t.et);
}

// Pulse: Q is 1 for PT from a rising IN, whatever IN does meanwhile.
int32_t Tp(SfbCall& call) {
    Bound b = Read(call);
    if (!b.instance.ok()) return b.instance.status;
    Timer& t = b.t;
    const uint32_t now = Now(call);
    if (t.pt == 0) {
        t.Clear();
        t.SetBit(kActive, false);
        t.SetBit(kRunOut, false);
        t.q = false;
        t.et = 0;
    } else if (t.in) {
        if (!t.Bit(kActive)) {
            t.SetBit(kActive, true);
            t.SetBit(kRunOut, false);
            t.Start(now);
        }
        if (!t.Bit(kRunOut) && t.Running(now)) {
            t.q = true;
            t.et = now - t.start;
        } else {
            t.SetBit(kRunOut, true);
            t.q = false;
            t.et = t.pt;
        }
    } else {
        if (!t.Bit(kActive)) t.Clear();
        if (t.Bit(kActive) && !t.Bit(kRunOut) && t.Running(now)) {
            t.q = true;
            t.et = now - t.start;
        } else {
            t.SetBit(kActive, false);
            t.SetBit(kRunOut, false);
            t.q = false;
            t.et = 0;
        }
    }
    WriteBack(call, b.instance.span, t, {kActive, kRunOut});
    return 0;
}

// On-delay: Q rises PT after IN rose and falls with IN. PT 0: Q follows IN.
int32_t Ton(SfbCall& call) {
    Bound b = Read(call);
    if (!b.instance.ok()) return b.instance.status;
    Timer& t = b.t;
    const uint32_t now = Now(call);
    if (t.pt == 0 || !t.in) {
        t.Clear();
        t.SetBit(kActive, false);
        t.SetBit(kRunOut, false);
        t.q = t.in;
        t.et = 0;
    } else {
        if (!t.Bit(kActive)) {
            t.SetBit(kActive, true);
            t.SetBit(kRunOut, false);
            t.Start(now);
        }
        if (t.Bit(kRunOut) || !t.Running(now)) {
            t.SetBit(kRunOut, true);
            t.q = true;
            t.et = t.pt;
        } else {
            t.q = false;
            t.et = now - t.start;
        }
    }
    WriteBack(call, b.instance.span, t, {kActive, kRunOut});
    return 0;
}

// Off-delay: Q is 1 with IN and for PT after IN fell. PT 0: Q follows IN.
// Once the delay is over the timer is inactive, so it needs no latch.
int32_t Tof(SfbCall& call) {
    Bound b = Read(call);
    if (!b.instance.ok()) return b.instance.status;
    Timer& t = b.t;
    const uint32_t now = Now(call);
    if (t.pt == 0) {
        t.SetBit(kActive, false);
        t.SetBit(kInWas1, false);
        t.Clear();
        t.q = t.in;
        t.et = 0;
    } else if (t.in) {
        t.SetBit(kActive, true);
        t.SetBit(kInWas1, true);
        t.q = true;
        t.et = 0;
    } else {
        if (t.Bit(kInWas1)) {
            t.Start(now);
            t.SetBit(kInWas1, false);
        }
        if (!t.Bit(kActive)) t.Clear();
        if (t.Bit(kActive) && t.Running(now)) {
            t.q = true;
            t.et = now - t.start;
        } else {
            t.SetBit(kActive, false);
            t.SetBit(kInWas1, false);
            t.q = false;
            t.et = t.pt;
        }
    }
    WriteBack(call, b.instance.span, t, {kActive, kInWas1});
    return 0;
}

constexpr SfbRow kSfbs[] = {
    {3, Tp, "TP"},
    {4, Ton, "TON"},
    {5, Tof, "TOF"},
};

}  // namespace

constinit const SystemFunctionGroup kIecTimerGroup{"IEC timers", {}, kSfbs};

}  // namespace vanrix
