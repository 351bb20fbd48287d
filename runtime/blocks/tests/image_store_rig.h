#pragma once
// A block store over a test buffer, with locks of its own, a parameter
// holder, a temporary data directory for the image files and the process
// log captured.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/config/sysparam.h"
#include "testing/image_buffer.h"
#include "testing/image_fixture.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {

class StoreRig {
public:
    explicit StoreRig(ImageBuffer::Backing backing = ImageBuffer::Backing::Heap) : buffer(backing) {
        previousLog_ = SetLogSink([this](const std::string& line) { log.push_back(line); });
        BlockStoreOptions o;
        o.locks = {&directory, &tick, &data};
        o.dataDir = dir.path();
        o.parameters = &parameters;
        o.hooks.parametersParsed = [this] { ++parsed; };
        store = std::make_unique<BlockStore>(MemoryImage(buffer.base(), BuiltinImages()), std::move(o));
    }
    ~StoreRig() { SetLogSink(previousLog_); }
    StoreRig(const StoreRig&) = delete;
    StoreRig& operator=(const StoreRig&) = delete;

    const MemoryImage& Image() const { return store->Image(); }
    std::vector<uint8_t> Area() const { return {buffer.bytes().begin(), buffer.bytes().end()}; }
    void SetArea(const std::vector<uint8_t>& bytes) {
        std::memcpy(buffer.base(), bytes.data(), std::min(bytes.size(), buffer.bytes().size()));
    }
    std::filesystem::path ImageFile() const { return dir.path() / "IMAGE@ST.S7D"; }
    bool Logged(const std::string& part) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // A DB's data as it lies in the area; empty when not loaded.
    std::vector<uint8_t> DbData(uint16_t number) const {
        const auto b = Image().Block(MemoryImage::Directory(BLOCK_DB, number));
        if (!b) return {};
        return {b->body.begin(), b->body.end()};
    }
    bool Loaded(uint8_t type, uint16_t number) const { return Image().IsLoaded(MemoryImage::Directory(type, number)); }

    TempDir dir;
    ImageBuffer buffer;
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1};
    SysParam parameters{2};
    int parsed = 0;
    std::vector<std::string> log;
    std::unique_ptr<BlockStore> store;

private:
    LogSink previousLog_;
};

// Bytes of a whole file; empty when it cannot be read.
inline std::vector<uint8_t> FileBytes(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

}  // namespace vanrix::testing
