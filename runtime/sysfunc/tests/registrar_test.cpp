// The registrar of the system functions: rows enter the registry by number,
// SFCs and SFBs each in their own slots; a number entered twice or outside
// the slots is refused and reported while its first holder stays; the
// runtime's groups enter without a refusal.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {

// gtest finds this PrintTo by argument-dependent lookup in namespace vanrix, so a failing
// comparison of RefusedRow vectors prints each row as readable text.
void PrintTo(const RefusedRow& r, std::ostream* os) {
    *os << r.kind << " " << r.number << " " << r.name << " (" << r.group << ") held by " << r.holderName << " ("
        << r.holderGroup << ")" << (r.outsideSlots ? ", outside the slots" : "");
}

namespace {

// Five distinct function pointers, so a slot check can tell which row holds the slot; none of them
// is called in these tests.
int32_t SfcA(SfcCall&) { return 1; }
int32_t SfcB(SfcCall&) { return 2; }
int32_t SfcC(SfcCall&) { return 3; }
int32_t SfbA(SfbCall&) { return 1; }
int32_t SfbB(SfbCall&) { return 2; }

// Collects the log lines written while it lives.
class LogCapture {
public:
    // The sink appends every line to lines; the previous sink is kept and put back by the
    // destructor, so the capture ends with its scope.
    LogCapture() : previous_(SetLogSink([this](const std::string& line) { lines.push_back(line); })) {}
    ~LogCapture() { SetLogSink(previous_); }
    std::vector<std::string> lines;

private:
    LogSink previous_;
};

// Counts the non-null slots over the whole range, which proves that no slot besides the expected
// ones was filled.
uint32_t FilledSfcs(const SystemFunctions& f) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < SystemFunctions::kSfcSlots; ++i) n += f.Sfc(i) != nullptr;
    return n;
}
uint32_t FilledSfbs(const SystemFunctions& f) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < SystemFunctions::kSfbSlots; ++i) n += f.Sfb(i) != nullptr;
    return n;
}

constexpr SfcRow kClockSfcs[] = {{0, SfcA, "SET_CLK"}, {1, SfcB, "READ_CLK"}};
constexpr SfbRow kClockSfbs[] = {{0, SfbA, "TP"}};
// One group giving number 5 twice; the first row keeps the slot.
constexpr SfcRow kTwiceInOneSfcs[] = {{5, SfcA, "FIRST"}, {5, SfcB, "SECOND"}};
constexpr SfcRow kCopySfcs[] = {{20, SfcA, "BLKMOV"}};
// FILL collides with BLKMOV at 20, while FILL_TOO at 21 still enters.
constexpr SfcRow kFillSfcs[] = {{20, SfcB, "FILL"}, {21, SfcC, "FILL_TOO"}};
constexpr SfbRow kTimerSfbs[] = {{4, SfbA, "TON"}};
constexpr SfbRow kOtherTimerSfbs[] = {{4, SfbB, "TOF"}};
// The tests expect 255 and 127 to enter and 256 and 128 to be refused as outside the slots.
constexpr SfcRow kEdgeSfcs[] = {{255, SfcA, "LAST"}, {256, SfcB, "PAST"}};
constexpr SfbRow kEdgeSfbs[] = {{127, SfbA, "LAST_SFB"}, {128, SfbB, "PAST_SFB"}};

