// A partner's RK512 telegrams as the line delivers them, served by the
// passive side of a running Rk512Task into an exact-size heap image: no
// access outside it, and every answer is a reaction telegram of at most
// one 128-byte piece.
//
// The input: byte 0 picks the Device-ID (bits 0-3: the addressing mode and
// word lengths); then telegrams, each one length byte and that many bytes.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/blocks/block_store.h"
#include "runtime/connections/serial_task.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace {

using namespace vanrix;
using Bytes = std::vector<uint8_t>;

// The line: telegrams in, answers checked. Knows when channel 11 found the
// queue empty after the last telegram came, so one input ends before the next.
class Line final : public SerialLineOps {
public:
    explicit Line(SerialPost post) : post_(std::move(post)) {}
    bool Start() override { return true; }
    void Stop() override {}
    bool IsOpen() const override { return true; }
    int32_t SendBlock(std::span<const uint8_t> data, int32_t) override {
        if (data.size() < 4 || data.size() > 4 + 128 || data[1] != 0 || data[2] != 0) std::abort();
        if (data[0] != 0x00 && data[0] != 0xFF) std::abort();
        return kLineAccepted;
    }
    int32_t SendRaw(std::span<const uint8_t>) override { return kLineFailed; }
    void CancelSend() override {}
    std::optional<Bytes> TakeReceived() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) {
            ++drained_;
            changed_.notify_all();
            return std::nullopt;
        }
        Bytes b = std::move(queue_.front());
        queue_.pop_front();
        return b;
    }
    void Open() {
        post_(10, MSG_START);
        post_(11, MSG_START);
    }
    void Feed(std::vector<Bytes> telegrams) {
        uint64_t mark = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Bytes& t : telegrams) queue_.push_back(std::move(t));
            mark = drained_;
        }
        post_(11, kStx);
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return queue_.empty() && drained_ > mark; })) {
            std::abort();
        }
    }

private:
    SerialPost post_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Bytes> queue_;
    uint64_t drained_ = 0;
};

class Rig {
public:
    explicit Rig(uint8_t flags)
        : store_(buffer_.image(), BlockStoreOptions{.locks = {&directoryLock_, &tickLock_, &dataLock_}}) {
        for (auto [number, length] : {std::pair<uint16_t, size_t>{3, 8}, {10, 300}, {255, 2}}) {
            if (!store_.InstallBlock(BLOCK_DB, number,
                                     testing::DbBuilder(number).Data(Bytes(length, 0x5A)).Build())) {
                std::abort();
            }
        }
        ImageUserOptions o;
        o.dataLock = &dataLock_;
        o.statusLock = &statusLock_;
        o.states = &states_;
        SerialParameters p;
        p.baudRate = 9600;
        p.dataBitsCode = 3;
        p.dbl = 1;
        // A FETCH answer waits for no continuation.
        p.rkQvz = 0;
        p.deviceId[0] = flags;
        auto record = std::make_shared<SerialConnectionRecord>(CONN_TYPE_SER_RK512, p);
        registry_.SetEntry(1, VcEntry{CONN_TYPE_SER_RK512, 0, record});
        registry_.SetEntry(2, VcEntry{CONN_TYPE_SER_RK512, 0, record});
        SerialTaskSetup s;
        s.registry = &registry_;
        s.states = &states_;
        s.statusLock = &statusLock_;
        s.image = std::make_shared<ImageUser>(buffer_.image(), o);
        s.dbOffset = 3;
        s.dxOffset = 256;
        s.log = [](const std::string&) {};
        s.makeLine = [this](const SerialConnectionRecord&, SerialPost post) {
            auto l = std::make_unique<Line>(std::move(post));
            line_ = l.get();
            return l;
        };
        task_ = MakeSerialTask(CONN_TYPE_SER_RK512, s);
        if (!task_ || task_->Start(1) != 0) std::abort();
        line_->Open();
        // What comes before the passive side serves is not looked at.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (states_.State(2) != kRk512Passive) {
            if (std::chrono::steady_clock::now() > limit) std::abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    Line& line() { return *line_; }

private:
    testing::ImageBuffer buffer_;
    Semaphore directoryLock_{1, 1}, tickLock_{1, 1}, dataLock_{1, 1}, statusLock_{1, 1};
    BlockStore store_;
    VcRegistry registry_;
    ConnectionStateTable states_;
    std::shared_ptr<SerialTask> task_;
    Line* line_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Built once per addressing: the tasks serve one input after another.
    static std::array<std::unique_ptr<Rig>, 4> rigs;
    const uint8_t pick = data[0] & 3;
    static const uint8_t kFlags[4] = {0x00, 0x01, 0x02, 0x03};
    if (!rigs[pick]) rigs[pick] = std::make_unique<Rig>(kFlags[pick]);
    std::vector<Bytes> telegrams;
    size_t i = 1;
    while (i < size) {
        const size_t want = data[i++];
        const size_t n = std::min(want, size - i);
        telegrams.emplace_back(data + i, data + i + n);
        i += n;
    }
    rigs[pick]->line().Feed(std::move(telegrams));
    return 0;
}
