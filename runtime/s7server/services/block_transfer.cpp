// Download and upload of blocks. A download runs as the controller-driven
// sequence: after the tool's request the engine asks for each piece with a
// 0x1B job and installs the block once the last piece has come; an upload
// hands out a snapshot of the block in pieces that fit the negotiated PDU.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/byte_order.h"
#include "runtime/blocks/block_admission.h"
#include "runtime/blocks/block_store.h"
#include "runtime/s7server/services/block_names.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {
namespace {

// Request-download parameter, from its byte 0 (PDU byte 10).
constexpr size_t kNameLengthAt = 8;
constexpr size_t kNameAt = 9;
constexpr size_t kLoadLengthAt = 20;
constexpr size_t kMc7LengthAt = 26;
constexpr size_t kDownloadParameterLength = 32;
// Answers and jobs of the engine's own.
constexpr size_t kAnswerParameterAt = 12;
constexpr size_t kJobParameterAt = 10;
constexpr size_t kDownloadJobParameterLength = 18;
constexpr uint8_t kDownloadBlock = 0x1B;
constexpr uint8_t kDownloadEnd = 0x1C;
constexpr uint16_t kInstallFailed = 0x8301;
// A piece's data part: length (2), 0x00 0xFB, the bytes.
constexpr size_t kPieceHeader = 4;
constexpr size_t kUploadOverhead = 18;

// Block types a tool may download: the system blocks are the runtime's own.
bool Downloadable(uint8_t type) {
    return type == BLOCK_OB || type == BLOCK_DB || type == BLOCK_SDB || type == BLOCK_FC || type == BLOCK_FB;
}

// A job of the download sequence (0x1B or 0x1C) with the saved file name.
// The reference goes out low byte first, as tools expect it.
size_t WriteDownloadJob(std::span<uint8_t> out, const TransferRecord& record, uint16_t reference, uint8_t function,
                        uint16_t error) {
    const uint16_t swapped = static_cast<uint16_t>(reference << 8 | reference >> 8);
    WriteJobHeader(out, swapped, kDownloadJobParameterLength, 0);
    uint8_t* p = out.data() + kJobParameterAt;
    std::memset(p, 0, kDownloadJobParameterLength);
    p[0] = function;
    store_be16(p + 2, error);
    p[8] = static_cast<uint8_t>(kBlockFileNameLength);
    std::memcpy(p + 9, record.downloadParameter.data() + kNameAt, kBlockFileNameLength);
    return kJobParameterAt + kDownloadJobParameterLength;
}

// Every announced byte came; what they are is the admission check's to judge.
bool Complete(const TransferRecord& r) { return r.position == r.loadLength && r.buffer.size() >= r.loadLength; }

}  // namespace

