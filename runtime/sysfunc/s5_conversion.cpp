// Values between S5 and S7 forms (KG2REAL, REAL2KG) and byte order swaps
// (BLKSWAP). Each works on a copy in the context's scratch buffer, so a
// destination that overlaps its source still gets every value converted
// from the source as it was.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/byte_order.h"
#include "runtime/image/conversions.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

constexpr uint16_t kFailed = 0x8092;

enum class Conversion { kS5ToReal, kRealToS5, kSwap };

void Convert(Conversion c, uint8_t sourceType, std::span<uint8_t> bytes, uint32_t& n) {
    switch (c) {
    case Conversion::kS5ToReal:
        for (uint32_t i = 0; i + 4 <= n; i += 4) {
            const auto value = static_cast<float>(S5FloatToDouble(load_be32(bytes.data() + i)));
            store_be32(bytes.data() + i, std::bit_cast<uint32_t>(value));
        }
        n &= ~3u;
        break;
    case Conversion::kRealToS5:
        for (uint32_t i = 0; i + 4 <= n; i += 4)
            store_be32(bytes.data() + i, RealToS5Float(std::bit_cast<float>(load_be32(bytes.data() + i))));
        n &= ~3u;
        break;
    case Conversion::kSwap:
        if (sourceType == kTypeWord) {
            n &= ~1u;
            for (uint32_t i = 0; i < n; i += 2) std::swap(bytes[i], bytes[i + 1]);
        } else if (sourceType == kTypeDword) {
            n &= ~3u;
            for (uint32_t i = 0; i < n; i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
        }
        break;
    }
}

// Source (ANY), destination (ANY, out), RET_VAL.
template <Conversion kConversion>
int32_t ConvertBlock(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {{ParamKind::kAny, 0}, {ParamKind::kAny, 0}, {ParamKind::kElementary, 2}};
    Resolved p[3];
    const AnyFields source = ReadAnyFields(call, 0);
    const AnyFields destination = ReadAnyFields(call, 1);
    int32_t status = ResolveParameters(call, kSpecs, p, 2, kFailed);
    if (status == 0 && (source.status != 0 || destination.status != 0)) WriteWord(call, p[2].span, kFailed);
    status |= source.status | destination.status;
    if (status != 0) return status;

    uint32_t n = std::min(p[0].length, p[1].length);
    const std::span<uint8_t> scratch = call.Part().Scratch(n);
    const std::span<uint8_t> from = Bytes(call, p[0].span, n);
    if (n != 0 && (scratch.empty() || from.empty())) {
        // No room for the copy: nothing is written but the failure.
        WriteWord(call, p[2].span, kFailed);
        return kParamFailed;
    }
    if (n == 0) return 0;
    std::memcpy(scratch.data(), from.data(), n);
    Convert(kConversion, source.type, scratch, n);
    const std::span<uint8_t> to = Bytes(call, p[1].span, n);
    if (n != 0 && !to.empty()) std::memcpy(to.data(), scratch.data(), n);
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {200, ConvertBlock<Conversion::kS5ToReal>, "KG2REAL"},
    {201, ConvertBlock<Conversion::kRealToS5>, "REAL2KG"},
    {202, ConvertBlock<Conversion::kSwap>, "BLKSWAP"},
};

}  // namespace

constinit const SystemFunctionGroup kS5ConversionGroup{"S5 conversion", kSfcs, {}};

}  // namespace vanrix
