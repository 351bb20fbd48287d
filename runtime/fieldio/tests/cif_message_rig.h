/*
 * Builds a heap control area of kCifControlSize bytes for each board, with a semaphore and a
 * simulator message model, and hands the areas and semaphores to CifMessageService through Setup.
 * A test either steps a model by hand or calls RunBoards, after which one background thread steps
 * every board's model against its control area about every 200 µs until StopBoards, which the
 * destructor also calls. The free helpers build call blocks for the send, receive and collect
 * functions, and build messages whose routing bytes choose a receive queue.
 */
#pragma once
// Boards for the message tests: control areas on the heap, their locks, and
// a board side (the simulator's message model) stepping them on a thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "platform/sync.h"
#include "runtime/fieldio/cif_messages.h"
#include "tools/cifsim/message_model.h"

namespace vanrix::testing {

class CifMessageRig {
public:
    // Each control area starts zeroed except the DPM-size byte, so a rig made with dpmKb 0 gives
    // boards that report no size at all.
    explicit CifMessageRig(int boards, uint8_t dpmKb = 2) : control_(boards), locks_(boards) {
        for (int b = 0; b < boards; ++b) {
            control_[b] = std::make_unique<std::array<uint8_t, kCifControlSize>>();
            control_[b]->fill(0);
            (*control_[b])[kCifDpmSizeKb] = dpmKb;
            locks_[b] = std::make_unique<Semaphore>(1, 1);
            models_.push_back(std::make_unique<cifsim::MessageModel>());
        }
    }
    ~CifMessageRig() { StopBoards(); }

    // The returned setup holds raw pointers into this rig's arrays and semaphores, so the rig must
    // outlive any service built from it; the log sink discards every line.
    CifMessageSetup Setup(TickSource* ticks = nullptr) {
        CifMessageSetup s;
        for (size_t b = 0; b < control_.size(); ++b) s.boards.push_back({control_[b]->data(), locks_[b].get()});
        s.ticks = ticks;
        s.log = [](const std::string&) {};
        return s;
    }

    uint8_t* Control(int b) { return control_[b]->data(); }
    cifsim::MessageModel& Model(int b) { return *models_[b]; }
    uint8_t HostFlags(int b) {
        return std::atomic_ref<uint8_t>((*control_[b])[kCifHostFlags]).load(std::memory_order_acquire);
    }
    uint8_t DeviceFlags(int b) {
        return std::atomic_ref<uint8_t>((*control_[b])[kCifDeviceFlags]).load(std::memory_order_acquire);
    }
    void Command(int b, const std::string& line) {
        std::string reply;
        models_[b]->HandleCommand(line, reply);
    }

    // The boards answer from now on.
    void RunBoards() {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_.load(std::memory_order_acquire)) {
                // Every model is stepped only from this one thread once it runs, so by-hand Step
                // calls on a model and RunBoards are not mixed within a test.
                for (size_t b = 0; b < control_.size(); ++b) models_[b]->Step(*control_[b]);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Clearing running_ ends the loop after its current pass and sleep; join only when joinable,
    // so a second call, or the destructor after an explicit stop, does nothing.
    void StopBoards() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::vector<std::unique_ptr<std::array<uint8_t, kCifControlSize>>> control_;
    std::vector<std::unique_ptr<Semaphore>> locks_;
    std::vector<std::unique_ptr<cifsim::MessageModel>> models_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// A call block that sends `message` (functions 7 and 28).
inline std::array<uint8_t, kCifCallBlockSize> SendBlock(uint16_t board, std::vector<uint8_t> message,
                                                        uint32_t timeout = kCifNoLimit) {
    // Value-initialised, so every byte the helper does not set is zero; an empty message leaves
    // the message region zeroed.
    std::array<uint8_t, kCifCallBlockSize> p{};
    store_le16(p.data() + kCallBoard, board);
    if (!message.empty()) std::memcpy(p.data() + kCallSendMessage, message.data(), message.size());
    store_le32(p.data() + kCallSendTimeout, timeout);
    return p;
}

// A call block that receives (function 8) or collects from queue `index`
// (functions 29 and 30).
inline std::array<uint8_t, kCifCallBlockSize> ReceiveBlock(uint16_t board, uint32_t timeout, uint8_t index = 0) {
    std::array<uint8_t, kCifCallBlockSize> p{};
    store_le16(p.data() + kCallBoard, board);
    store_le32(p.data() + kCallReceiveTimeout, timeout);
    p[kCallQueueIndex] = index;
    return p;
}

// A message of `data` data bytes with the routing bytes 4, 6 and 8.
inline std::vector<uint8_t> Message(uint8_t b0, uint8_t b1, uint8_t data, uint8_t b4 = 0, uint8_t b6 = 0,
                                    uint8_t b8 = 0) {
    // The length is the data count plus an 8-byte header, e.g. Message(1, 2, 4) gives 12 bytes
    // with m[2] = 4; byte 8 is the first data byte, so b8 is written only when data > 0, and bytes
    // from 9 on hold their own index, e.g. m[9] = 9.
    std::vector<uint8_t> m(size_t{data} + 8, 0);
    m[0] = b0, m[1] = b1, m[2] = data, m[4] = b4, m[6] = b6;
    if (data > 0) m[8] = b8;
    for (size_t i = 9; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i);
    return m;
}

}  // namespace vanrix::testing
