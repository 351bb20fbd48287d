/*
 * Builds the process-wide opcode table. The builder starts with every entry set to the
 * undefined-instruction handler. Each Run gives one installer a row, and Install records which row
 * owns each index it fills. Build drops the ownership vector and hands over the table, after which
 * Run and Install do nothing and IsFilled is false.
 */
#include "runtime/cpu/dispatch_table.h"

#include <cstdio>

#include "runtime/cpu/cpu_context.h"

namespace vanrix {
namespace {

constexpr char kDirectRow[] = "(direct)";

}  // namespace

DispatchTableBuilder::DispatchTableBuilder()
    : table_(new DispatchTable), owner_(kDispatchEntries, kNobody) {
    table_->entries_ = std::make_unique<Handler[]>(kDispatchEntries);
    for (uint32_t i = 0; i < kDispatchEntries; ++i) table_->entries_[i] = &CpuContext::UndefinedInstruction;
}

void DispatchTableBuilder::Run(std::string_view name, Installer installer) {
    if (!table_) return;
    table_->counts_.push_back({std::string(name), 0});
    // Rows are only appended, so the new row's index stays valid while the installer runs.
    current_ = static_cast<int16_t>(table_->counts_.size() - 1);
    installer(*this);
    current_ = kNobody;
}

bool DispatchTableBuilder::Install(uint16_t index, Handler handler) {
    if (!table_) return false;
    int16_t row = current_;
    if (row == kNobody) {
        // Installs outside any Run share the last row only if it is already the direct row. After
        // a named run, a new direct row is appended.
        if (table_->counts_.empty() || table_->counts_.back().name != kDirectRow)
            table_->counts_.push_back({kDirectRow, 0});
        row = static_cast<int16_t>(table_->counts_.size() - 1);
    }
    const int16_t previous = owner_[index];
    if (previous != kNobody) {
        // Only the first clash is described; later clashes still return false but leave the
        // message alone.
        if (table_->error_.empty()) {
            char text[200];
            std::snprintf(text, sizeof text, "dispatch index 0x%04X entered by %s and again by %s", index,
                          table_->counts_[static_cast<size_t>(previous)].name.c_str(),
                          table_->counts_[static_cast<size_t>(row)].name.c_str());
            table_->error_ = text;
        }
        return false;
    }
    owner_[index] = row;
    table_->entries_[index] = handler;
    ++table_->counts_[static_cast<size_t>(row)].entries;
    // A refused duplicate returns before this line, so undefined_ counts only the indices still
    // unfilled.
    --table_->undefined_;
    return true;
}

std::unique_ptr<const DispatchTable> DispatchTableBuilder::Build() {
    owner_.clear();
    return std::move(table_);
}

}  // namespace vanrix
