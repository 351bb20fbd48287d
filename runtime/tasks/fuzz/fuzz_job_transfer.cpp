// Communication jobs against the PLC areas: TransferJobData and
// WriteJobStatus over job records whose every field comes from the input,
// on an exact-size heap image holding a few data blocks. The job's buffer
// is allocated at exactly its capacity, so any access past it or past an
// area is caught. A refused transfer must leave the job's buffer alone.
//
// Input: a stream of job records (a mode byte, then the fields, big-endian);
// a missing byte reads as 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/tasks/image_user.h"

namespace {

using namespace vanrix;

constexpr size_t kMaxJobs = 32;

struct Rig {
    Rig() : image(new uint8_t[layout::kImageSize]()), store(MemoryImage(image.get()), Options()) {
        // DB 1: 10 data bytes; DB 2: 300; DB 3: 1. Headers built by hand.
        const uint16_t sizes[] = {10, 300, 1};
        for (uint16_t n = 1; n <= 3; ++n) {
            const uint32_t body = sizes[n - 1];
            std::vector<uint8_t> b(36 + body + 36, 0);
            b[0] = b[1] = 0x70;
            b[2] = b[3] = b[4] = 0x01;
            b[5] = 0x0A;
            store_be16(&b[6], n);
            store_be32(&b[8], static_cast<uint32_t>(b.size()));
            store_be16(&b[34], static_cast<uint16_t>(body));
            if (store.InstallBlock(BLOCK_DB, n, b) == nullptr) {
                std::fprintf(stderr, "fuzz_job_transfer: DB %u refused\n", n);
                std::abort();
            }
        }
        for (Event* e : {&blockRead, &blockWrite, &readPoint, &writePoint}) e->Set();
    }
    BlockStoreOptions Options() {
        BlockStoreOptions o;
        o.locks = {&directoryLock, &tickLock, &dataLock};
        return o;
    }
    ImageUser User() {
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        // Set, so the consistency waits pass.
        o.blockReadEvent = &blockRead;
        o.blockWriteEvent = &blockWrite;
        o.readPointEvent = &readPoint;
        o.writePointEvent = &writePoint;
        o.states = &states;
        return ImageUser(MemoryImage(image.get()), o);
    }

    std::unique_ptr<uint8_t[]> image;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1}, statusLock{1, 1};
    Event blockRead, blockWrite, readPoint, writePoint;
    ConnectionStateTable states;
    BlockStore store;
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
    uint32_t Dword() { return uint32_t{Word()} << 16 | Word(); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    ImageUser user = rig.User();
    Input in(data, size);
    for (size_t job = 0; job < kMaxJobs && !in.Empty(); ++job) {
        const uint8_t mode = in.Byte();
        const uint16_t allocated = in.Word() % 2048;
        std::vector<uint8_t> buffer(allocated, 0xA5);

        JobRecord r;
        r.id = static_cast<int16_t>(in.Word());
        r.data = allocated != 0 ? buffer.data() : nullptr;
        // The caller's contract: never more capacity than it has.
        r.capacity = allocated != 0 ? in.Word() % (allocated + 1u) : in.Word();
        r.offset = static_cast<int32_t>(in.Dword());
        r.length = static_cast<int32_t>(in.Dword());
        r.area = in.Byte() % 12;
        r.dbNumber = in.Word();
        r.start = in.Word();
        r.statusKind = in.Byte() % 4;
        r.statusDb = in.Word();
        r.statusAddress = in.Word();
        if (mode & 0x80) {
            user.WriteJobStatus(r, in.Dword(), in.Byte());
            continue;
        }
        const int32_t directions[] = {JOB_DIR_READ, JOB_DIR_WRITE, 0, -4, 12};
        const int32_t direction = directions[mode % 5];
        const uint32_t flags = (mode >> 3) & 0x30;
        user.TransferJobData(r, direction, flags);
        if (r.result != kJobResultDone && r.result != kJobResultAreaError) std::abort();
        if (r.subCode != kJobSubCode) std::abort();
        if (r.result != kJobResultDone || direction != JOB_DIR_READ) {
            for (uint8_t b : buffer)
                if (b != 0xA5) {
                    std::fprintf(stderr, "fuzz_job_transfer: job buffer changed without a read\n");
                    std::abort();
                }
        }
    }
    return 0;
}
