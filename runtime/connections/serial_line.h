#pragma once
// The [SER-Connections] lines of the station file as the serial reader
// takes them: pure text work, so each rule is a row in a table test.
// Registering the ids and starting the tasks is the reader's.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "runtime/endpoints/vc_registry.h"

namespace vanrix {

inline constexpr size_t kSerialLineFields = 18;
inline constexpr size_t kSerialNameChars = 47;
inline constexpr size_t kSerialSignChars = 10;
// Ids n and n + 1 must both lie in the registry.
inline constexpr int32_t kMaxSerialId = 255;
// AnzahlSer above this reads as this.
inline constexpr int32_t kMaxSerialLines = 4096;

// Stop-bit codes of the record.
inline constexpr int32_t kStopBitsOne = 1;
inline constexpr int32_t kStopBitsOneAndHalf = 2;
inline constexpr int32_t kStopBitsTwo = 3;
// Parity codes of the record.
inline constexpr int32_t kParityNone = 0;
inline constexpr int32_t kParityOdd = 1;
inline constexpr int32_t kParityEven = 3;

// The values of a serial line that the record keeps.
struct SerialParameters {
    std::array<char, kSerialNameChars + 1> name{};
    uint8_t spare81 = 0x81;
    uint8_t spare2 = 2;
    int32_t portIndex = 0;     // COM port - 1
    int32_t baudRate = 0;
    int32_t dataBitsCode = 0;  // data bits - 5
    int32_t parityCode = kParityNone;
    int32_t stopBitsCode = 0;
    int32_t zvz = 0;
    int32_t qvz = 0;
    int32_t bwz = 0;
    int32_t stx = 0;
    int32_t dbl = 0;
    uint8_t rFlag = 0;
    int32_t priority = 0;
    int32_t rkQvz = 0;
    // Byte 0 holds the addressing flags (bit 0 set: S7 addressing).
    std::array<uint8_t, 4> deviceId{};
    int32_t startCount = 0;
    std::array<uint8_t, kSerialSignChars> startChars{};
    int32_t endCount = 0;
    std::array<uint8_t, kSerialSignChars> endChars{};
    int32_t spare1000 = 1000;
    int32_t spare256 = 256;

    // The device id as the tasks pass it on: byte 0 lowest.
    uint32_t Flags() const {
        return static_cast<uint32_t>(deviceId[0]) | static_cast<uint32_t>(deviceId[1]) << 8 |
               static_cast<uint32_t>(deviceId[2]) << 16 | static_cast<uint32_t>(deviceId[3]) << 24;
    }
    std::string_view Name() const { return {name.data()}; }
};

// One accepted serial line; owned by the registry entries of ids n and
// n + 1, it holds its task from the task's start.
class SerialConnectionRecord final : public VcRecord, public SerialParameters {
public:
    SerialConnectionRecord(int32_t code, const SerialParameters& parameters) : SerialParameters(parameters) {
        SetTypeCode(code);
    }
};

// The 18 fields of a line, split at each 0x7F (missing ones empty, extra
// ones dropped), each upper-cased.
std::array<std::string, kSerialLineFields> SplitSerialLine(std::string_view value);

// Device-ID: up to 8 characters, character k a hexadecimal digit of byte
// k / 2 (high nibble first); any other character counts 0.
std::array<uint8_t, 4> ParseSerialDeviceId(std::string_view field);

// Start Sign / End Sign: up to 10 comma-separated parts, each one byte (the
// low 8 bits of its hex digits, any other character 0). Returns the count.
int32_t ParseSignField(std::string_view field, std::array<uint8_t, kSerialSignChars>& out);

// Why a line is not used.
enum class SerialVerdict {
    kUse,
    kEmpty,      // empty value
    kBadId,      // Local ID not a number or outside 1-255 (the note says which)
    kBadPort,    // COM port below 1
    kNoService,  // a service text not in the list
};

// A line as the reader uses it.
struct SerialLine {
    int32_t localId = 0;
    // Field 1 as written (not upper-cased), for the log.
    std::string label;
    int32_t code = 0;
    SerialParameters params;
    // Things to log: a cut name, an even id.
    std::string notes;
};

// Reads one line value into `out`.
SerialVerdict ParseSerialLine(std::string_view value, SerialLine& out);

// Why a record's line parameters cannot open a device (empty: they can):
// baud rate 0 or below, data bits outside 5-8, 1.5 stop bits with other
// than 5 data bits.
std::string LineParameterFault(const SerialParameters& record);

// VANRIX_SERIAL_PORTS: comma-separated "n=path" entries split at the first
// '='; n a whole decimal from 1. A malformed entry is reported through
// `log` and ignored.
std::map<int32_t, std::string> ParseSerialPorts(std::string_view text, const std::function<void(const std::string&)>& log);

// The device of port index i (COM i + 1): its entry, else /dev/ttyS<i>.
std::string SerialDevicePath(const std::map<int32_t, std::string>& ports, int32_t portIndex);

}  // namespace vanrix
