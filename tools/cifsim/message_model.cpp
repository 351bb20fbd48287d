/*
 * Plays the board's side of the two message mailboxes over a 1024-byte control area: the send
 * mailbox at offset 0 and the receive mailbox at 320, each signalled by one bit pair in the host
 * and device flag bytes. Step takes a pending host message and queues its answers, then delivers
 * the front answer once it is due. HandleCommand changes the answer settings and the queue. Step,
 * HandleCommand and the readers all hold mutex_.
 */
#include "tools/cifsim/message_model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>

namespace vanrix::cifsim {
namespace {

constexpr size_t kSendMailbox = 0;
constexpr size_t kReceiveMailbox = 320;
constexpr size_t kDeviceFlags = 1022;
constexpr size_t kHostFlags = 1023;
constexpr uint8_t kReceiveBit = 0x01;
constexpr uint8_t kSendBit = 0x02;

uint8_t Load(std::span<uint8_t> control, size_t offset) {
    return std::atomic_ref<uint8_t>(control[offset]).load(std::memory_order_acquire);
}

// The device flags may have other writers on the board side (the
// process-data handshake), so a toggle is one atomic step.
void ToggleDevice(std::span<uint8_t> control, uint8_t bit) {
    std::atomic_ref<uint8_t>(control[kDeviceFlags]).fetch_xor(bit, std::memory_order_acq_rel);
}

bool ParseNumber(const std::string& text, uint64_t& out) {
    // Signs are refused because std::stoull would accept a minus and wrap it. Base 0 also reads a
    // leading 0 as octal, so 010 is 8, and trailing characters fail through used.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    try {
        size_t used = 0;
        out = std::stoull(text, &used, 0);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

bool ParseBytes(std::istringstream& in, std::vector<uint8_t>& out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        std::string word;
        uint64_t v = 0;
        // A missing or bad word stops the parse, and the caller replies with an error.
        if (!(in >> word) || !ParseNumber(word, v) || v > 255) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

}  // namespace

MessageModel::MessageModel(std::function<uint64_t()> nowMs) : now_(std::move(nowMs)) {}

uint64_t MessageModel::Now() const {
    if (now_) return now_();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void MessageModel::Step(std::span<uint8_t> control) {
    if (control.size() < 1024) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = Now();
    if (((Load(control, kHostFlags) ^ Load(control, kDeviceFlags)) & kSendBit) != 0) {
        // A message has 8 header bytes plus the length in byte 2, so at most 263 bytes; a length
        // of 4 takes 12.
        const size_t length = size_t{control[kSendMailbox + 2]} + 8;
        lastTaken_.assign(control.begin() + kSendMailbox, control.begin() + kSendMailbox + length);
        ToggleDevice(control, kSendBit);
        ++taken_;
        if (mode_ != Mode::kSilent) {
            Answer a{lastTaken_, now + delayMs_};
            if (mode_ == Mode::kScripted) {
                // A scripted answer starts as the taken message, then is cut or zero-padded to
                // length_ + 8. With length_ 0 and a 12-byte message it keeps 8 bytes, and bytes 0,
                // 1, 3, 5 and 7 stay as the host sent them.
                a.bytes.resize(size_t{length_} + 8, 0);
                a.bytes[2] = length_;
                a.bytes[4] = byte4_;
                a.bytes[6] = byte6_;
                if (length_ > 0) a.bytes[8] = byte8_;
            }
            // With repeat_ 0 the message is taken and counted, but nothing is queued.
            for (uint64_t i = 0; i < repeat_; ++i) answers_.push_back(a);
        }
    }
    // Answers leave in queue order: a delayed answer at the front also holds back pushed messages
    // behind it, even though those are due at once.
    if (((Load(control, kHostFlags) ^ Load(control, kDeviceFlags)) & kReceiveBit) == 0 && !answers_.empty() &&
        answers_.front().dueMs <= now) {
        const std::vector<uint8_t>& bytes = answers_.front().bytes;
        std::memcpy(control.data() + kReceiveMailbox, bytes.data(), bytes.size());
        answers_.pop_front();
        ToggleDevice(control, kReceiveBit);
        ++answered_;
    }
}

bool MessageModel::HandleCommand(const std::string& line, std::string& reply) {
    std::istringstream in(line);
    std::string head, verb;
    // A line starting with msg always returns true; a missing verb gets the unknown-command reply.
    if (!(in >> head) || head != "msg") return false;
    in >> verb;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> v;
    std::string rest;
    if (verb == "answer") {
        // Settings change only after the whole line parses, so an error reply leaves the model as
        // it was.
        if (!ParseBytes(in, v, 4) || (in >> rest)) return reply = "error: msg answer <len> <b4> <b6> <b8>", true;
        mode_ = Mode::kScripted;
        length_ = v[0], byte4_ = v[1], byte6_ = v[2], byte8_ = v[3];
    } else if (verb == "echo") {
        mode_ = Mode::kEcho;
    } else if (verb == "silent") {
        mode_ = Mode::kSilent;
    } else if (verb == "push") {
        uint64_t count = 1;
        if (!ParseBytes(in, v, 6)) return reply = "error: msg push <b0> <b1> <len> <b4> <b6> <b8> [count]", true;
        if (in >> rest && (!ParseNumber(rest, count) || count > 100000)) return reply = "error: bad count", true;
        // Bytes 3, 5 and 7 of a pushed message stay zero, and byte 8 is set only when the length
        // is non-zero.
        std::vector<uint8_t> m(size_t{v[2]} + 8, 0);
        m[0] = v[0], m[1] = v[1], m[2] = v[2], m[4] = v[3], m[6] = v[4];
        if (v[2] > 0) m[8] = v[5];
        for (uint64_t i = 0; i < count; ++i) answers_.push_back({m, 0});
    } else if (verb == "delay") {
        uint64_t ms = 0;
        if (!(in >> rest) || !ParseNumber(rest, ms)) return reply = "error: msg delay <ms>", true;
        delayMs_ = ms;
    } else if (verb == "repeat") {
        uint64_t n = 0;
        if (!(in >> rest) || !ParseNumber(rest, n) || n > 1000) return reply = "error: msg repeat <n>", true;
        repeat_ = n;
    } else if (verb == "counters") {
        reply = "taken " + std::to_string(taken_) + " answered " + std::to_string(answered_) + " queued " +
                std::to_string(answers_.size());
        return true;
    } else {
        reply = "error: unknown msg command";
        return true;
    }
    reply = "ok";
    return true;
}

uint64_t MessageModel::Taken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

uint64_t MessageModel::Answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

size_t MessageModel::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.size();
}

std::vector<uint8_t> MessageModel::LastTaken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastTaken_;
}

}  // namespace vanrix::cifsim
