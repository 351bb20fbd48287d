// The saved block stack after a STOP (user data 0x41/0x03, 0x04, 0x05):
// the topmost frame with the fault snapshot's registers, the frames, and
// the local data of one level. Every answer fits the negotiated size.
#include <algorithm>
#include <cstring>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/saved_frame.h"
#include "runtime/s7server/services/debug_pushes.h"
#include "runtime/s7server/services/debug_request.h"
#include "runtime/s7server/services/services.h"
#include "runtime/tasks/ob_task.h"
#include "runtime/tasks/task_table.h"

namespace vanrix {
namespace {

constexpr size_t kPayloadAt = kDebugPayloadAt;
constexpr size_t kAfterHead = kDebugPayloadAt + kDebugPushHead;
constexpr uint32_t kMaxSavedFrames = kMaxBlockDepth;

uint32_t SavedDepth(const MemoryImage& image) {
    return std::min(image.Load(layout::kSavedStackDepth), kMaxSavedFrames);
}

// Frame `level` (1 = the OB's) of the saved stack.
SavedFrame FrameAt(const MemoryImage& image, uint32_t level) {
    const std::span<uint8_t> record = image.Bytes(
        layout::kSavedStackFrames.offset + (level - 1) * layout::kSavedFrameSize, layout::kSavedFrameSize);
    return ReadSavedFrame(std::span<const uint8_t, kSavedFrameRecordSize>(record.data(), kSavedFrameRecordSize));
}

// Block type and number, return address, the DB group and the nesting
// bytes: the 16 bytes of a frame in the block-stack answer.
uint8_t* PutFrame(uint8_t* p, const SavedFrame& f) {
    store_be16(p, f.blockType);
    store_be16(p + 2, f.blockNumber);
    store_be16(p + 4, static_cast<uint16_t>(f.ip * 2));
    p[6] = f.dbNumber != 0 ? 0x0A : 0x00;
    p[7] = f.diNumber != 0 ? 0x0A : 0x00;
    store_be16(p + 8, f.dbNumber);
    store_be16(p + 10, f.diNumber);
    std::memcpy(p + 12, f.packed.data(), 4);
    return p + 16;
}

// The answer head with `payload` bytes from byte 26 on.
size_t WriteHead(S7ServiceCall& call, uint32_t payload) {
    UserDataAnswer a;
    a.reference = call.Request().Reference();
    a.typeAndGroup = kAnswerProgrammer;
    a.subfunction = UserDataSubfunction(call.Request());
    a.returnCode = kDataFollow;
    a.transportSize = kTransportOctets;
    a.payloadLength = static_cast<uint16_t>(payload);
    std::span<uint8_t> out = call.Answer();
    WriteUserDataAnswer(out, a);
    uint8_t* p = out.data() + kPayloadAt;
    p[0] = 0x00;
    p[1] = 0x04;
    store_be16(p + 2, static_cast<uint16_t>(payload - kDebugPushHead));
    p[4] = 0x01;
    p[5] = 0x00;
    p[6] = 0x00;
    p[7] = 0x01;
    return kPayloadAt + payload;
}

// 01 00 00 00 and the clock's time stamp.
uint8_t* PutTail(uint8_t* p, const PlcTimeStamp& now) {
    p[0] = 0x01;
    p[1] = p[2] = p[3] = 0x00;
    std::memcpy(p + 4, now.dateAndTime.data(), 8);
    return p + 12;
}

size_t Room(const S7ServiceCall& call) { return std::min<size_t>(call.Answer().size(), call.NegotiatedPdu()); }

}  // namespace

int ReadStackTop(S7ServiceCall& call) {
    constexpr uint32_t kPayload = 86;
    if (Room(call) < kPayloadAt + kPayload) return DebugRefuse(call);
    const MemoryImage image = call.Holder().Image();
    std::span<uint8_t> out = call.Answer();
    std::fill_n(out.begin() + kAfterHead, kPayload - kDebugPushHead, uint8_t{0});
    uint8_t* p = out.data() + kPayloadAt;
    const uint32_t depth = SavedDepth(image);
    if (depth > 0) {
        const SavedFrame f = FrameAt(image, depth);
        uint8_t frame[16];
        PutFrame(frame, f);
        std::memcpy(p + 8, frame, 4);         // 34-37 type, number
        std::memcpy(p + 12, frame + 4, 12);   // 38-49 return address, DB group, nesting
        std::memcpy(p + 50, frame, 2);        // 76-77 type again
        std::memcpy(p + 56, frame + 2, 4);    // 82-85 number, return address
    }
    // All six registers of the snapshot, then its status word.
    std::memcpy(p + 24, image.Bytes(layout::kSnapshotRegisters.offset, layout::kSnapshotRegisters.size).data(),
                layout::kSnapshotRegisters.size);
    std::memcpy(p + 48, image.Bytes(layout::kSnapshotStatusWord.offset, 2).data(), 2);
    const PlcTimeStamp now = call.Now();
    std::memcpy(p + 78, now.dateAndTime.data(), 8);
    call.SetAnswerLength(WriteHead(call, kPayload));
    return 0;
}

int ReadBlockStack(S7ServiceCall& call) {
    const MemoryImage image = call.Holder().Image();
    const uint32_t depth = SavedDepth(image);
    const size_t room = Room(call);
    const size_t fixed = kAfterHead + 12;
    if (room < fixed) return DebugRefuse(call);
    // The topmost frames that fit.
    const uint32_t frames = std::min<uint32_t>(depth, static_cast<uint32_t>((room - fixed) / 16));
    uint8_t* p = call.Answer().data() + kAfterHead;
    for (uint32_t i = 0; i < frames; ++i) p = PutFrame(p, FrameAt(image, depth - i));
    PutTail(p, call.Now());
    call.SetAnswerLength(WriteHead(call, kDebugPushHead + 16 * frames + 12));
    return 0;
}

int ReadLocalStack(S7ServiceCall& call) {
    const DebugRequest rq(call.Request());
    const MemoryImage image = call.Holder().Image();
    if (!rq.Has(26, 2)) return DebugRefuse(call);
    const size_t levelAt = 31 + size_t{rq.Word(26)};
    if (!rq.Has(levelAt, 1)) return DebugRefuse(call);
    const uint32_t level = rq.Byte(levelAt);
    const uint32_t depth = SavedDepth(image);
    if (level < 1 || level > depth) return DebugRefuse(call);
    const SavedFrame f = FrameAt(image, depth - level + 1);
    const size_t room = Room(call);
    const size_t fixed = kAfterHead + 8 + 12;
    if (room < fixed) return DebugRefuse(call);
    uint8_t* p = call.Answer().data() + kAfterHead;
    store_be16(p, f.blockType);
    store_be16(p + 2, f.blockNumber);
    store_be16(p + 4, static_cast<uint16_t>(f.ip * 2));
    uint32_t length = 0;
    {
        // The task whose frames are saved; its stack changes only while it
        // executes, so the token holds it still.
        const RecordGuard guard(call.Token());
        const int ob = image.Load(layout::kFaultTaskOb);
        ObTask* task = call.Tasks() != nullptr ? call.Tasks()->Get(ob) : nullptr;
        CpuContext* cpu = task != nullptr ? task->Context() : nullptr;
        if (cpu != nullptr && f.local < kLocalStackSize) {
            length = std::min<uint32_t>({f.localSize, kLocalStackSize - f.local, static_cast<uint32_t>(room - fixed)});
            std::memcpy(p + 8, cpu->LocalStack().data() + f.local, length);
        }
    }
    store_be16(p + 6, static_cast<uint16_t>(length));
    PutTail(p + 8 + length, call.Now());
    call.SetAnswerLength(WriteHead(call, kDebugPushHead + 8 + length + 12));
    return 0;
}

}  // namespace vanrix
