#include "testing/working_file_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace vanrix::testing {
namespace {

// The published layout, written out here on purpose (see the header).
constexpr uint32_t kDiagCount = 0xC5E404;
constexpr uint32_t kDiagEntries = 0xC5E408;
// The count stored at `kDiagCount` is clamped to 120 entries, so at most 2,400 bytes are read.
constexpr uint32_t kDiagEntrySize = 20;
constexpr uint32_t kDiagMax = 120;
constexpr uint32_t kFlagWord = 0xC5ED6D;
constexpr uint32_t kValidityMark = 0xC5EF44;
constexpr uint32_t kOperatingState = 0xC5EF4C;
constexpr uint32_t kRetentivityWord = 0xC5EF54;
constexpr uint32_t kInputs = 0x409000;
constexpr uint32_t kOutputs = 0x40D000;
constexpr uint32_t kBitMemory = 0xC20000;
constexpr uint32_t kCounterWords = 0xC24000;
constexpr uint32_t kTimerWords = 0xC25000;
constexpr uint32_t kObDirectory = 0xC26000;
constexpr uint32_t kDbDirectory = 0xC46400;

// Owns a descriptor opened with close-on-exec and closes it on destruction. `get` returns a
// negative value when the open failed.
class Fd {
public:
    Fd(const std::filesystem::path& file, int flags) : fd_(::open(file.c_str(), flags | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

WorkingFileView WorkingFileView::WorkingFile(const std::filesystem::path& dataDir) {
    return {dataDir / "WORK@ST.S7D", 0x100000};
}

WorkingFileView WorkingFileView::ImageFile(const std::filesystem::path& dataDir) {
    return {dataDir / "IMAGE@ST.S7D", 0};
}

WorkingFileView::WorkingFileView(std::filesystem::path file, uint64_t areaOffset)
    : file_(std::move(file)), areaOffset_(areaOffset) {}

// Loops because `pread` may return fewer bytes than asked for. It stops at end of file (0) or on
// error (-1), keeping what it already has. The offset sum is 64-bit, so offset 0xC5EF4C in the
// working file reads at file offset 0x1C5EF4C. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> WorkingFileView::Read(uint32_t offset, uint32_t length) const {
    std::vector<uint8_t> out(length);
    Fd fd(file_, O_RDONLY);
    if (fd.get() < 0) return {};
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd.get(), out.data() + done, length - done,
                                  static_cast<off_t>(areaOffset_ + offset + done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

void WorkingFileView::Write(uint32_t offset, std::span<const uint8_t> bytes) const {
    // Opens without creating the file, so a missing file throws. A partial `pwrite` also counts as
    // a failure and throws.
    Fd fd(file_, O_WRONLY);
    if (fd.get() < 0 ||
        ::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(areaOffset_ + offset)) !=
            static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write " + file_.string());
}

// Little-endian. A read shorter than 4 bytes returns 0, the same as a stored zero.
uint32_t WorkingFileView::Le32(uint32_t offset) const {
    const std::vector<uint8_t> b = Read(offset, 4);
    if (b.size() < 4) return 0;
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Big-endian, unlike `Le32`. A short read also returns 0.
uint16_t WorkingFileView::Be16(uint32_t offset) const {
    const std::vector<uint8_t> b = Read(offset, 2);
    if (b.size() < 2) return 0;
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t WorkingFileView::OperatingState() const { return Le32(kOperatingState); }
uint32_t WorkingFileView::FlagWord() const { return Le32(kFlagWord); }
uint32_t WorkingFileView::ValidityMark() const { return Le32(kValidityMark); }
uint32_t WorkingFileView::RetentivityWord() const { return Le32(kRetentivityWord); }

std::vector<DiagEntryView> WorkingFileView::DiagEntries() const {
    const uint32_t count = std::min(Le32(kDiagCount), kDiagMax);
    const std::vector<uint8_t> raw = Read(kDiagEntries, count * kDiagEntrySize);
    std::vector<DiagEntryView> entries;
    // Only whole 20-byte entries are decoded, so a file ending inside an entry drops that entry.
    // The fields are: bytes 0-1 the event ID, 2 and 3 single bytes, four big-endian words at 4 to
    // 11, and the time at 12 to 19.
    for (size_t at = 0; at + kDiagEntrySize <= raw.size(); at += kDiagEntrySize) {
        const uint8_t* e = raw.data() + at;
        const auto be16 = [e](int i) { return static_cast<uint16_t>(e[i] << 8 | e[i + 1]); };
        entries.push_back({be16(0), e[2], e[3], be16(4), be16(6), be16(8), be16(10),
                           std::vector<uint8_t>(e + 12, e + 20)});
    }
    return entries;
}

std::vector<uint16_t> WorkingFileView::DiagEventIdsOldestFirst() const {
    std::vector<uint16_t> ids;
    const std::vector<DiagEntryView> entries = DiagEntries();
    // Walks the newest-first list backwards.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) ids.push_back(it->eventId);
    return ids;
}

// A byte past the end of the file reads as 0, as do `OutputByte` and `BitMemoryByte`.
uint8_t WorkingFileView::InputByte(uint32_t n) const {
    const std::vector<uint8_t> b = Read(kInputs + n, 1);
    return b.empty() ? 0 : b[0];
}

void WorkingFileView::SetInputByte(uint32_t n, uint8_t value) const {
    const uint8_t b[1] = {value};
    Write(kInputs + n, b);
}

uint8_t WorkingFileView::OutputByte(uint32_t n) const {
    const std::vector<uint8_t> b = Read(kOutputs + n, 1);
    return b.empty() ? 0 : b[0];
}

void WorkingFileView::SetOutputByte(uint32_t n, uint8_t value) const {
    const uint8_t b[1] = {value};
    Write(kOutputs + n, b);
}

uint8_t WorkingFileView::BitMemoryByte(uint32_t n) const {
    const std::vector<uint8_t> b = Read(kBitMemory + n, 1);
    return b.empty() ? 0 : b[0];
}

void WorkingFileView::SetBitMemoryByte(uint32_t n, uint8_t value) const {
    const uint8_t b[1] = {value};
    Write(kBitMemory + n, b);
}

// Two big-endian bytes per timer or counter number.
uint16_t WorkingFileView::TimerWord(uint32_t n) const { return Be16(kTimerWords + 2 * n); }
uint16_t WorkingFileView::CounterWord(uint32_t n) const { return Be16(kCounterWords + 2 * n); }

// Directory entries are 8 bytes apart, and only their first 4 bytes, the little-endian header
// offset, are read.
uint32_t WorkingFileView::ObHeader(uint32_t n) const { return Le32(kObDirectory + 8 * n); }
uint32_t WorkingFileView::DbHeader(uint32_t n) const { return Le32(kDbDirectory + 8 * n); }

std::optional<std::vector<uint8_t>> WorkingFileView::DbData(uint32_t n) const {
    const uint32_t header = DbHeader(n);
    // A zero header offset means an empty entry, and so does a directory the file does not reach.
    if (header == 0) return std::nullopt;
    // The offset is an area offset: header 0x1000 gives the length at 0x1022 and the data from
    // 0x1024. The data may come back shorter if the file ends first.
    const uint16_t length = Be16(header + 34);
    return Read(header + 36, length);
}

}  // namespace vanrix::testing
