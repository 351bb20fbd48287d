#pragma once
// The control centre's own images, drawn in code: the three state icons (the
// build writes them as stop.ico, start.ico and run.ico beside the program)
// and the logo of the about window and of the tray before the first state.
#include <QImage>

namespace vanrix::Mirtel {

enum class StateLamp { Stop, Start, Run };

// A square image of `size` pixels: a controller front with one lamp.
QImage DrawStateIcon(StateLamp lamp, int size);
// A square image of `size` pixels: a controller front with three lamps.
QImage DrawLogo(int size);

}  // namespace vanrix::Mirtel
