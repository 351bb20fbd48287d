/*
 * Generates a byte image for every built-in SFC and SFB from the spec table at compile time, then
 * enters them into a BlockStore. A static_assert checks every row. BuildAll lays the images end to
 * end in one constant array, with one offset per row. BuiltinImages wraps them once as spans
 * indexed like BuiltinSpecs. The registrars install images by index, taking SFCs from the first
 * kBuiltinSfcCount rows and SFBs from the rest, so the table must keep all SFCs before all SFBs.
 */
#include "runtime/blocks/builtin_blocks.h"

#include <array>

#include "runtime/blocks/block_store.h"

namespace vanrix {
namespace {

constexpr uint8_t S = BLOCK_SFC;
constexpr uint8_t B = BLOCK_SFB;

// Every built-in block. The images below are generated from these rows.
constexpr std::array<BuiltinBlockSpec, kBuiltinCount> kSpecs{{
    // type, number, family, name, attribute, version, total, interface, following
    {S, 0, "CLK_FUNC", "SET_CLK", 0x01, 0x01, 90, 12, 4},
    {S, 1, "CLK_FUNC", "READ_CLK", 0x01, 0x01, 90, 12, 4},
    {S, 2, "CLK_FUNC", "SET_RTM", 0x01, 0x01, 92, 14, 4},
    {S, 3, "CLK_FUNC", "CTRL_RTM", 0x01, 0x01, 92, 14, 4},
    {S, 4, "CLK_FUNC", "READ_RTM", 0x01, 0x01, 94, 16, 4},
    {S, 5, "IO_FUNCT", "GADR_LGC", 0x01, 0x01, 104, 24, 6},
    {S, 6, "IO_FUNCT", "RD_SINFO", 0x01, 0x01, 126, 48, 4},
    {S, 12, "DP", "D_ACT_DP", 0x01, 0x00, 96, 18, 4},
    {S, 14, "DP", "DPRD_DAT", 0x01, 0x10, 92, 14, 4},
    {S, 15, "DP", "DPWR_DAT", 0x01, 0x10, 94, 14, 6},
    {S, 17, "PMC_FUNC", "ALARM_SQ", 0x01, 0x01, 96, 18, 4},
    {S, 18, "PMC_FUNC", "ALARM_S", 0x01, 0x01, 96, 18, 4},
    {S, 20, "MOVE", "BLKMOVE", 0x01, 0x01, 92, 14, 4},
    {S, 21, "MOVE", "FILL", 0x01, 0x01, 92, 14, 4},
    {S, 22, "DB_FUNCT", "CREAT_DB", 0x01, 0x10, 96, 18, 4},
    {S, 23, "DB_FUNCT", "DEL_DB", 0x01, 0x10, 92, 12, 6},
    {S, 24, "DB_FUNCT", "TEST_DB", 0x01, 0x10, 96, 16, 6},
    {S, 25, "PGM_CNTL", "COMPRESS", 0x01, 0x10, 86, 8, 4},
    {S, 26, "IO_FUNCT", "UPDAT_PI", 0x01, 0x01, 94, 14, 6},
    {S, 27, "IO_FUNCT", "UPDAT_PO", 0x01, 0x01, 94, 14, 6},
    {S, 36, "DIAGNSTC", "MSK_FLT", 0x01, 0x10, 96, 18, 4},
    {S, 37, "DIAGNSTC", "DMSK_FLT", 0x01, 0x10, 96, 18, 4},
    {S, 38, "DIAGNSTC", "READ_ERR", 0x01, 0x10, 96, 18, 4},
    {S, 39, "IRT_FUNC", "DIS_IRT", 0x01, 0x01, 92, 14, 4},
    {S, 40, "IRT_FUNC", "EN_IRT", 0x01, 0x01, 92, 14, 4},
    {S, 41, "IRT_FUNC", "DIS_AIRT", 0x01, 0x01, 88, 10, 4},
    {S, 42, "IRT_FUNC", "EN_AIRT", 0x01, 0x01, 88, 10, 4},
    {S, 43, "PGM_CNTL", "RE_TRIGR", 0x01, 0x10, 86, 8, 4},
    {S, 46, "PGM_CNTL", "STP", 0x01, 0x10, 86, 8, 4},
    {S, 47, "PGM_CNTL", "WAIT", 0x01, 0x10, 88, 10, 4},
    {S, 51, "DIAGNSTC", "RDSYSST", 0x01, 0x00, 104, 26, 4},
    {S, 52, "DIAGNSTC", "WR_USMSG", 0x01, 0x01, 96, 18, 4},
    {S, 58, "IO_FUNCT", "WR_REC", 0x01, 0x00, 100, 22, 4},
    {S, 59, "IO_FUNCT", "RD_REC", 0x01, 0x01, 100, 22, 4},
    {S, 64, "CLK_FUNC", "TIME_TCK", 0x01, 0x00, 88, 10, 4},
    {S, 72, "COM_FUNC", "I_GET", 0x01, 0x10, 106, 28, 4},
    {S, 73, "COM_FUNC", "I_PUT", 0x01, 0x10, 106, 28, 4},
    {S, 74, "COM_FUNC", "I_ABORT", 0x01, 0x10, 106, 28, 4},
    {S, 79, "BIT_LOGC", "SET", 0x01, 0x10, 92, 14, 4},
    {S, 80, "BIT_LOGC", "RSET", 0x01, 0x10, 92, 14, 4},
    {S, 81, "MOVE", "UBLKMOV", 0x01, 0x00, 92, 14, 4},
    {S, 200, "S5XS7", "KG2REAL", 0x00, 0x10, 94, 14, 6},
    {S, 201, "S5XS7", "REAL2KG", 0x00, 0x10, 94, 14, 6},
    {S, 202, "MOVE", "BLKSWAP", 0x00, 0x10, 94, 14, 6},
    {S, 244, "HTB_FUNC", "SR", 0x01, 0x11, 100, 20, 6},
    {S, 246, "HTB_FUNC", "RW", 0x01, 0x11, 102, 22, 6},
    {S, 247, "HTB_FUNC", "CONTROL", 0x01, 0x10, 96, 16, 6},
    {S, 248, "HTB_FUNC", "RESET", 0x01, 0x10, 94, 14, 6},
    {S, 249, "HTB_FUNC", "SYNCHRON", 0x01, 0x10, 94, 14, 6},
    {S, 252, "SYS_FUNC", "XCODE", 0x00, 0x10, 92, 14, 4},
    {B, 0, "IEC_TC", "CTU", 0x01, 0x10, 98, 20, 4},
    {B, 1, "IEC_TC", "CTD", 0x01, 0x10, 98, 20, 4},
    {B, 2, "IEC_TC", "CTUD", 0x01, 0x10, 106, 28, 4},
    {B, 3, "IEC_TC", "TP", 0x01, 0x10, 100, 22, 4},
    {B, 4, "IEC_TC", "TON", 0x01, 0x10, 100, 22, 4},
    {B, 5, "IEC_TC", "TOF", 0x01, 0x10, 100, 22, 4},
    {B, 8, "COM_FUNC", "USEND", 0x00, 0x10, 108, 30, 4},
    {B, 9, "COM_FUNC", "URCV", 0x00, 0x10, 108, 30, 4},
    {B, 12, "COM_FUNC", "BSEND", 0x00, 0x10, 106, 28, 4},
    {B, 13, "COM_FUNC", "BRCV", 0x00, 0x10, 104, 26, 4},
    {B, 14, "COM_FUNC", "GET", 0x00, 0x10, 114, 36, 4},
    {B, 15, "COM_FUNC", "PUT", 0x00, 0x10, 114, 36, 4},
    {B, 16, "COM_FUNC", "PRINT", 0x00, 0x00, 110, 32, 4},
    {B, 19, "COM_FUNC", "START", 0x00, 0x00, 104, 26, 4},
    {B, 20, "COM_FUNC", "STOP", 0x00, 0x00, 102, 24, 4},
    {B, 21, "COM_FUNC", "RESUME", 0x00, 0x00, 104, 26, 4},
    {B, 22, "COM_FUNC", "STATUS", 0x00, 0x00, 104, 26, 4},
    {B, 33, "COM_FUNC", "ALARM", 0x00, 0x00, 130, 52, 4},
}};

// BuildImage hard-codes the BE pair at offsets 36-37 and the interface at 38, so the trailer
// starts at 38 + interface + following and runs to the end of the image.
constexpr uint32_t kFixedLength = layout::kHeaderSize + 2 + layout::kTrailerSize;  // header, BE, trailer

// A row whose lengths don't add up, or whose following part is neither 4 nor 6 bytes, stops the
// build, because BuildImage places the trailer from these lengths. Example: SET_CLK gives 74 + 12
// + 4 = 90.
constexpr bool ConsistentRows() {
    for (const BuiltinBlockSpec& s : kSpecs) {
        if (s.totalLength != kFixedLength + s.interfaceLength + s.followingLength) return false;
        if (s.followingLength != 4 && s.followingLength != 6) return false;
    }
    return true;
}
static_assert(ConsistentRows(), "total = 74 + interface + following part in every row");

// Sizes the single constant array so that every image fits with no gap between them.
constexpr size_t TotalBytes() {
    size_t n = 0;
    for (const BuiltinBlockSpec& s : kSpecs) n += s.totalLength;
    return n;
}

// Both time stamps of every built-in: 1996-05-09 09:30:00.000.
constexpr uint32_t kStampMs = 34'200'000;
constexpr uint16_t kStampDays = 4512;

// Big-endian, high byte first, as every numeric header field below is written.
constexpr void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
constexpr void Put32(uint8_t* p, uint32_t v) {
    Put16(p, static_cast<uint16_t>(v >> 16));
    Put16(p + 2, static_cast<uint16_t>(v));
}
// Copies at most 8 characters and writes no terminator. Shorter text leaves the rest of the field
// at the zero already there, and longer text is cut to 8.
constexpr void PutText(uint8_t* p, const char* text) {
    for (size_t i = 0; i < 8 && text[i] != '\0'; ++i) p[i] = static_cast<uint8_t>(text[i]);
}

// Writes one image at `p`; the interface stays zero-filled.
constexpr void BuildImage(const BuiltinBlockSpec& s, uint8_t* p) {
    // Expects p to point at totalLength zero bytes. Only nonzero fields are written, so the
    // interface and the unwritten header and trailer bytes depend on that zero fill.
    p[0] = 0x70;
    p[1] = 0x70;
    p[2] = s.attribute;
    p[3] = (s.type == BLOCK_SFC && s.number == 249) ? 0x01 : 0x09;
    p[4] = 0x01;
    p[5] = s.type == BLOCK_SFC ? 0x0D : 0x0F;
    Put16(p + 6, s.number);
    Put32(p + 8, s.totalLength);
    Put32(p + 16, kStampMs);
    Put16(p + 20, kStampDays);
    Put32(p + 22, kStampMs);
    Put16(p + 26, kStampDays);
    Put16(p + 28, s.interfaceLength);
    Put16(p + 30, s.followingLength);
    // Length of the BE part at 36-37, the same 2 counted in kFixedLength.
    Put16(p + 34, 2);
    p[36] = 0x65;  // BE
    p[37] = 0x00;
    // For SET_CLK (interface 12, following 4), the following part sits at 50 and the trailer at
    // 54, with its last byte at 89 of 90.
    uint8_t* following = p + 38 + s.interfaceLength;
    if (s.followingLength == 6) following[0] = 0x01;
    uint8_t* trailer = following + s.followingLength;
    PutText(trailer, "QOXIT");
    PutText(trailer + 8, s.family);
    PutText(trailer + 16, s.name);
    trailer[24] = s.version;
    // Only SFC 24, 26 and 27 get the two bytes at trailer offsets 26-27; every other row leaves
    // them zero.
    if (s.type == BLOCK_SFC && (s.number == 24 || s.number == 26 || s.number == 27)) {
        trailer[26] = 0xCA;
        trailer[27] = 0x31;
    }
}

struct Images {
    std::array<uint8_t, TotalBytes()> bytes{};
    std::array<uint32_t, kBuiltinCount> offsets{};
};

// Offsets are running sums of totalLength in table order, so the first four rows start at 0, 90,
// 180 and 272.
constexpr Images BuildAll() {
    Images images;
    uint32_t at = 0;
    for (size_t i = 0; i < kSpecs.size(); ++i) {
        images.offsets[i] = at;
        BuildImage(kSpecs[i], images.bytes.data() + at);
        at += kSpecs[i].totalLength;
    }
    return images;
}

// Constant-initialised, so the images sit in constant storage and no building happens at start-up.
constexpr Images kImages = BuildAll();

struct ImageTable {
    std::array<std::span<const uint8_t>, kBuiltinCount> spans;
    // Not constexpr, so it is built on the first BuiltinImages call. Each span covers exactly one
    // image and never reaches a neighbour's bytes.
    ImageTable() {
        for (size_t i = 0; i < kBuiltinCount; ++i)
            spans[i] = std::span<const uint8_t>(kImages.bytes.data() + kImages.offsets[i], kSpecs[i].totalLength);
    }
};

}  // namespace

std::span<const BuiltinBlockSpec> BuiltinSpecs() { return kSpecs; }

BuiltinTable BuiltinImages() {
    // A function-local static, initialised once under the language's thread-safe rule and shared
    // by all later callers.
    static const ImageTable table;
    return table.spans;
}

int HeaderSet::Install(BlockStore& store, size_t index) {
    // index must be below kBuiltinCount, because kSpecs[index] is not range-checked. The image is
    // entered under the row's own type and number.
    const BuiltinBlockSpec& s = kSpecs[index];
    return store.InstallBlock(s.type, s.number, BuiltinImages()[index]) != nullptr ? 0 : -1;
}

void SfcHeaderSet::Register(BlockStore& store) {
    // The loop carries on past any image the store refuses, so the other rows still get installed.
    for (size_t i = 0; i < kBuiltinSfcCount; ++i) Install(store, i);
}

void SfbHeaderSet::Register(BlockStore& store) {
    // The rows from kBuiltinSfcCount up to kBuiltinCount are the SFBs.
    for (size_t i = kBuiltinSfcCount; i < kBuiltinCount; ++i) Install(store, i);
}

void RegisterAllHeaderSets(BlockStore& store) {
    // Each set is created on the first call and reused. The three sets with empty Register still
    // run, in the order the declaration describes.
    static OtherHeaderSet other;
    static SfcHeaderSet sfc;
    static SfbHeaderSet sfb;
    static SpareHeaderSetA spareA;
    static SpareHeaderSetB spareB;
    other.Register(store);
    sfc.Register(store);
    sfb.Register(store);
    spareA.Register(store);
    spareB.Register(store);
}

}  // namespace vanrix
