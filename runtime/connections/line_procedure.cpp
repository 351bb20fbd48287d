/*
 * Runs the 3964/3964R handshake and the ASCII and STX/ETX framing of a serial line as a state
 * machine driven only by Feed and Tick. Feed removes PARMRK escapes and hands each byte to the
 * 3964 or frame handler, depending on the mode. Each state arms deadline_, and Tick applies that
 * state's time-out. Sending and receiving share state_, so a send asked for while the line is busy
 * starts from AfterIdle, where finished receives, sends and time-outs return. Bytes to write,
 * notes, send results and received blocks collect in members that the driver takes.
 */
#include "runtime/connections/line_procedure.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vanrix {
namespace {

std::string Hex(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

}  // namespace

// A doubled DLE is XORed in twice and cancels, so only the data and the closing DLE ETX count:
// {0x41} gives 0x41^0x10^0x03 = 0x52.
uint8_t Bcc3964(std::span<const uint8_t> data) {
    uint8_t b = 0;
    for (uint8_t d : data) {
        b ^= d;
        if (d == kDle) b ^= kDle;
    }
    return static_cast<uint8_t>(b ^ kDle ^ kEtx);
}

std::vector<uint8_t> EncodeBlock3964(std::span<const uint8_t> data, bool bcc) {
    std::vector<uint8_t> out;
    // Room for every byte doubled, plus DLE, ETX and the check character.
    out.reserve(data.size() * 2 + 3);
    for (uint8_t d : data) {
        out.push_back(d);
        if (d == kDle) out.push_back(kDle);
    }
    out.push_back(kDle);
    out.push_back(kEtx);
    if (bcc) out.push_back(Bcc3964(data));
    return out;
}

LineProcedure::LineProcedure(LineProcedureConfig config) : config_(std::move(config)) {
    // Clamped so that a send makes at least one STX and the queue holds at least one block.
    config_.setupAttempts = std::max(config_.setupAttempts, 1);
    config_.queueDepth = std::max<size_t>(config_.queueDepth, 1);
}

void LineProcedure::Feed(std::span<const uint8_t> bytes, Millis now) {
    for (uint8_t b : bytes) {
        if (!config_.parityMarks) {
            FeedByte(b, now);
            continue;
        }
        // PARMRK: FF FF is a data FF, FF 00 x a character received in error.
        switch (markState_) {
            case 0:
                if (b == 0xFF) {
                    markState_ = 1;
                } else {
                    FeedByte(b, now);
                }
                break;
            // After an FF, any byte but 00 is passed on alone, so FF FF yields one data FF.
            case 1:
                markState_ = b == 0x00 ? 2 : 0;
                if (b != 0x00) FeedByte(b, now);
                break;
            // The byte after FF 00 is the character received in error; it is dropped and only
            // reported.
            default:
                markState_ = 0;
                MarkedError(now);
                break;
        }
    }
}

void LineProcedure::FeedByte(uint8_t b, Millis now) {
    if (config_.mode == LineMode::k3964) {
        Feed3964(b, now);
    } else {
        FeedFrame(b, now);
    }
}

void LineProcedure::MarkedError(Millis now) {
    // An error byte ends a block or frame that is being received; in the other states it is
    // ignored.
    if (state_ == State::kReceive || state_ == State::kReceiveBcc) {
        ReceiveFailed("parity or framing error", now);
    } else if (state_ == State::kFrame) {
        frameOverrun_ = false;
        block_.clear();
        Note("serial frame dropped: parity or framing error");
        AfterIdle(now);
    }
}

void LineProcedure::Feed3964(uint8_t b, Millis now) {
    switch (state_) {
        case State::kIdle:
        case State::kWaitRepeat:
            // In idle, and after our NAK, only a partner's STX matters; in kWaitRepeat it is taken
            // as the repeat.
            if (b == kStx) AcceptStx(now);
            return;
        case State::kSendWaitDle:
            if (b == kDle) {
                // The partner's DLE answers our STX, so the block goes out and QVZ runs for the
                // closing DLE.
                const std::vector<uint8_t> line = EncodeBlock3964(sendData_, config_.bcc);
                output_.insert(output_.end(), line.begin(), line.end());
                state_ = State::kSendWaitAck;
                deadline_ = After(now, config_.qvzMs);
            } else if (b == kStx && !config_.highPriority && !QueueFull()) {
                // Collision on the low side: the partner goes first and our
                // set-up is repeated afterwards without counting.
                ++setupsLeft_;
                resendAfterReceive_ = true;
                AcceptStx(now);
            } else if (b != kStx) {
                SetupFailed(now);
            }
            return;
        case State::kSendWaitAck:
            // Only DLE acknowledges the block; NAK or any other byte counts as a failed
            // transmission.
            if (b == kDle) {
                FinishSend(true);
                AfterIdle(now);
            } else {
                TransmissionFailed(now);
            }
            return;
        case State::kReceive:
            deadline_ = After(now, config_.zvzMs);
            if (afterDle_) {
                afterDle_ = false;
                if (b == kEtx) {
                    // Neither copy of a doubled DLE entered bcc_, so after DLE ETX is folded in it
                    // equals Bcc3964 of the received data.
                    bcc_ ^= kDle ^ kEtx;
                    if (config_.bcc) {
                        state_ = State::kReceiveBcc;
                    } else {
                        ReceiveDone(now);
                    }
                    return;
                }
                if (b != kDle) {
                    ReceiveFailed("DLE followed by " + Hex(b), now);
                    return;
                }
                // DLE DLE: one data DLE; both copies cancel in the check.
            } else if (b == kDle) {
                afterDle_ = true;
                return;
            } else {
                bcc_ ^= b;
            }
            // Checked before the push, so a block of exactly maxBlock bytes is accepted and one
            // more byte gets NAK.
            if (block_.size() >= config_.maxBlock) {
                ReceiveFailed("longer than " + std::to_string(config_.maxBlock) + " bytes", now);
                return;
            }
            block_.push_back(b);
            return;
        case State::kReceiveBcc:
            if (b == bcc_) {
                ReceiveDone(now);
            } else {
                ReceiveFailed("check character " + Hex(b) + ", expected " + Hex(bcc_), now);
            }
            return;
        case State::kFrame:
            // kFrame is entered only by FeedFrame, in the frame modes.
            return;
    }
}

void LineProcedure::FeedFrame(uint8_t b, Millis now) {
    const std::vector<uint8_t>& start = config_.startChars;
    const std::vector<uint8_t>& end = config_.endChars;
    const bool framed = config_.mode == LineMode::kStxEtx;
    if (state_ != State::kFrame) {
        if (framed && !start.empty()) {
            // Characters before the start sequence are noise.
            if (b == start[startMatched_]) {
                ++startMatched_;
            } else {
                // On a mismatch the match restarts, counting this byte if it is the first start
                // character: start "AB" fed "AAB" goes 1, 1, 2 and opens the frame.
                startMatched_ = b == start[0] ? 1 : 0;
            }
            if (startMatched_ < start.size()) return;
            // The start characters are not kept in the block.
            startMatched_ = 0;
            state_ = State::kFrame;
            block_.clear();
            frameOverrun_ = false;
            deadline_ = After(now, config_.zvzMs);
            return;
        }
        // Without a start sequence, the first byte opens the frame and is itself data.
        state_ = State::kFrame;
        block_.clear();
        frameOverrun_ = false;
    }
    deadline_ = After(now, config_.zvzMs);
    block_.push_back(b);
    // The limit allows maxBlock data bytes plus an end sequence still to come; once crossed, the
    // frame stays overrun until it ends.
    if (!frameOverrun_ && block_.size() > config_.maxBlock + (framed ? end.size() : 0)) frameOverrun_ = true;
    if (frameOverrun_) {
        // Only the tail that may still match the end sequence is kept.
        const size_t keep = framed ? end.size() : 0;
        // In ASCII mode keep is 0, so everything is dropped; such frames end only on ZVZ silence.
        if (block_.size() > keep) block_.erase(block_.begin(), block_.end() - static_cast<ptrdiff_t>(keep));
    }
    if (framed && !end.empty() && block_.size() >= end.size() &&
        std::equal(end.begin(), end.end(), block_.end() - static_cast<ptrdiff_t>(end.size()))) {
        // The end sequence is stripped; an overrun frame is down to those bytes, and FrameDone
        // drops it.
        block_.resize(block_.size() - end.size());
        FrameDone("end sequence");
        AfterIdle(now);
    }
}

void LineProcedure::FrameDone(const char* how) {
    // Silence can end a frame whose tail was still kept for the end sequence.
    if (frameOverrun_ || block_.size() > config_.maxBlock) {
        Note(std::string("serial frame dropped: longer than ") + std::to_string(config_.maxBlock) + " bytes (" + how +
             ")");
    } else if (QueueFull()) {
        Note("serial frame dropped: " + std::to_string(config_.queueDepth) + " frames wait already");
    } else {
        received_.push_back(std::move(block_));
    }
    block_.clear();
    frameOverrun_ = false;
}

void LineProcedure::Tick(Millis now) {
    // With no deadline, or one not yet reached, every state stays as it is.
    if (!deadline_ || now < *deadline_) return;
    switch (state_) {
        case State::kSendWaitDle:
            // SetupFailed sends another STX while attempts are left.
            SetupFailed(now);
            return;
        case State::kSendWaitAck:
            TransmissionFailed(now);
            return;
        case State::kReceive:
        case State::kReceiveBcc:
            ReceiveFailed("gap over ZVZ", now);
            return;
        case State::kWaitRepeat:
            Note("serial block: no repeat within BWZ");
            AfterIdle(now);
            return;
        case State::kFrame:
            FrameDone("ZVZ silence");
            AfterIdle(now);
            return;
        case State::kIdle:
            deadline_.reset();
            return;
    }
}

bool LineProcedure::StartSend(std::span<const uint8_t> data, int32_t transmissions, Millis now) {
    // Only a 3964 send sets sending_, so frame-mode sends are never refused.
    if (sending_) return false;
    if (config_.mode != LineMode::k3964) {
        output_.insert(output_.end(), data.begin(), data.end());
        sendResult_ = true;
        return true;
    }
    sending_ = true;
    sendResult_.reset();
    sendData_.assign(data.begin(), data.end());
    transmissionsLeft_ = std::max(transmissions, 1);
    setupsLeft_ = config_.setupAttempts;
    // In any other state (a block being received, or the wait for a repeat), the STX is deferred
    // to AfterIdle.
    if (state_ == State::kIdle) {
        StartSetup(now);
    } else {
        sendWaits_ = true;
    }
    return true;
}

void LineProcedure::StartSetup(Millis now) {
    // Each STX uses one attempt: with setupAttempts 3, three set-ups go out before SetupFailed
    // ends the send as failed.
    --setupsLeft_;
    Emit(kStx);
    state_ = State::kSendWaitDle;
    deadline_ = After(now, config_.qvzMs);
}

void LineProcedure::SetupFailed(Millis now) {
    if (setupsLeft_ > 0) {
        StartSetup(now);
        return;
    }
    FinishSend(false);
    AfterIdle(now);
}

void LineProcedure::TransmissionFailed(Millis now) {
    // With transmissions 2, a first failure starts a new set-up with fresh attempts, and the
    // second ends the send as failed.
    if (--transmissionsLeft_ > 0) {
        setupsLeft_ = config_.setupAttempts;
        StartSetup(now);
        return;
    }
    FinishSend(false);
    AfterIdle(now);
}

void LineProcedure::FinishSend(bool ok) {
    sending_ = false;
    sendWaits_ = false;
    resendAfterReceive_ = false;
    sendData_.clear();
    sendResult_ = ok;
}

void LineProcedure::AcceptStx(Millis now) {
    // With a full queue, the partner's STX gets NAK instead of DLE.
    if (QueueFull()) {
        Emit(kNak);
        Note("serial block refused: " + std::to_string(config_.queueDepth) + " blocks wait already");
        AfterIdle(now);
        return;
    }
    Emit(kDle);
    state_ = State::kReceive;
    block_.clear();
    afterDle_ = false;
    bcc_ = 0;
    deadline_ = After(now, config_.zvzMs);
}

void LineProcedure::ReceiveFailed(const std::string& why, Millis now) {
    Emit(kNak);
    Note("serial block dropped: " + why);
    block_.clear();
    afterDle_ = false;
    // The partner may repeat the block within BWZ, and its STX is accepted from kWaitRepeat.
    state_ = State::kWaitRepeat;
    deadline_ = After(now, config_.bwzMs);
}

void LineProcedure::ReceiveDone(Millis now) {
    // The block is acknowledged and queued; AfterIdle then starts any send that waited.
    Emit(kDle);
    received_.push_back(std::move(block_));
    block_.clear();
    AfterIdle(now);
}

void LineProcedure::AfterIdle(Millis now) {
    state_ = State::kIdle;
    deadline_.reset();
    // A send deferred by StartSend or by a collision starts here, with the attempts it has left.
    if (sending_ && (sendWaits_ || resendAfterReceive_)) {
        sendWaits_ = false;
        resendAfterReceive_ = false;
        StartSetup(now);
    }
}

void LineProcedure::Reset() {
    // A pending send fails, but blocks already received stay queued.
    if (sending_) FinishSend(false);
    state_ = State::kIdle;
    deadline_.reset();
    block_.clear();
    afterDle_ = false;
    markState_ = 0;
    startMatched_ = 0;
    frameOverrun_ = false;
}

std::vector<uint8_t> LineProcedure::TakeOutput() { return std::exchange(output_, {}); }

std::optional<LineProcedure::Millis> LineProcedure::Deadline() const { return deadline_; }

std::optional<bool> LineProcedure::TakeSendResult() { return std::exchange(sendResult_, std::nullopt); }

std::optional<std::vector<uint8_t>> LineProcedure::TakeReceived() {
    // Blocks come out oldest first; with none waiting, the result is empty.
    if (received_.empty()) return std::nullopt;
    std::vector<uint8_t> block = std::move(received_.front());
    received_.pop_front();
    return block;
}

std::vector<std::string> LineProcedure::TakeNotes() { return std::exchange(notes_, {}); }

}  // namespace vanrix
