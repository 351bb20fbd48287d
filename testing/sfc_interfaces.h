#pragma once
// The SFCs' interfaces as the tools' call layout gives them, typed by hand:
// for each worker SFC its parameters in list order with their type and
// section, and whether the worker reads them at all. The tests check the
// runtime's parameter order against this table; the benchmarks and the MC7
// fuzz target build well-formed calls from it.
#include <cstdint>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace vanrix::testing {

enum class SfcType : uint8_t {
    kBool,
    kByte,
    kWord,
    kInt,
    kDword,
    kTime,
    kDateAndTime,  // a POINTER record in V; 8 bytes at its target
    kPointer,      // a POINTER record in V
    kStruct,       // a POINTER record in any area; `width` bytes at its target
    kAny,          // an ANY record in V
};
enum class Section : uint8_t { kIn, kOut, kInOut, kRetVal };

struct SfcParam {
    std::string_view name;
    SfcType type = SfcType::kByte;
    Section section = Section::kIn;
    bool read = true;    // false: the worker never resolves it
    uint8_t width = 0;   // STRUCT and POINTER: bytes at the target
};

// Bytes an elementary parameter takes at its location (BOOL: its byte).
constexpr uint32_t ElementaryWidth(SfcType t) {
    switch (t) {
    case SfcType::kBool:
    case SfcType::kByte:
        return 1;
    case SfcType::kWord:
    case SfcType::kInt:
        return 2;
    case SfcType::kDword:
    case SfcType::kTime:
        return 4;
    default:
        return 0;
    }
}

struct SfcInterface {
    static constexpr size_t kMaxParams = 8;
    uint16_t number;
    std::string_view name;
    std::array<SfcParam, kMaxParams> list;  // unnamed entries past the last parameter
    std::span<const SfcParam> Params() const {
        size_t n = 0;
        while (n < kMaxParams && !list[n].name.empty()) ++n;
        return {list.data(), n};
    }
};

namespace sfc_interface_detail {
constexpr SfcParam In(std::string_view n, SfcType t) { return {n, t, Section::kIn}; }
constexpr SfcParam Out(std::string_view n, SfcType t) { return {n, t, Section::kOut}; }
constexpr SfcParam Ret(SfcType t = SfcType::kInt) { return {"RET_VAL", t, Section::kRetVal}; }
constexpr SfcParam Unread(std::string_view n, SfcType t, Section s = Section::kIn) { return {n, t, s, false}; }
}  // namespace sfc_interface_detail

