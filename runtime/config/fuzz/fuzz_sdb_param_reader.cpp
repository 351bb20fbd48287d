// Raw bytes as the data of system data block 0, walked from an exact-size
// copy, alone and after a parameter text in one parse.
#include <cstdint>
#include <vector>

#include "runtime/config/sysparam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    static SysParam parameters(2);
    static const std::vector<uint8_t> text = [] {
        std::vector<uint8_t> t;
        for (const char* line : {"SYSPARAM", "SDP:", "WD 200", "MZ 5", ";", "END"}) {
            const std::string s(line);
            t.push_back(static_cast<uint8_t>(s.size()));
            t.push_back(static_cast<uint8_t>(s.size()));
            t.insert(t.end(), s.begin(), s.end());
            if (s.size() % 2) t.push_back(0);
        }
        return t;
    }();
    ParameterBlocks blocks;
    blocks.sdb0Loaded = true;
    blocks.sdb0.assign(data, data + size);
    parameters.Parse(blocks);
    blocks.number = 10;
    blocks.text = text;
    parameters.Parse(blocks);
    return 0;
}
