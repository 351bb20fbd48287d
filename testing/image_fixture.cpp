/*
 * Produces image bytes and image files by running a block store over a fresh heap buffer. Fill
 * resets the zeroed buffer, installs the default and extra blocks and then writes the retentivity
 * word, operating state, flags and validity mark. BuildImage returns a copy of the filled buffer;
 * WriteImageFile fills a buffer and has a second store over the same buffer save it into the given
 * directory.
 */
#include "testing/image_fixture.h"

#include <fstream>
#include <stdexcept>

#include "platform/sync.h"
#include "runtime/blocks/block_store.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

// A store over a test buffer with locks of its own, so building a fixture
// never touches the locks of a runtime in the same process.
class FixtureStore {
public:
    // Only WriteImageFile passes a data directory.
    explicit FixtureStore(const ImageBuffer& buffer, std::filesystem::path dataDir = {})
        : store_(buffer.image(), Options(std::move(dataDir))) {}
    BlockStore& operator*() { return store_; }
    BlockStore* operator->() { return &store_; }

private:
    // Called from the initializer of store_, so the locks it points to must already exist.
    BlockStoreOptions Options(std::filesystem::path dataDir) {
        BlockStoreOptions o;
        o.locks = {&directory_, &tick_, &data_};
        o.dataDir = std::move(dataDir);
        return o;
    }
    // These must stay declared before store_: members are built in declaration order and store_
    // takes their addresses.
    Semaphore directory_{1, 1}, tick_{1, 1}, data_{1, 1};
    BlockStore store_;
};

// Throws with the block named by type and number, for example "fixture block 10/1" for DB 1 if
// BLOCK_DB were 10.
void Install(BlockStore& store, uint8_t type, uint16_t number, const std::vector<uint8_t>& bytes) {
    if (store.InstallBlock(type, number, bytes) == nullptr)
        throw std::runtime_error("fixture block " + std::to_string(type) + "/" + std::to_string(number) +
                                 " refused by the block store");
}

void Fill(const ImageBuffer& buffer, const ImageFixture& f) {
    FixtureStore store(buffer);
    // The installs that follow depend on this reset having run first.
    store->CheckValidity();  // memory reset of the zeroed buffer
    if (!f.ob1Code.empty()) Install(*store, BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body(f.ob1Code).Build());
    if (f.withDb1) {
        std::vector<uint8_t> data(16, 0);
        // DBW0 is big-endian: 1234 = 0x04D2 gives bytes 0x04, 0xD2.
        data[0] = static_cast<uint8_t>(f.db1Word0 >> 8);
        data[1] = static_cast<uint8_t>(f.db1Word0);
        Install(*store, BLOCK_DB, 1, DbBuilder(1).Data(data).Build());
    }
    if (f.db5Length != 0) Install(*store, BLOCK_DB, 5, DbBuilder(5).Data(std::vector<uint8_t>(f.db5Length, 0)).Build());
    if (!f.parameterLines.empty())
        Install(*store, BLOCK_DB, f.parameterDb, DbBuilder(f.parameterDb).Data(ParameterText(f.parameterLines)).Build());
    // Extra blocks are installed after the defaults, in list order.
    for (const FixtureBlock& b : f.extraBlocks) Install(*store, b.type, b.number, b.bytes);

    const MemoryImage& image = buffer.image();
    image.Store(layout::kRetentivityWord, f.retentivityWord);
    image.StoreStateWord(f.operatingState);
    // Clearing first leaves only the flags the fixture chooses: state 8 sets no not-run flag, and
    // only retentivity word 1 sets the retentive flag.
    image.ClearFlags(layout::kFlagImageUnusable | layout::kFlagNotRun | layout::kFlagRetentive);
    if (f.operatingState != 8) image.SetFlags(layout::kFlagNotRun);
    if (f.retentivityWord == 1) image.SetFlags(layout::kFlagRetentive);
    // The mark is written last, after every other change to the image.
    image.Store(layout::kValidityMark, IMAGE_VALID_MAGIC);
}

}  // namespace

std::vector<std::string> DefaultParameterLines() {
    return {"SYSPARAM", "SDP:", "WD 500", "MZ 10", "TM 100", ";", "CLP:", "CLK DB5DBW10", ";", "END"};
}

// "WD 500" gives 06 06 followed by its 6 characters (8 bytes), and ";" gives 01 01 ';' 00; an
// empty line gives 00 00. The 254 limit keeps the length within one byte.
std::vector<uint8_t> ParameterText(const std::vector<std::string>& lines) {
    std::vector<uint8_t> data;
    for (const std::string& line : lines) {
        if (line.size() > 254) throw std::invalid_argument("parameter line longer than 254 characters");
        const auto m = static_cast<uint8_t>(line.size());
        data.push_back(m);
        data.push_back(m);
        data.insert(data.end(), line.begin(), line.end());
        if (m % 2 != 0) data.push_back(0);
    }
    return data;
}

std::vector<uint8_t> BuildImage(const ImageFixture& fixture) {
    ImageBuffer buffer;
    Fill(buffer, fixture);
    // The buffer is freed on return; only the copy survives.
    return {buffer.bytes().begin(), buffer.bytes().end()};
}

std::filesystem::path WriteImageFile(const std::filesystem::path& dir, const ImageFixture& fixture) {
    ImageBuffer buffer;
    Fill(buffer, fixture);
    // The second store runs over the already filled buffer with `dir` as its data directory, which
    // decides where the image file goes.
    FixtureStore store(buffer, dir);
    if (store->SaveImageFile(layout::kImageSize) != 0) throw std::runtime_error("fixture image not saved");
    return store->ImageFilePath();
}

std::filesystem::path WriteImageFile(const std::filesystem::path& dir, const std::vector<uint8_t>& image) {
    // A plain write: tests need no durability, and a sync of 12 MiB per case adds up.
    const std::filesystem::path file = dir / "IMAGE@ST.S7D";
    // An existing file is truncated and overwritten.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // A failed write also fails the flush, so both errors raise the same exception.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
    return file;
}

}  // namespace vanrix::testing
