/*
 * Fills a SystemFunctions registry from the groups in order. Each row goes into its SFC or SFB
 * slot unless its number lies outside the slots or the slot is already filled; each refusal is
 * logged and collected. One holder array per kind remembers which group and name took each slot,
 * so a refusal can name the earlier row.
 */
#include "runtime/sysfunc/registrar.h"

#include <array>
#include <string>

#include "runtime/base/log.h"

namespace vanrix {
namespace {

// Who entered a number in this registration.
struct Holder {
    std::string_view group;
    std::string_view name;
};

// These overloads let Enter treat SFC and SFB rows alike. A slot counts as filled when the
// registry holds any function there, whether this registration entered it or not.
bool Filled(const SystemFunctions& f, const SfcRow& row) { return f.Sfc(row.number) != nullptr; }
bool Filled(const SystemFunctions& f, const SfbRow& row) { return f.Sfb(row.number) != nullptr; }
void Set(SystemFunctions& f, const SfcRow& row) { f.SetSfc(row.number, row.function); }
void Set(SystemFunctions& f, const SfbRow& row) { f.SetSfb(row.number, row.function); }

void Report(const RefusedRow& r) {
    std::string line = "system functions: " + std::string(r.kind) + " " + std::to_string(r.number) + " " +
                       std::string(r.name) + " (" + std::string(r.group) + ") refused: ";
    // An empty holder name means the slot was filled before this registration, because the holder
    // arrays start empty and record only rows entered here.
    if (r.outsideSlots) line += "the number lies outside the slots";
    else if (r.holderName.empty()) line += "the slot was filled before";
    else line += "the number is " + std::string(r.holderName) + "'s (" + std::string(r.holderGroup) + ")";
    LogLine(line);
}

// Enters one kind's rows of one group.
template <typename Row, size_t kSlots>
void Enter(std::string_view kind, std::string_view group, std::span<const Row> rows, SystemFunctions& functions,
           std::array<Holder, kSlots>& holders, std::vector<RefusedRow>& refused) {
    for (const Row& row : rows) {
        if (row.number >= kSlots) {
            refused.push_back({kind, row.number, group, row.name, {}, {}, true});
        } else if (Filled(functions, row)) {
            const Holder& h = holders[row.number];
            refused.push_back({kind, row.number, group, row.name, h.group, h.name, false});
        } else {
            Set(functions, row);
            holders[row.number] = {group, row.name};
            // The continue skips the Report below, so only refused rows are logged.
            continue;
        }
        Report(refused.back());
    }
}

}  // namespace

std::vector<RefusedRow> RegisterSystemFunctions(std::span<const SystemFunctionGroup> groups,
                                                SystemFunctions& functions) {
    std::array<Holder, SystemFunctions::kSfcSlots> sfcHolders{};
    std::array<Holder, SystemFunctions::kSfbSlots> sfbHolders{};
    std::vector<RefusedRow> refused;
    for (const SystemFunctionGroup& g : groups) {
        Enter("SFC", g.name, g.sfcs, functions, sfcHolders, refused);
        Enter("SFB", g.name, g.sfbs, functions, sfbHolders, refused);
    }
    return refused;
}

const SystemFunctions& ProductionSystemFunctions() {
    // Being a function-local static, the registry is built once at the first call, and every later
    // call returns the same object.
    static const SystemFunctions functions = [] {
        SystemFunctions f;
        RegisterSystemFunctions(ProductionGroups(), f);
        return f;
    }();
    return functions;
}

}  // namespace vanrix
