#pragma once
// What the control centre shows for each operating state the runtime reports.

namespace vanrix::Mirtel {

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
