#pragma once
// The station's parameters in one record: the values of the SYSPARAM text
// and of system data block 0 over built-in defaults. Member names are the
// parameter keys, so a key and its field read alike. Readers take a whole
// published snapshot from SysParam and only read it.
#include <array>
#include <cstddef>
#include <cstdint>

namespace vanrix {

inline constexpr int kCyclicInterruptCount = 9;  // OB30 to OB38
inline constexpr int kItpCount = 3;
inline constexpr int kXxcpuCount = 11;  // 0 the local CPU, 1 to 10 the partners
inline constexpr int kQ771Count = 10;
inline constexpr int kQ3Y8Count = 4;
inline constexpr int kCifCount = 4;
inline constexpr int kVrtmxCount = 10;

// Retentivity word of the memory image: 1 the retentive areas survive a
// restart, 2 nothing survives.
inline constexpr uint32_t kRetentivityKeep = 1;

// A text field: at most size - 1 characters, always terminated.
template <std::size_t N>
using TextField = std::array<char, N>;

// Start and length of a byte window, as parsed; readers clip it with
// ClipWindow before use.
struct IoWindow {
    int32_t start = 0;
    int32_t length = 0;
    bool operator==(const IoWindow&) const = default;
};

struct CyclicInterruptRecord {
    uint8_t present = 0;
    int32_t PRIO = 0;
    int32_t ZYK = 0;  // period in ms
    int32_t PHASE = 0;
    int32_t PAX = 0;
    bool operator==(const CyclicInterruptRecord&) const = default;
};

struct SdpRecord {
    int32_t WD = 0;    // maximum cycle time in ms (cycle watchdog)
    int32_t MZ = 0;    // minimum cycle time in ms
    int32_t ZK = 0;
    int32_t TM = 0;    // clock-memory byte; -1 none, only 0..16383 take effect
    int32_t RDLY = 0;  // wait in ms before the first OB1 cycle
    uint8_t PROT = 0;
    uint8_t PIO = 0;  // 1: onboard output transfer skipped
    uint8_t PII = 0;  // 1: onboard input transfer skipped
    int32_t RPIC = 0;
    int32_t RT = 0;  // timers 0..RT-1 survive a restart
    int32_t RC = 0;  // counters 0..RC-1
    int32_t RF = 0;  // bit-memory bytes 0..RF-1
    int32_t RX = 0;
    int32_t LCD = 0;
    uint8_t PO = 0;  // power-on restart: 'K' cold, any other letter warm
    uint8_t SW = 0;
    int32_t RI = 0;
    uint8_t INT = 0;
    int32_t DB = 0;  // added to the DB number of a communication job
    int32_t DX = 0;  // DX n is data block n + DX
    uint8_t present = 0;
    bool operator==(const SdpRecord&) const = default;
};

// Serial parameters; nothing in the runtime reads them.
struct AscRecord {
    TextField<20> SF{};
    TextField<20> EF{};
    TextField<20> KBS{};
    TextField<20> KBE{};
    TextField<20> PAR{};
    int32_t MOD = 0;
    int32_t BDR = 0;  // baud rate
    uint8_t PRTY = 0;
    int32_t DF = 0;
    int32_t WCR = 0;
    int32_t WLF = 0;
    int32_t WFF = 0;
    int32_t DT = 0;
    std::array<int32_t, 2> ME{};  // the second only from a third token
    uint8_t SLF = 0;
    int32_t LPP = 0;
    int32_t LM = 0;
    int32_t PN = 0;
    TextField<256> HD1{};
    TextField<256> HD2{};
    TextField<256> FT1{};
    TextField<256> FT2{};
    uint8_t present = 0;
    bool operator==(const AscRecord&) const = default;
};

// Clock parameters.
struct ClpRecord {
    TextField<20> CLK{};  // operand of the clock data area ("DB5DBW10", "MB100")
    TextField<20> STW{};  // operand of the clock command word, same form
    TextField<40> SET{};  // three tokens joined by blanks, and "AM" or "PM"
    TextField<40> TIS{};  // as SET
    TextField<40> OHS{};
    uint8_t OHE = 0;
    uint8_t STP = 0;
    uint8_t SAV = 0;
    int32_t CF = 0;
    uint8_t present = 0;
    bool operator==(const ClpRecord&) const = default;
};

// Network interface; only record 0 is read. Addresses are in network byte
// order (as in_addr_t) and valid only when their set byte is 1.
struct ItpRecord {
    uint8_t present = 0;
    uint8_t INET_set = 0;
    uint32_t INET = 0;
    uint8_t MASK_set = 0;
    uint32_t MASK = 0;
    uint8_t ROUT_set = 0;
    uint32_t ROUT = 0;
    uint8_t HTTP = 0;
    uint8_t FTP = 0;
    uint8_t GUI = 0;
    uint8_t DHCP = 0;
    uint8_t DNS_set = 0;
    uint32_t DNS = 0;
    uint8_t MAIL_set = 0;
    uint32_t MAIL = 0;
    TextField<80> HOST{};
    TextField<80> DOM{};
    bool operator==(const ItpRecord&) const = default;
};

// Record 0: the onboard system's input and output windows and their
// process-image parts. Records 1 to 5: the partner CPUs of the five coupling
// connections, whose windows are the partner's. Records 6 to 10 are unread.
struct XxcpuRecord {
    uint8_t present = 0;
    uint8_t INET_set = 0;
    uint32_t INET = 0;  // partner address, network byte order
    int32_t MODE = 0;
    IoWindow I{};    // key I or LPII
    IoWindow O{};    // key O or LPIO
    IoWindow PII{};  // key PII or RPII: process-image part of I
    IoWindow PIO{};  // key PIO or RPIO: process-image part of O
    bool operator==(const XxcpuRecord&) const = default;
};

struct Q771Group {
    int32_t G = 0;
    int32_t U = 0;
    uint32_t I = 0;  // hex
    uint32_t O = 0;  // hex
    bool operator==(const Q771Group&) const = default;
};

struct Q771Record {
    uint8_t present = 0;
    std::array<Q771Group, 4> groups{};  // keys with the suffixes 1 to 4
    bool operator==(const Q771Record&) const = default;
};

struct Q3Y8AnalogInput {
    uint8_t AIP = 0;
    int32_t AIG = 0;
    bool operator==(const Q3Y8AnalogInput&) const = default;
};

struct Q3Y8Record {
    uint8_t present = 0;
    IoWindow I{};
    IoWindow O{};
    IoWindow PII{};
    IoWindow PIO{};
    std::array<Q3Y8AnalogInput, 16> AI{};  // keys AIPk and AIGk
    int32_t AIT = 0;
    std::array<uint8_t, 8> AOP{};
    bool operator==(const Q3Y8Record&) const = default;
};

// A CIF board (tags "CIF<n>:" and "UJ4<n>:").
struct CifRecord {
    uint8_t present = 0;
    uint8_t BF = 0;
    IoWindow I{};
    IoWindow O{};
    IoWindow PII{};
    IoWindow PIO{};
    bool operator==(const CifRecord&) const = default;
};

struct VrtmxRecord {
    uint8_t present = 0;
    uint8_t BF = 0;
    int32_t CC = 0;
    IoWindow I{};
    IoWindow O{};
    IoWindow PII{};
    IoWindow PIO{};
    bool operator==(const VrtmxRecord&) const = default;
};

struct StationConfig {
    // 1 when the last parse found a SYSPARAM text without its "END" line;
    // published with the record so that it always matches it.
    uint8_t incomplete = 0;
    // The parameter block of the last parse: 1 before any, 8192 for none.
    int32_t parameterBlock = 1;

    std::array<CyclicInterruptRecord, kCyclicInterruptCount> cyclic{};  // OB30..OB38
    SdpRecord sdp{};
    uint8_t INTA = 0;
    uint8_t INTE = 0;
    uint8_t INTF = 0;
    uint8_t INTG = 0;
    uint8_t EB0 = 0;
    int32_t OB1 = 0;
    AscRecord asc{};
    uint8_t DEAC = 0;
    uint8_t S2T_present = 0;
    ClpRecord clp{};
    std::array<ItpRecord, kItpCount> itp{};
    std::array<XxcpuRecord, kXxcpuCount> xxcpu{};
    std::array<Q771Record, kQ771Count> q771{};
    std::array<Q3Y8Record, kQ3Y8Count> q3y8{};
    std::array<CifRecord, kCifCount> cif{};
    std::array<VrtmxRecord, kVrtmxCount> vrtmx{};

    bool operator==(const StationConfig&) const = default;

    // The built-in defaults; RT, RC and RF depend on the retentivity word of
    // the memory image. Fields without a default are zero.
    static StationConfig Defaults(uint32_t retentivity_word);
};

}  // namespace vanrix
