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

#include <mutex>

namespace torvane {

class ViewMutex {
public:
    void lock()
    {
        mutex_.lock();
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

private:
    std::recursive_mutex mutex_;
    static inline thread_local int held_ = 0;
};

using ViewLock = std::unique_lock<ViewMutex>;

}  // namespace torvane