TEST(Registrar, EntersRowsByNumberAndRefusesANumberTwice) {
    struct Case {
        const char* name;
        std::vector<SystemFunctionGroup> groups;
        std::vector<std::pair<uint32_t, SfcFunction>> sfcs;  // every filled SFC slot
        std::vector<std::pair<uint32_t, SfbFunction>> sfbs;  // every filled SFB slot
        std::vector<RefusedRow> refused;
    };
    // An expected RefusedRow lists the kind, the number, the refused row's group and name, the
    // holder's group and name, and whether the number lay outside the slots; the holder fields are
    // empty when no group row holds the slot.
    const Case cases[] = {
        {"no group", {}, {}, {}, {}},
        {"an SFC and an SFB share a number",
         {{"clock", kClockSfcs, kClockSfbs}},
         {{0, SfcA}, {1, SfcB}},
         {{0, SfbA}},
         {}},
        {"twice within a group",
         {{"twice", kTwiceInOneSfcs, {}}},
         {{5, SfcA}},
         {},
         {{"SFC", 5, "twice", "SECOND", "twice", "FIRST", false}}},
        {"twice across groups, the rest of the later group enters",
         {{"copy", kCopySfcs, {}}, {"fill", kFillSfcs, {}}},
         {{20, SfcA}, {21, SfcC}},
         {},
         {{"SFC", 20, "fill", "FILL", "copy", "BLKMOV", false}}},
        {"an SFB twice across groups",
         {{"timers", {}, kTimerSfbs}, {"other timers", {}, kOtherTimerSfbs}},
         {},
         {{4, SfbA}},
         {{"SFB", 4, "other timers", "TOF", "timers", "TON", false}}},
        {"the last slots and past them",
         {{"edge", kEdgeSfcs, kEdgeSfbs}},
         {{255, SfcA}},
         {{127, SfbA}},
         {{"SFC", 256, "edge", "PAST", "", "", true}, {"SFB", 128, "edge", "PAST_SFB", "", "", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        SystemFunctions functions;
        // The refusals come back in the order they happened and must match the expected list
        // exactly.
        EXPECT_EQ(RegisterSystemFunctions(c.groups, functions), c.refused);
        EXPECT_EQ(log.lines.size(), c.refused.size()) << "one log line per refused row";
        for (const auto& [n, f] : c.sfcs) EXPECT_EQ(functions.Sfc(n), f) << "SFC " << n;
        for (const auto& [n, f] : c.sfbs) EXPECT_EQ(functions.Sfb(n), f) << "SFB " << n;
        // Filled slots must equal the listed pairs, so no refused row took a slot.
        EXPECT_EQ(FilledSfcs(functions), c.sfcs.size());
        EXPECT_EQ(FilledSfbs(functions), c.sfbs.size());
    }
}

TEST(Registrar, ARefusalNamesBothRowsInTheLog) {
    LogCapture log;
    SystemFunctions functions;
    const SystemFunctionGroup groups[] = {{"copy", kCopySfcs, {}}, {"fill", kFillSfcs, {}}, {"edge", kEdgeSfcs, {}}};
    // Adding edge puts both kinds of refusal in one log, in registration order; LAST at 255 enters
    // without a line.
    RegisterSystemFunctions(groups, functions);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "system functions: SFC 20 FILL (fill) refused: the number is BLKMOV's (copy)",
                             "system functions: SFC 256 PAST (edge) refused: the number lies outside the slots",
                         }));
}

TEST(Registrar, ASlotFilledBeforeIsRefusedAndKept) {
    SystemFunctions functions;
    // This slot is filled directly rather than through a group, so the refusal names no holder
    // group or name.
    functions.SetSfc(20, SfcC);
    const SystemFunctionGroup groups[] = {{"copy", kCopySfcs, {}}};
    EXPECT_EQ(RegisterSystemFunctions(groups, functions),
              (std::vector<RefusedRow>{{"SFC", 20, "copy", "BLKMOV", "", "", false}}));
    EXPECT_EQ(functions.Sfc(20), SfcC);
}

// Every row of the runtime's groups holds its slot and nothing else is
// filled.
TEST(Registrar, TheRuntimesGroupsEnterWithoutARefusal) {
    SystemFunctions fresh;
    // A fresh registry shows that the runtime's groups refuse nothing among themselves.
    EXPECT_EQ(RegisterSystemFunctions(ProductionGroups(), fresh), std::vector<RefusedRow>{});
    // The shared production registry is then checked row by row against every group's table.
    const SystemFunctions& production = ProductionSystemFunctions();
    size_t sfcRows = 0, sfbRows = 0;
    for (const SystemFunctionGroup& g : ProductionGroups()) {
        for (const SfcRow& row : g.sfcs) EXPECT_EQ(production.Sfc(row.number), row.function) << row.name;
        for (const SfbRow& row : g.sfbs) EXPECT_EQ(production.Sfb(row.number), row.function) << row.name;
        sfcRows += g.sfcs.size();
        sfbRows += g.sfbs.size();
    }
    // Equal counts mean no production slot is filled beyond the groups' rows.
    EXPECT_EQ(FilledSfcs(production), sfcRows);
    EXPECT_EQ(FilledSfbs(production), sfbRows);
}

}  // namespace
}  // namespace vanrix
