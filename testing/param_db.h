#pragma once
// "PARAM_DB": the ready-made parameter data block (family "SYSTEM", number
// 4096, 350 bytes of data) that the runtime never installs itself; tests
// install it as constant data.
#include <cstdint>
#include <string>
#include <vector>

namespace vanrix::testing {

inline constexpr uint16_t kParamDbNumber = 4096;
inline constexpr size_t kParamDbDataLength = 350;

// Its text, line by line.
std::vector<std::string> ParamDbLines();
// Its 350 data bytes: the lines as S7 STRING elements, then zeros.
std::vector<uint8_t> ParamDbData();
// The whole block.
std::vector<uint8_t> ParamDbBlock();

}  // namespace vanrix::testing
