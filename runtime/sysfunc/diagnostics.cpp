// SFC 5, 6, 17, 18 and 52: the start information of the running OB and of
// the last start-up, and the message and address functions this runtime
// accepts with a fixed answer.
#include <algorithm>
#include <array>
#include <cstdint>

#include "runtime/image/memory_layout.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

constexpr uint32_t kStartInfoSize = 12;
constexpr uint16_t kNoLogicalAddress = 0x8094;
constexpr uint16_t kNoMessages = 0x8081;
constexpr uint16_t kNoUserMessages = 0x8085;

// GADR_LGC: only RET_VAL (parameter 5).
int32_t LogicalAddress(SfcCall& call) {
    const Resolved retVal = ResolveAreaPointer(call, 5, 2);
    if (!retVal.ok()) return kParamFailed;
    WriteWord(call, retVal.span, kNoLogicalAddress);
    return kNoLogicalAddress;
}

// RD_SINFO (RET_VAL, TOP_SI, START_UP_SI). TOP_SI comes from the copy the
// kernel kept when the OB started: the OB may have overwritten its own.
int32_t ReadStartInfo(SfcCall& call) {
    constexpr ParamSpec specs[] = {
        {ParamKind::kElementary, 2}, {ParamKind::kStruct, kStartInfoSize}, {ParamKind::kStruct, kStartInfoSize}};
    std::array<Resolved, 3> p;
    if (const int32_t status = ResolveParameters(call, specs, p, 0); status != 0) return status;
    const std::array<uint8_t, kKeptStartInfoSize>& kept = call.Cpu().Kept().startInfo;
    const std::span<uint8_t> top = Bytes(call, p[1].span, kStartInfoSize);
    std::copy_n(kept.begin(), top.size(), top.begin());
    std::array<uint8_t, kStartInfoSize> startUp{};
    const std::span<const uint8_t> stored = call.Cpu().Image().Bytes(layout::kRestartStartInfo);
    std::copy_n(stored.begin(), std::min(stored.size(), startUp.size()), startUp.begin());
    const std::span<uint8_t> out = Bytes(call, p[2].span, kStartInfoSize);
    std::copy_n(startUp.begin(), out.size(), out.begin());
    return 0;
}

// Resolves every parameter (RET_VAL last) and answers `code`.
template <uint16_t code, ParamKind k0, uint8_t w0, ParamKind k1, uint8_t w1, ParamKind k2, uint8_t w2,
          ParamKind k3, uint8_t w3>
int32_t FixedAnswer(SfcCall& call) {
    constexpr ParamSpec specs[] = {{k0, w0}, {k1, w1}, {k2, w2}, {k3, w3}, {ParamKind::kElementary, 2}};
    std::array<Resolved, 5> p;
    if (const int32_t status = ResolveParameters(call, specs, p, 4); status != 0) return status;
    if (p[4].ok()) WriteWord(call, p[4].span, code);
    return 0;
}

constexpr ParamKind kElem = ParamKind::kElementary;
constexpr ParamKind kAny = ParamKind::kAny;
// ALARM_SQ, ALARM_S (SIG, ID, EV_ID, SD, RET_VAL): no message is generated.
constexpr auto kAlarm = FixedAnswer<kNoMessages, kElem, 1, kElem, 2, kElem, 4, kAny, 0>;
// WR_USMSG (SEND, EVENTN, INFO1, INFO2, RET_VAL): nothing enters the buffer.
constexpr auto kUserMessage = FixedAnswer<kNoUserMessages, kElem, 1, kElem, 2, kAny, 0, kAny, 0>;

constexpr SfcRow kSfcs[] = {
    {5, LogicalAddress, "GADR_LGC"},
    {6, ReadStartInfo, "RD_SINFO"},
    {17, kAlarm, "ALARM_SQ"},
    {18, kAlarm, "ALARM_S"},
    {52, kUserMessage, "WR_USMSG"},
};

}  // namespace

constinit const SystemFunctionGroup kDiagnosticGroup{"diagnostics", kSfcs, {}};

}  // namespace vanrix