int RequestDownload(S7ServiceCall& call) {
    const S7Request& rq = call.Request();
    const std::span<const uint8_t> p = rq.Parameter();
    std::span<uint8_t> out = call.Answer();
    auto refuse = [&](uint8_t errorClass, uint8_t errorCode) {
        call.SetAnswerLength(WriteAckError(out, rq.Reference(), errorClass, errorCode));
        return 0;
    };
    // Name, type and number are checked before the record changes; the
    // empty name and "F_PROGRAM" fail the name's form.
    if (p.size() < kDownloadParameterLength || p[kNameLengthAt] != kBlockFileNameLength) {
        call.LogChange("download", "refused (no block file name)");
        return refuse(0xD2, 0x10);
    }
    const auto name = ParseBlockFileName(p.subspan(kNameAt, kBlockFileNameLength), 'P');
    if (!name || !Downloadable(name->type) || name->number >= BlockNumberLimit(name->type)) {
        call.LogChange(name ? "download " + BlockText(name->type, name->number) : "download",
                       "refused (not a block a tool may download)");
        return refuse(0xD2, 0x10);
    }
    const std::string what = "download " + BlockText(name->type, name->number);
    TransferRecord& r = call.Transfer();
    const uint32_t loadLength = DecimalField(p.subspan(kLoadLengthAt, 6));
    BlockStore* store = call.Store();
    if (store == nullptr || store->FreeMemory() < loadLength) {
        r.unstored.Add({name->type, name->number});
        call.LogChange(what, "refused (not enough free memory)");
        return refuse(0x6D, 0x20);
    }

    r.Reset();
    r.mode = TransferMode::kDownload;
    r.blockType = name->type;
    r.number = name->number;
    r.loadLength = loadLength;
    r.mc7Length = DecimalField(p.subspan(kMc7LengthAt, 6));
    r.buffer.resize(loadLength);
    std::copy_n(p.begin(), kDownloadParameterLength, r.downloadParameter.begin());

    WriteAckDataHeader(out, rq.Reference(), 1, 0);
    out[kAnswerParameterAt] = 0x1A;
    call.SetAnswerLength(kAnswerParameterAt + 1);

    // The first piece is asked for right behind the answer.
    if (PduBuffer* job = call.FollowUp()) {
        const uint16_t reference = NextJobReference(call.Counters().jobReference);
        job->SetLength(WriteDownloadJob(job->Pdu(), r, reference, kDownloadBlock, 0));
    }
    return 0;
}

int DownloadBlockData(S7ServiceCall& call) {
    TransferRecord& r = call.Transfer();
    // A stray piece outside a download changes nothing and gets no answer.
    if (r.mode != TransferMode::kDownload) return 0;
    const S7Request& rq = call.Request();
    const std::span<const uint8_t> p = rq.Parameter();
    const std::span<const uint8_t> data = rq.Data();
    const uint16_t reference = call.Counters().jobReference;

    // The one door out of a download: the tool learns the outcome from the
    // 0x1C job, the log from one line, and the PI that installs the block
    // from what the store now holds.
    auto finish = [&](const char* refusal) {
        const BlockKey key{r.blockType, r.number};
        if (refusal == nullptr) {
            r.unstored.Remove(key);
        } else {
            r.unstored.Add(key);
        }
        call.LogChange("download " + BlockText(r.blockType, r.number),
                       refusal == nullptr ? std::string("stored") : std::string("refused (") + refusal + ")");
        call.SetAnswerLength(
            WriteDownloadJob(call.Answer(), r, reference, kDownloadEnd, refusal == nullptr ? 0 : kInstallFailed));
        r.Reset();
        return 0;
    };
    if (p.size() < 2 || data.size() < kPieceHeader) return finish("malformed piece");
    const uint32_t piece = load_be16(&data[0]);
    if (data.size() - kPieceHeader < piece || r.loadLength - r.position < piece)
        return finish("piece past the announced length");
    std::copy_n(data.begin() + kPieceHeader, piece, r.buffer.begin() + r.position);
    r.position += piece;

    const bool more = p[1] != 0;
    if (more) {
        call.SetAnswerLength(WriteDownloadJob(call.Answer(), r, reference, kDownloadBlock, 0));
        return 0;
    }
    if (!Complete(r)) return finish("fewer bytes than announced");
    const std::span<const uint8_t> block(r.buffer.data(), r.loadLength);
    // Judged whole before anything is installed; a refused block leaves the
    // old one of its number in place.
    if (const BlockVerdict verdict = AdmitDownloadedBlock(r.blockType, r.number, block);
        verdict != BlockVerdict::kAdmitted)
        return finish(VerdictText(verdict));
    // Held at a breakpoint, OB1 keeps its task lock: an install would wait
    // for it with every other lock taken.
    if (static_cast<int32_t>(call.Holder().Image().LoadStateWord()) == STATE_HOLD)
        return finish("the CPU holds at a breakpoint");
    BlockStore* store = call.Store();
    if (store == nullptr || store->InstallBlock(r.blockType, r.number, block) == nullptr)
        return finish(static_cast<int32_t>(call.Holder().Image().LoadStateWord()) == STATE_HOLD
                          ? "the CPU holds at a breakpoint"
                          : "no room in block memory");
    return finish(nullptr);
}

