// The station file lookup on hostile texts. Input: one byte for the buffer
// size, then section NUL key NUL text (missing parts are empty).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/config/profile_file.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string_view Take(std::string_view& rest) {
    const size_t end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Sizes from -1 to 254, so 0 and -1 are reached too.
    const int32_t bufferSize = static_cast<int32_t>(data[0]) - 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string section(Take(rest));
    const std::string key(Take(rest));
    const std::string text(rest);

    char out[260];
    std::memset(out, 'Z', sizeof out);
    const int32_t r = vanrix::LookupProfileValue(text, section.c_str(), key.c_str(), "dflt", out, bufferSize);
    if (bufferSize < 1) {
        Check(r == 0 && out[0] == 'Z');
        return 0;
    }
    Check(r >= 0 && r <= bufferSize);
    const size_t len = strnlen(out, sizeof out);
    Check(len < static_cast<size_t>(bufferSize));
    // Nothing is written past the buffer.
    for (size_t i = static_cast<size_t>(bufferSize); i < sizeof out; ++i) Check(out[i] == 'Z');
    if (r == 0) Check(std::string_view("dflt").substr(0, static_cast<size_t>(bufferSize) - 1) == out);
    if (r > 0) Check(static_cast<size_t>(r) == len + 1 || (r == bufferSize && len + 1 == static_cast<size_t>(r)));
    return 0;
}
