// The lock of state that the GUI thread reads to show it: the results tree,
// the found-item stores, the rows of a list. Workers fill that state while
// the GUI shows it, and the GUI thread takes the same lock to paint, to
// publish a batch, to update a counter. Whatever a worker does while holding
// it, the GUI waits for: a worker never holds it across a device read (or
// any other wait), it reads first and then takes the lock to publish.
//
// A recursive mutex that counts, per thread, how many such locks the thread
// holds, so that a check can tell when a read is made under one (the device
// double of the tests does).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace torvane {

class ViewMutex {
public:
    void lock()
    {
        if (!mutex_.try_lock()) {
            waiting_.fetch_add(1, std::memory_order_relaxed);
            mutex_.lock();
            waiting_.fetch_sub(1, std::memory_order_relaxed);
        }
        ++held_;
    }
    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
        ++held_;
        return true;
    }
    void unlock()
    {
        --held_;
        mutex_.unlock();
    }

    // How many times the calling thread holds view locks at this moment (a
    // recursive lock taken twice counts twice).
    static int HeldByThisThread() { return held_; }
    // Whether another thread waits in lock() now.
    bool Waited() const { return waiting_.load(std::memory_order_relaxed) > 0; }

private:
    std::recursive_mutex mutex_;
    std::atomic<int> waiting_{0};
    static inline thread_local int held_ = 0;
};

using ViewLock = std::unique_lock<ViewMutex>;

// For a worker that holds the lock over runs of a long pass and lets it go
// in between: lets go, and before the next run lets a thread that waits for
// it (the GUI thread, to draw) take it first. Taken straight back, the lock
// stays the worker's: the waiter, woken but not running yet, would wait
// through every run of the pass (half a second seen on a busy machine). The
// wait for the waiter is bounded by `most`.
inline void LetWaiterIn(ViewLock& lock, std::chrono::microseconds most = std::chrono::milliseconds(20))
{
    ViewMutex* mutex = lock.mutex();
    if (lock.owns_lock())
        lock.unlock();
    // A thread that still holds a view lock (this one, taken again, or
    // another) keeps the waiter out anyway.
    if (mutex == nullptr || ViewMutex::HeldByThisThread() > 0)
        return;
    const auto until = std::chrono::steady_clock::now() + most;
    while (mutex->Waited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace torvane
