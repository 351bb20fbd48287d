// The SZL lists as the server answers them: the SZL record builder over
// this connection's view of the running system, built whole into the
// connection's list so its parts come from one reading.
#include <algorithm>
#include <optional>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/execution_token.h"
#include "runtime/s7server/services/cpu_services.h"
#include "runtime/sysfunc/szl_records.h"
#include "runtime/tasks/task_table.h"

namespace vanrix {
namespace {

constexpr uint16_t kErrorNoSuchObject = 0xD402;
constexpr uint16_t kErrorReservedList = 0xD401;
constexpr uint32_t kDiagEntries = 120;
constexpr uint32_t kDiagEntryLength = 20;

// The running system as one request sees it. The diagnostic entries and
// the block totals are read once, on first use, so a list is consistent
// however many records ask.
class ConnectionSzlSource final : public SzlSource {
public:
    explicit ConnectionSzlSource(S7ServiceCall& call) : call_(call), image_(call.Image()) {}

    uint32_t StateWord() const override { return image_.LoadStateWord(); }
    std::array<uint8_t, 8> Clock() const override {
        if (!clock_) clock_ = call_.Time().ReadTime().dateAndTime;
        return *clock_;
    }
    std::array<uint8_t, 7> Leds() const override {
        std::array<uint8_t, 7> leds{};
        const std::span<const uint8_t> bytes = image_.Bytes(layout::kIndicators);
        std::copy_n(bytes.begin(), std::min(bytes.size(), leds.size()), leds.begin());
        return leds;
    }
    uint32_t ModeWord() const override { return image_.Load(layout::kModeWord); }
    std::array<uint16_t, 2> CycleWords() const override {
        return {image_.Load(layout::kCycleTimeMin), image_.Load(layout::kCycleTimeMax)};
    }
    bool StartInformation(uint8_t ob, std::span<uint8_t, 20> out) const override {
        TaskTable* tasks = call_.Tasks();
        ObTask* task = tasks != nullptr ? tasks->Get(ob) : nullptr;
        CpuContext* cpu = task != nullptr ? task->Context() : nullptr;
        if (cpu == nullptr) return false;
        // The OB's code may overwrite its copy: read it between instructions.
        ExecutionToken* token = call_.Token();
        if (token != nullptr && !token->Acquire()) return false;
        const auto& kept = cpu->Kept().startInfo;
        std::copy_n(kept.begin(), out.size(), out.begin());
        if (token != nullptr) token->Release();
        return true;
    }
    SzlBlockTotals BlockTotals() const override {
        if (!totals_) totals_ = ReadTotals();
        return *totals_;
    }
    uint32_t DiagCount() const override {
        if (!diagCount_) diagCount_ = call_.Diagnostics().ReadEntries(diag_, 0, kDiagEntries);
        return *diagCount_;
    }
    void DiagEntry(uint32_t k, std::span<uint8_t, 20> out) const override {
        if (k >= DiagCount()) return;
        std::copy_n(diag_.begin() + k * kDiagEntryLength, kDiagEntryLength, out.begin());
    }
    std::array<uint8_t, 6> Mac() const override { return call_.Mac(); }
    uint16_t NegotiatedPdu() const override { return static_cast<uint16_t>(call_.NegotiatedPdu()); }

private:
    // Under the directory lock (never while holding the token), so no
    // install or removal changes the entries while they are counted.
    SzlBlockTotals ReadTotals() const {
        SzlBlockTotals t;
        BlockStore* store = call_.Store();
        if (store == nullptr) return t;
        {
            SemaphoreGuard directory(store->DirectoryLock());
            auto add = [&](uint8_t type, auto&& into) {
                const layout::DirectoryInfo* d = layout::FindDirectory(type);
                for (uint32_t n = 0; d != nullptr && n < d->count; ++n) {
                    const auto b = image_.Block(MemoryImage::Directory(type, n));
                    if (!b || b->bytes.size() < layout::kHeaderSize) continue;
                    into(b->bytes[4], load_be32(b->bytes.data() + layout::kHdrTotalLength));
                }
            };
            auto code = [&](uint8_t, uint32_t length) { t.codeLength += length, ++t.codeCount; };
            add(BLOCK_OB, code);
            add(BLOCK_FB, code);
            add(BLOCK_FC, code);
            add(BLOCK_DB, [&](uint8_t kind, uint32_t length) {
                if (kind == 5) t.dbLength += length, ++t.dbCount;
                if (kind == 8) t.db8Length += length, ++t.db8Count;
            });
            add(BLOCK_SDB, [&](uint8_t, uint32_t length) { t.sdbLength += length, ++t.sdbCount; });
        }
        t.freeCode = store->FreeCodeMemory();
        t.freeData = store->FreeDataMemory();
        t.used = store->UsedMemory();
        t.free = store->FreeMemory();
        t.freeHeap = store->FreeHeap();
        return t;
    }

    S7ServiceCall& call_;
    MemoryImage image_;
    mutable std::optional<std::array<uint8_t, 8>> clock_;
    mutable std::optional<SzlBlockTotals> totals_;
    mutable std::optional<uint32_t> diagCount_;
    mutable std::array<uint8_t, kDiagEntries * kDiagEntryLength> diag_{};
};

}  // namespace

int BuildSzlList(S7ServiceCall& call) {
    SzlContinuation& szl = call.Szl();
    const ConnectionSzlSource source(call);
    const SzlAnswer answer = SzlRecordBuilder::Build(szl.id, szl.index, source);
    if (answer.Refusal() == SzlRefusal::kNoSuchObject) {
        szl.error = kErrorNoSuchObject;
        return 0;
    }
    if (!answer.Served() || answer.RecordLength() == 0) return -1;
    const uint16_t length = answer.RecordLength();
    szl.recordLength = length;
    szl.count = answer.Count();
    if (answer.HeaderOnly()) return 0;
    // No list of this system outgrows the buffer; one that would is cut to
    // whole records, and its header says so.
    szl.count = static_cast<uint16_t>(std::min<size_t>(answer.Count(), szl.records.size() / length));
    for (uint16_t k = 0; k < szl.count; ++k)
        answer.Record(k, std::span(szl.records).subspan(size_t{k} * length, length));
    szl.length = uint32_t{szl.count} * length;
    return 0;
}

int RefuseReservedSzl(S7ServiceCall& call) {
    call.Szl().error = kErrorReservedList;
    return 0;
}

}  // namespace vanrix
