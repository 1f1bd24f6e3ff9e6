// Progress bars moved by a timer.
//
// QProgressBar paints itself at once, inside setValue, whenever the value it
// shows changes (and inside setRange when that resets it): a bar moved on
// every tick of a timer is painted synchronously on every tick, before the
// GUI thread can answer anything else. A bar set through here has its new
// range and value at once (minimum(), maximum() and value() return them) and
// is painted with the window's next update, with everything else that
// changed.
#pragma once

class QProgressBar;

namespace torvane {

// Sets `bar`'s range and value; a bar with nothing to change is left alone.
// A range with nothing in it (maximum <= minimum) is shown done, as the
// range minimum..minimum+1 at its end, never as Qt's busy bar.
void SetProgress(QProgressBar* bar, int minimum, int maximum, int value);
// Sets `bar`'s value within its range.
void SetProgressValue(QProgressBar* bar, int value);

}  // namespace torvane
