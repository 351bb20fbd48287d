// Program invocation: delete a block, restart, save the image, compress,
// and the stop service.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/blocks/block_store.h"
#include "runtime/s7server/services/block_names.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {
namespace {

constexpr size_t kAnswerParameterAt = 12;
// PI parameter, from its byte 0 (PDU byte 10): bytes 8-9 the parameter
// block's length, the block from byte 10, then the service name's length
// and the name.
constexpr size_t kBlockLengthAt = 8;
constexpr size_t kBlockAt = 10;
// Stop parameter: the service name's length at byte 6, the name from 7.
constexpr size_t kStopNameLengthAt = 6;
constexpr std::string_view kProgram = "P_PROGRAM";

bool Is(std::span<const uint8_t> bytes, std::string_view text) {
    return bytes.size() == text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

struct PiError {
    uint8_t errorClass = 0;
    uint8_t errorCode = 0;
};
constexpr PiError kPiDone{};
constexpr PiError kPiRefused{0xD4, 0x05};
constexpr PiError kDeleteFailed{0xD2, 0x00};
// As upload and block information answer for a block that is not there.
constexpr PiError kBlockMissing{0xD2, 0x09};

// The parameter block of "_INSE": two bytes (the count as the tool writes
// it), then per block "0", the type character, five digits and a
// destination character. Empty when the block names none in that form.
std::vector<BlockName> NamedBlocks(std::span<const uint8_t> block) {
    constexpr size_t kListAt = 2, kNameSize = 8;
    std::vector<BlockName> names;
    if (block.size() < kListAt + kNameSize || (block.size() - kListAt) % kNameSize != 0) return names;
    for (size_t at = kListAt; at < block.size(); at += kNameSize) {
        const auto name = TypeAndNumber(block, at + 1);
        if (block[at] != '0' || !name) return {};
        names.push_back(*name);
    }
    return names;
}

// Blocks are installed when their download ends: the insert only confirms
// that every block it names is in the store, and was not refused on this
// connection since (an older version may still be loaded).
PiError Insert(S7ServiceCall& call, std::span<const uint8_t> block) {
    const std::vector<BlockName> names = NamedBlocks(block);
    if (names.empty()) return kPiRefused;
    BlockStore* store = call.Store();
    for (const BlockName& name : names) {
        if (store == nullptr || call.Transfer().unstored.Contains({name.type, name.number})) return kBlockMissing;
        SemaphoreGuard directory(store->DirectoryLock());
        if (!store->Image().IsLoaded(store->LookupBlock(name.type, name.number))) return kBlockMissing;
    }
    return kPiDone;
}

std::string Outcome(bool ok, const char* done, const char* failed) { return ok ? done : failed; }

// Held at a breakpoint, OB1 keeps its task lock: a change of the blocks
// would wait for it with every other lock taken.
bool Held(const S7ServiceCall& call) {
    return static_cast<int32_t>(call.Holder().Image().LoadStateWord()) == STATE_HOLD;
}

PiError Invoke(S7ServiceCall& call, std::span<const uint8_t> block, std::span<const uint8_t> service) {
    BlockStore* store = call.Store();
    if (Is(service, "_INSE")) return Insert(call, block);
    if (Is(service, "_DELE")) {
        if (Held(call)) return kDeleteFailed;
        const auto name = TypeAndNumber(block, 3);
        if (!name) return kDeleteFailed;
        const std::string what = "delete " + BlockText(name->type, name->number);
        const bool loaded = store != nullptr && store->Image().IsLoaded(store->LookupBlock(name->type, name->number));
        // Removing a block that is not loaded succeeds.
        if (store == nullptr || store->RemoveBlock(name->type, name->number) != 0) {
            call.LogChange(what, "refused");
            return kDeleteFailed;
        }
        call.LogChange(what, loaded ? "deleted" : "was not loaded");
        return kPiDone;
    }
    if (Is(service, kProgram) && block.empty()) {
        call.LogChange("warm restart", Outcome(call.SetOperatingState(STATE_STARTUP_WARM), "requested", "refused"));
        return kPiDone;
    }
    if (Is(service, kProgram) && Is(block, "C ")) {
        call.LogChange("cold restart", Outcome(call.SetOperatingState(STATE_STARTUP_COLD), "requested", "refused"));
        return kPiDone;
    }
    if (Is(service, "_MODU") && Is(block, "EP")) {
        if (Held(call)) return kPiRefused;
        // The store copies the area under every lock and writes the copy
        // through a temporary file, so OB1 runs on meanwhile.
        const bool saved = store != nullptr && store->SaveImageFile(layout::kImageSize) == 0;
        call.LogChange("image save", Outcome(saved, "saved", "failed"));
        return saved ? kPiDone : kPiRefused;
    }
    if (Is(service, "_GARB") && block.empty()) {
        if (Held(call)) return kPiRefused;
        // A block that cannot be moved safely stops the compression: that
        // is no success to report.
        const bool compressed = store != nullptr && store->CompressMemory(true) == 0;
        call.LogChange("compression", Outcome(compressed, "done", "failed, a block could not be moved"));
        return compressed ? kPiDone : kPiRefused;
    }
    return kPiRefused;
}

PiError Decide(S7ServiceCall& call, std::span<const uint8_t> p) {
    if (p.size() < kBlockAt) return kPiRefused;
    // The length's high byte is beyond any parameter block a service takes.
    if (p[kBlockLengthAt] != 0) return kPiRefused;
    const size_t blockLength = p[kBlockLengthAt + 1];
    if (p.size() < kBlockAt + blockLength + 1) return kPiRefused;
    const size_t nameLength = p[kBlockAt + blockLength];
    if (p.size() - (kBlockAt + blockLength + 1) < nameLength) return kPiRefused;
    return Invoke(call, p.subspan(kBlockAt, blockLength), p.subspan(kBlockAt + blockLength + 1, nameLength));
}

}  // namespace

int PiService(S7ServiceCall& call) {
    const PiError error = Decide(call, call.Request().Parameter());
    std::span<uint8_t> out = call.Answer();
    WriteAckDataHeader(out, call.Request().Reference(), 1, 0, error.errorClass, error.errorCode);
    out[kAnswerParameterAt] = 0x28;
    call.SetAnswerLength(kAnswerParameterAt + 1);
    return 0;
}

int PlcStop(S7ServiceCall& call) {
    const std::span<const uint8_t> p = call.Request().Parameter();
    // A name that is a prefix of "P_PROGRAM" stops, the empty one included;
    // a longer name or one running past the parameter changes nothing.
    if (p.size() > kStopNameLengthAt) {
        const size_t length = p[kStopNameLengthAt];
        if (length <= kProgram.size() && p.size() - (kStopNameLengthAt + 1) >= length &&
            std::memcmp(p.data() + kStopNameLengthAt + 1, kProgram.data(), length) == 0) {
            call.LogChange("stop", Outcome(call.SetOperatingState(STATE_STOP), "requested", "refused"));
            call.Diagnostics().AddEventById(0x4304);
        }
    }
    std::span<uint8_t> out = call.Answer();
    WriteAckDataHeader(out, call.Request().Reference(), 1, 0);
    out[kAnswerParameterAt] = 0x29;
    call.SetAnswerLength(kAnswerParameterAt + 1);
    return 0;
}

}  // namespace vanrix