int DownloadEnded(S7ServiceCall& call) {
    call.SetAnswerLength(0);
    return 0;
}

int StartUpload(S7ServiceCall& call) {
    const S7Request& rq = call.Request();
    const std::span<const uint8_t> p = rq.Parameter();
    std::span<uint8_t> out = call.Answer();
    TransferRecord& r = call.Transfer();
    auto refuse = [&] {
        r.Reset();
        call.SetAnswerLength(WriteAckError(out, rq.Reference(), 0xD2, 0x09));
        return 0;
    };
    if (p.size() < kNameAt + kBlockFileNameLength || p[kNameLengthAt] != kBlockFileNameLength) return refuse();
    const auto name = ParseBlockFileName(p.subspan(kNameAt, kBlockFileNameLength), 0);
    BlockStore* store = call.Store();
    if (!name || store == nullptr) return refuse();

    {
        // A snapshot, so a block changed meanwhile cannot tear the upload.
        SemaphoreGuard directory(store->DirectoryLock());
        const auto block = store->Image().Block(store->LookupBlock(name->type, name->number));
        if (!block || block->bytes.size() < 2 * layout::kHeaderSize) return refuse();
        r.Reset();
        r.buffer.assign(block->bytes.begin(), block->bytes.end());
    }
    r.mode = TransferMode::kUpload;
    r.blockType = name->type;
    r.number = name->number;
    r.loadLength = static_cast<uint32_t>(r.buffer.size());

    WriteAckDataHeader(out, rq.Reference(), 16, 0);
    uint8_t* a = out.data() + kAnswerParameterAt;
    a[0] = 0x1D;
    a[1] = p[1];
    a[2] = 0x01;
    a[3] = p[3];
    std::copy_n(p.begin() + 4, 4, a + 4);
    a[8] = 7;
    uint32_t length = r.loadLength;
    for (int i = 6; i >= 0; --i, length /= 10) a[9 + i] = static_cast<uint8_t>('0' + length % 10);
    call.SetAnswerLength(kAnswerParameterAt + 16);
    return 0;
}

int Upload(S7ServiceCall& call) {
    const S7Request& rq = call.Request();
    std::span<uint8_t> out = call.Answer();
    TransferRecord& r = call.Transfer();
    if (r.mode != TransferMode::kUpload) {
        WriteAckDataHeader(out, rq.Reference(), 2, 0, 0xD2, 0x09);
        out[kAnswerParameterAt] = 0x1E;
        out[kAnswerParameterAt + 1] = 0;
        call.SetAnswerLength(kAnswerParameterAt + 2);
        return 0;
    }
    const size_t room = std::min<size_t>(call.NegotiatedPdu(), out.size()) - kUploadOverhead;
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(r.loadLength - r.position, room));
    WriteAckDataHeader(out, rq.Reference(), 2, static_cast<uint16_t>(piece + kPieceHeader));
    out[kAnswerParameterAt] = 0x1E;
    out[kAnswerParameterAt + 1] = r.position + piece < r.loadLength ? 1 : 0;
    store_be16(&out[14], static_cast<uint16_t>(piece));
    out[16] = 0x00;
    out[17] = 0xFB;
    std::copy_n(r.buffer.begin() + r.position, piece, out.begin() + kUploadOverhead);
    r.position += piece;
    call.SetAnswerLength(kUploadOverhead + piece);
    return 0;
}

int EndUpload(S7ServiceCall& call) {
    std::span<uint8_t> out = call.Answer();
    WriteAckDataHeader(out, call.Request().Reference(), 1, 0);
    out[kAnswerParameterAt] = 0x1F;
    call.SetAnswerLength(kAnswerParameterAt + 1);
    return 0;
}

}  // namespace vanrix
