#include "host/control_centre/state_table.h"

namespace vanrix::Mirtel {

namespace {

// FAULT is a runtime that did not start: it takes no command, so no button
// offers one.
constexpr StateRow kStateRows[] = {
    {1, "STOP", "stop.ico", true, true, false},    {2, "STOP", "stop.ico", true, true, false},
    {3, "STOP", "stop.ico", true, true, false},    {4, "STOP", "stop.ico", true, true, false},
    {6, "START", "start.ico", false, false, false}, {7, "START", "start.ico", false, false, false},
    {8, "RUN", "run.ico", false, false, true},      {10, "HALT", "stop.ico", false, false, true},
    {kStateFault, "FAULT", "stop.ico", false, false, false},
};

}  // namespace

const StateRow* FindStateRow(int state) {
    for (const auto& row : kStateRows) {
        if (row.state == state) return &row;
    }
    return nullptr;
}

}  // namespace vanrix::Mirtel
