#pragma once
// What the control centre shows for each operating state the runtime reports.

namespace vanrix::Mirtel {

// A runtime that did not start; right after the start it means the start
// failed.
inline constexpr int kStateFault = 13;

struct StateRow {
    int state;
    const char* text;      // the state window's text, also the headless state line
    const char* iconFile;  // the tray icon
    // Buttons of the state window enabled in this state ("Wiederanlauf" never is).
    bool kaltstart;
    bool neustart;
    bool stop;
};

// The row of `state`, or null: a state without a row leaves icon, text and
// buttons as they are.
const StateRow* FindStateRow(int state);

}  // namespace vanrix::Mirtel
