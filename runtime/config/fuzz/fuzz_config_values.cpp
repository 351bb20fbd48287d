// Token text through every value conversion of the station configuration.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/config/config_values.h"

namespace {

// Aborting turns a broken property into a crash that the fuzzer records with its input.
void Check(bool condition) {
    if (!condition) std::abort();
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Each rejected address writes a log line, so the sink discards them.
    vanrix::SetLogSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // A whole line may reach the address function (station file values).
    if (const auto address = ParseDottedAddress(text)) {
        // The result is in network byte order, so the bytes in memory are the parts in written
        // order. The strict no-leading-zero rule means any accepted text must print back exactly
        // as its trimmed form.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&*address);
        char canonical[16];
        std::snprintf(canonical, sizeof canonical, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        Check(Trimmed(text) == canonical);
    }

    std::vector<std::string_view> tokens;
    // Splits at single blanks. Runs of blanks give no empty tokens, and pos <= size lets the last
    // token, which has no blank after it, be taken.
    for (size_t pos = 0; pos <= text.size();) {
        const size_t blank = std::min(text.find(' ', pos), text.size());
        if (blank > pos) tokens.push_back(text.substr(pos, blank - pos));
        pos = blank + 1;
    }

    for (const std::string_view token : tokens) {
        ConvertNumber(token);
        ConvertFlag(token);
        ConvertLetter(token);
        ParseHex(token);

        std::array<char, 24> buffer;
        buffer.fill('#');
        // Only 20 of the 24 '#'-filled bytes are handed over, so the four guard bytes show any
        // write past the field.
        ConvertText(token, std::span<char>(buffer.data(), 20));
        Check(TextOf(std::span<const char>(buffer.data(), 20)).size() <= 19);
        Check(std::string_view(buffer.data() + 20, 4) == "####");

        const int32_t timers = ConvertRetentiveCount(token, RetentiveArea::Timers);
        const int32_t memory = ConvertRetentiveCount(token, RetentiveArea::BitMemory);
        Check(timers >= 0 && timers <= 2048);
        Check(memory >= 0 && memory <= 16384);

        uint8_t set = 0;
        uint32_t address = 0x01020304;
        ConvertAddress(token, set, address);
        Check(set == 1 ? address != 0 : address == 0x01020304);

        IoWindow window{0, 512};
        // The same token serves as start and length, so negative, huge and mixed values all reach
        // ClipWindow.
        ConvertWindow(token, token, window);
        const IoWindow clipped = ClipWindow(window, 512);
        Check(clipped.start >= 0 && clipped.length >= 0 && int64_t{clipped.start} + clipped.length <= 512);
    }

    TextField<40> joined{};
    // Passes every token, so the AM/PM choice and inputs with fewer than three tokens are both
    // exercised.
    const size_t taken = JoinClockTokens(tokens, joined);
    Check(taken <= 4 && taken <= tokens.size());
    Check(TextOf(joined).size() <= 39);
    return 0;
}
