// The program's worker threads (jobs, read-ahead, decoding helpers) run at a
// lower scheduling priority than the GUI thread, so that the GUI thread gets a
// processor as soon as it has something to do, however many workers are
// runnable. On Linux a thread's nice value is its own: each worker lowers its
// own at its start. A failure changes nothing but smoothness and is ignored.
// Only the window program asks for it (YieldWorkersToGui): a program without
// a GUI thread (the command-line driver) keeps its workers at the priority it
// was started with, where they compete with other programs as any process's.
#pragma once

#include <thread>
#include <utility>

namespace torvane {

// How many nice steps a worker runs below the program's main thread.
inline constexpr int kWorkerNiceSteps = 10;

// Whether workers started from now on lower their priority (off until the
// window program turns it on at its start).
void YieldWorkersToGui(bool yield);
bool WorkersYieldToGui();

// Where workers yield to the GUI thread (WorkersYieldToGui), sets the calling
// thread's nice value to the main thread's plus
// kWorkerNiceSteps (at most 19). Never raises it: a thread started by a worker
// already runs there and stays; a thread of the main thread itself is left
// alone. Returns false when the priority could not be read or set; true,
// changing nothing, where workers do not yield.
bool LowerWorkerThreadPriority();

// The calling thread's nice value (0 when it cannot be read).
int CurrentThreadNice();

// A std::thread that lowers its own priority before it runs `work`. Throws
// std::system_error like std::thread when no thread can be started.
template <typename Work>
std::thread StartWorkerThread(Work&& work)
{
    return std::thread([work = std::forward<Work>(work)]() mutable {
        LowerWorkerThreadPriority();
        work();
    });
}

}  // namespace torvane
