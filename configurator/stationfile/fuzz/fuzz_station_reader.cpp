// Hostile station files through the library's reader and one write.
// Input: the file's bytes, optionally followed by a NUL and a write request
// "section" 0x01 "key" 0x01 "value".
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/stationfile/station_file.h"
#include "configurator/stationfile/station_record.h"

namespace {

using namespace vanrix::qox;

void Check(bool condition) {
    // abort() ends the run as a crash, which the fuzzer records with its input.
    if (!condition) std::abort();
}

struct Request {
    // Used for any part the input leaves out.
    std::string_view section = "Station";
    std::string_view key = "Name";
    std::string_view value = "Press 7";
};

Request ParseRequest(std::string_view text) {
    Request request;
    std::string_view* parts[] = {&request.section, &request.key, &request.value};
    for (size_t i = 0; i < 3 && !text.empty(); ++i) {
        // Only the first two parts end at 0x01; the value takes the rest, so "S\x01K\x01v\x01w"
        // gives section "S", key "K" and value "v\x01w". Input that runs out early leaves the
        // later defaults.
        const size_t end = i < 2 ? text.find('\x01') : std::string_view::npos;
        *parts[i] = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return request;
}

// Every key of the first section of each name reads as its first line.
void ReadEveryKey(const StationFile& file) {
    std::set<std::string> seen;
    std::map<std::string, std::string> expected;
    bool counted = false;
    std::string section;
    auto check_section = [&] {
        for (const auto& [key, value] : expected) Check(file.Find(section, key) == value);
        expected.clear();
    };
    for (const std::string& line : file.Lines()) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // The section read so far is checked when the next bracket line ends it, as the reader
            // ends sections at any bracket line.
            if (counted) check_section();
            section = line.substr(1, line.size() - 2);
            // Only the first section of a name is counted, as Find looks no further.
            counted = seen.insert(section).second;
            continue;
        }
        if (!counted) continue;
        const size_t equals = line.find('=');
        // emplace keeps a key's first line; a line without "=" is a key with an empty value.
        expected.emplace(line.substr(0, equals), equals == std::string::npos ? "" : line.substr(equals + 1));
    }
    if (counted) check_section();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The last NUL splits, so the file bytes may hold NULs of their own.
    const size_t split = input.rfind('\0');
    const std::string_view text = split == std::string_view::npos ? input : input.substr(0, split);
    const Request request =
        split == std::string_view::npos ? Request{} : ParseRequest(input.substr(split + 1));

    StationFile file = StationFile::Parse(text);
    const std::string bytes = file.Bytes();
    // Writing out and parsing again must give the same lines, with no blank line and no leading
    // line end.
    Check(StationFile::Parse(bytes).Lines() == file.Lines());
    Check(bytes.find("\r\n\r\n") == std::string::npos && bytes.rfind("\r\n", 0) == std::string::npos);
    ReadEveryKey(file);

    if (const auto record = ReadStationRecord(file, "fuzz")) {
        StationFile saved = file;
        // A record read from the file must survive a write to a copy and a second read; a refused
        // write must leave the copy's bytes unchanged.
        if (WriteStation(saved, *record).ok()) {
            const auto again = ReadStationRecord(StationFile::Parse(saved.Bytes()), "other");
            Check(again && again->type == record->type && again->name == record->name &&
                  again->domain_name == record->domain_name);
        } else {
            Check(saved.Bytes() == bytes);
        }
    }

    const WriteResult result = file.Write(request.section, request.key, request.value);
    const StationFile reloaded = StationFile::Parse(file.Bytes());
    // An accepted write must read back as written; a refused one must change no byte.
    if (result.ok()) {
        Check(reloaded.Find(request.section, request.key) == std::string(request.value));
    } else {
        Check(reloaded.Bytes() == bytes);
    }
    return 0;
}
