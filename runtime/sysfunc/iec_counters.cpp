// SFB 0-2, the IEC counters CTU, CTD and CTUD. Each works on a copy of its
// 10-byte instance and writes back only its edge bits, outputs and CV. The
// outputs follow CV on every call, so Q never contradicts CV and PV, even
// after PV changed without a count.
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

constexpr uint32_t kInstanceSize = 10;
// Byte 0: the inputs; 2: PV; 4: the outputs; 6: CV; 8: the edge bits.
constexpr uint32_t kInputs = 0, kPv = 2, kOutputs = 4, kCv = 6, kEdges = 8;

constexpr int16_t kCvMax = 32767;
constexpr int16_t kCvMin = -32768;

// The instance, read once.
struct Counter {
    uint8_t inputs = 0;
    int16_t pv = 0;
    int16_t cv = 0;
    uint8_t edges = 0;
    bool Input(uint8_t bit) const { return ((inputs >> bit) & 1) != 0; }
    bool Edge(uint8_t bit) const { return ((edges >> bit) & 1) != 0; }
};

struct Bound {
    Resolved instance;
    Counter c;
};

Bound Read(SfbCall& call) {
    Bound b{ResolveInstance(call, kInstanceSize), {}};
    if (!b.instance.ok()) return b;
    const std::span<uint8_t> bytes = Bytes(call, b.instance.span, kInstanceSize);
    std::array<uint8_t, kInstanceSize> copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    b.c.inputs = copy[kInputs];
    b.c.pv = static_cast<int16_t>(load_be16(&copy[kPv]));
    b.c.cv = static_cast<int16_t>(load_be16(&copy[kCv]));
    b.c.edges = copy[kEdges];
    return b;
}

// A rising input sets its edge bit, a low input clears it; true on the rise.
bool Rise(const Counter& c, uint8_t input, bool& edge) {
    const bool rising = c.Input(input) && !edge;
    edge = c.Input(input);
    return rising;
}

int16_t Up(int16_t cv) { return cv < kCvMax ? static_cast<int16_t>(cv + 1) : cv; }
int16_t Down(int16_t cv) { return cv > kCvMin ? static_cast<int16_t>(cv - 1) : cv; }

void WriteBack(SfbCall& call, const PlcSpan& instance, int16_t cv, std::initializer_list<std::pair<uint8_t, bool>> outputs,
               std::initializer_list<std::pair<uint8_t, bool>> edges) {
    WriteWord(call, Field(instance, kCv), static_cast<uint16_t>(cv));
    for (const auto& [bit, value] : outputs) WriteBit(call, Field(instance, kOutputs, bit), value);
    for (const auto& [bit, value] : edges) WriteBit(call, Field(instance, kEdges, bit), value);
}

// CU 0.0, R 0.1; Q 4.0; edge 8.0.
int32_t Ctu(SfbCall& call) {
    Bound b = Read(call);
    if (!b.instance.ok()) return b.instance.status;
    Counter& c = b.c;
    bool edge = c.Edge(0);
    if (c.Input(1)) {
        c.cv = 0;
        edge = false;
    } else if (Rise(c, 0, edge)) {
        c.cv = Up(c.cv);
    }
    WriteBack(call, b.instance.span, c.cv, {{0, c.cv >= c.pv}}, {{0, edge}});
    return 0;
}

// CD 0.0, LOAD 0.1; Q 4.0; edge 8.0.
int32_t Ctd(SfbCall& call) {
    Bound b = Read(call);
    if (!b.instance.ok()) return b.instance.status;
    Counter& c = b.c;
    bool edge = c.Edge(0);
    if (c.Input(1)) {
        c.cv = c.pv;
        edge = false;
    } else if (Rise(c, 0, edge)) {
        c.cv = Down(c.cv);
    }
    WriteBack(call, b.instance.span, c.cv, {{0, c.cv <= 0}}, {{0, edge}});
    return 0;
}

// CU 0.0, CD 0.1, R 0.2, LOAD 0.3; QU 4.0, QD 4.1; edges 8.0 (CU), 8.1 (CD).
int32_t Ctud(SfbCall& call) {
    Bound b = Read(call);
    if (!b.instance.ok()) return b.instance.status;
    Counter& c = b.c;
    bool cuEdge = c.Edge(0);
    bool cdEdge = c.Edge(1);
    if (c.Input(2)) {
        c.cv = 0;
        cuEdge = false;
    } else if (c.Input(3)) {
        c.cv = c.pv;
        cdEdge = false;
    } else {
        const bool up = Rise(c, 0, cuEdge);
        const bool down = Rise(c, 1, cdEdge);
        // Both at once cancel, also at either end of the range.
        if (up && !down) c.cv = Up(c.cv);
        if (down && !up) c.cv = Down(c.cv);
    }
    WriteBack(call, b.instance.span, c.cv, {{0, c.cv >= c.pv}, {1, c.cv <= 0}}, {{0, cuEdge}, {1, cdEdge}});
    return 0;
}

constexpr SfbRow kSfbs[] = {
    {0, Ctu, "CTU"},
    {1, Ctd, "CTD"},
    {2, Ctud, "CTUD"},
};

}  // namespace

constinit const SystemFunctionGroup kIecCounterGroup{"IEC counters", {}, kSfbs};

}  // namespace vanrix
