// Handing work to the GUI thread from any thread.
//
// Widgets are touched on the GUI thread only: a worker that wants something
// shown hands it to that thread. Once the application object has ended (the
// program is ending, or the thread that asks outlived it, as the desktop's
// opener's waiter may) there is no GUI thread left to run it, and nothing
// runs.
#pragma once

#include <functional>

namespace torvane {

// True on the thread of the application object while it lives.
bool OnGuiThread();

// Runs `call` on the GUI thread: at once when called there, else queued to
// the application object. Dropped when there is no application (not made
// yet, or ended).
void RunOnGuiThread(std::function<void()> call);

}  // namespace torvane
