// Threads started before they are needed. Starting a thread maps its stack,
// and a mapping waits for the process's memory-map lock, which any thread of
// the process holds while it faults a page in, maps or frees a large block.
// On a busy machine, with the workers at a low priority, the GUI thread
// waited there for tens of milliseconds each time it started a job. Where the
// program keeps spare threads (KeepSpareWorkerThreads), a job starts on one
// that is already waiting, and a thread of its own starts the next spare.
//
// A spare runs one work and ends, as a thread started for that work would:
// its thread-local state goes with it, and joining it waits for the work.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace torvane {

// Whether spare threads are kept from now on (off until the window program
// turns it on at its start). Turning it off ends the spares that wait.
void KeepSpareWorkerThreads(bool keep);

// A std::thread that runs `work` at a worker's priority (as
// StartWorkerThread): a spare when one waits, otherwise one started here.
// Throws std::system_error like std::thread when no thread can be started.
std::thread StartSpareWorkerThread(std::function<void()> work);

// How many spares wait now (for tests).
std::size_t SpareWorkerThreadsWaiting();

}  // namespace torvane