// The 45 worker SFCs. Stubs have no row: they read nothing.
inline std::span<const SfcInterface> SfcInterfaces() {
    using namespace sfc_interface_detail;
    using T = SfcType;
    static const SfcInterface kTable[] = {
        // Clock, run-time meters, timing and program control.
        {0, "SET_CLK", {In("PDT", T::kDateAndTime), Ret()}},
        {1, "READ_CLK", {Ret(), Out("CDT", T::kDateAndTime)}},
        {2, "SET_RTM", {Unread("NR", T::kByte), Unread("PV", T::kInt), Ret()}},
        {3, "CTRL_RTM", {Unread("NR", T::kByte), Unread("S", T::kBool), Ret()}},
        {4, "READ_RTM",
         {Unread("NR", T::kByte), Ret(), Unread("CQ", T::kBool, Section::kOut), Unread("CV", T::kInt, Section::kOut)}},
        {43, "RE_TRIGR", {}},
        {46, "STP", {}},
        {47, "WAIT", {}},
        {64, "TIME_TCK", {Ret(T::kTime)}},
        {252, "XCODE", {In("FUNC", T::kInt), In("ARG", T::kInt), Out("RESULT", T::kDword)}},
        // Fault masks, interrupts, start information, messages.
        {5, "GADR_LGC",
         {Unread("SUBNETID", T::kByte), Unread("RACK", T::kWord), Unread("SLOT", T::kWord), Unread("SUBSLOT", T::kByte),
          Unread("SUBADDR", T::kWord), Ret(), Unread("IOID", T::kByte, Section::kOut),
          Unread("LADDR", T::kWord, Section::kOut)}},
        {6, "RD_SINFO",
         {Ret(), {"TOP_SI", T::kStruct, Section::kOut, true, 12}, {"START_UP_SI", T::kStruct, Section::kOut, true, 12}}},
        {17, "ALARM_SQ", {In("SIG", T::kBool), In("ID", T::kWord), In("EV_ID", T::kDword), In("SD", T::kAny), Ret()}},
        {18, "ALARM_S", {In("SIG", T::kBool), In("ID", T::kWord), In("EV_ID", T::kDword), In("SD", T::kAny), Ret()}},
        {36, "MSK_FLT",
         {In("PRGFLT_SET_MASK", T::kDword), In("ACCFLT_SET_MASK", T::kDword), Ret(), Out("PRGFLT_MASKED", T::kDword),
          Out("ACCFLT_MASKED", T::kDword)}},
        {37, "DMSK_FLT",
         {In("PRGFLT_RESET_MASK", T::kDword), In("ACCFLT_RESET_MASK", T::kDword), Ret(),
          Out("PRGFLT_MASKED", T::kDword), Out("ACCFLT_MASKED", T::kDword)}},
        {38, "READ_ERR",
         {In("PRGFLT_QUERY", T::kDword), In("ACCFLT_QUERY", T::kDword), Ret(), Out("PRGFLT_CLR", T::kDword),
          Out("ACCFLT_CLR", T::kDword)}},
        {39, "DIS_IRT", {In("MODE", T::kByte), In("OB_NR", T::kInt), Ret()}},
        {40, "EN_IRT", {In("MODE", T::kByte), In("OB_NR", T::kInt), Ret()}},
        {41, "DIS_AIRT", {Ret()}},
        {42, "EN_AIRT", {Ret()}},
        {52, "WR_USMSG",
         {In("SEND", T::kBool), In("EVENTN", T::kWord), In("INFO1", T::kAny), In("INFO2", T::kAny), Ret()}},
        // Blocks, data blocks and memory.
        {20, "BLKMOVE", {In("SRCBLK", T::kAny), Ret(), Out("DSTBLK", T::kAny)}},
        {81, "UBLKMOV", {In("SRCBLK", T::kAny), Ret(), Out("DSTBLK", T::kAny)}},
        {21, "FILL", {In("BVAL", T::kAny), Ret(), Out("BLK", T::kAny)}},
        {22, "CREAT_DB",
         {In("LOW_LIMIT", T::kWord), In("UP_LIMIT", T::kWord), In("COUNT", T::kWord), Ret(),
          Out("DB_NUMBER", T::kWord)}},
        {23, "DEL_DB", {In("DB_NUMBER", T::kWord), Ret()}},
        {24, "TEST_DB", {In("DB_NUMBER", T::kWord), Ret(), Out("DB_LENGTH", T::kWord), Out("WRITE_PROT", T::kBool)}},
        {25, "COMPRESS", {Ret(), Out("BUSY", T::kBool), Out("DONE", T::kBool)}},
        {79, "SET", {Ret(), In("N", T::kInt), {"SA", T::kPointer, Section::kIn, true, 0}}},
        {80, "RSET", {Ret(), In("N", T::kInt), {"SA", T::kPointer, Section::kIn, true, 0}}},
        {200, "KG2REAL", {In("KG", T::kAny), Out("REAL", T::kAny), Ret()}},
        {201, "REAL2KG", {In("REAL", T::kAny), Out("KG", T::kAny), Ret()}},
        {202, "BLKSWAP", {In("SRCBLK", T::kAny), Out("DSTBLK", T::kAny), Ret()}},
        // Peripheral, fieldbus and process image.
        {12, "D_ACT_DP", {In("REQ", T::kBool), In("MODE", T::kByte), In("LADDR", T::kWord), Ret(), Out("BUSY", T::kBool)}},
        {14, "DPRD_DAT", {In("LADDR", T::kWord), Ret(), Out("RECORD", T::kAny)}},
        {15, "DPWR_DAT", {In("LADDR", T::kWord), In("RECORD", T::kAny), Ret()}},
        {26, "UPDAT_PI", {In("PART", T::kByte), Ret(), Out("FLADDR", T::kWord)}},
        {27, "UPDAT_PO", {In("PART", T::kByte), Ret(), Out("FLADDR", T::kWord)}},
        {58, "WR_REC",
         {In("REQ", T::kBool), In("IOID", T::kByte), In("LADDR", T::kWord), In("RECNUM", T::kByte),
          In("RECORD", T::kAny), Ret(), Out("BUSY", T::kBool)}},
        {59, "RD_REC",
         {In("REQ", T::kBool), In("IOID", T::kByte), In("LADDR", T::kWord), In("RECNUM", T::kByte), Ret(),
          Out("BUSY", T::kBool), Out("RECORD", T::kAny)}},
        {72, "I_GET",
         {In("REQ", T::kBool), Unread("CONT", T::kBool), In("IOID", T::kByte), Unread("LADDR", T::kWord),
          In("VAR_ADDR", T::kAny), Ret(), Out("BUSY", T::kBool), Out("RD", T::kAny)}},
        {73, "I_PUT",
         {In("REQ", T::kBool), Unread("CONT", T::kBool), In("IOID", T::kByte), Unread("LADDR", T::kWord),
          In("VAR_ADDR", T::kAny), In("SD", T::kAny), Ret(), Out("BUSY", T::kBool)}},
        {74, "I_ABORT",
         {In("REQ", T::kBool), In("IOID", T::kByte), Unread("LADDR", T::kWord), Ret(), Out("BUSY", T::kBool)}},
        // The system status list.
        {51, "RDSYSST",
         {In("REQ", T::kBool), In("SZL_ID", T::kWord), In("INDEX", T::kWord), Ret(), Out("BUSY", T::kBool),
          {"SZL_HEADER", T::kStruct, Section::kOut, true, 4}, Out("DR", T::kAny)}},
    };
    return kTable;
}

}  // namespace vanrix::testing
